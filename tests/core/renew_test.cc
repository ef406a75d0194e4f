// renew_subscription through the dispatcher, on a real file with a fixed
// clock. The arithmetic itself is dates::renewed's (dates_test.cc); here: the
// gate, the local date it renews against, what it writes and what it refuses.

#include <stdlib.h>
#include <time.h>

#include <ctime>
#include <optional>

#include <gtest/gtest.h>

#include "quillory/commands.h"
#include "quillory/json.h"
#include "test_util.h"

namespace quillory {

void PrintTo(const Reply& r, std::ostream* os);

namespace {

using testing::exec_sql;
using testing::make_subscription;
using testing::query_column;
using testing::TempDir;
using testing::kNoonMarch10;
using testing::ScopedTz;

constexpr std::time_t kHour = 3600;

class RenewTest : public ::testing::Test {
 protected:
  RenewTest() { state_.set_data_key(crypto::Key{}); }

  Reply renew(const std::string& id) {
    return dispatch(state_, "renew_subscription", R"({"id":")" + id + R"("})");
  }
  void add(const Subscription& s) { ASSERT_TRUE(state_.database().create_subscription(s).ok()); }

  // Every column of every row with its type, as another program reads it.
  std::vector<std::string> rows() {
    return query_column(path(),
                        "SELECT quote(id)||quote(name)||quote(category)||quote(price)||"
                        "quote(cycle)||quote(currency)||quote(next_billing_date)||"
                        "quote(remind_days)||quote(status)||quote(notes)||quote(created_at)||"
                        "quote(updated_at)||quote(billing_day) FROM subscriptions ORDER BY id");
  }
  std::string path() const { return dir_.file("quorvel.db"); }

