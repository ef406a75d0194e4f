// What is read out of the subscriptions table as a whole: the listing as JSON,
// the exports (JSON, CSV, iCalendar), the dashboard and the spending.
#include <string>
#include <vector>

#include "calendar.h"
#include "quillory/dates.h"
#include "quillory/db.h"
#include "quillory/models.h"
#include "quillory/spending.h"
#include "store/connection.h"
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
  Subscription s;
  Status stepped = stmt.for_each_row([&] {
    if (store::read_subscription(stmt, s) && s.status == "active") writer.add(s);
  });
  if (!stepped.ok()) return fail(std::move(stepped).error());
  return writer.finish();
}

AppResult<DashboardStats> Database::get_dashboard() {
  auto lock = impl_->begin();
  sqlite3* conn = impl_->conn;
  const store::SubscriptionStatements& sql = subscription_statements();
  DashboardStats stats;
  stats.total_subscriptions = query_count(conn, store::kCountSubscriptions);
  stats.active_count = query_count(conn, store::kCountActive);
  stats.monthly_total = store::query_double(conn, sql.monthly_total);
  stats.yearly_total = stats.monthly_total * 12.0;

  // Two readings: a call that straddles midnight takes its start from the
  // first and its end from the second.
  const std::string start = local_date_text(now());
  const std::string end = local_date_text(now() + kRenewalWindowSeconds);

  Statement renewals(conn, sql.upcoming);
  if (Status st = renewals.bind_text(1, start).bind_text(2, end).status(); !st.ok()) {
    return fail(std::move(st).error());
  }
  // An instant the calendar cannot place has no window.
  if (!start.empty() && !end.empty()) stats.upcoming_renewals = store::read_subscriptions(renewals);

  Statement categories(conn, sql.category_stats);
  if (Status st = categories.status(); !st.ok()) return fail(std::move(st).error());
  stats.category_stats = read_category_stats(categories);
  return stats;
}

AppResult<Spending> Database::get_spending() {
  auto lock = impl_->begin();
  SpendingBuilder builder(dates::local_date(now()));
  Statement stmt(impl_->conn, subscription_statements().spending_rows);
  if (Status st = stmt.status(); !st.ok()) return fail(std::move(st).error());
  std::string currency, category, cycle, date;
  int64_t day = 0;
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
    builder.add(row);
  });
  return builder.finish();
}

}  // namespace quillory
