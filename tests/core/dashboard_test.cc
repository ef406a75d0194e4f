/*
 * Stores subscription records in a temporary database, asks for the dashboard figures and compares
 * them as values or as JSON text. Tests share no records: a fixture test gets a fresh store, and
 * table-driven tests open one per case. Apart from the system-time test, the clock is a function
 * handed to open_store, usually fixed at noon UTC on 10 March 2026, so the literal dates mean
 * something only relative to that day. The time zone is set before the store is opened, because
 * the day counted as today is a local one. Trial ends and notice periods are written by SQL
 * straight into the database file.
 */
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <ctime>
#include <optional>

#include <gtest/gtest.h>

#include "quillory/db.h"
#include "quillory/json.h"
#include "test_util.h"

namespace quillory {
namespace {

using testing::make_subscription;
using testing::open_store;
using testing::TempDir;
using testing::kNoonMarch10;
using testing::ScopedTz;

// Seconds in a day without a clock change. Multiples of it move an instant, which is not the same
// as moving a local date when the clocks change in between.
constexpr std::time_t kDay = 86400;

// The defaults describe an active monthly record of 10.0 whose date lies well past the seven-day
// window around 10 March, so a test names just the fields it is about. Designated initializers
// have to follow the order of declaration here, so moving a field can break the rows below.
struct Row {
  std::string id;
  double price = 10.0;
  std::string cycle = "monthly";
  std::string status = "active";
  std::string category = "流媒体";
  std::string next_billing_date = "2026-06-01";
  std::string currency = "¥";
};

// Gives a test one open store in UTC with a clock it can move. The helpers go through the public
// database calls, so what they return has been stored and read back.
class DashboardTest : public ::testing::Test {
 protected:
  // A failed ASSERT_TRUE returns from this helper alone; the calling test is marked as failed but
  // runs on.
  void add(const Row& r) {
    Subscription s = make_subscription(r.id, r.next_billing_date);
    s.price = r.price;
    s.cycle = r.cycle;
    s.status = r.status;
    s.category = r.category;
    s.currency = r.currency;
    ASSERT_TRUE(db_->create_subscription(s).ok());
  }
  // ASSERT macros need a void function, so a failure is recorded with EXPECT_TRUE and a default
  // DashboardStats stands in. The error is read only when the check fails, since gtest evaluates
  // the streamed message on that path alone.
  DashboardStats dashboard() {
    auto stats = db_->get_dashboard();
    EXPECT_TRUE(stats.ok()) << stats.error().display();
    return stats.ok() ? stats.value() : DashboardStats{};
  }
  // The ids come back in the order the dashboard gives, so callers check sorting as well as
  // membership. The loop binds to a member of the returned temporary, which keeps the whole object
  // alive until the loop ends.
  std::vector<std::string> renewal_ids() {
    std::vector<std::string> ids;
    for (const auto& s : dashboard().upcoming_renewals) ids.push_back(s.id);
    return ids;
  }

