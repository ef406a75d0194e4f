#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillory/dates.h"
#include "quillory/errors.h"
#include "quillory/models.h"

namespace quillory {
class Database;
}  // namespace quillory

namespace quillory::reminders {

// The farthest ahead a reminder reaches, in days.
inline constexpr int32_t kMostLead = 365;

// What a reminder is about.
enum class Deadline : uint8_t {
  kRenewal,   // the billing date
  kTrialEnd,  // the last day of a free trial
  kCancelBy,  // the last day to cancel before the contract renews
};

// The languages a notice is written in.
enum class Language : uint8_t { kChinese, kEnglish };

// The language of a language setting as the program uses it: "en" is
// English, anything else ("zh-CN") Chinese.
Language language_named(std::string_view name);

// One reminder: the record, its deadline and the lead it announces.
struct Reminder {
  Subscription record;
  Deadline kind = Deadline::kRenewal;
  dates::Date date;
  int32_t lead = 0;

  bool operator==(const Reminder&) const = default;
};

// The reminder due on `today`, if any. The record's deadline is its trial's
// end while on trial (a real trial_ends that is today or later); else, with a
// notice period (1..365), the cancel-by date, notice_days before the billing
// date; else the billing date. A record bought once has no renewal and no
// cancel-by date, only a trial's end; one that is not active, or whose date
// is not a real calendar date, has none. The leads are remind_days (a
// negative count reads as 0) and the extra leads, each at most kMostLead. The
// reminder is due from today to its deadline, announcing the nearest lead
// whose day has come (the smallest lead of at least the days left). Leads
// farther out that the checks missed (the program was not running on their
// day) are passed over: the nearest one says all they would.
std::optional<Reminder> due(const Subscription& s, const dates::Date& today);

// The price as the interface shows it: the sign, then the shortest decimal
// text of the number as JavaScript's String(price) writes it ("¥15", "$9.9").
std::string money_text(const Subscription& s);

// The price with its cycle: "¥15/月", "¥45/3 个月", "$30/28 天" ("¥15/month",
// "¥45/3 months", "$30/28 days"); the bare price for a purchase made once or
// a cycle that cannot be read.
std::string price_per_cycle(const Subscription& s, Language language = Language::kChinese);

// What one reminder of a record says first: "Netflix 即将续费",
// "Netflix 试用即将结束", "Netflix 取消截止日将至" ("Netflix renews soon",
// "Netflix trial ends soon", "Netflix cancel-by date is near").
std::string headline(const std::string& name, Deadline kind,
                     Language language = Language::kChinese);

// A date as a notice writes it, with when it is from `today` in words:
// "2026-03-12（明天）", "2026-03-12（3 天后）" / "Mar 12, 2026 (tomorrow)",
// "Mar 12, 2026 (in 3 days)"; today is "今天" / "today". A date before today
// is written without words.
std::string date_with_words(const dates::Date& date, const dates::Date& today, Language language);

// One desktop notification for everything newly due.
struct Notice {
  std::string title;
  std::string body;
};

// One line per reminder, saying which deadline and when, from `today`:
//   "Netflix ¥15 2026-03-12（明天）" (a renewal),
//   "Netflix 试用将于 2026-03-12（明天） 结束，之后按 ¥15/月 扣费",
//   "Netflix 需在 2026-03-12（明天） 前取消，否则将于 2026-04-11 续费";
// in English "Netflix ¥15 Mar 12, 2026 (tomorrow)",
//   "Netflix trial ends Mar 12, 2026 (tomorrow), then ¥15/month",
//   "Netflix: cancel by Mar 12, 2026 (tomorrow), or it renews Apr 11, 2026".
// The title is the headline of one reminder, else counts them: "3 个订阅即将续费"
// ("3 subscriptions renew soon") when all are renewals, "3 个订阅需要留意"
// ("3 subscriptions need attention") otherwise.
// REQUIRES: !due.empty()
Notice notice_for(const std::vector<Reminder>& due, const dates::Date& today,
                  Language language = Language::kChinese);

// What one check (the no-window checker, the open window's hourly one) takes
// to announce: the reminders newly due, claimed in the store. A check beside
// it waits while this one decides and then finds them taken, so each lead is
// announced once, by whichever check comes first.
class Claim {
 public:
  Claim() = default;
  Claim(std::vector<Reminder> due, const dates::Date& today) : due_(std::move(due)), today_(today) {}

  bool empty() const { return due_.empty(); }
  // The notice in `language`, counting from the day of the claim.
  // REQUIRES: !empty()
  Notice notice(Language language) const { return notice_for(due_, today_, language); }

  // Records the claim as announced once its notice went out (`sent`), and
  // otherwise gives it back for the next check. A claim left unsettled (its
  // check ended in between) lapses after Database::kReminderClaimLease.
  Status settle(Database& db, bool sent) const;

 private:
  std::vector<Reminder> due_;
  dates::Date today_;
};

// Claims what is newly due on the store's today (Database::now(), in local
// time). Empty when the reminder switch is off or nothing new is due. On
// failure, the line saying why.
Result<Claim, std::string> claim_due(Database& db);

}  // namespace quillory::reminders
