#include "quillory/dates.h"

#include <gtest/gtest.h>

namespace quillory::dates {
namespace {

Date d(std::string_view text) {
  auto parsed = parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(Date{});
}

TEST(DatesTest, ParseAcceptsOnlyRealCalendarDates) {
  for (std::string_view good : {"2027-01-31", "2028-02-29", "0001-01-01", "9999-12-31"}) {
    auto parsed = parse(good);
    ASSERT_TRUE(parsed.has_value()) << good;
    EXPECT_EQ(format(*parsed), good);
  }
  for (std::string_view bad : {"", "2027-02-29", "2027-02-30", "2027-13-01", "2027-00-10",
                               "2027-01-00", "0000-01-01", "2027-1-05", "2027/01/05",
                               "2027-01-05 ", "2027-01-05T00:00", "+027-01-05", "２０２７-01-05"}) {
    EXPECT_FALSE(parse(bad).has_value()) << bad;
  }
}

TEST(DatesTest, CyclesAddInOneStepAndClampToTheMonthEnd) {
  struct Case {
    const char* start;
    Cycle cycle;
    int64_t n;
    const char* expected;  // nullptr: past the calendar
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
  };
  for (const auto& c : cases) {
    auto got = renewed(d(c.start), c.cycle, d(c.today), c.anchor);
    ASSERT_TRUE(got.has_value()) << c.start << " on " << c.today;
    EXPECT_EQ(format(*got), c.expected) << c.start << " on " << c.today;
  }
  EXPECT_FALSE(renewed(d("9999-12-20"), Cycle::kMonthly, d("9999-12-25")).has_value());
}

TEST(DatesTest, AnAnchorFitsTheDaysItClampsTo) {
  struct Case {
    const char* date;
    int64_t anchor;
    bool fits;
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

TEST(DatesTest, CycleNames) {
  EXPECT_EQ(parse_cycle("weekly"), Cycle::kWeekly);
  EXPECT_EQ(parse_cycle("monthly"), Cycle::kMonthly);
  EXPECT_EQ(parse_cycle("yearly"), Cycle::kYearly);
  EXPECT_FALSE(parse_cycle("Monthly").has_value());
  EXPECT_FALSE(parse_cycle("daily").has_value());
}

}  // namespace
}  // namespace quillory::dates
