#pragma once

#include <string>
#include <utility>
#include <vector>

#include "quillory/dates.h"
#include "quillory/errors.h"
#include "quillory/models.h"

namespace quillory {
class Database;
}  // namespace quillory

namespace quillory::reminders {

// Due on `today`: an active record whose billing date, less its remind_days
// (a negative count reads as 0), is on or before today, and whose billing
// date is today or later. A date that is not a real calendar date is never
// due.
bool is_due(const Subscription& s, const dates::Date& today);

// The price as the interface shows it: the sign, then the shortest decimal
// text of the number as JavaScript's String(price) writes it ("¥15", "$9.9").
std::string money_text(const Subscription& s);

// One desktop notification for everything newly due.
struct Notice {
  std::string title;
  std::string body;
};

// Title "Netflix 即将续费" for one record, "3 个订阅即将续费" for several;
// the body one line per record: "Netflix ¥15 2026-03-12".
// REQUIRES: !due.empty()
Notice notice_for(const std::vector<Subscription>& due);

// What one check (the no-window checker, the open window's hourly one) takes
// to announce: the records newly due, claimed in the store. A check beside it
// waits while this one decides and then finds them taken, so each renewal is
// announced once, by whichever check comes first.
class Claim {
 public:
  Claim() = default;
  explicit Claim(std::vector<Subscription> due) : due_(std::move(due)) {}

  bool empty() const { return due_.empty(); }
  // REQUIRES: !empty()
  Notice notice() const { return notice_for(due_); }

  // Records the claim as announced once its notice went out (`sent`), and
  // otherwise gives it back for the next check. A claim left unsettled (its
  // check ended in between) lapses after Database::kReminderClaimLease.
  Status settle(Database& db, bool sent) const;

 private:
  std::vector<Subscription> due_;
};

// Claims what is newly due on the store's today (Database::now(), in local
// time). Empty when the reminder switch is off or nothing new is due. On
// failure, the line saying why.
Result<Claim, std::string> claim_due(Database& db);

}  // namespace quillory::reminders