  ScopedTz tz_{"UTC"};
  // Read again at each clock call, so a test can assign it after the store is open and the next
  // query sees the new time.
  std::time_t now_ = kNoonMarch10;
  TempDir dir_;
  // Has to stay the last member: its initializer uses dir_ and captures this to read now_, and
  // members are built in declaration order. Destruction runs backwards, so the database goes
  // before its directory and before the zone is put back.
  std::unique_ptr<Database> db_ = open_store(dir_, [this] { return now_; });
};

// Compares the complete text, which fixes the key order, the decimal point in zero totals and the
// empty arrays. It also shows that trials and cancel_by leave no key behind when there is nothing
// to report.
TEST_F(DashboardTest, EmptyTable) {
  EXPECT_EQ(to_json(dashboard()),
            R"({"total_subscriptions":0,"active_count":0,"monthly_total":0.0,)"
            R"("yearly_total":0.0,"upcoming_renewals":[],"category_stats":[]})");
}

// Totals add up the active records' monthly equivalents, and the yearly figure is twelve times
// that sum. In the first case 30 a month plus 120 / 12 gives 40.0, then 480.0, although the two
// records use different currencies. Status and cycle words match by exact case: "Active" is
// counted as inactive, and "Weekly" falls through to the monthly rule, so 7 + 5 gives 12.0.
TEST(DashboardTotals, CountsAndSpend) {
  const struct {
    const char* name;
    std::vector<Row> rows;
    int32_t total, active;
    const char* totals_json;  // as the bridge writes them
  } cases[] = {
      {"currency signs are ignored",
       {{.id = "a", .price = 30, .cycle = "monthly", .currency = "¥"},
        {.id = "b", .price = 120, .cycle = "yearly", .currency = "$"}},
       2, 2, R"("monthly_total":40.0,"yearly_total":480.0)"},
      {"weekly is 4.33 a month",
       {{.id = "a", .price = 10, .cycle = "weekly"}},
       1, 1, R"("monthly_total":43.3,"yearly_total":519.5999999999999)"},
      {"paused and cancelled count only in the total",
       {{.id = "a", .price = 10},
        {.id = "p", .price = 50, .status = "paused"},
        {.id = "c", .price = 20, .status = "cancelled"}},
       3, 1, R"("monthly_total":10.0,"yearly_total":120.0)"},
      {"status is case-sensitive",
       {{.id = "a", .price = 10, .status = "Active"}},
       1, 0, R"("monthly_total":0.0,"yearly_total":0.0)"},
      {"unknown cycles count as monthly",
       {{.id = "a", .price = 7, .cycle = "daily"}, {.id = "b", .price = 5, .cycle = "Weekly"}},
       2, 2, R"("monthly_total":12.0,"yearly_total":144.0)"},
      {"fractions are SQLite's double sums",
       {{.id = "a", .price = 0.1}, {.id = "b", .price = 0.2}},
       2, 2, R"("monthly_total":0.30000000000000004,"yearly_total":3.6000000000000005)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTz tz("UTC");
    TempDir dir;
    auto db = open_store(dir, [] { return kNoonMarch10; });
    // The category of a Row is not copied here, so setting one in this table would change nothing.
    for (const Row& r : c.rows) {
      Subscription s = make_subscription(r.id, r.next_billing_date);
      s.price = r.price;
      s.cycle = r.cycle;
      s.status = r.status;
      s.currency = r.currency;
      ASSERT_TRUE(db->create_subscription(s).ok());
    }
    auto stats = db->get_dashboard();
    ASSERT_TRUE(stats.ok());
    EXPECT_EQ(stats->total_subscriptions, c.total);
    EXPECT_EQ(stats->active_count, c.active);
    // Searching the JSON text pins how the doubles are printed, such as 519.5999999999999 for 43.3
    // * 12, and that the two totals stand next to each other.
    EXPECT_NE(to_json(stats.value()).find(c.totals_json), std::string::npos)
        << to_json(stats.value());
  }
}

// One record of each kind alone: its monthly equivalent, the same in the
// totals, its category and get_spending, to the last bit of the arithmetic.
TEST(DashboardTotals, EachKindsMonthlyEquivalent) {
  // The expected values repeat the arithmetic in its order of operations, because they are
  // compared exactly and regrouping can change the last bit. For P28D, 15.99 * 4.33 * 7 / 28 runs
  // left to right in double and gives about 17.309; putting 7 / 28 in parentheses would be an
  // integer division yielding 0.
  const double p = 15.99;
  const struct {
    const char* cycle;
    const char* trial_ends;  // an SQL value; nullptr leaves the column NULL
    double monthly;
  } cases[] = {
      {"monthly", nullptr, p},
      {"yearly", nullptr, p / 12.0},
      {"weekly", nullptr, p * 4.33},
      {"P1M", nullptr, p},
      {"P3M", nullptr, p / 3},
      {"P6M", nullptr, p / 6},
      {"P12M", nullptr, p / 12.0},
      {"P2Y", nullptr, p / 24.0},
      {"P999Y", nullptr, p / (12.0 * 999)},
      {"P1W", nullptr, p * 4.33},
      {"P2W", nullptr, p * 4.33 / 2},
      {"P28D", nullptr, p * 4.33 * 7 / 28},
      {"P999D", nullptr, p * 4.33 * 7 / 999},
      {"once", nullptr, 0.0},
      // Cycles parse_cycle does not read count their price as is.
      {"P0M", nullptr, p},
      {"P03M", nullptr, p},
      {"P1000D", nullptr, p},
      {"P3Q", nullptr, p},
      {"p3m", nullptr, p},
      {"P3M ", nullptr, p},
      {"P", nullptr, p},
      // On trial through its last day, whatever the cycle.
      {"monthly", "'2026-03-10'", 0.0},
      {"P3M", "'2027-01-01'", 0.0},
      {"once", "'2027-01-01'", 0.0},
      {"monthly", "'2026-03-09'", p},
      // A trial end that is not a real date is none.
      {"monthly", "'2026-04-31'", p},
      {"monthly", "'2026-4-01'", p},
      {"monthly", "'2026-04-01 '", p},
      {"monthly", "'2026-04-01T00:00'", p},
      {"monthly", "20260401", p},
      {"monthly", "CAST('2026-04-01' AS BLOB)", p},
      {"monthly", "''", p},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cycle) + " trial " + (c.trial_ends ? c.trial_ends : "none"));
    ScopedTz tz("UTC");
    TempDir dir;
    auto db = open_store(dir, [] { return kNoonMarch10; });
    Subscription s = make_subscription("a", "2026-06-01");
    s.price = p;
    s.cycle = c.cycle;
    ASSERT_TRUE(db->create_subscription(s).ok());
    if (c.trial_ends) {
      // The value is pasted in unquoted, so the table supplies its own quotes and can also store
      // an integer or a blob. No WHERE is needed with a single record. The write goes to the file
      // while db is open, so the queries below must pick up a change db did not make.
      testing::exec_sql(dir.file("quorvel.db"),
                        std::string("UPDATE subscriptions SET trial_ends = ") + c.trial_ends);
    }
    auto stats = db->get_dashboard();
    ASSERT_TRUE(stats.ok());
    // EXPECT_EQ on doubles allows no rounding difference. With one record there is no summing to
    // blur the result, so the total, the category and the currency must all carry the same bits.
    EXPECT_EQ(stats->monthly_total, c.monthly);
    EXPECT_EQ(stats->yearly_total, c.monthly * 12.0);
    // The category entry, like the currency entry below, is expected even when the cost is 0.0, as
    // for a one-time purchase or a record on trial.
    ASSERT_EQ(stats->category_stats.size(), 1u);
    EXPECT_EQ(stats->category_stats[0].monthly_cost, c.monthly);
    auto spending = db->get_spending();
    ASSERT_TRUE(spending.ok());
    ASSERT_EQ(spending->currencies.size(), 1u);
    EXPECT_EQ(spending->currencies[0].monthly_total, c.monthly);
  }
}

// Both ends belong to the window: the 10th and 17th are in, the 9th and 18th are out. Dates are
// added out of order so that the sorted result cannot come from insertion order. The malformed
// date stays out although a reader would take it for the 11th.
TEST_F(DashboardTest, RenewalWindowIsTodayToSevenDaysAhead) {
  for (const char* date : {"2026-03-09", "2026-03-18", "2026-03-17", "2026-03-10", "2026-03-12"}) {
    add({.id = date, .next_billing_date = date});
  }
  add({.id = "paused", .status = "paused", .next_billing_date = "2026-03-11"});
  add({.id = "malformed", .next_billing_date = "2026-3-11"});
  EXPECT_EQ(renewal_ids(), (std::vector<std::string>{"2026-03-10", "2026-03-12", "2026-03-17"}));

  auto renewals = dashboard().upcoming_renewals;
  ASSERT_FALSE(renewals.empty());
  // Compares the whole record, so the remaining Row defaults must agree with what
  // make_subscription fills in; changing one side alone breaks this check.
  Subscription expected = make_subscription("2026-03-10", "2026-03-10");
  expected.price = 10.0;
  EXPECT_EQ(renewals[0], expected);
}

// Overdue: active, renewable, billed before the local today; by date, then
// name. What the dashboard answers stays as it was.
TEST_F(DashboardTest, OverdueIsWhatPassedUnrenewed) {
  // Taken while the table is still empty, as the baseline for the renewal count further down.
  const DashboardStats before = dashboard();
  const struct {
    const char* id;
    const char* date;
    const char* cycle;
    const char* status;
  } rows[] = {
      {"b-late", "2026-03-01", "monthly", "active"},  {"a-late", "2026-03-01", "P2W", "active"},
      {"earliest", "2025-12-31", "yearly", "active"}, {"yesterday", "2026-03-09", "weekly", "active"},
      {"today", "2026-03-10", "monthly", "active"},   {"paused", "2026-03-01", "monthly", "paused"},
      {"once", "2026-03-01", "once", "active"},       {"malformed", "2026-3-01", "monthly", "active"},
      {"odd-cycle", "2026-03-01", "fortnightly", "active"},
  };
  for (const auto& r : rows) {
    Subscription s = make_subscription(r.id, r.date);
    // Name and id are made equal so that the id list below shows the order by name. "b-late" is
    // stored before "a-late" with the same date, so insertion order would give the wrong answer.
    s.name = r.id;
    s.cycle = r.cycle;
    s.status = r.status;
    ASSERT_TRUE(db_->create_subscription(s).ok());
  }
  auto overdue = db_->get_overdue();
  ASSERT_TRUE(overdue.ok());
  std::vector<std::string> ids;
  for (const auto& s : overdue.value()) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"earliest", "a-late", "b-late", "yesterday"}));
  // The one extra renewal is "today". A record due today is upcoming and not yet overdue, and the
  // overdue ones do not enter the window.
  EXPECT_EQ(dashboard().upcoming_renewals.size(), before.upcoming_renewals.size() + 1);
  now_ = 0;  // a clock before any overdue date: nothing is overdue
  ASSERT_TRUE(db_->get_overdue().ok());
  EXPECT_TRUE(db_->get_overdue().value().empty());
}

