/*
 * Does calendar arithmetic on plain dates: strict parsing and printing, day counts, and steps of
 * whole billing cycles. Text becomes a Date or Cycle through the parsers, the cycle functions move
 * a Date by days or by months, and failures come back as an empty optional. Day steps go through a
 * serial day number, while month steps go through a running month index with the day clamped to
 * the month's length. An anchor day carries the wanted day of the month across short months, so a
 * 31st is not lost after February. Apart from two range bounds computed once, no state is kept
 * between calls.
 */
#include "quillory/dates.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace quillory::dates {

namespace {

namespace chr = std::chrono;

constexpr int kMinYear = 1;
constexpr int kMaxYear = 9999;

// No check happens here: 30 February converts too and shows up only in ok(), which parse asks for.
chr::year_month_day to_ymd(const Date& d) {
  return chr::year{d.year} / chr::month{d.month} / chr::day{d.day};
}

Date from_ymd(const chr::year_month_day& ymd) {
  return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
          static_cast<unsigned>(ymd.day())};
}

unsigned last_day(int year, unsigned month) {
  return static_cast<unsigned>((chr::year{year} / chr::month{month} / chr::last).day());
}

// `d` moved by whole months in one step, the day the anchor clamped to the
// target month's last day.
std::optional<Date> add_months(const Date& d, int64_t months, unsigned anchor) {
  // Months are numbered from year 0 with January as 0, so one division undoes the sum. 2024-01-31
  // plus 1 month with anchor 31 gives 24289, which is year 2024, remainder 1, so February, and the
  // day is clamped to 29.
  int64_t index = int64_t{d.year} * 12 + (d.month - 1) + months;
  if (index < int64_t{kMinYear} * 12 || index > int64_t{kMaxYear} * 12 + 11) return std::nullopt;
  int year = static_cast<int>(index / 12);
  unsigned month = static_cast<unsigned>(index % 12) + 1;
  unsigned last = last_day(year, month);
  return Date{year, month, anchor < last ? anchor : last};
}

// Days are ignored: 31 January to 1 February counts as 1, so renewed must still compare the
// resulting date with today.
int64_t months_between(const Date& from, const Date& to) {
  return (int64_t{to.year} - from.year) * 12 + (int64_t{to.month} - from.month);
}

}  // namespace

std::optional<Date> parse(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto number = [&](size_t at, size_t len) -> int {
    int v = 0;
    for (size_t i = at; i < at + len; ++i) {
      // The -1 fails the lower bounds below, so a non-digit needs no error path of its own.
      if (text[i] < '0' || text[i] > '9') return -1;
      v = v * 10 + (text[i] - '0');
    }
    return v;
  };
  int year = number(0, 4);
  int month = number(5, 2);
  int day = number(8, 2);
  if (year < kMinYear || month < 1 || day < 1) return std::nullopt;
  Date d{year, static_cast<unsigned>(month), static_cast<unsigned>(day)};
  // Catches what the lower bounds let through, such as month 13 or 2023-02-29.
  if (!to_ymd(d).ok()) return std::nullopt;
  return d;
}

// The fields must be in calendar range; the text is then ten characters, and zero padding makes
// text order the same as date order.
std::string format(const Date& d) {
  char buf[16];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", d.year, d.month, d.day);
  return std::string(buf, static_cast<size_t>(n));
}

std::optional<Cycle> parse_cycle(std::string_view text) {
  if (text == "weekly") return Cycle::kWeekly;
  if (text == "monthly") return Cycle::kMonthly;
  if (text == "yearly") return Cycle::kYearly;
  if (text == "once") return Cycle::kOnce;
  // P, one to three digits without a leading zero, a unit.
  if (text.size() < 3 || text.size() > 5 || text[0] != 'P' || text[1] == '0') return std::nullopt;
  int32_t every = 0;
  // The digits between P and the unit: "P12M" yields 12. The length and leading-zero checks above
  // keep the count within 1 to 999.
  for (char c : text.substr(1, text.size() - 2)) {
    if (c < '0' || c > '9') return std::nullopt;
    every = every * 10 + (c - '0');
  }
  switch (text.back()) {
    case 'D': return Cycle{Cycle::Unit::kDay, every};
    case 'W': return Cycle{Cycle::Unit::kWeek, every};
    case 'M': return Cycle{Cycle::Unit::kMonth, every};
    case 'Y': return Cycle{Cycle::Unit::kYear, every};
    default: return std::nullopt;
  }
}

std::string format_cycle(const Cycle& cycle) {
  if (cycle == Cycle::kWeekly) return "weekly";
  if (cycle == Cycle::kMonthly) return "monthly";
  if (cycle == Cycle::kYearly) return "yearly";
  if (cycle.once()) return "once";
  // Indexed by the unit's numeric value, so the letters must follow the order of the enumerators.
  constexpr char kUnits[] = "DWMY";
  return "P" + std::to_string(cycle.every) + kUnits[static_cast<int>(cycle.unit)];
}

