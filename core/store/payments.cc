// The payments table's operations: renewing's bills, the listing, a payment
// saved or deleted by hand, and past bills filled in. The rows are written by
// PaymentWrites (store/writes.h).
#include "store/payments.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quillory/db.h"
#include "quillory/json.h"
#include "store/connection.h"
#include "store/statement.h"
#include "store/subscription_rows.h"
#include "store/subscription_sql.h"
#include "store/writes.h"

namespace quillory {
namespace store {

namespace {

// Newest bill first, by record for the same date. Each bound applies when
// given (NULL when not).
constexpr char kListPayments[] =
    "SELECT subscription_id, due_date, paid_on, amount, currency, status, note, created_at, "
    "updated_at FROM payments WHERE (?2 IS NULL OR due_date >= ?2) AND "
    "(?3 IS NULL OR due_date <= ?3) ORDER BY due_date DESC, subscription_id ASC";
// One record's, along its key rather than the whole ledger's index of dates.
constexpr char kListRecordPayments[] =
    "SELECT subscription_id, due_date, paid_on, amount, currency, status, note, created_at, "
    "updated_at FROM payments WHERE subscription_id = ?1 AND (?2 IS NULL OR due_date >= ?2) AND "
    "(?3 IS NULL OR due_date <= ?3) ORDER BY due_date DESC";
// The selected 1 is never read. save_payment looks at whether a row came back, to refuse a payment
// for a record that does not exist.
constexpr char kSubscriptionExists[] = "SELECT 1 FROM subscriptions WHERE id = ?1";
// Every record's changes, oldest first, and one record's, read by its key (a
// condition that may be NULL would scan every record's changes).
constexpr char kListPriceChanges[] =
    "SELECT subscription_id, effective_from, price, currency, cycle, before_price, "
    "before_currency, before_cycle FROM price_changes ORDER BY subscription_id, effective_from";
constexpr char kListRecordPriceChanges[] =
    "SELECT subscription_id, effective_from, price, currency, cycle, before_price, "
    "before_currency, before_cycle FROM price_changes WHERE subscription_id = ?1 "
    "ORDER BY effective_from";

// A payment another program wrote in a form this one does not write is left
// out of the listing, as an unreadable record is.
bool read_payment(const Statement& stmt, Payment& p) {
  // The indexes follow the column order shared by both payment SELECTs, so a column added or moved
  // there must change here too. Reading stops at the first column that fails and leaves `p` half
  // overwritten, so the caller may use it only after true.
  return stmt.read_text(0, p.subscription_id) && stmt.read_text(1, p.due_date) &&
         stmt.read_text(2, p.paid_on) && stmt.read_double(3, p.amount) &&
         stmt.read_text(4, p.currency) && stmt.read_text(5, p.status) &&
         stmt.read_text(6, p.note) && stmt.read_text(7, p.created_at) &&
         stmt.read_text(8, p.updated_at);
}

// Binding NULL turns a bound off, since `?2 IS NULL OR ...` is then true for any row.
Statement& bind_or_null(Statement& stmt, int index, const std::optional<std::string>& text) {
  return text ? stmt.bind_text(index, *text) : stmt.bind_null(index);
}

// How many bills one operation writes before its time limit starts afresh.
constexpr size_t kBillsPerTimeLimit = 4096;

}  // namespace

// The reset comes first because SQLite refuses new bindings on a statement that has been stepped
// and not reset, and this one serves many ids. An error means the step itself failed. A missing
// row and an unreadable one both come back as an empty optional, so a caller cannot tell them
// apart.
AppResult<std::optional<Terms>> TermsReader::read(std::string_view id) {
  stmt_.reset();
  auto row = stmt_.bind_text(1, id).step();
  if (!row.ok()) return fail(std::move(row).error());
  Terms t;
  if (!row.value() || !stmt_.read_double(0, t.price) || !stmt_.read_text(1, t.currency) ||
      !stmt_.read_text(2, t.cycle)) {
    return std::optional<Terms>();
  }
  return std::optional(std::move(t));
}

AppResult<std::vector<PriceChange>> read_price_changes(sqlite3* conn,
                                                      std::optional<std::string_view> id) {
  Statement stmt(conn, id ? kListRecordPriceChanges : kListPriceChanges);
  if (id) stmt.bind_text(1, *id);
  std::vector<PriceChange> out;
  // One `c` is refilled for each row and copied out only once all its columns have been read and
  // its date parses. The date check matters to terms_in_effect and terms_ahead, which compare
  // effective_from as text.
  PriceChange c;
  Status read = stmt.for_each_row([&] {
    if (stmt.read_text(0, c.subscription_id) && stmt.read_text(1, c.effective_from) &&
        stmt.read_double(2, c.price) && stmt.read_text(3, c.currency) &&
        stmt.read_text(4, c.cycle) && stmt.read_double(5, c.before_price) &&
        stmt.read_text(6, c.before_currency) && stmt.read_text(7, c.before_cycle) &&
        dates::parse(c.effective_from)) {
      out.push_back(c);
    }
  });
  if (!read.ok()) return fail(std::move(read).error());
  return out;
}

Terms terms_in_effect(const Terms& own, std::span<const PriceChange> changes,
                      const dates::Date& date) {
  if (changes.empty()) return own;
  const std::string day = dates::format(date);
  // Finds the first change later than `day`, so a change dated on the bill's own day already
  // applies. With changes from 2024-03-01 and 2024-06-01, a bill on 2024-06-01 gets `end` and
  // takes the June terms, one on 2024-05-31 takes the March terms, and one on 2024-02-10 gets
  // `begin`.
  auto after = std::upper_bound(
      changes.begin(), changes.end(), day,
      [](const std::string& d, const PriceChange& c) { return d < c.effective_from; });
  // The bill is older than the first change, so its terms survive only in that change's before_
  // fields. The record's own terms may be newer than the bill.
  if (after == changes.begin()) {
    const PriceChange& first = changes.front();
    return {first.before_price, first.before_currency, first.before_cycle};
  }
  const PriceChange& last = *std::prev(after);
  return {last.price, last.currency, last.cycle};
}

AppResult<AllChanges> AllChanges::read(sqlite3* conn) {
  auto list = read_price_changes(conn, std::nullopt);
  if (!list.ok()) return fail(std::move(list).error());
  AllChanges out;
  // The list must reach its final place before the loop, because the map's keys and spans point
  // into it. Moving an AllChanges keeps the vector's buffer and so the views. A copy's views would
  // still point into the source's list, and adding to or sorting list_ would break them.
  out.list_ = std::move(list).value();
  for (auto it = out.list_.begin(); it != out.list_.end();) {
    // Finds the end of one record's run. This relies on the query ordering by subscription_id
    // first: ids a, a, b give the runs [0, 2) and [2, 3). Were a record's rows scattered, emplace
    // would keep its first run and drop the others.
    auto end = std::find_if(it, out.list_.end(), [&](const PriceChange& c) {
      return c.subscription_id != it->subscription_id;
    });
    out.by_id_.emplace(it->subscription_id, std::span<const PriceChange>(it, end));
    it = end;
  }
  return out;
}

// The span points into list_, so it must not outlive this object.
std::span<const PriceChange> AllChanges::of(std::string_view id) const {
  auto it = by_id_.find(id);
  return it == by_id_.end() ? std::span<const PriceChange>() : it->second;
}

std::vector<TermsFrom> terms_ahead(const Terms& own, std::span<const PriceChange> changes,
                                   const dates::Date& next) {
  std::vector<TermsFrom> out;
  auto add = [&](const dates::Date& from, const Terms& t) {
    // The terms carry the cycle as text while TermsFrom needs it parsed, so an entry is dropped
    // here when its cycle does not parse.
    if (auto cycle = dates::parse_cycle(t.cycle)) out.push_back({from, t.price, t.currency, *cycle});
  };
  if (Terms now = terms_in_effect(own, changes, next); now != own) add(next, now);
  const std::string day = dates::format(next);
  for (const PriceChange& c : changes) {
    // A change on or before `next` is already accounted for by the terms in effect above. With
    // `next` 2024-05-10 and changes from 2024-05-10 and 2024-08-10, the first can enter only
    // through that check and the second through this loop.
    if (c.effective_from <= day) continue;
    if (auto from = dates::parse(c.effective_from)) add(*from, {c.price, c.currency, c.cycle});
  }
  return out;
}

Status record_terms_change(const Writer& w, const std::string& id, const Terms& own,
                           const Terms& now, const dates::Date& from) {
  auto changes = read_price_changes(w.conn, id);
  if (!changes.ok()) return fail(std::move(changes).error());
  // The day before is asked about, not `from` itself, because a change already stored for `from`
  // is about to be replaced. If a change from 10 to 12 on 1 June is entered again as 15, the terms
  // on 31 May still give 10 as the price before, not 12. When the calendar has no earlier day, the
  // record's own terms stand in.
  const auto eve = dates::add_days(from, -1);
  Terms before = eve ? terms_in_effect(own, changes.value(), *eve) : own;
  return PriceChangeWrites(w).put({.subscription_id = id,
                                   .effective_from = dates::format(from),
                                   .price = now.price,
                                   .currency = now.currency,
                                   .cycle = now.cycle,
                                   .before_price = before.price,
                                   .before_currency = std::move(before.currency),
                                   .before_cycle = std::move(before.cycle)});
}

Payment paid_bill(const Subscription& s, const std::vector<PriceChange>& changes,
                  const dates::Date& due, const dates::Date& today, std::string_view stamp) {
  Terms terms = terms_in_effect(s, changes, due);
  return {.subscription_id = s.id,
          .due_date = dates::format(due),
          .paid_on = dates::format(due <= today ? due : today),
          .amount = terms.price,
          .currency = std::move(terms.currency),
          .status = "paid",
          .note = "",
          .created_at = std::string(stamp),
          .updated_at = std::string(stamp)};
}

// The day and the stamp come from the same `t`, so they describe one instant. The day is local and
// the stamp UTC, so their dates can differ around midnight.
AppResult<ClockReading> read_clock(std::time_t t) {
  const auto today = dates::local_date(t);
  std::string stamp = dates::utc_timestamp(t);
  if (!today || stamp.empty()) {
    return fail(AppError::database("the clock's time cannot be placed in the calendar"));
  }
  return ClockReading{*today, std::move(stamp)};
}

// Keeps three failures apart: the database's own error, no such row, and a row that cannot be
// read. The last is built by the caller's function, so each operation reports it as its own kind
// of error.
AppResult<Subscription> read_record(sqlite3* conn, const std::string& id,
                                    AppError (*unreadable)(std::string)) {
  Statement read(conn, subscription_statements().get);
  auto row = read.bind_text(1, id).step();
  if (!row.ok()) return fail(std::move(row).error());
  if (!row.value()) return fail(AppError::not_found(id));
  Subscription s;
  if (!read_subscription(read, s)) return fail(unreadable("记录 " + id + " 的内容无法读取"));
  return s;
}

namespace {

// Renewing a record whose terms changed: bill by bill, each stepping by the
// cycle in effect on its date, from the date where that cycle began (so a
// day clamped at a month's end comes back). A cycle that cannot be read or
// that is once keeps the record's.
AppResult<Renewal> renewal_across_changes(Subscription s, const std::vector<PriceChange>& changes,
                                          dates::Date due, dates::Cycle own,
                                          const dates::Date& today, std::string_view stamp,
                                          int anchor) {
  // Gives the cycle to step by, not the text to store. Falling back to `own`, which renewal_of has
  // checked is not once, keeps the loop below moving forward.
  auto cycle_on = [&](const dates::Date& d) {
    auto c = dates::parse_cycle(terms_in_effect(s, changes, d).cycle);
    return c && !c->once() ? *c : own;
  };
  Renewal out;
  const bool active = s.status == "active";
  dates::Cycle cycle = cycle_on(due);
  dates::Date from = due;
  // Steps are counted from `from`, not from the previous bill. The test against today comes at the
  // end, so the date moves at least one cycle even when it is still ahead, and that early bill is
  // listed.
  for (int64_t k = 1;; ++k) {
    if (active) out.bills.push_back(due);
    auto next = dates::add_cycles(from, cycle, k, anchor);
    if (!next) return fail(AppError::cannot_renew("续费日期超出 9999 年"));
    due = *next;
    if (const dates::Cycle now_in_effect = cycle_on(due); now_in_effect != cycle) {
      // The new cycle counts from this bill; a cycle of days or weeks left
      // no day of the month to come back to.
      if (!cycle.by_months()) anchor = static_cast<int>(due.day);
      cycle = now_in_effect;
      from = due;
      // The loop's ++k makes this 1, so the next step is one new cycle from this bill. If a
      // monthly record turns yearly on 2024-06-01, the bill after that date falls on 2025-06-01.
      k = 0;
    }
    // Tested after the switch of cycle, because billing_day below must follow the cycle in effect
    // on the final date, even when that date is the first under a new cycle.
    if (due > today) break;
  }
  s.next_billing_date = dates::format(due);
  // Zero means no day of the month is remembered; renewal_of then takes the day of the billing
  // date itself.
  s.billing_day = !cycle.by_months() ? 0 : dates::kept_anchor(due, anchor);
  s.updated_at = std::string(stamp);
  // The terms are replaced only now, after the bills are worked out, and only when they differ, so
  // terms_changed stays false for a plain move of the date.
  if (Terms now = terms_in_effect(s, changes, due); now != terms_of(s)) {
    s.price = now.price;
    s.currency = std::move(now.currency);
    s.cycle = std::move(now.cycle);
    out.terms_changed = true;
  }
  out.renewed = std::move(s);
  return out;
}

}  // namespace

// Checks the date and cycle first, then takes one of two routes. Without changes a single cycle
// covers all the steps and dates::renewed finds the new date directly; with changes the cycle may
// switch on the way, so the bills are walked one by one.
AppResult<Renewal> renewal_of(Subscription s, const std::vector<PriceChange>& changes,
                              const dates::Date& today, std::string_view stamp) {
  auto date = dates::parse(s.next_billing_date);
  if (!date) {
    return fail(AppError::cannot_renew("下次扣费日期 " + json_text::quoted(s.next_billing_date) +
                                       " 不是有效的 YYYY-MM-DD 日期"));
  }
  auto cycle = dates::parse_cycle(s.cycle);
  if (!cycle) return fail(AppError::cannot_renew("未知的计费周期 " + json_text::quoted(s.cycle)));
  if (cycle->once()) return fail(AppError::bought_once());
  // A record on trial renews like any other: its billing date is the first
  // charge after the trial, and moving it is what the owner asked for.
  const int anchor = s.billing_day != 0 ? s.billing_day : static_cast<int>(date->day);
  if (!changes.empty()) {
    return renewal_across_changes(std::move(s), changes, *date, *cycle, today, stamp, anchor);
  }
  auto next = dates::renewed(*date, *cycle, today, anchor);
  if (!next) return fail(AppError::cannot_renew("续费日期超出 9999 年"));
  Renewal out;
  if (s.status == "active") {
    // renewed() stops at the first date after today: every step before it is
    // a bill, and each is a real date.
    for (int64_t k = 0;; ++k) {
      // From 2024-01-15, monthly, with today 2024-03-20, the new date is 2024-04-15 and the bills
      // are 15 January, 15 February and 15 March. The new date is left out, being the next bill
      // and not one moved past.
      auto due = dates::add_cycles(*date, *cycle, k, anchor);
      if (!due || *due >= *next) break;
      out.bills.push_back(*due);
    }
  }
  s.next_billing_date = dates::format(*next);
  // Days and weeks leave the day of the month behind.
  s.billing_day = !cycle->by_months() ? 0 : dates::kept_anchor(*next, anchor);
  s.updated_at = std::string(stamp);
  out.renewed = std::move(s);
  return out;
}

}  // namespace store

using store::in_transaction;
using store::PaymentWrites;
using store::Statement;

AppResult<std::vector<Payment>> Database::get_payments(const PaymentQuery& query) {
  auto lock = impl_->begin();
  // The choice of statement and the binding of ?1 must go by the same test. Both statements number
  // the date bounds ?2 and ?3, so the two bindings below serve either one.
  Statement stmt(impl_->conn,
                 query.subscription_id ? store::kListRecordPayments : store::kListPayments);
  if (query.subscription_id) stmt.bind_text(1, *query.subscription_id);
  store::bind_or_null(stmt, 2, query.from);
  store::bind_or_null(stmt, 3, query.to);
  std::vector<Payment> out;
  Payment p;
  Status read = stmt.for_each_row([&] {
    if (store::read_payment(stmt, p)) out.push_back(p);
  });
  if (!read.ok()) return fail(std::move(read).error());
  return out;
}

Status Database::save_payment(const Payment& p) {
  auto lock = impl_->begin();
  if (Status here = impl_->file_in_place(); !here.ok()) return here;
  sqlite3* conn = impl_->conn;
  return in_transaction(conn, [&]() -> Status {
    // The lookup runs in the same transaction as the write, so the record cannot be deleted
    // between the two.
    auto known = Statement(conn, store::kSubscriptionExists).bind_text(1, p.subscription_id).step();
    if (!known.ok()) return fail(std::move(known).error());
    if (!known.value()) return fail(AppError::not_found(p.subscription_id));
    return PaymentWrites({conn, *this}).put(p);
  });
}

Status Database::delete_payment(const std::string& id, const std::string& due_date) {
  auto lock = impl_->begin();
  if (Status here = impl_->file_in_place(); !here.ok()) return here;
  return PaymentWrites({impl_->conn, *this}).remove(id, due_date);
}

// Works backwards from the next billing date to the start date and returns how many payments it
// added. The next bill itself is not touched.
AppResult<int64_t> Database::record_past_payments(const std::string& id, const std::string& from) {
  auto lock = impl_->begin();
  if (Status here = impl_->file_in_place(); !here.ok()) return fail(std::move(here).error());
  auto clock = store::read_clock(now());
  if (!clock.ok()) return fail(std::move(clock).error());
  const dates::Date& today = clock.value().today;
  const std::string& stamp = clock.value().stamp;
  sqlite3* conn = impl_->conn;
  int64_t written = 0;
  Status done = in_transaction(conn, [&]() -> Status {
    auto record = store::read_record(conn, id, AppError::cannot_record_past);
    if (!record.ok()) return fail(std::move(record).error());
    const Subscription& s = record.value();
    // A given `from` wins over the record's own start date, which is used only when `from` is
    // empty.
    const std::string& first = from.empty() ? s.started_on : from;
    if (first.empty()) {
      return fail(AppError::cannot_record_past("记录 " + id + " 没有开始订阅日期，也没有给出起始日期"));
    }
    auto start = dates::parse(first);
    auto date = dates::parse(s.next_billing_date);
    auto cycle = dates::parse_cycle(s.cycle);
    if (!start || !date || !cycle) {
      return fail(AppError::cannot_record_past("记录 " + id + " 的日期或周期无法读取"));
    }
    // A purchase made once has one bill, its date, which is not before its
    // date: nothing to fill in.
    if (cycle->once()) return {};
    // The same anchor rule as in renewal_of, so that stepping back lands on the days of the month
    // that renewing steps forward through.
    const int anchor = s.billing_day != 0 ? s.billing_day : static_cast<int>(date->day);
    auto changes = store::read_price_changes(conn, id);
    if (!changes.ok()) return fail(std::move(changes).error());
    PaymentWrites payments({conn, *this});
    // Starting at 1 skips the next billing date. With that date 2024-06-15, monthly, and a start
    // of 2024-03-15, the steps give 15 May, 15 April and 15 March. A bill on the start date
    // counts, and 15 February ends the loop.
    for (int64_t k = 1;; ++k) {
      auto due = dates::subtract_cycles(*date, *cycle, k, anchor);
      if (!due || *due < *start) break;
      auto added = payments.add_if_absent(store::paid_bill(s, changes.value(), *due, today, stamp));
      if (!added.ok()) return fail(std::move(added).error());
      if (added.value()) ++written;
      // A long history in short cycles can hold thousands of bills: 4096 daily ones span about
      // eleven years. The limit starts afresh after bills 4096, 8192 and so on, so it measures a
      // batch and not the whole run.
      if (k % store::kBillsPerTimeLimit == 0) impl_->restart_time_limit();
    }
    return {};
  });
  // The count is kept outside the transaction and returned only on success; a failure part of the
  // way gives the error, not a partial number.
  if (!done.ok()) return fail(std::move(done).error());
  return written;
}

}  // namespace quillory
