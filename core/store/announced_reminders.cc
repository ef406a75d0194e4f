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
#include "store/writes.h"

namespace quillory {
namespace {

using reminders::Reminder;
using store::AnnouncedWrites;
using store::ClaimWrites;
using store::in_transaction;
using store::Statement;

// An entry is a (record, deadline date) with the nearest lead announced for
// it; a record deleted since it was found due gets none (AnnouncedWrites).
// Whether lead ?4 of record ?1's deadline ?2 was announced: a lead as near or
// nearer was. An entry without a lead (written before there were several)
// stands for the record's remind_days, ?3.
constexpr char kAnnounced[] =
    "SELECT EXISTS (SELECT 1 FROM announced_reminders WHERE subscription_id = ?1 AND "
    "billing_date = ?2 AND ifnull(lead, ?3) <= ?4)";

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

Status end_claims(ClaimWrites& claims, const std::vector<Reminder>& due) {
  for (const Reminder& r : due) {
    if (Status st = claims.end(r.record.id, dates::format(r.date)); !st.ok()) return st;
  }
  return {};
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
    ClaimWrites claims({conn, *this});
    // Claims older than the lease, and those stamped so far ahead that the
    // clock must have been set back since, have lapsed.
    if (Status st = claims.drop_outside(t - lease, t + lease); !st.ok()) return st;
    auto due = read_unannounced_due(conn, today);
    if (!due.ok()) return fail(std::move(due).error());
    for (Reminder& r : due.value()) {
      auto taken = claims.claim(r.record.id, dates::format(r.date), t);
      if (!taken.ok()) return fail(std::move(taken).error());
      if (taken.value()) claimed.push_back(std::move(r));
    }
    return {};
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
    AnnouncedWrites announced({conn, *this});
    if (today) {
      if (Status st = announced.drop_before(dates::format(*today)); !st.ok()) return st;
    }
    for (const Reminder& r : due) {
      Status st = announced.record(r.record.id, dates::format(r.date), stamp, r.lead);
      if (!st.ok()) return st;
    }
    ClaimWrites claims({conn, *this});
    return end_claims(claims, due);
  });
}

Status Database::release_reminders(const std::vector<Reminder>& due) {
  if (due.empty()) return {};
  auto lock = impl_->begin();
  if (Status here = impl_->file_in_place(); !here.ok()) return here;
  return in_transaction(impl_->conn, [&]() -> Status {
    ClaimWrites claims({impl_->conn, *this});
    return end_claims(claims, due);
  });
}

}  // namespace quillory