int64_t to_days(const Date& d) {
  return chr::sys_days(to_ymd(d)).time_since_epoch().count();
}

std::optional<Date> from_days(int64_t days) {
  // Years 1..9999 lie well inside what chrono's int days can hold.
  static const int64_t kFirst = to_days({kMinYear, 1, 1});
  static const int64_t kLast = to_days({kMaxYear, 12, 31});
  // Checked while still 64-bit, before the count is narrowed to chrono's days.
  if (days < kFirst || days > kLast) return std::nullopt;
  return from_ymd(chr::year_month_day(chr::sys_days(chr::days(days))));
}

std::optional<Date> add_days(const Date& d, int64_t days) {
  // Far larger than the calendar's span, so the sum cannot overflow.
  constexpr int64_t kSpan = int64_t{1} << 40;
  if (days > kSpan || days < -kSpan) return std::nullopt;
  return from_days(to_days(d) + days);
}

// True when the date is where the anchor would land in its month: 2023-02-28 fits 28 and 31, but
// 2023-02-27 does not fit 31.
bool anchor_fits(const Date& d, int64_t anchor) {
  if (anchor < 1 || anchor > 31) return false;
  const unsigned last = last_day(d.year, d.month);
  return d.day == (anchor < last ? anchor : last);
}

// Returns 0 when the date's own day already says it: anchor 31 is kept on 30 April but dropped on
// 31 May.
int32_t kept_anchor(const Date& d, int64_t anchor) {
  return anchor != d.day && anchor_fits(d, anchor) ? static_cast<int32_t>(anchor) : 0;
}

// All n cycles are taken in one step from start, so clamping does not build up: 2024-01-31 plus
// two months is 31 March, not the 29th.
std::optional<Date> add_cycles(const Date& start, Cycle cycle, int64_t n, int anchor) {
  constexpr int64_t kMaxCycles = int64_t{1} << 32;
  if (n < 0 || n > kMaxCycles) return std::nullopt;
  if (cycle.once()) return n == 0 ? std::optional<Date>(start) : std::nullopt;
  if (!cycle.by_months()) return add_days(start, cycle.days() * n);
  const unsigned day = anchor > 0 ? static_cast<unsigned>(anchor) : start.day;
  return add_months(start, cycle.months() * n, day);
}

std::optional<Date> subtract_cycles(const Date& start, Cycle cycle, int64_t n, int anchor) {
  constexpr int64_t kMaxCycles = int64_t{1} << 32;
  if (n < 0 || n > kMaxCycles) return std::nullopt;
  if (cycle.once()) return n == 0 ? std::optional<Date>(start) : std::nullopt;
  if (!cycle.by_months()) return add_days(start, -cycle.days() * n);
  const unsigned day = anchor > 0 ? static_cast<unsigned>(anchor) : start.day;
  return add_months(start, -cycle.months() * n, day);
}

std::optional<Date> renewed(const Date& start, Cycle cycle, const Date& today, int anchor) {
  if (cycle.once()) return std::nullopt;
  // The smallest k is found by arithmetic, not by stepping, so a date
  // centuries overdue costs as little as one a day overdue. k from the day or
  // month count lands on or just before today: either it is already after
  // today or the next cycle is.
  int64_t k = 1;
  if (start <= today) {
    // Monthly from 2024-01-31 with today 2024-03-31 gives k = 2, which lands on today, so the loop
    // goes on to k = 3, 30 April. Weekly from 2024-01-01 with today 2024-01-15 gives 14 / 7 + 1 =
    // 3, 22 January.
    k = cycle.by_months() ? months_between(start, today) / cycle.months()
                          : (to_days(today) - to_days(start)) / cycle.days() + 1;
    if (k < 1) k = 1;
  }
  for (;; ++k) {
    auto next = add_cycles(start, cycle, k, anchor);
    // Strictly after today, so a date due today moves on; an empty result means the calendar's end
    // was passed.
    if (!next || *next > today) return next;
  }
}

std::string utc_timestamp(std::time_t t, int millis) {
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) return {};
  // Seven ints of at most 11 characters and seven separators make 84, so n stays below the buffer
  // size.
  char buf[96];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                        tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  return std::string(buf, static_cast<size_t>(n));
}

// Uses the process's time zone, so the day can differ from the one utc_timestamp prints for the
// same instant.
std::optional<Date> local_date(std::time_t t) {
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
  int year = tm.tm_year + 1900;
  if (year < kMinYear || year > kMaxYear) return std::nullopt;
  return Date{year, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday)};
}

}  // namespace quillory::dates
