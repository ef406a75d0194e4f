/*
 * Checks the calendar arithmetic behind billing dates: reading and writing dates and cycle names,
 * adding cycles, finding the next renewal and deciding which anchor days go with a date. Tables of
 * literal dates are parsed, passed through one function and formatted again, so a failure shows
 * readable text. The central rule is that a month too short for the wanted day gives its last day,
 * and an anchor carries the wanted day past that. The functions are called with all their inputs,
 * today included, so no clock or zone is involved.
 */
#include "quillory/dates.h"

#include <gtest/gtest.h>

namespace quillory::dates {
namespace {

constexpr Cycle kP3M{Cycle::Unit::kMonth, 3};
constexpr Cycle kP2Y{Cycle::Unit::kYear, 2};
constexpr Cycle kP28D{Cycle::Unit::kDay, 28};
constexpr Cycle kP2W{Cycle::Unit::kWeek, 2};

// For literals that must be valid. A bad one is reported and replaced by Date{}, because a
// function returning a value cannot use ASSERT and the caller still needs a date.
Date d(std::string_view text) {
  auto parsed = parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(Date{});
}

TEST(DatesTest, ParseAcceptsOnlyRealCalendarDates) {
  // Includes both ends of the supported years, 1 and 9999, and a leap day. Formatting back to the
  // same text shows that the zero padding survives.
  for (std::string_view good : {"2027-01-31", "2028-02-29", "0001-01-01", "9999-12-31"}) {
    auto parsed = parse(good);
    ASSERT_TRUE(parsed.has_value()) << good;
    EXPECT_EQ(format(*parsed), good);
  }
  // The form is exactly ten ASCII characters: no missing zero, other separator, trailing text,
  // sign or full-width digits. A general number parser could let "+027" through as a year. 2027
  // has no 29 February.
  for (std::string_view bad : {"", "2027-02-29", "2027-02-30", "2027-13-01", "2027-00-10",
                               "2027-01-00", "0000-01-01", "2027-1-05", "2027/01/05",
                               "2027-01-05 ", "2027-01-05T00:00", "+027-01-05", "２０２７-01-05"}) {
    EXPECT_FALSE(parse(bad).has_value()) << bad;
  }
}

TEST(DatesTest, CyclesAddInOneStepAndClampToTheMonthEnd) {
  // Cycles are added in one step from the start. 31 January plus two months is 31 March; going
  // through 28 February month by month would lose three days and end on the 28th.
  struct Case {
    const char* start;
    Cycle cycle;
    // Zero returns the start date, even for a one-time purchase. A negative count has no result,
    // although the date it points to may be on the calendar.
    int64_t n;
    const char* expected;  // nullptr: past the calendar
    // The day of the month to aim for, with 0 meaning the start's own day. From 28 February with
    // anchor 31, one month gives 31 March and two give 30 April. Weekly steps ignore it.
    int anchor = 0;
  } cases[] = {
      {"2027-01-31", Cycle::kMonthly, 1, "2027-02-28"},
      {"2027-01-31", Cycle::kMonthly, 2, "2027-03-31"},
      {"2027-01-31", Cycle::kMonthly, 13, "2028-02-29"},
      {"2028-02-29", Cycle::kYearly, 1, "2029-02-28"},
      {"2028-02-29", Cycle::kYearly, 4, "2032-02-29"},
      {"2027-12-29", Cycle::kWeekly, 1, "2028-01-05"},
      {"2027-06-15", Cycle::kWeekly, 0, "2027-06-15"},
      {"9999-12-01", Cycle::kMonthly, 1, nullptr},
      {"9999-12-31", Cycle::kWeekly, 1, nullptr},
      {"2027-01-01", Cycle::kYearly, -1, nullptr},
      // From a clamped date, the anchor's day comes back.
      {"2027-02-28", Cycle::kMonthly, 1, "2027-03-31", 31},
      {"2027-02-28", Cycle::kMonthly, 2, "2027-04-30", 31},
      {"2027-02-28", Cycle::kMonthly, 1, "2027-03-30", 30},
      {"2027-02-28", Cycle::kMonthly, 12, "2028-02-29", 29},
      {"2027-04-30", Cycle::kMonthly, 0, "2027-04-30", 31},
      {"2029-02-28", Cycle::kYearly, 3, "2032-02-29", 29},
      {"2029-02-28", Cycle::kYearly, 1, "2030-02-28", 29},
      {"2027-02-28", Cycle::kWeekly, 1, "2027-03-07", 31},
      // Every n units in one step: a quarter from a month end and back to it,
      // two years from 29 February, 28 days and two weeks across a year end.
      {"2027-01-31", kP3M, 1, "2027-04-30"},
      {"2027-01-31", kP3M, 2, "2027-07-31"},
      {"2026-11-30", kP3M, 1, "2027-02-28", 31},
      {"2028-02-29", kP2Y, 1, "2030-02-28"},
      {"2028-02-29", kP2Y, 2, "2032-02-29"},
      {"2030-02-28", kP2Y, 1, "2032-02-29", 29},
      {"2027-12-20", kP28D, 1, "2028-01-17"},
      {"2027-12-22", kP2W, 1, "2028-01-05"},
      {"2027-12-22", kP2W, 3, "2028-02-02"},
      {"2027-01-31", Cycle{Cycle::Unit::kDay, 999}, 1, "2029-10-26"},
      {"2027-01-31", Cycle{Cycle::Unit::kWeek, 999}, 1, "2046-03-25"},
      {"2027-01-31", Cycle{Cycle::Unit::kMonth, 999}, 1, "2110-04-30"},
      {"2027-01-31", Cycle{Cycle::Unit::kYear, 999}, 1, "3026-01-31"},
      {"9001-01-01", Cycle{Cycle::Unit::kYear, 999}, 1, nullptr},
      // Bought once: the date itself, and no next one.
      {"2027-01-31", Cycle::kOnce, 0, "2027-01-31"},
      {"2027-01-31", Cycle::kOnce, 1, nullptr},
  };
  for (const auto& c : cases) {
    auto got = add_cycles(d(c.start), c.cycle, c.n, c.anchor);
    if (c.expected == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.start << " + " << c.n;
    } else {
      ASSERT_TRUE(got.has_value()) << c.start << " + " << c.n;
      EXPECT_EQ(format(*got), c.expected) << c.start << " + " << c.n;
    }
  }
}

// The result is the first date strictly after today that lies a whole number of cycles, at least
// one, from the start. For 2020-03-15 monthly on 2027-01-15, 82 months land on today itself, so it
// takes 83 and gives 2027-02-15. Likewise 28-day steps from 2025-12-20 reach 2026-03-14 on the
// third. The weekly case from year 1 spans over a hundred thousand cycles.
TEST(DatesTest, RenewedIsTheFirstCycleAfterToday) {
  struct Case {
    const char* start;
    Cycle cycle;
    const char* today;
    const char* expected;
    int anchor = 0;
  } cases[] = {
      {"2027-01-31", Cycle::kMonthly, "2027-02-10", "2027-02-28"},
      {"2027-01-31", Cycle::kMonthly, "2027-03-05", "2027-03-31"},
      {"2027-01-31", Cycle::kMonthly, "2027-02-28", "2027-03-31"},
      {"2028-02-29", Cycle::kYearly, "2028-03-01", "2029-02-28"},
      // Always at least one cycle, also for a date in the future.
      {"2027-05-10", Cycle::kMonthly, "2027-01-01", "2027-06-10"},
      {"2027-01-01", Cycle::kYearly, "2027-01-01", "2028-01-01"},
      // Several cycles overdue, and weekly across a year end.
      {"2026-12-28", Cycle::kWeekly, "2027-01-20", "2027-01-25"},
      {"2026-12-28", Cycle::kWeekly, "2027-01-18", "2027-01-25"},
      {"2020-03-15", Cycle::kMonthly, "2027-01-15", "2027-02-15"},
      {"0001-01-01", Cycle::kWeekly, "2027-01-01", "2027-01-04"},
      // Anchored: paid early, due today, and long overdue.
      {"2027-02-28", Cycle::kMonthly, "2027-01-01", "2027-03-31", 31},
      {"2027-04-30", Cycle::kMonthly, "2027-04-30", "2027-05-31", 31},
      {"2027-02-28", Cycle::kMonthly, "2031-02-28", "2031-03-30", 30},
      {"2029-02-28", Cycle::kYearly, "2031-06-01", "2032-02-29", 29},
      // Every n units, overdue: whole cycles from the date, never from today.
      {"2026-01-31", kP3M, "2026-03-10", "2026-04-30"},
      {"2026-01-31", kP3M, "2026-04-30", "2026-07-31"},
      {"2024-02-29", kP2Y, "2026-03-10", "2028-02-29"},
      {"2024-02-29", kP2Y, "2026-02-27", "2026-02-28"},
      {"2025-12-20", kP28D, "2026-03-10", "2026-03-14"},
      {"2025-12-29", kP2W, "2026-03-09", "2026-03-23"},
      {"2026-03-01", Cycle{Cycle::Unit::kDay, 999}, "2026-03-10", "2028-11-24"},
  };
  for (const auto& c : cases) {
    auto got = renewed(d(c.start), c.cycle, d(c.today), c.anchor);
    ASSERT_TRUE(got.has_value()) << c.start << " on " << c.today;
    EXPECT_EQ(format(*got), c.expected) << c.start << " on " << c.today;
  }
  // No result when the next date would fall in year 10000, nor for a one-time purchase, even while
  // its date is still ahead.
  EXPECT_FALSE(renewed(d("9999-12-20"), Cycle::kMonthly, d("9999-12-25")).has_value());
  EXPECT_FALSE(renewed(d("2027-01-01"), Cycle::kOnce, d("2026-01-01")).has_value());
}

// An anchor fits when it is from 1 to 31 and clamping it to the date's month gives the date's day.
// 29 fits 28 February 2027 but not 28 February 2028, because that month has a 29th.
TEST(DatesTest, AnAnchorFitsTheDaysItClampsTo) {
  struct Case {
    const char* date;
    // Held in 64 bits so that the table can pass a value beyond the 32-bit range, which must be
    // refused like any other day above 31.
    int64_t anchor;
    bool fits;
    // Nonzero only when the anchor fits and is later than the date's own day. On 15 March with
    // anchor 15 the date already says everything, so 0 is kept.
    int32_t kept;  // kept_anchor
  } cases[] = {
      {"2027-02-28", 31, true, 31},  {"2027-02-28", 29, true, 29},
      {"2028-02-28", 29, false, 0},  {"2028-02-29", 31, true, 31},
      {"2027-04-30", 31, true, 31},  {"2027-04-29", 31, false, 0},
      {"2027-03-15", 15, true, 0},   {"2027-03-31", 31, true, 0},
      {"2027-02-28", 0, false, 0},   {"2027-02-28", 32, false, 0},
      {"2027-02-28", -1, false, 0},  {"2027-02-28", int64_t{1} << 40, false, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(anchor_fits(d(c.date), c.anchor), c.fits) << c.date << " " << c.anchor;
    EXPECT_EQ(kept_anchor(d(c.date), c.anchor), c.kept) << c.date << " " << c.anchor;
  }
}

TEST(DatesTest, CycleNamesBothWays) {
  const struct {
    const char* text;
    Cycle cycle;
  } named[] = {
      {"weekly", Cycle::kWeekly}, {"monthly", Cycle::kMonthly}, {"yearly", Cycle::kYearly},
      {"once", Cycle::kOnce},     {"P3M", kP3M},                {"P28D", kP28D},
      {"P2W", kP2W},              {"P2Y", kP2Y},                {"P999D", {Cycle::Unit::kDay, 999}},
      {"P12M", {Cycle::Unit::kMonth, 12}},
  };
  // Each pair must convert in both directions. P12M therefore stays P12M and does not turn into
  // "yearly", although both cover a year.
  for (const auto& c : named) {
    EXPECT_EQ(parse_cycle(c.text), c.cycle) << c.text;
    EXPECT_EQ(format_cycle(c.cycle), c.text);
  }
  // One week, month or year is always written as its word.
  EXPECT_EQ(parse_cycle("P1M"), Cycle::kMonthly);
  EXPECT_EQ(format_cycle(*parse_cycle("P1W")), "weekly");
  EXPECT_EQ(format_cycle(*parse_cycle("P1Y")), "yearly");
  // Counts run from 1 to 999 without leading zeros, signs, spaces or fractions, and letters are
  // case-sensitive. P999D is accepted above, P1000D is not.
  for (const char* bad : {"Monthly", "daily", "", "P", "PM", "P0M", "P03M", "P1000D", "P3Q", "p3m",
                          "P3m", "P-3M", "P 3M", "P3M ", "3M", "ONCE", "P1.5M"}) {
    EXPECT_FALSE(parse_cycle(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace quillory::dates
