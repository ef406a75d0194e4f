#pragma once

#include <string>
#include <vector>

#include "dates.h"
#include "models.h"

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

}  // namespace quillory::reminders
