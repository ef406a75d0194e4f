/*
 * Decides whether a subscription has a deadline close enough to announce, and words the notice in
 * Chinese or English. For each record, due settles on one deadline (trial end, cancel-by date or
 * renewal) and compares the days left with the record's leads; notice_for turns a list of
 * reminders into a title and one body line each. claim_due takes the day's reminders from the
 * database as a Claim, and settle, called once the outcome of sending is known, either records
 * them as announced or releases them.
 */
#include "quillory/reminders.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>
#include <utility>

#include "quillory/db.h"

namespace quillory::reminders {

namespace {

// ECMAScript's Number::toString: the shortest round-tripping digits, plain
// for decimal exponents -7 < e < 21, else d.ddde±x.
std::string js_number(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-Infinity" : "Infinity";
  // Negative zero compares equal too, so it loses its sign here.
  if (d == 0) return "0";
  char buf[64];
  // Without a precision, to_chars gives the shortest digits that read back as the same double.
  // 12.99 comes out as "1.299e+01", is split into digits "1299" and exponent 1, and the last
  // branch below puts the point after exponent + 1 = 2 digits.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  (void)ec;  // 64 bytes always suffice for a double
  std::string out;
  const char* p = buf;
  if (*p == '-') out.push_back(*p++);
  std::string digits;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') digits.push_back(*p);
  }
  int exponent = 0;
  // from_chars accepts a minus sign but no plus, so a plus is stepped over first.
  std::from_chars(p + 1 + (p[1] == '+'), end, exponent);
  const int ndigits = static_cast<int>(digits.size());
  if (exponent >= 21 || exponent <= -7) {
    out += digits[0];
    if (ndigits > 1) out += "." + digits.substr(1);
    out += exponent < 0 ? "e-" : "e+";
    out += std::to_string(exponent < 0 ? -exponent : exponent);
  } else if (exponent < 0) {
    // 0.05 has digits "5" and exponent -2, so one zero goes between the point and the digits.
    out += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  } else if (ndigits <= exponent + 1) {
    // 1200 has digits "12" and exponent 3, so two zeros fill it up to the units.
    out += digits + std::string(static_cast<size_t>(exponent + 1 - ndigits), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(exponent + 1)) + "." +
           digits.substr(static_cast<size_t>(exponent + 1));
  }
  return out;
}

// remind_days and the extra leads, each clamped to 0..kMostLead, nearest
// first, without repeats.
std::vector<int32_t> leads(const Subscription& s) {
  auto clamp = [](int32_t lead) { return std::clamp(lead, 0, kMostLead); };
  std::vector<int32_t> out{clamp(s.remind_days)};
  for (int32_t lead : s.extra_reminders) out.push_back(clamp(lead));
  std::sort(out.begin(), out.end());
  // unique drops only neighbouring repeats, hence the sort before it. remind_days 3 with extras
  // {7, 3, -1} ends as {0, 3, 7}.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// The record's deadline on `today`: which, and when.
std::optional<std::pair<Deadline, dates::Date>> deadline(const Subscription& s,
                                                         const dates::Date& today) {
  if (s.status != "active") return std::nullopt;
  // The trial's last day still counts as trial, and until it has passed the trial end hides any
  // billing deadline. From the next day on, the billing date decides.
  if (auto trial = dates::parse(s.trial_ends); trial && today <= *trial) {
    return std::pair{Deadline::kTrialEnd, *trial};
  }
  const auto cycle = dates::parse_cycle(s.cycle);
  const auto billing = dates::parse(s.next_billing_date);
  // A purchase made once never renews; a cycle that cannot be read renews as
  // the record's date says.
  if (!billing || (cycle && cycle->once())) return std::nullopt;
  // A notice period outside 1..kMostLead is ignored and the renewal itself is the deadline. With
  // billing on 2026-03-12 and 5 days' notice the deadline is 2026-03-07; once that day has passed,
  // due returns nothing rather than falling back to the renewal.
  if (s.notice_days >= 1 && s.notice_days <= kMostLead) {
    const auto cancel_by = dates::add_days(*billing, -int64_t{s.notice_days});
    if (!cancel_by) return std::nullopt;
    return std::pair{Deadline::kCancelBy, *cancel_by};
  }
  return std::pair{Deadline::kRenewal, *billing};
}

}  // namespace

std::optional<Reminder> due(const Subscription& s, const dates::Date& today) {
  const auto when = deadline(s, today);
  if (!when) return std::nullopt;
  const auto [kind, date] = *when;
  const int64_t left = dates::to_days(date) - dates::to_days(today);
  if (left < 0) return std::nullopt;
  // Leads run upward, so the first one that reaches is the smallest. With {0, 3, 7}, 5 days left
  // gives lead 7, 3 days left gives lead 3, and 8 days left gives no reminder. The lead therefore
  // stays 7 from day 7 down to day 4.
  for (int32_t lead : leads(s)) {
    if (lead >= left) return Reminder{s, kind, date, lead};
  }
  return std::nullopt;
}

std::string money_text(const Subscription& s) { return s.currency + js_number(s.price); }

// Any name other than "en", an empty one included, means Chinese.
Language language_named(std::string_view name) {
  return name == "en" ? Language::kEnglish : Language::kChinese;
}

std::string price_per_cycle(const Subscription& s, Language language) {
  const auto cycle = dates::parse_cycle(s.cycle);
  std::string out = money_text(s);
  // With no readable repeating cycle there is nothing to put after the slash, so the price stands
  // alone.
  if (!cycle || cycle->once()) return out;
  // The unit's numeric value indexes the word tables below, so their order must match the enum's.
  const auto unit = static_cast<size_t>(cycle->unit);
  out += "/";
  if (language == Language::kEnglish) {
    constexpr const char* kOne[] = {"day", "week", "month", "year"};
    if (cycle->every == 1) return out + kOne[unit];
    return out + std::to_string(cycle->every) + " " + kOne[unit] + "s";
  }
  // Chinese needs a measure word for counted months, so a single month reads "/月" but three read
  // "/3 个月".
  constexpr const char* kUnits[] = {"天", "周", "个月", "年"};
  constexpr const char* kOne[] = {"天", "周", "月", "年"};
  if (cycle->every == 1) return out + kOne[unit];
  return out + std::to_string(cycle->every) + " " + kUnits[unit];
}

namespace {

// "Mar 12, 2026".
std::string english_date(const dates::Date& d) {
  constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Guards the table index; a month outside 1..12 falls back to the plain date format.
  if (d.month < 1 || d.month > 12) return dates::format(d);
  return std::string(kMonths[d.month - 1]) + " " + std::to_string(d.day) + ", " +
         std::to_string(d.year);
}

// A record's own date text in `language`: as it stands in Chinese, and
// written out in English when it is a date.
std::string date_text(const std::string& text, Language language) {
  if (language == Language::kChinese) return text;
  const auto date = dates::parse(text);
  return date ? english_date(*date) : text;
}

std::string line_for(const Reminder& r, const dates::Date& today, Language language) {
  const Subscription& s = r.record;
  const std::string date = date_with_words(r.date, today, language);
  if (language == Language::kEnglish) {
    switch (r.kind) {
      case Deadline::kTrialEnd:
        return s.name + " trial ends " + date + ", then " + price_per_cycle(s, language);
      // Two dates appear here: the last day to cancel, with its day count, and the billing date
      // that follows if nobody does.
      case Deadline::kCancelBy:
        return s.name + ": cancel by " + date + ", or it renews " +
               date_text(s.next_billing_date, language);
      case Deadline::kRenewal:
        break;
    }
    return s.name + " " + money_text(s) + " " + date;
  }
  switch (r.kind) {
    case Deadline::kTrialEnd:
      return s.name + " 试用将于 " + date + " 结束，之后按 " + price_per_cycle(s) + " 扣费";
    case Deadline::kCancelBy:
      return s.name + " 需在 " + date + " 前取消，否则将于 " + s.next_billing_date + " 续费";
    case Deadline::kRenewal:
      break;
  }
  return s.name + " " + money_text(s) + " " + date;
}

}  // namespace

std::string date_with_words(const dates::Date& date, const dates::Date& today, Language language) {
  const int64_t left = dates::to_days(date) - dates::to_days(today);
  const bool english = language == Language::kEnglish;
  std::string out = english ? english_date(date) : dates::format(date);
  // A date already past is given without words, since the phrases below only look forward.
  if (left < 0) return out;
  std::string words;
  if (left == 0) {
    words = english ? "today" : "今天";
  } else if (left == 1) {
    words = english ? "tomorrow" : "明天";
  } else {
    words = english ? "in " + std::to_string(left) + " days" : std::to_string(left) + " 天后";
  }
  return english ? out + " (" + words + ")" : out + "（" + words + "）";
}

std::string headline(const std::string& name, Deadline kind, Language language) {
  const bool english = language == Language::kEnglish;
  switch (kind) {
    case Deadline::kTrialEnd:
      return name + (english ? " trial ends soon" : " 试用即将结束");
    case Deadline::kCancelBy:
      return name + (english ? " cancel-by date is near" : " 取消截止日将至");
    case Deadline::kRenewal:
      break;
  }
  return name + (english ? " renews soon" : " 即将续费");
}

Notice notice_for(const std::vector<Reminder>& due, const dates::Date& today, Language language) {
  Notice n;
  // One reminder of another kind is enough to switch the title to the general wording. all_of is
  // true for an empty list, which would give a title counting 0 renewals and an empty body.
  const bool renewals = std::all_of(due.begin(), due.end(),
                                    [](const Reminder& r) { return r.kind == Deadline::kRenewal; });
  if (due.size() == 1) {
    n.title = headline(due.front().record.name, due.front().kind, language);
  } else if (language == Language::kEnglish) {
    n.title = std::to_string(due.size()) +
              (renewals ? " subscriptions renew soon" : " subscriptions need attention");
  } else {
    n.title = std::to_string(due.size()) + (renewals ? " 个订阅即将续费" : " 个订阅需要留意");
  }
  for (const Reminder& r : due) {
    if (!n.body.empty()) n.body += '\n';
    n.body += line_for(r, today, language);
  }
  return n;
}

Status Claim::settle(Database& db, bool sent) const {
  return sent ? db.record_announced(due_) : db.release_reminders(due_);
}

Result<Claim, std::string> claim_due(Database& db) {
  // Switched off is a success with an empty Claim, and it returns before anything is claimed in
  // the database.
  if (db.reminder_notifications() == "off") return Claim();
  // The clock is read once, and the same day goes to the database and into the Claim, so midnight
  // passing in between cannot make them disagree.
  const std::optional<dates::Date> today = dates::local_date(db.now());
  if (!today) return fail(std::string("无法确定今天的日期"));
  auto due = db.claim_due_reminders(*today);
  if (!due.ok()) return fail(due.error().display());
  return Claim(std::move(due).value(), *today);
}

}  // namespace quillory::reminders
