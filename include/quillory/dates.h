#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace quillory::dates {

// A calendar date of the proleptic Gregorian calendar, years 1..9999 (the
// years YYYY-MM-DD can spell).
struct Date {
  int year = 1;
  unsigned month = 1;
  unsigned day = 1;

  auto operator<=>(const Date&) const = default;
};

// How often a record renews: every `every` days, weeks, months or years, or
// once (bought once, never renews; `every` is 0). "weekly", "monthly" and
// "yearly" are every one week, month or year.
struct Cycle {
  enum class Unit : uint8_t { kDay, kWeek, kMonth, kYear, kOnce };
  static constexpr int32_t kMostEvery = 999;

  Unit unit = Unit::kMonth;
  int32_t every = 1;

  static const Cycle kWeekly;
  static const Cycle kMonthly;
  static const Cycle kYearly;
  static const Cycle kOnce;

  bool once() const { return unit == Unit::kOnce; }
  // Months and years keep the day of the month the owner gave (the anchor);
  // days and weeks step by a number of days.
  bool by_months() const { return unit == Unit::kMonth || unit == Unit::kYear; }
  // The length of one cycle in days, for days and weeks.
  int64_t days() const { return unit == Unit::kWeek ? 7 * int64_t{every} : every; }
  // The length of one cycle in months, for months and years.
  int64_t months() const { return unit == Unit::kYear ? 12 * int64_t{every} : every; }

  bool operator==(const Cycle&) const = default;
};
inline constexpr Cycle Cycle::kWeekly{Cycle::Unit::kWeek, 1};
inline constexpr Cycle Cycle::kMonthly{Cycle::Unit::kMonth, 1};
inline constexpr Cycle Cycle::kYearly{Cycle::Unit::kYear, 1};
inline constexpr Cycle Cycle::kOnce{Cycle::Unit::kOnce, 0};

// Exactly "YYYY-MM-DD" naming a real calendar date of years 0001..9999;
// anything else (2027-02-30, 2027-1-05, trailing text) is nothing.
std::optional<Date> parse(std::string_view text);
std::string format(const Date& d);

// "weekly", "monthly", "yearly", "once", or "P<n>D", "P<n>W", "P<n>M",
// "P<n>Y" with n 1..999 written without leading zeros ("P3M", "P28D");
// anything else ("Monthly", "P0M", "P03M", "P1000D") is nothing.
std::optional<Cycle> parse_cycle(std::string_view text);
// The text parse_cycle reads back: the three words for one week, month or
// year, "once", else "P<n><unit>".
std::string format_cycle(const Cycle& cycle);

// Days since 1970-01-01 (negative before), and back.
int64_t to_days(const Date& d);
// Nothing when the day falls outside years 1..9999.
std::optional<Date> from_days(int64_t days);

std::optional<Date> add_days(const Date& d, int64_t days);

// A record keeps the day of the month its owner gave it, its anchor (1..31):
// a monthly bill on the 31st falls on 28 February and comes back to the 31st
// in March; a yearly 29 February falls on the 28th until the next leap year.
// `anchor` fits `d` when d's day is the anchor clamped to d's month: 31 fits
// 2027-02-28 and 2027-04-30, not 2027-04-29.
bool anchor_fits(const Date& d, int64_t anchor);
// What a record keeps beside the date `d`: `anchor` when it fits `d` and is
// not d's own day, else 0 (the date's own day is the anchor).
int32_t kept_anchor(const Date& d, int64_t anchor);

// The date `n` cycles (n >= 0) after `start`: days and weeks add n times the
// cycle's days; months and years add n times the cycle's months to `start` in
// one step and put the day on the anchor clamped to the target month
// (2027-01-31 + 1 month = 2027-02-28, + 2 months = 2027-03-31; 2028-02-29 + 1
// year = 2029-02-28). An anchor of 0 is start's own day. Nothing past year
// 9999, and nothing for n >= 1 of a cycle that is once.
// REQUIRES: anchor is 0 or fits start.
std::optional<Date> add_cycles(const Date& start, Cycle cycle, int64_t n, int anchor = 0);

// The date `n` cycles (n >= 0) before `start`, as add_cycles goes after it:
// the billing dates a record had before `start`. Nothing before year 1, and
// nothing for n >= 1 of a cycle that is once.
// REQUIRES: anchor is 0 or fits start.
std::optional<Date> subtract_cycles(const Date& start, Cycle cycle, int64_t n, int anchor = 0);

// Renewing: the first date add_cycles(start, cycle, k, anchor), k >= 1, that
// is after `today`. Nothing past year 9999, and nothing for once.
// REQUIRES: anchor is 0 or fits start.
std::optional<Date> renewed(const Date& start, Cycle cycle, const Date& today, int anchor = 0);

// `t` as an ISO 8601 UTC timestamp with milliseconds, the form the interface
// writes (2026-03-10T12:00:00.000Z); empty if the C library cannot convert it.
// REQUIRES: 0 <= millis < 1000.
std::string utc_timestamp(std::time_t t, int millis = 0);

// The local calendar date of the instant `t`; nothing when the C library
// cannot place it.
std::optional<Date> local_date(std::time_t t);

}  // namespace quillory::dates
