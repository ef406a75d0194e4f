// The announced_reminders and reminder_claims tables: which renewals the
// reminders announced, and which a checker has taken to announce.
#include <chrono>
#include <string>
#include <vector>

#include "quillory/dates.h"
#include "quillory/db.h"
#include "quillory/reminders.h"
#include "store/connection.h"
#include "store/statement.h"
#include "store/subscription_rows.h"
#include "store/subscription_sql.h"

namespace quillory {
namespace {

using store::in_transaction;
using store::Statement;

// A record deleted since it was found due gets no entry.
constexpr char kRecordAnnounced[] =
    "INSERT OR IGNORE INTO announced_reminders (subscription_id, billing_date, announced_at) "
    "SELECT ?1, ?2, ?3 WHERE EXISTS (SELECT 1 FROM subscriptions WHERE id = ?1)";
constexpr char kDropPastAnnounced[] = "DELETE FROM announced_reminders WHERE billing_date < ?1";
// A claim already held (by another checker) is left alone: no row changes.
constexpr char kClaimReminder[] =
    "INSERT OR IGNORE INTO reminder_claims (subscription_id, billing_date, claimed_at) "
    "VALUES (?1, ?2, ?3)";
constexpr char kEndClaim[] =
    "DELETE FROM reminder_claims WHERE subscription_id = ?1 AND billing_date = ?2";
// Claims older than the lease, and those stamped so far ahead that the clock
// must have been set back since, or with no number at all, have lapsed.
constexpr char kDropLapsedClaims[] =
    "DELETE FROM reminder_claims WHERE NOT ifnull(claimed_at BETWEEN ?1 AND ?2, 0)";

// The records due on `today` whose current date was not announced, in the
// listing's order.
AppResult<std::vector<Subscription>> read_unannounced_due(sqlite3* conn, const dates::Date& today) {
  const std::string from = dates::format(today);
  Statement stmt(conn, store::subscription_statements().unannounced);
  std::vector<Subscription> due;
  Subscription s;
  Status stepped = stmt.bind_text(1, from).for_each_row([&] {
    if (store::read_subscription(stmt, s) && reminders::is_due(s, today)) due.push_back(s);
  });
  // A list cut short would announce the rest only on a later run; the caller
  // tries again instead.
  if (!stepped.ok()) return fail(std::move(stepped).error());
  return due;
}

// Runs `stmt` once per record with ?1 its id and ?2 its billing date (further
// parameters stay bound); `each` sees how many rows every run changed. A
// statement that failed to compile or bind fails even with no records.
template <typename Each>
Status run_per_key(Statement& stmt, const std::vector<Subscription>& records, Each&& each) {
  if (Status st = stmt.status(); !st.ok()) return st;
  for (const Subscription& s : records) {
    stmt.reset();
    if (Status st = stmt.bind_text(1, s.id).bind_text(2, s.next_billing_date).run(); !st.ok()) {
      return st;
    }
    each(s, stmt.changes());
  }
  return {};
}

Status end_claims(sqlite3* conn, const std::vector<Subscription>& records) {
  Statement stmt(conn, kEndClaim);
  return run_per_key(stmt, records, [](const Subscription&, int) {});
}

}  // namespace

AppResult<std::vector<Subscription>> Database::unannounced_due_reminders(const dates::Date& today) {
  auto lock = impl_->begin();
  return read_unannounced_due(impl_->conn, today);
}

AppResult<std::vector<Subscription>> Database::claim_due_reminders(const dates::Date& today) {
  auto lock = impl_->begin();
  sqlite3* conn = impl_->conn;
  // Nothing due, the common case, takes no write lock: a long write of the
  // window's does not hold the daily check up.
  auto unannounced = read_unannounced_due(conn, today);
  if (!unannounced.ok() || unannounced->empty()) return unannounced;
  if (Status here = impl_->file_in_place(); !here.ok()) return fail(std::move(here).error());
  const int64_t t = now();
  const int64_t lease = std::chrono::seconds(kReminderClaimLease).count();
  std::vector<Subscription> claimed;
  // BEGIN IMMEDIATE takes the write lock before the due list is read, so a
  // second checker waits here and then sees this one's claims.
  Status done = in_transaction(conn, [&]() -> Status {
    Status lapsed =
        Statement(conn, kDropLapsedClaims).bind_int64(1, t - lease).bind_int64(2, t + lease).run();
    if (!lapsed.ok()) return lapsed;
    auto due = read_unannounced_due(conn, today);
    if (!due.ok()) return fail(std::move(due).error());
    Statement claim(conn, kClaimReminder);
    claim.bind_int64(3, t);
    return run_per_key(claim, due.value(), [&](const Subscription& s, int changed) {
      if (changed == 1) claimed.push_back(s);
    });
  });
  if (!done.ok()) return fail(std::move(done).error());
  return claimed;
}

Status Database::record_announced(const std::vector<Subscription>& due) {
  if (due.empty()) return {};
  auto lock = impl_->begin();
  if (Status here = impl_->file_in_place(); !here.ok()) return here;
  sqlite3* conn = impl_->conn;
  const std::time_t t = now();
  const std::string stamp = dates::utc_timestamp(t);
  const auto today = dates::local_date(t);
  return in_transaction(conn, [&]() -> Status {
    if (today) {
      const std::string from = dates::format(*today);
      if (Status st = Statement(conn, kDropPastAnnounced).bind_text(1, from).run(); !st.ok()) {
        return st;
      }
    }
    Statement insert(conn, kRecordAnnounced);
    insert.bind_text(3, stamp);
    if (Status st = run_per_key(insert, due, [](const Subscription&, int) {}); !st.ok()) return st;
    return end_claims(conn, due);
  });
}

Status Database::release_reminders(const std::vector<Subscription>& due) {
  if (due.empty()) return {};
  auto lock = impl_->begin();
  if (Status here = impl_->file_in_place(); !here.ok()) return here;
  return in_transaction(impl_->conn, [&]() -> Status { return end_claims(impl_->conn, due); });
}

}  // namespace quillory