  ScopedTz tz_{"UTC"};
  std::time_t now_ = kNoonMarch10;
  TempDir dir_;
  AppState state_{testing::open_store(dir_, [this] { return now_; })};
};

TEST_F(RenewTest, MovesTheDatePastTodayAndAnswersTheRecord) {
  const struct {
    const char* date;
    const char* cycle;
    const char* tz;
    std::time_t now;
    const char* renewed;
    int32_t billing_day = 0;  // kept beside the renewed date
  } cases[] = {
      {"2026-03-10", "monthly", "UTC", kNoonMarch10, "2026-04-10"},   // due today
      {"2026-05-01", "monthly", "UTC", kNoonMarch10, "2026-06-01"},   // future: one cycle
      {"2026-01-31", "monthly", "UTC", kNoonMarch10, "2026-03-31"},   // month end, kept
      {"2026-01-31", "monthly", "UTC", kNoonMarch10 - 20 * 24 * kHour, "2026-02-28", 31},
      {"2025-01-30", "monthly", "UTC", kNoonMarch10 - 20 * 24 * kHour, "2026-02-28", 30},
      {"2028-02-29", "yearly", "UTC", kNoonMarch10, "2029-02-28", 29},  // paid early
      {"2024-02-29", "yearly", "UTC", kNoonMarch10, "2027-02-28", 29},  // years overdue
      {"2025-12-29", "weekly", "UTC", kNoonMarch10, "2026-03-16"},    // across a year end
      {"2026-03-04", "weekly", "UTC", kNoonMarch10, "2026-03-11"},
      // 20:00 UTC is already 11 March in Shanghai: renewed against the local date.
      {"2026-03-04", "weekly", "Asia/Shanghai", kNoonMarch10 + 8 * kHour, "2026-03-18"},
      // 02:00 UTC on 10 March is still 9 March in New York.
      {"2026-03-03", "weekly", "America/New_York", kNoonMarch10 - 10 * kHour, "2026-03-10"},
      // Every n units: whole cycles from the date in one step.
      {"2026-01-31", "P3M", "UTC", kNoonMarch10, "2026-04-30", 31},
      {"2025-08-31", "P6M", "UTC", kNoonMarch10, "2026-08-31"},
      {"2024-02-29", "P2Y", "UTC", kNoonMarch10, "2028-02-29"},
      {"2025-12-20", "P28D", "UTC", kNoonMarch10, "2026-03-14"},
      {"2025-12-29", "P2W", "UTC", kNoonMarch10, "2026-03-23"},
      {"2026-03-01", "P999D", "UTC", kNoonMarch10, "2028-11-24"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.date) + " " + c.cycle + " in " + c.tz);
    ScopedTz tz(c.tz);
    now_ = c.now;
    Subscription s = make_subscription("r", c.date);
    s.cycle = c.cycle;
    s.notes = "备注, \"quoted\"";
    s.price = 0.1 + 0.2;
    add(s);
    const auto before = rows();

    Subscription expected = s;
    expected.next_billing_date = c.renewed;
    expected.billing_day = c.billing_day;
    char stamp[32];
    std::tm tm{};
    gmtime_r(&c.now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
    expected.updated_at = stamp;

    EXPECT_EQ(renew("r"), (Reply{true, to_json(expected)}));
    auto listed = state_.database().get_all_subscriptions();
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ(listed.value(), std::vector<Subscription>{expected});
    // Exactly two columns changed, each keeping its type, and the anchor where
    // the date left it.
    std::string row = before.at(0);
    row.replace(row.find(std::string("'") + c.date + "'"), 12, std::string("'") + c.renewed + "'");
    row.replace(row.rfind("'2026-01-01T08:00:00.000Z'"), 26, std::string("'") + stamp + "'");
    ASSERT_TRUE(row.ends_with("NULL"));
    if (c.billing_day != 0) row.replace(row.size() - 4, 4, std::to_string(c.billing_day));
    EXPECT_EQ(rows(), std::vector<std::string>{row});
    ASSERT_TRUE(state_.database().delete_subscription("r").ok());
  }
}

TEST_F(RenewTest, RefusesAndWritesNothing) {
  add(make_subscription("ok", "2026-03-01"));
  // Rows as another program may have written them.
  exec_sql(path(),
           "INSERT INTO subscriptions (id, name, cycle, next_billing_date, created_at, updated_at) "
           "VALUES ('feb30', 'A', 'monthly', '2026-02-30', 'c', 'u'), "
           "('short', 'B', 'monthly', '2026-3-01', 'c', 'u'), "
           "('timed', 'C', 'monthly', '2026-03-01T10:00', 'c', 'u'), "
           "('empty', 'D', 'monthly', '', 'c', 'u'), "
           "('cycle', 'E', 'fortnightly', '2026-03-01', 'c', 'u'), "
           "('Cycle', 'F', 'Monthly', '2026-03-01', 'c', 'u'), "
           "('last', 'G', 'yearly', '9999-06-01', 'c', 'u'), "
           "('P3Q', 'I', 'P3Q' || char(10) || replace(hex(zeroblob(40)), '0', 'Q'), '2026-03-01', "
           "'c', 'u'), "
           "('textprice', 'H', 'monthly', '2026-03-01', 'c', 'u'), "
           "('once', 'J', 'once', '2026-03-01', 'c', 'u'), "
           "('once later', 'K', 'once', '2027-03-01', 'c', 'u');"
           "UPDATE subscriptions SET price = 'free' WHERE id = 'textprice'");
  const auto before = rows();

  const struct {
    const char* id;
    std::string text;
  } cases[] = {
      {"nobody", "未找到记录: nobody"},
      {"OK", "未找到记录: OK"},
      {"", "未找到记录: "},
      // What another program wrote is the record's problem, not the store's.
      {"feb30", "无法续费: 下次扣费日期 \"2026-02-30\" 不是有效的 YYYY-MM-DD 日期"},
      {"short", "无法续费: 下次扣费日期 \"2026-3-01\" 不是有效的 YYYY-MM-DD 日期"},
      {"timed", "无法续费: 下次扣费日期 \"2026-03-01T10:00\" 不是有效的 YYYY-MM-DD 日期"},
      {"empty", "无法续费: 下次扣费日期 \"\" 不是有效的 YYYY-MM-DD 日期"},
      {"cycle", "无法续费: 未知的计费周期 \"fortnightly\""},
      {"Cycle", "无法续费: 未知的计费周期 \"Monthly\""},
      {"P3Q", "无法续费: 未知的计费周期 \"P3Q\\n" + std::string(60, 'Q') + "…\""},
      {"last", "无法续费: 续费日期超出 9999 年"},
      {"textprice", "无法续费: 记录 textprice 的内容无法读取"},
      {"once", "一次性购买无需续费"},
      {"once later", "一次性购买无需续费"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(renew(c.id), (Reply{false, c.text}));
  }
  EXPECT_EQ(rows(), before);

  EXPECT_EQ(dispatch(state_, "renew_subscription", "{}"),
            (Reply{false,
                   "invalid args `id` for command `renew_subscription`: command renew_subscription "
                   "missing required key id"}));
  EXPECT_TRUE(renew("ok").ok);
}

// Days and weeks leave the day of the month behind; a trial's end and notice
// period stay as they are, and a record on trial renews like any other.
TEST_F(RenewTest, StepsByDaysDropTheAnchorAndTermsStay) {
  for (const char* cycle : {"P28D", "P2W"}) {
    SCOPED_TRACE(cycle);
    Subscription s = make_subscription("r", "2026-02-28");
    s.cycle = cycle;
    s.billing_day = 31;
    add(s);
    exec_sql(path(), "UPDATE subscriptions SET trial_ends = '2026-03-20', notice_days = 3");
    Reply reply = renew("r");
    ASSERT_TRUE(reply.ok) << reply.body;
    EXPECT_EQ(query_column(path(), "SELECT next_billing_date || ' ' || quote(billing_day) || ' ' || "
                                   "trial_ends || ' ' || notice_days FROM subscriptions"),
              std::vector<std::string>{std::string(cycle) == "P28D" ? "2026-03-28 NULL 2026-03-20 3"
                                                                    : "2026-03-14 NULL 2026-03-20 3"});
    ASSERT_TRUE(state_.database().delete_subscription("r").ok());
  }
}

TEST_F(RenewTest, LockedChangesNothing) {
  add(make_subscription("a", "2026-03-01"));
  const auto before = rows();
  lock(state_);
  EXPECT_EQ(renew("a"), (Reply{false, "应用已锁定"}));
  EXPECT_EQ(renew("nobody"), (Reply{false, "应用已锁定"}));
  EXPECT_EQ(rows(), before);
}

// A renewed date is a new reminder: announced again once within its lead.
TEST_F(RenewTest, ARenewedDateIsAnnouncedAgain) {
  Subscription weekly = make_subscription("w", "2026-03-10");
  weekly.cycle = "weekly";
  weekly.remind_days = 7;
  add(weekly);
  Database& db = state_.database();
  auto due = db.unannounced_due_reminders({2026, 3, 10});
  ASSERT_TRUE(due.ok());
  ASSERT_EQ(due.value().size(), 1u);
  ASSERT_TRUE(db.record_announced(due.value()).ok());

  ASSERT_TRUE(renew("w").ok);
  due = db.unannounced_due_reminders({2026, 3, 10});
  ASSERT_TRUE(due.ok());
  ASSERT_EQ(due.value().size(), 1u);
  EXPECT_EQ(due.value()[0].record.next_billing_date, "2026-03-17");
}

}  // namespace
}  // namespace quillory
