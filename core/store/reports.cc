// What is read out of the subscriptions table as a whole: the listing as JSON,
// the exports (JSON, CSV, iCalendar), the dashboard and the spending.
#include <algorithm>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "calendar.h"
#include "quillory/dates.h"
#include "quillory/db.h"
#include "quillory/models.h"
#include "quillory/spending.h"
#include "store/connection.h"
#include "store/currencies.h"
#include "store/payments.h"
#include "store/statement.h"
#include "store/subscription_rows.h"
#include "store/subscription_sql.h"
#include "quillory/transfer.h"

namespace quillory {
namespace {

using store::query_count;
using store::Statement;
using store::subscription_statements;

constexpr std::time_t kRenewalWindowSeconds = 7 * 24 * 60 * 60;
// The dashboard names the nearest cancel-by date from today to this many days
// ahead; notice periods are at most a year.
constexpr int64_t kCancelByWindowDays = 30;
constexpr int64_t kMostNoticeDays = 365;

// The active records with a notice period billed from ?1 to ?2: those whose
// cancel-by date can fall in the window. The dates are checked in C++; a
// value that is not a notice period is read as none. Few rows have a notice
// period, so one pass over the table costs less than looking up every active
// row from the status index.
constexpr char kNoticeRows[] =
    "SELECT name, next_billing_date, notice_days FROM subscriptions NOT INDEXED WHERE "
    "notice_days BETWEEN 1 AND 365 AND status='active' AND next_billing_date BETWEEN ?1 AND ?2";

std::vector<CategoryStat> read_category_stats(Statement& stmt) {
  std::vector<CategoryStat> out;
  (void)stmt.for_each_row([&] {
    CategoryStat& c = out.emplace_back();
    if (!(stmt.read_text(0, c.category) && stmt.read_int32(1, c.count) &&
          stmt.read_double(2, c.monthly_cost))) {
      out.pop_back();
    }
  });
  return out;
}

// The local date of `t` as the records write dates; empty when it has none.
std::string local_date_text(std::time_t t) {
  auto date = dates::local_date(t);
  return date ? dates::format(*date) : std::string();
}

// Binds the day the monthly equivalents and trials are counted on as ?1; a
// clock the calendar cannot place has no day, and then no record is on trial.
Statement& bind_today(Statement& stmt, const std::optional<dates::Date>& today) {
  return today ? stmt.bind_text_copy(1, dates::format(*today)) : stmt.bind_null(1);
}

// The nearest cancel-by date from `today` to kCancelByWindowDays ahead; on a
// tie the first name in byte order.
std::optional<CancelBy> read_cancel_by(sqlite3* conn, const std::optional<dates::Date>& today) {
  if (!today) return std::nullopt;
  const auto last = dates::add_days(*today, kCancelByWindowDays);
  const auto first_billed = dates::add_days(*today, 1);
  const auto last_billed = last ? dates::add_days(*last, kMostNoticeDays) : std::nullopt;
  if (!last || !first_billed) return std::nullopt;
  const std::string from = dates::format(*first_billed);
  const std::string to = last_billed ? dates::format(*last_billed) : "9999-12-31";
  Statement stmt(conn, kNoticeRows);
  stmt.bind_text(1, from).bind_text(2, to);
  std::optional<CancelBy> nearest;
  std::string name, billed;
  int32_t notice = 0;
  (void)stmt.for_each_row([&] {
    if (!(stmt.read_text(0, name) && stmt.read_text(1, billed) && stmt.read_int32(2, notice))) {
      return;
    }
    const auto date = dates::parse(billed);
    const auto cancel = date ? dates::add_days(*date, -int64_t{notice}) : std::nullopt;
    if (!cancel || *cancel < *today || *cancel > *last) return;
    const std::string text = dates::format(*cancel);
    if (!nearest || std::tie(text, name) < std::tie(nearest->date, nearest->name)) {
      nearest = CancelBy{text, name};
    }
  });
  return nearest;
}

}  // namespace

AppResult<std::string> Database::get_all_subscriptions_json(bool pretty) {
  return list_json(pretty, /*every_row=*/false);
}

AppResult<std::string> Database::export_data() {
  return list_json(/*pretty=*/true, /*every_row=*/true);
}

AppResult<std::string> Database::list_json(bool pretty, bool every_row) {
  auto lock = impl_->begin();
  Statement stmt(impl_->conn, subscription_statements().list);
  if (Status st = stmt.status(); !st.ok()) return fail(std::move(st).error());
  // One record's strings are reused for every row and no list is built.
  SubscriptionListEncoder encoder(pretty, query_count(impl_->conn, store::kCountSubscriptions));
  Subscription s;
  Status stepped = stmt.for_each_row([&] {
    if (store::read_subscription(stmt, s)) encoder.add(s);
  });
  if (!stepped.ok() && every_row) return fail(std::move(stepped).error());
  return encoder.finish();
}

AppResult<std::string> Database::export_csv() {
  auto lock = impl_->begin();
  Statement stmt(impl_->conn, subscription_statements().list);
  if (Status st = stmt.status(); !st.ok()) return fail(std::move(st).error());
  // About 150 bytes a record beside the texts.
  const size_t capacity =
      64 + static_cast<size_t>(query_count(impl_->conn, store::kCountSubscriptions)) * 250;
  // An optional column is written only when some record sets it. The text
  // is begun with the columns found so far and begun again when a record
  // needs one more: at most once per optional field, and early when many
  // records set it.
  uint32_t columns = 0;
  std::string out;
  out.reserve(capacity);
  Subscription s;
  for (bool again = true; again;) {
    again = false;
    out.clear();
    transfer::append_csv_header(out, columns);
    stmt.reset();
    for (;;) {
      auto row = stmt.step();
      if (!row.ok()) return fail(std::move(row).error());
      if (!row.value()) break;
      if (!store::read_subscription(stmt, s)) continue;
      if (const uint32_t more = transfer::optional_columns(s) & ~columns; more != 0) {
        columns |= more;
        again = true;
        break;
      }
      transfer::append_csv_record(out, s, columns);
    }
  }
  return out;
}

AppResult<std::string> Database::export_calendar() {
  auto lock = impl_->begin();
  // The listing's own scan, in date order along its index; a filter on
  // status in SQL would sort the rows instead.
  Statement stmt(impl_->conn, subscription_statements().list);
  if (Status st = stmt.status(); !st.ok()) return fail(std::move(st).error());
  calendar::Writer writer(now(),
                          static_cast<size_t>(query_count(impl_->conn, store::kCountActive)));
  auto changes = store::AllChanges::read(impl_->conn);
  if (!changes.ok()) return fail(std::move(changes).error());
  Subscription s;
  std::vector<TermsFrom> ahead;
  Status stepped = stmt.for_each_row([&] {
    if (!store::read_subscription(stmt, s) || s.status != "active") return;
    ahead.clear();
    if (auto of = changes.value().of(s.id); !of.empty()) {
      if (auto date = dates::parse(s.next_billing_date)) {
        ahead = store::terms_ahead(store::terms_of(s), of, *date);
      }
    }
    writer.add(s, ahead);
  });
  if (!stepped.ok()) return fail(std::move(stepped).error());
  return writer.finish();
}

AppResult<DashboardStats> Database::get_dashboard() {
  auto lock = impl_->begin();
  sqlite3* conn = impl_->conn;
  const store::SubscriptionStatements& sql = subscription_statements();
  DashboardStats stats;
  // Two readings: a call that straddles midnight takes today and the renewal
  // window's start from the first and the window's end from the second.
  const auto today = dates::local_date(now());
  const std::string start = today ? dates::format(*today) : std::string();
  const std::string end = local_date_text(now() + kRenewalWindowSeconds);

  stats.total_subscriptions = query_count(conn, store::kCountSubscriptions);
  stats.active_count = query_count(conn, store::kCountActive);
  {
    // The total is 0 on any failure, as it always was.
    Statement totals(conn, sql.monthly_total);
    auto row = bind_today(totals, today).step();
    const bool read = row.ok() && row.value();
    if (!(read && totals.read_double(0, stats.monthly_total))) stats.monthly_total = 0.0;
    TrialStat trials;
    if (read && totals.read_int32(1, trials.count) && trials.count > 0 &&
        totals.read_text(2, trials.ends)) {
      stats.trials = std::move(trials);
    }
  }
  stats.yearly_total = stats.monthly_total * 12.0;

  Statement renewals(conn, sql.upcoming);
  if (Status st = renewals.bind_text(1, start).bind_text(2, end).status(); !st.ok()) {
    return fail(std::move(st).error());
  }
  // An instant the calendar cannot place has no window.
  if (!start.empty() && !end.empty()) stats.upcoming_renewals = store::read_subscriptions(renewals);

  Statement categories(conn, sql.category_stats);
  if (Status st = bind_today(categories, today).status(); !st.ok()) {
    return fail(std::move(st).error());
  }
  stats.category_stats = read_category_stats(categories);
  stats.cancel_by = read_cancel_by(conn, today);
  return stats;
}

AppResult<std::vector<Subscription>> Database::get_overdue() {
  auto lock = impl_->begin();
  const auto today = dates::local_date(now());
  std::vector<Subscription> out;
  if (!today) return out;
  Statement stmt(impl_->conn, subscription_statements().overdue);
  if (Status st = bind_today(stmt, today).status(); !st.ok()) return fail(std::move(st).error());
  Subscription s;
  (void)stmt.for_each_row([&] {
    if (!store::read_subscription(stmt, s) || !dates::parse(s.next_billing_date)) return;
    const auto cycle = dates::parse_cycle(s.cycle);
    if (cycle && !cycle->once()) out.push_back(s);
  });
  return out;
}

AppResult<Spending> Database::get_spending() {
  auto lock = impl_->begin();
  const auto today = dates::local_date(now());
  SpendingBuilder builder(today);
  Statement stmt(impl_->conn, subscription_statements().spending_rows);
  if (Status st = bind_today(stmt, today).status(); !st.ok()) return fail(std::move(st).error());
  std::string currency, category, cycle, date, id;
  int64_t day = 0;
  auto changes = store::AllChanges::read(impl_->conn);
  if (!changes.ok()) return fail(std::move(changes).error());
  std::vector<TermsFrom> ahead;
  // A stepping failure ends the rows, as in the listing.
  (void)stmt.for_each_row([&] {
    if (!(stmt.read_text(0, currency) && stmt.read_text(1, category))) return;
    // The amounts as SQLite's sum() reads them, like the dashboard's.
    SpendingRow row{currency,     category,    stmt.read_number(2), stmt.read_number(3),
                    std::nullopt, std::nullopt};
    if (stmt.read_text(4, cycle)) row.cycle = dates::parse_cycle(cycle);
    if (stmt.read_text(5, date)) row.next_billing_date = dates::parse(date);
    if (row.next_billing_date && stmt.read_int64(6, day)) {
      row.billing_day = dates::kept_anchor(*row.next_billing_date, day);
    }
    if (!changes.value().empty() && row.next_billing_date && stmt.read_text(7, id)) {
      if (auto of = changes.value().of(id); !of.empty()) {
        ahead = store::terms_ahead({row.price, currency, cycle}, of, *row.next_billing_date);
        row.changes = ahead;
      }
    }
    builder.add(row);
  });
  Spending spending = builder.finish();
  // The records' other signs have no code and need not be looked for.
  spending.converted =
      convert(spending, store::read_currencies(impl_->conn, /*record_signs=*/false));
  return spending;
}

}  // namespace quillory