// The window is computed from the local date, and its end is the local date
// of the instant one week (604800 s) later.
TEST(DashboardWindow, UsesLocalCalendar) {
  // POSIX zone strings count westward, so "CST-8" is eight hours ahead of UTC and "EST5" five
  // behind. The out dates sit one day beyond either end, which catches a window shifted or
  // stretched by a day.
  const struct {
    const char* tz;
    std::time_t now;
    // The in dates must be listed in ascending order, since they are compared directly with the
    // order of the renewals.
    std::vector<std::string> in, out;
  } cases[] = {
      // 20:00 UTC on the 9th is already the 10th at UTC+8.
      {"CST-8", kNoonMarch10 - 16 * 3600, {"2026-03-10", "2026-03-17"}, {"2026-03-09", "2026-03-18"}},
      // 02:00 UTC on the 11th is still the 10th at UTC-5.
      {"EST5", kNoonMarch10 + 14 * 3600, {"2026-03-10", "2026-03-17"}, {"2026-03-09", "2026-03-18"}},
      // Across a month end.
      {"UTC", kNoonMarch10 - 12 * kDay, {"2026-02-26", "2026-03-01", "2026-03-05"}, {"2026-02-25", "2026-03-06"}},
      // 23:30 EST on 3 March; clocks go forward on 8 March, so the same
      // instant a week later is 00:30 on the 11th: eight calendar days.
      {"EST5EDT,M3.2.0,M11.1.0", kNoonMarch10 - 6 * kDay - 12 * 3600 + 4 * 3600 + 1800,
       {"2026-03-03", "2026-03-11"}, {"2026-03-02", "2026-03-12"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    ScopedTz tz(c.tz);
    TempDir dir;
    auto db = open_store(dir, [&] { return c.now; });
    for (const auto& d : c.in) ASSERT_TRUE(db->create_subscription(make_subscription("in " + d, d)).ok());
    for (const auto& d : c.out) ASSERT_TRUE(db->create_subscription(make_subscription("out " + d, d)).ok());
    auto stats = db->get_dashboard();
    ASSERT_TRUE(stats.ok());
    std::vector<std::string> dates;
    for (const auto& s : stats->upcoming_renewals) dates.push_back(s.next_billing_date);
    EXPECT_EQ(dates, c.in);
  }
}

TEST_F(DashboardTest, WindowEndComesFromTheSecondClockReading) {
  // The first reading is just before midnight, the second just after.
  std::atomic<int> calls = 0;
  // This store and its clock are separate from the fixture's; the test takes just the UTC setting
  // from there. With readings at 23:59:59 on the 10th and 00:00:01 on the 11th, the window starts
  // on the 10th and ends seven days after the 11th, so the 18th is in and the 19th is out.
  TempDir dir;
  auto db = open_store(dir, [&] {
    return calls++ == 0 ? kNoonMarch10 + 12 * 3600 - 1 : kNoonMarch10 + 12 * 3600 + 1;
  });
  for (const char* date : {"2026-03-10", "2026-03-18", "2026-03-19"}) {
    ASSERT_TRUE(db->create_subscription(make_subscription(date, date)).ok());
  }
  auto stats = db->get_dashboard();
  ASSERT_TRUE(stats.ok());
  // Exactly two readings in all: opening the store or adding records must not consult the clock,
  // or the query would miss the reading before midnight.
  EXPECT_EQ(calls, 2);
  ASSERT_EQ(stats->upcoming_renewals.size(), 2u);
  EXPECT_EQ(stats->upcoming_renewals[0].id, "2026-03-10");
  EXPECT_EQ(stats->upcoming_renewals[1].id, "2026-03-18");
}

TEST(DashboardClock, WithoutAClockUsesTheSystemTime) {
  ScopedTz tz("UTC");
  TempDir dir;
  auto db = open_store(dir);
  std::time_t now = std::time(nullptr);
  char today[16], ahead[16];
  std::tm tm{};
  std::strftime(today, sizeof today, "%Y-%m-%d", gmtime_r(&now, &tm));
  // Six days rather than seven leaves a day to spare at the end of the window, and the date still
  // lies ahead if midnight passes before the query runs.
  std::time_t later = now + 6 * kDay;
  std::strftime(ahead, sizeof ahead, "%Y-%m-%d", gmtime_r(&later, &tm));
  ASSERT_TRUE(db->create_subscription(make_subscription("soon", ahead)).ok());
  ASSERT_TRUE(db->create_subscription(make_subscription("old", "2000-01-01")).ok());
  auto stats = db->get_dashboard();
  ASSERT_TRUE(stats.ok());
  ASSERT_EQ(stats->upcoming_renewals.size(), 1u) << today;
  EXPECT_EQ(stats->upcoming_renewals[0].id, "soon");
}

// Count and cost cover active records alone, so "音乐" has one record at 120 / 12 = 10.0 despite its
// paused and cancelled ones. Names are compared exactly: "其他 " with a trailing space is a category
// of its own.
TEST_F(DashboardTest, CategoriesByActiveCount) {
  for (const char* id : {"s1", "s2", "s3"}) add({.id = id, .price = 10, .category = "流媒体"});
  add({.id = "m1", .price = 120, .cycle = "yearly", .category = "音乐"});
  add({.id = "m2", .price = 99, .status = "paused", .category = "音乐"});
  add({.id = "m3", .price = 99, .status = "cancelled", .category = "音乐"});
  add({.id = "o1", .price = 1, .cycle = "weekly", .category = "其他"});
  add({.id = "o2", .price = 2, .category = "其他"});
  add({.id = "o3", .price = 3, .category = "其他 "});

  auto stats = dashboard().category_stats;
  ASSERT_EQ(stats.size(), 4u);
  // "音乐" and "其他 " both have one; their order is SQLite's.
  if (stats[2].category != "音乐") std::swap(stats[2], stats[3]);
  const CategoryStat expected[] = {
      {"流媒体", 3, 30.0}, {"其他", 2, 1 * 4.33 + 2}, {"音乐", 1, 10.0}, {"其他 ", 1, 3.0}};
  for (size_t i = 0; i < stats.size(); ++i) {
    EXPECT_EQ(stats[i].category, expected[i].category);
    EXPECT_EQ(stats[i].count, expected[i].count) << expected[i].category;
    // The tolerance of a few last-place units is for "其他", where 4.33 and 2 are added and the
    // order of summing is not fixed.
    EXPECT_DOUBLE_EQ(stats[i].monthly_cost, expected[i].monthly_cost) << expected[i].category;
  }
}

// The records on trial today and the nearest cancel-by date from today to 30
// days ahead, as two optional parts written after the other keys.
TEST(DashboardTerms, TrialsAndCancelBy) {
  // Rows are filled by position, so a row that sets status has to spell out nullptr for the fields
  // it skips.
  struct Term {
    const char* id;
    const char* next_billing_date;
    const char* trial_ends = nullptr;   // SQL values; nullptr leaves NULL
    const char* notice_days = nullptr;
    const char* status = "active";
  };
  // A cancel-by date is the billing date minus the notice days. "yesterday" gives 9 March and "31
  // days ahead" gives 10 April, each one day outside the range. "366" would give 14 March, inside
  // it, and is refused for its length, while 365 in the last case is accepted. There all three
  // records land on 10 March and "a" wins by name. "near" beats "far" with 1 April against 9 April
  // although it is billed later.
  const struct {
    const char* name;
    std::vector<Term> rows;
    std::optional<TrialStat> trials;
    std::optional<CancelBy> cancel_by;
  } cases[] = {
      {"nothing applies",
       {{"ended", "2026-03-10", "'2026-03-09'"},
        {"paused trial", "2026-04-01", "'2026-03-20'", nullptr, "paused"},
        {"not a date", "2026-05-01", "'2026-04-31'"},
        {"blob", "2026-05-01", "CAST('2026-04-01' AS BLOB)"},
        {"yesterday", "2026-03-12", nullptr, "3"},
        {"31 days ahead", "2026-04-20", nullptr, "10"},
        {"paused notice", "2026-03-15", nullptr, "5", "cancelled"},
        {"zero", "2026-03-15", nullptr, "0"},
        {"366", "2027-03-15", nullptr, "366"},
        {"text", "2026-03-15", nullptr, "'3 days'"},
        {"real", "2026-03-15", nullptr, "2.5"},
        {"bad date", "2026-04-31", nullptr, "5"}},
       std::nullopt,
       std::nullopt},
      {"trials: how many, the earliest end",
       {{"a", "2026-05-02", "'2026-05-01'"},
        {"b", "2026-03-11", "'2026-03-10'"},
        {"c", "2027-01-02", "'2027-01-01'"},
        {"p", "2026-03-12", "'2026-03-11'", nullptr, "paused"}},
       TrialStat{3, "2026-03-10"},
       std::nullopt},
      {"the nearest cancel-by date, up to 30 days ahead",
       {{"far", "2026-04-10", nullptr, "1"}, {"near", "2026-05-01", nullptr, "30"}},
       std::nullopt,
       CancelBy{"2026-04-01", "Service near"}},
      {"30 days ahead is in",
       {{"far", "2026-04-10", nullptr, "1"}},
       std::nullopt,
       CancelBy{"2026-04-09", "Service far"}},
      {"a tie goes to the first name; a trial and a notice period together",
       {{"b", "2026-03-20", nullptr, "10"},
        {"a", "2027-03-10", "'2026-04-01'", "365"},
        {"c", "2026-03-11", nullptr, "1"}},
       TrialStat{1, "2026-04-01"},
       CancelBy{"2026-03-10", "Service a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTz tz("UTC");
    TempDir dir;
    auto db = open_store(dir, [] { return kNoonMarch10; });
    for (const Term& t : c.rows) {
      Subscription s = make_subscription(t.id, t.next_billing_date);
      s.status = t.status;
      ASSERT_TRUE(db->create_subscription(s).ok());
      // Both columns are written each time, with nullptr turned into NULL, so a row never keeps a
      // value from creation. The id goes between single quotes as it is, so ids in the table must
      // not contain one.
      testing::exec_sql(dir.file("quorvel.db"),
                        std::string("UPDATE subscriptions SET trial_ends = ") +
                            (t.trial_ends ? t.trial_ends : "NULL") + ", notice_days = " +
                            (t.notice_days ? t.notice_days : "NULL") + " WHERE id = '" + t.id +
                            "'");
    }
    auto stats = db->get_dashboard();
    ASSERT_TRUE(stats.ok());
    // Comparing optionals checks presence and contents together.
    EXPECT_EQ(stats->trials, c.trials);
    EXPECT_EQ(stats->cancel_by, c.cancel_by);
    const std::string json = to_json(stats.value());
    // The bracket closes category_stats, the last key when neither part applies. Anchoring the
    // check at the end of the text shows that an absent part is left out rather than written as
    // null, and that trials come before cancel_by.
    std::string tail = "]";
    if (c.trials) {
      tail += R"(,"trials":{"count":)" + std::to_string(c.trials->count) + R"(,"ends":")" +
              c.trials->ends + R"("})";
    }
    if (c.cancel_by) {
      tail += R"(,"cancel_by":{"date":")" + c.cancel_by->date + R"(","name":")" +
              c.cancel_by->name + R"("})";
    }
    EXPECT_TRUE(json.ends_with(tail + "}")) << json;
  }
}

}  // namespace
}  // namespace quillory
