// The announced_reminders and reminder_claims tables: which reminders were
// announced, and which a checker has taken to announce.
#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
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

using reminders::Reminder;
using store::in_transaction;
using store::Statement;

// An entry is a (record, deadline date) with the nearest lead announced for
// it; a record deleted since it was found due gets none.
constexpr char kRecordAnnounced[] =
    "INSERT INTO announced_reminders (subscription_id, billing_date, announced_at, lead) "
    "SELECT ?1, ?2, ?3, ?4 WHERE EXISTS (SELECT 1 FROM subscriptions WHERE id = ?1) "
    "ON CONFLICT (subscription_id, billing_date) DO UPDATE SET announced_at = "
    "excluded.announced_at, lead = excluded.lead WHERE lead IS NULL OR excluded.lead < lead";
// Whether lead ?4 of record ?1's deadline ?2 was announced: a lead as near or
// nearer was. An entry without a lead (written before there were several)
// stands for the record's remind_days, ?3.
constexpr char kAnnounced[] =
    "SELECT EXISTS (SELECT 1 FROM announced_reminders WHERE subscription_id = ?1 AND "
    "billing_date = ?2 AND ifnull(lead, ?3) <= ?4)";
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

// The reminders due on `today` that were not announced, in the listing's
// order.
AppResult<std::vector<Reminder>> read_unannounced_due(sqlite3* conn, const dates::Date& today) {
  Statement stmt(conn, store::subscription_statements().unannounced);
  std::vector<Reminder> due;
  Subscription s;
  Status stepped = stmt.bind_text_copy(1, dates::format(today)).for_each_row([&] {
    if (!store::read_subscription(stmt, s)) return;
    if (auto r = reminders::due(s, today)) due.push_back(std::move(*r));
  });
  // A list cut short would announce the rest only on a later run; the caller
  // tries again instead.
  if (!stepped.ok()) return fail(std::move(stepped).error());
  if (due.empty()) return due;

  Statement announced(conn, kAnnounced);
  std::vector<Reminder> out;
  for (Reminder& r : due) {
    announced.reset();
    auto seen = announced.bind_text(1, r.record.id)
                    .bind_text_copy(2, dates::format(r.date))
                    .bind_int64(3, std::clamp(r.record.remind_days, 0, reminders::kMostLead))
                    .bind_int64(4, r.lead)
                    .step();
    if (!seen.ok()) return fail(std::move(seen).error());
    if (!seen.value()) return fail(AppError::database("no answer to whether it was announced"));
    if (announced.read_integer(0) == 0) out.push_back(std::move(r));
  }
  return out;
}

// Runs `stmt` once per reminder with ?1 its record's id and ?2 its deadline
// date (further parameters stay bound, or `bind` binds them); `each` sees how
// many rows every run changed. A statement that failed to compile or bind
// fails even with no reminders.
template <typename Bind, typename Each>
Status run_per_key(Statement& stmt, const std::vector<Reminder>& due, Bind&& bind, Each&& each) {
  if (Status st = stmt.status(); !st.ok()) return st;
  for (const Reminder& r : due) {
    stmt.reset();
    bind(stmt.bind_text(1, r.record.id).bind_text_copy(2, dates::format(r.date)), r);
    if (Status st = stmt.run(); !st.ok()) return st;
    each(r, stmt.changes());
  }
  return {};
}

constexpr auto kNothingMore = [](Statement&, const Reminder&) {};
constexpr auto kIgnoreChanges = [](const Reminder&, int) {};

Status end_claims(sqlite3* conn, const std::vector<Reminder>& due) {
  Statement stmt(conn, kEndClaim);
  return run_per_key(stmt, due, kNothingMore, kIgnoreChanges);
}

}  // namespace

AppResult<std::vector<Reminder>> Database::unannounced_due_reminders(const dates::Date& today) {
  auto lock = impl_->begin();
  return read_unannounced_due(impl_->conn, today);
}

AppResult<std::vector<Reminder>> Database::claim_due_reminders(const dates::Date& today) {
  auto lock = impl_->begin();
  sqlite3* conn = impl_->conn;
  // Nothing due, the common case, takes no write lock: a long write of the
  // window's does not hold the daily check up.
  auto unannounced = read_unannounced_due(conn, today);
  if (!unannounced.ok() || unannounced->empty()) return unannounced;
  if (Status here = impl_->file_in_place(); !here.ok()) return fail(std::move(here).error());
  const int64_t t = now();
  const int64_t lease = std::chrono::seconds(kReminderClaimLease).count();
  std::vector<Reminder> claimed;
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
    return run_per_key(claim, due.value(), kNothingMore, [&](const Reminder& r, int changed) {
      if (changed == 1) claimed.push_back(r);
    });
  });
  if (!done.ok()) return fail(std::move(done).error());
  return claimed;
}

Status Database::record_announced(const std::vector<Reminder>& due) {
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
    Status st = run_per_key(
        insert, due, [](Statement& stmt, const Reminder& r) { stmt.bind_int64(4, r.lead); },
        kIgnoreChanges);
    if (!st.ok()) return st;
    return end_claims(conn, due);
  });
}

Status Database::release_reminders(const std::vector<Reminder>& due) {
  if (due.empty()) return {};
  auto lock = impl_->begin();
  if (Status here = impl_->file_in_place(); !here.ok()) return here;
  return in_transaction(impl_->conn, [&]() -> Status { return end_claims(impl_->conn, due); });
}

}  // namespace quillory
