/*
 * Tests the spending report: totals per currency sign, totals per sign and category, and a list of
 * months, each holding the charges that fall in it. Store-backed tests pin the time zone and the
 * store's clock, write subscriptions to a temporary database and compare what get_spending
 * returns. Two tests feed SpendingBuilder by hand for totals and dates that are awkward to reach
 * through a store, and the last goes through dispatch to check the exact JSON and the lock. Row
 * and record build the input, and charged_months reduces the month list to short strings.
 */
#include <stdlib.h>
#include <time.h>

#include <cmath>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quillory/commands.h"
#include "quillory/db.h"
#include "quillory/spending.h"
#include "test_util.h"

namespace quillory {

// GoogleTest finds PrintTo by argument-dependent lookup, so both overloads stay in namespace
// quillory; moved into the unnamed namespace below they would no longer be found.
void PrintTo(const CurrencySpend& c, std::ostream* os) {
  *os << c.currency << " ×" << c.active_count << " " << c.monthly_total << "/" << c.yearly_total;
}
void PrintTo(const CategorySpend& c, std::ostream* os) {
  *os << c.category << " " << c.currency << " ×" << c.count << " " << c.monthly_total;
}

namespace {

using testing::make_subscription;
using testing::open_store;
using testing::TempDir;
using testing::kNoonMarch10;
using testing::ScopedTz;


// The defaults describe an active monthly plan of ¥10 due five days after the test clock's 10
// March 2026, so a case names only what it changes. Designated initializers must follow
// declaration order, so moving a field here breaks the cases that set it.
struct Row {
  std::string id;
  double price = 10.0;
  std::string cycle = "monthly";
  std::string currency = "¥";
  std::string next_billing_date = "2026-03-15";
  std::string status = "active";
  std::string category = "流媒体";
};

// Fields that Row lacks keep what make_subscription gave them; a test that needs another one, such
// as billing_day, sets it on the result.
Subscription record(const Row& r) {
  Subscription s = make_subscription(r.id, r.next_billing_date);
  s.price = r.price;
  s.cycle = r.cycle;
  s.currency = r.currency;
  s.status = r.status;
  s.category = r.category;
  return s;
}

// The months that hold a charge, as "YYYY-MM sign total".
std::vector<std::string> charged_months(const Spending& s) {
  std::vector<std::string> out;
  for (const auto& m : s.months) {
    // Months without a charge are dropped here, so tests that care about the full list check the
    // size of months as well.
    if (m.total != 0.0) {
      char total[32];
      // %g keeps six significant digits and drops trailing zeros, so 30.0 reads "30"; larger or
      // finer prices would be rounded in the comparison.
      std::snprintf(total, sizeof total, "%g", m.total);
      out.push_back(m.month + " " + m.currency + " " + total);
    }
  }
  return out;
}

// Totals count each active record whatever its date, while months hold only charges from March
// 2026 to February 2027. So plans due in 2030 give totals and no months, and of the yearly prices
// 120 + 12 + 24 + 240 + 36 = 432 the 240 due in March 2027 shows up in the totals alone. February
// 2027 holds 60 there: 24 from 28 February plus 36 from the leap-day plan. The status must match
// exactly: "Active" is left out like "paused".
TEST(Spending, Table) {
  const struct {
    const char* name;
    std::vector<Row> rows;
    // In the order the report must give them: by yearly total, largest first, then by the bytes of
    // the sign. A weekly price counts 4.33 times a month, so $ comes to 10 + 5 * 4.33 = 31.65 a
    // month and 379.8 a year, ahead of ¥ at 360.
    std::vector<CurrencySpend> currencies;
    std::vector<std::string> months;  // only those with charges
  } cases[] = {
      {"signs apart, the largest yearly total first",
       {{.id = "a", .price = 30, .currency = "¥"},
        {.id = "b", .price = 120, .cycle = "yearly", .currency = "$",
         .next_billing_date = "2026-05-02"},
        {.id = "c", .price = 5, .cycle = "weekly", .currency = "$",
         .next_billing_date = "2027-02-28"}},
       {{"$", 2, 10 + 5 * 4.33, (10 + 5 * 4.33) * 12}, {"¥", 1, 30, 360}},
       {"2026-03 ¥ 30", "2026-04 ¥ 30", "2026-05 $ 120", "2026-05 ¥ 30", "2026-06 ¥ 30",
        "2026-07 ¥ 30", "2026-08 ¥ 30", "2026-09 ¥ 30", "2026-10 ¥ 30", "2026-11 ¥ 30",
        "2026-12 ¥ 30", "2027-01 ¥ 30", "2027-02 $ 5", "2027-02 ¥ 30"}},
      {"equal totals in sign order",
       {{.id = "e", .currency = "€", .next_billing_date = "2030-01-01"},
        {.id = "l", .currency = "£", .next_billing_date = "2030-01-01"},
        {.id = "c", .currency = "CHF", .next_billing_date = "2030-01-01"}},
       {{"CHF", 1, 10, 120}, {"£", 1, 10, 120}, {"€", 1, 10, 120}},
       {}},
      {"paused and cancelled left out",
       {{.id = "a", .price = 8},
        {.id = "p", .price = 50, .status = "paused"},
        {.id = "c", .price = 20, .currency = "$", .status = "cancelled"},
        {.id = "x", .price = 20, .status = "Active"}},
       {{"¥", 1, 8, 96}},
       {"2026-03 ¥ 8", "2026-04 ¥ 8", "2026-05 ¥ 8", "2026-06 ¥ 8", "2026-07 ¥ 8",
        "2026-08 ¥ 8", "2026-09 ¥ 8", "2026-10 ¥ 8", "2026-11 ¥ 8", "2026-12 ¥ 8",
        "2027-01 ¥ 8", "2027-02 ¥ 8"}},
      {"weekly charges across a month end",
       {{.id = "w", .price = 10, .cycle = "weekly", .next_billing_date = "2026-03-25"}},
       {{"¥", 1, 43.3, 43.3 * 12}},
       // Wednesdays: one in March (the 25th), five in April (1st to 29th).
       {"2026-03 ¥ 10", "2026-04 ¥ 50", "2026-05 ¥ 40", "2026-06 ¥ 40", "2026-07 ¥ 50",
        "2026-08 ¥ 40", "2026-09 ¥ 50", "2026-10 ¥ 40", "2026-11 ¥ 40", "2026-12 ¥ 50",
        "2027-01 ¥ 40", "2027-02 ¥ 40"}},
      {"an overdue weekly date keeps its weekday, charges before the months left out",
       {{.id = "w", .price = 1, .cycle = "weekly", .next_billing_date = "2025-12-30"}},
       {{"¥", 1, 4.33, 4.33 * 12}},
       // Tuesdays from 3 March 2026.
       {"2026-03 ¥ 5", "2026-04 ¥ 4", "2026-05 ¥ 4", "2026-06 ¥ 5", "2026-07 ¥ 4",
        "2026-08 ¥ 4", "2026-09 ¥ 5", "2026-10 ¥ 4", "2026-11 ¥ 4", "2026-12 ¥ 5",
        "2027-01 ¥ 4", "2027-02 ¥ 4"}},
      {"month-end monthly dates come back after a short month",
       // From 31 January: 31 March, 30 April, 31 May … 28 February; the
       // charge of 28 February 2026 lies before the months. From 3 March
       // (overdue this month) every month once too.
       {{.id = "m", .price = 1, .next_billing_date = "2026-01-31"},
        {.id = "o", .price = 100, .next_billing_date = "2026-03-03"},
        {.id = "late", .price = 1000, .next_billing_date = "2027-02-28"},
        {.id = "out", .price = 5000, .next_billing_date = "2027-03-01"}},
       {{"¥", 4, 6101, 73212}},
       {"2026-03 ¥ 101", "2026-04 ¥ 101", "2026-05 ¥ 101", "2026-06 ¥ 101", "2026-07 ¥ 101",
        "2026-08 ¥ 101", "2026-09 ¥ 101", "2026-10 ¥ 101", "2026-11 ¥ 101", "2026-12 ¥ 101",
        "2027-01 ¥ 101", "2027-02 ¥ 1101"}},
      {"yearly charges inside and outside the months",
       {{.id = "in", .price = 120, .cycle = "yearly", .next_billing_date = "2025-06-15"},
        {.id = "this", .price = 12, .cycle = "yearly", .next_billing_date = "2026-03-01"},
        {.id = "next", .price = 24, .cycle = "yearly", .next_billing_date = "2026-02-28"},
        {.id = "out", .price = 240, .cycle = "yearly", .next_billing_date = "2027-03-10"},
        {.id = "leap", .price = 36, .cycle = "yearly", .next_billing_date = "2024-02-29"}},
       {{"¥", 5, 432 / 12.0, 432}},
       {"2026-03 ¥ 12", "2026-06 ¥ 120", "2027-02 ¥ 60"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The report starts at the local month, so the zone is pinned along with the clock. Each case
    // gets its own zone guard, directory and store, and no row leaks into the next.
    ScopedTz tz("UTC");
    TempDir dir;
    auto db = open_store(dir, [] { return kNoonMarch10; });
    for (const Row& r : c.rows) ASSERT_TRUE(db->create_subscription(record(r)).ok());
    auto spending = db->get_spending();
    ASSERT_TRUE(spending.ok()) << spending.error().display();
    // Fatal on a mismatch, because the loop below indexes both lists by the same i.
    ASSERT_EQ(spending->currencies.size(), c.currencies.size());
    for (size_t i = 0; i < c.currencies.size(); ++i) {
      const auto& got = spending->currencies[i];
      const auto& want = c.currencies[i];
      EXPECT_EQ(got.currency, want.currency);
      EXPECT_EQ(got.active_count, want.active_count) << want.currency;
      // Sums of products such as 5 * 4.33 can differ in the last bits with the order of addition,
      // so these compare within a few units in the last place.
      EXPECT_DOUBLE_EQ(got.monthly_total, want.monthly_total) << want.currency;
      EXPECT_DOUBLE_EQ(got.yearly_total, want.yearly_total) << want.currency;
    }
    EXPECT_EQ(charged_months(spending.value()), c.months);
    // Every month for every sign, in calendar order, signs as in currencies.
    ASSERT_EQ(spending->months.size(), 12 * c.currencies.size());
    // The list runs month by month with the signs repeating inside each: with $ and ¥, entries 0
    // and 1 are March, 2 and 3 April. Hence i modulo the number of signs names the expected one.
    for (size_t i = 0; i < spending->months.size(); ++i) {
      EXPECT_EQ(spending->months[i].currency, c.currencies[i % c.currencies.size()].currency);
    }
  }
}

// Every real charge in its month, counted from the stored date and anchor:
// one record per sign, so each one's months stand apart.
TEST(Spending, ChargesOfEveryKind) {
  // The price is 1 throughout, so the number ending each string is a count of charges: "2026-06 w2
  // overdue 3" stands for 1, 15 and 29 June, reached in steps of 14 days from 29 December 2025.
  // The signs double as ids and must be unique.
  const struct {
    const char* sign;
    const char* cycle;
    const char* date;
    // Nonzero only for y2, whose stored date is 28 February while its charges belong to the 29th.
    int32_t billing_day;
    // Already a quoted SQL literal, since it is pasted into the UPDATE below as it stands.
    const char* trial_ends;  // nullptr: none
    std::vector<std::string> months;
  } cases[] = {
      // From a month end overdue: 30 April, then back on the 31st.
      {"q", "P3M", "2026-01-31", 0, nullptr,
       {"2026-04 q 1", "2026-07 q 1", "2026-10 q 1", "2027-01 q 1"}},
      {"h", "P6M", "2026-03-10", 0, nullptr, {"2026-03 h 1", "2026-09 h 1"}},
      // Every two years from 29 February, clamped in 2027.
      {"y2", "P2Y", "2025-02-28", 29, nullptr, {"2027-02 y2 1"}},
      {"y2 leap", "P2Y", "2024-02-29", 0, nullptr, {}},
      // 28 days and two weeks across the year end.
      {"d28", "P28D", "2026-12-20", 0, nullptr, {"2026-12 d28 1", "2027-01 d28 1", "2027-02 d28 1"}},
      {"w2", "P2W", "2026-12-22", 0, nullptr, {"2026-12 w2 1", "2027-01 w2 2", "2027-02 w2 2"}},
      {"w2 overdue", "P2W", "2025-12-29", 0, nullptr,
       {"2026-03 w2 overdue 2", "2026-04 w2 overdue 2", "2026-05 w2 overdue 2",
        "2026-06 w2 overdue 3", "2026-07 w2 overdue 2", "2026-08 w2 overdue 2",
        "2026-09 w2 overdue 2", "2026-10 w2 overdue 2", "2026-11 w2 overdue 3",
        "2026-12 w2 overdue 2", "2027-01 w2 overdue 2", "2027-02 w2 overdue 2"}},
      {"d999", "P999D", "2026-03-15", 0, nullptr, {"2026-03 d999 1"}},
      {"y999", "P999Y", "2025-03-15", 0, nullptr, {}},
      // Bought once: in the month of its date only, if that is among the months.
      {"once", "once", "2026-05-20", 0, nullptr, {"2026-05 once 1"}},
      {"once before", "once", "2026-02-20", 0, nullptr, {}},
      // A trial's first charge is its billing date, none before it.
      {"trial", "monthly", "2026-04-15", 0, "'2026-04-14'",
       {"2026-04 trial 1", "2026-05 trial 1", "2026-06 trial 1", "2026-07 trial 1",
        "2026-08 trial 1", "2026-09 trial 1", "2026-10 trial 1", "2026-11 trial 1",
        "2026-12 trial 1", "2027-01 trial 1", "2027-02 trial 1"}},
  };
  ScopedTz tz("UTC");
  TempDir dir;
  // One store takes all the cases, so a single report must keep their signs apart.
  auto db = open_store(dir, [] { return kNoonMarch10; });
  for (const auto& c : cases) {
    Subscription s = record({.id = c.sign, .price = 1, .cycle = c.cycle, .currency = c.sign,
                             .next_billing_date = c.date});
    s.billing_day = c.billing_day;
    ASSERT_TRUE(db->create_subscription(s).ok()) << c.sign;
    // The row has to exist before the UPDATE can match it, so the trial end is written straight
    // into the database file after the record is created.
    if (c.trial_ends) {
      testing::exec_sql(dir.file("quorvel.db"),
                        std::string("UPDATE subscriptions SET trial_ends = ") + c.trial_ends +
                            " WHERE id = '" + c.sign + "'");
    }
  }
  auto spending = db->get_spending();
  ASSERT_TRUE(spending.ok()) << spending.error().display();
  const std::vector<std::string> charged = charged_months(spending.value());
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const std::string& m : charged) {
      // Cuts the sign out of "YYYY-MM sign total": eight characters of month and space go in
      // front, and the last space ends it. Searching from the end matters because signs may hold
      // spaces: in "2026-06 w2 overdue 3" the last space is at 18, so ten characters remain, "w2
      // overdue", which is not mistaken for "w2".
      if (m.substr(8, m.rfind(' ') - 8) == c.sign) got.push_back(m);
    }
    // Compared for cases with no expected months too, so a stray charge for "once before" or
    // "y999" fails here.
    EXPECT_EQ(got, c.months) << c.sign;
  }
}

TEST(Spending, CategoriesPerSignLargestFirst) {
  ScopedTz tz("UTC");
  TempDir dir;
  auto db = open_store(dir, [] { return kNoonMarch10; });
  // In ¥ the rows come to 25 for 流媒体 (10 + 15), 10 for 音乐 (120 / 12), 40 for 云存储 and 10 for 工具.
  // The paused $ row must add neither to its sign nor a category of its own.
  const Row rows[] = {
      {.id = "1", .price = 10, .currency = "¥", .category = "流媒体"},
      {.id = "2", .price = 15, .currency = "¥", .category = "流媒体"},
      {.id = "3", .price = 120, .cycle = "yearly", .currency = "¥", .category = "音乐"},
      {.id = "4", .price = 40, .currency = "¥", .category = "云存储"},
      {.id = "5", .price = 3, .cycle = "weekly", .currency = "$", .category = "流媒体"},
      {.id = "6", .price = 99, .currency = "$", .status = "paused", .category = "云存储"},
      {.id = "7", .price = 10, .currency = "¥", .category = "工具"},
  };
  for (const Row& r : rows) ASSERT_TRUE(db->create_subscription(record(r)).ok());
  auto spending = db->get_spending();
  ASSERT_TRUE(spending.ok());
  // ¥ (75 a month) before $ (12.99); equal totals by category bytes.
  const std::vector<CategorySpend> expected = {
      {"云存储", "¥", 1, 40.0},
      {"流媒体", "¥", 2, 25.0},
      {"工具", "¥", 1, 10.0},
      {"音乐", "¥", 1, 10.0},
      {"流媒体", "$", 1, 3 * 4.33},
  };
  // Signs come in the order of the currencies, then categories by monthly total. This uses the
  // type's own ==, not EXPECT_DOUBLE_EQ, so keep the expected total as the product 3 * 4.33; a
  // literal 12.99 may be a different double.
  EXPECT_EQ(spending->categories, expected);
}

// Rows other programs wrote: those the report cannot place under a sign or a
// category are left out; an unreadable date or an unknown cycle still counts
// in the totals as the dashboard counts it, without charges in the months.
TEST(Spending, UnreadableRowsAsTheDashboardTreatsThem) {
  ScopedTz tz("UTC");
  TempDir dir;
  auto db = open_store(dir, [] { return kNoonMarch10; });
  ASSERT_TRUE(db->create_subscription(record({.id = "ok", .price = 1})).ok());
  // The prices tell the rows apart in a sum: 1, 2, 4, 8 and 16 for rows that count, 1000 for each
  // of the three that must not.
  testing::exec_sql(
      dir.file("quorvel.db"),
      "INSERT INTO subscriptions (id, name, category, price, cycle, currency, next_billing_date, "
      "status, created_at, updated_at) VALUES "
      "('blob sign', 'n', '流媒体', 1000, 'monthly', X'A5', '2026-03-15', 'active', 'c', 'u'),"
      "('bad sign', 'n', '流媒体', 1000, 'monthly', CAST(X'C0AF' AS TEXT), '2026-03-15', 'active', "
      "'c', 'u'),"
      "('bad category', 'n', X'FFFE', 1000, 'monthly', '¥', '2026-03-15', 'active', 'c', 'u'),"
      "('bad date', 'n', '流媒体', 2, 'monthly', '¥', '2026-3-15', 'active', 'c', 'u'),"
      "('date blob', 'n', '流媒体', 4, 'monthly', '¥', X'00', 'active', 'c', 'u'),"
      "('daily', 'n', '流媒体', 8, 'daily', '¥', '2026-03-15', 'active', 'c', 'u'),"
      "('text price', 'n', '流媒体', '16', 'monthly', '¥', '2026-04-15', 'active', 'c', 'u'),"
      "('words price', 'n', '流媒体', 'abc', 'monthly', '¥', '2026-04-15', 'active', 'c', 'u');");
  auto spending = db->get_spending();
  ASSERT_TRUE(spending.ok());
  ASSERT_EQ(spending->currencies.size(), 1u);
  // 1 + 2 + 4 + 8 + 16 = 31, times 12 is 372. The sixth record is the one priced 'abc', which
  // counts as active but adds 0. The unknown cycle 'daily' adds its price once a month.
  EXPECT_EQ(spending->currencies[0], (CurrencySpend{"¥", 6, 31.0, 372.0}));
  EXPECT_EQ(spending->categories, (std::vector<CategorySpend>{{"流媒体", "¥", 6, 31.0}}));
  // March holds only the 1 of "ok". From April the 16 stored as text joins it, giving 17; the 2, 4
  // and 8 never appear, as their rows have no usable date or cycle.
  EXPECT_EQ(charged_months(spending.value()),
            (std::vector<std::string>{"2026-03 ¥ 1", "2026-04 ¥ 17", "2026-05 ¥ 17",
                                      "2026-06 ¥ 17", "2026-07 ¥ 17", "2026-08 ¥ 17",
                                      "2026-09 ¥ 17", "2026-10 ¥ 17", "2026-11 ¥ 17",
                                      "2026-12 ¥ 17", "2027-01 ¥ 17", "2027-02 ¥ 17"}));

  // The dashboard counts the same amount for the sign-readable rows.
  auto dashboard = db->get_dashboard();
  ASSERT_TRUE(dashboard.ok());
  // The dashboard total has no signs or categories to place rows under, so the three rows of 1000
  // are in it as well.
  EXPECT_DOUBLE_EQ(dashboard->monthly_total, 31.0 + 3000.0);
}

TEST(Spending, MonthsStartWithTheLocalMonth) {
  // 20:00 UTC on 31 March is already 1 April at UTC+8.
  const std::time_t evening_march31 = kNoonMarch10 + 21 * 86400 + 8 * 3600;
  // POSIX zone strings count west of Greenwich as positive, so "CST-8" is eight hours ahead of
  // UTC.
  struct Case {
    const char* tz;
    const char* first, *last;
  } cases[] = {{"UTC", "2026-03", "2027-02"}, {"CST-8", "2026-04", "2027-03"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    ScopedTz tz(c.tz);
    TempDir dir;
    auto db = open_store(dir, [&] { return evening_march31; });
    ASSERT_TRUE(db->create_subscription(record({.id = "a"})).ok());
    auto spending = db->get_spending();
    ASSERT_TRUE(spending.ok());
    // One record means one sign, hence one entry per month; fatal so that front and back are never
    // called on an empty list.
    ASSERT_EQ(spending->months.size(), 12u);
    EXPECT_EQ(spending->months.front().month, c.first);
    EXPECT_EQ(spending->months.back().month, c.last);
  }
}

// Totals past the range of a double (written as null) sort after every
// finite one, the largest included, and among themselves by sign.
TEST(Spending, TotalsThatAreNotFiniteSortLast) {
  const double huge = 1e308;  // its yearly total is +infinity
  const double nan = std::nan("");
  SpendingBuilder b(dates::Date{2026, 3, 10});
  // Without a cycle and a date these entries bring totals only, which is all this test orders.
  b.add({"A", "大", huge, huge, std::nullopt, std::nullopt});
  b.add({"B", "小", 5.0, 5.0, std::nullopt, std::nullopt});
  b.add({"C", "无", nan, nan, std::nullopt, std::nullopt});
  b.add({"D", "负", -huge, -huge, std::nullopt, std::nullopt});
  b.add({"E", "大", 1e300, 1e300, std::nullopt, std::nullopt});
  b.add({"E", "小", 2e300, 2e300, std::nullopt, std::nullopt});
  // Each amount is finite, but the two add up to 2e308, past the largest double, so this
  // category's monthly total is itself infinite and must follow 一 with its 1.0.
  b.add({"F", "溢", huge, huge, std::nullopt, std::nullopt});
  b.add({"F", "溢", huge, huge, std::nullopt, std::nullopt});
  b.add({"F", "一", 1.0, 1.0, std::nullopt, std::nullopt});
  const Spending s = b.finish();
  std::vector<std::string> signs, categories;
  for (const auto& c : s.currencies) signs.push_back(c.currency);
  for (const auto& c : s.categories) categories.push_back(c.currency + c.category);
  // E (3.6e301 a year) and B (60) are finite and go by size. A overflows to +infinity, C is NaN
  // and D overflows to -infinity; with F they follow by sign alone, whatever their own sign or
  // size.
  EXPECT_EQ(signs, (std::vector<std::string>{"E", "B", "A", "C", "D", "F"}));
  // Categories are judged by the monthly total within their sign, so in E the 2e300 of 小 precedes
  // the 1e300 of 大.
  EXPECT_EQ(categories,
            (std::vector<std::string>{"E小", "E大", "B小", "A大", "C无", "D负", "F一", "F溢"}));
  // JSON has no form for NaN or infinity, so both totals of C must come out as null.
  EXPECT_NE(to_json(s).find(R"({"currency":"C","active_count":1,"monthly_total":null,)"
                            R"("yearly_total":null})"),
            std::string::npos);
}

TEST(Spending, CalendarEndAndNoDate) {
  // Near the calendar's end only the months up to 9999-12 are listed.
  SpendingBuilder late(dates::Date{9999, 10, 20});
  // Charges fall on 30 November and 30 December. October stays in the list with a zero total,
  // which charged_months hides, so the size below is 3 and not 2.
  late.add({"¥", "其他", 5.0, 5.0, dates::Cycle::kMonthly, dates::Date{9999, 11, 30}});
  Spending s = late.finish();
  EXPECT_EQ(charged_months(s), (std::vector<std::string>{"9999-11 ¥ 5", "9999-12 ¥ 5"}));
  EXPECT_EQ(s.months.size(), 3u);

  // Without a date (a clock the C library cannot place) there are no months.
  SpendingBuilder undated(std::nullopt);
  undated.add({"¥", "其他", 5.0, 5.0, dates::Cycle::kMonthly, dates::Date{2026, 3, 15}});
  Spending u = undated.finish();
  // Totals need no calendar, so the sign is still counted although nothing can be placed in a
  // month.
  EXPECT_EQ(u.currencies.size(), 1u);
  EXPECT_TRUE(u.months.empty());
}

TEST(Spending, CompactJsonThroughTheCommand) {
  ScopedTz tz("UTC");
  TempDir dir;
  AppState state(open_store(dir, [] { return kNoonMarch10; }));
  // No master password exists yet, and the command is refused just as it is after the lock at the
  // end. Setting one up also unlocks, so the next call succeeds without an unlock.
  EXPECT_EQ(dispatch(state, "get_spending", "{}"), (Reply{false, "应用已锁定"}));
  ASSERT_TRUE(dispatch(state, "setup_master_password", R"({"password":"pw"})").ok);
  EXPECT_EQ(dispatch(state, "get_spending", "{}"),
            (Reply{true, R"({"currencies":[],"categories":[],"months":[]})"}));

  // The quote in the category must come out escaped in the JSON. The yearly 0.1 gives 0.1 / 12 =
  // 0.008333333333333333 a month, and its one charge within the twelve months is in April 2026.
  Subscription s = record({.id = "a", .price = 0.1, .cycle = "yearly",
                           .next_billing_date = "2026-04-01", .category = "工具\""});
  ASSERT_TRUE(state.database().create_subscription(s).ok());
  std::string months;
  for (const char* m : {"2026-03", "2026-04", "2026-05", "2026-06", "2026-07", "2026-08",
                        "2026-09", "2026-10", "2026-11", "2026-12", "2027-01", "2027-02"}) {
    if (!months.empty()) months += ",";
    // Built as text because the reply is compared byte for byte: a month without a charge is
    // written 0.0, not 0.
    months += std::string(R"({"month":")") + m + R"(","currency":"¥","total":)" +
              (std::string(m) == "2026-04" ? "0.1" : "0.0") + "}";
  }
  // Empty arguments are accepted like "{}", whereas the JSON array below is rejected.
  EXPECT_EQ(dispatch(state, "get_spending", ""),
            (Reply{true, R"({"currencies":[{"currency":"¥","active_count":1,)"
                         R"("monthly_total":0.008333333333333333,"yearly_total":0.1}],)"
                         R"("categories":[{"category":"工具\"","currency":"¥","count":1,)"
                         R"("monthly_total":0.008333333333333333}],"months":[)" +
                             months + "]}"}));
  EXPECT_EQ(dispatch(state, "get_spending", "[]").body,
            "invalid args for command `get_spending`: invalid type: sequence, expected a map of "
            "arguments");
  ASSERT_TRUE(dispatch(state, "lock", "{}").ok);
  EXPECT_EQ(dispatch(state, "get_spending", "{}"), (Reply{false, "应用已锁定"}));
}

}  // namespace
}  // namespace quillory
