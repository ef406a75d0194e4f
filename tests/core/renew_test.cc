// renew_subscription through the dispatcher, on a real file with a fixed
// clock. The arithmetic itself is dates::renewed's (dates_test.cc); here: the
// gate, the local date it renews against, what it writes and what it refuses.

#include <stdlib.h>
#include <time.h>

#include <ctime>
#include <optional>

#include <gtest/gtest.h>

#include "commands.h"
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
                        "quote(updated_at) FROM subscriptions ORDER BY id");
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
  } cases[] = {
      {"2026-03-10", "monthly", "UTC", kNoonMarch10, "2026-04-10"},   // due today
      {"2026-05-01", "monthly", "UTC", kNoonMarch10, "2026-06-01"},   // future: one cycle
      {"2026-01-31", "monthly", "UTC", kNoonMarch10, "2026-03-31"},   // month end, kept
      {"2026-01-31", "monthly", "UTC", kNoonMarch10 - 20 * 24 * kHour, "2026-02-28"},
      {"2024-02-29", "yearly", "UTC", kNoonMarch10, "2027-02-28"},    // several years overdue
      {"2025-12-29", "weekly", "UTC", kNoonMarch10, "2026-03-16"},    // across a year end
      {"2026-03-04", "weekly", "UTC", kNoonMarch10, "2026-03-11"},
      // 20:00 UTC is already 11 March in Shanghai: renewed against the local date.
      {"2026-03-04", "weekly", "Asia/Shanghai", kNoonMarch10 + 8 * kHour, "2026-03-18"},
      // 02:00 UTC on 10 March is still 9 March in New York.
      {"2026-03-03", "weekly", "America/New_York", kNoonMarch10 - 10 * kHour, "2026-03-10"},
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
    char stamp[32];
    std::tm tm{};
    gmtime_r(&c.now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
    expected.updated_at = stamp;

    EXPECT_EQ(renew("r"), (Reply{true, to_json(expected)}));
    auto listed = state_.database().get_all_subscriptions();
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ(listed.value(), std::vector<Subscription>{expected});
    // Exactly two columns changed, each keeping its type.
    std::string row = before.at(0);
    row.replace(row.find(std::string("'") + c.date + "'"), 12, std::string("'") + c.renewed + "'");
    row.replace(row.rfind("'2026-01-01T08:00:00.000Z'"), 26, std::string("'") + stamp + "'");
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
           "('textprice', 'H', 'monthly', '2026-03-01', 'c', 'u');"
           "UPDATE subscriptions SET price = 'free' WHERE id = 'textprice'");
  const auto before = rows();

  const struct {
    const char* id;
    const char* text;
  } cases[] = {
      {"nobody", "未找到记录: nobody"},
      {"OK", "未找到记录: OK"},
      {"", "未找到记录: "},
      {"feb30", "数据库错误: 续费日期 \"2026-02-30\" 不是有效的日期 (YYYY-MM-DD)"},
      {"short", "数据库错误: 续费日期 \"2026-3-01\" 不是有效的日期 (YYYY-MM-DD)"},
      {"timed", "数据库错误: 续费日期 \"2026-03-01T10:00\" 不是有效的日期 (YYYY-MM-DD)"},
      {"empty", "数据库错误: 续费日期 \"\" 不是有效的日期 (YYYY-MM-DD)"},
      {"cycle", "数据库错误: 未知的计费周期 \"fortnightly\""},
      {"Cycle", "数据库错误: 未知的计费周期 \"Monthly\""},
      {"last", "数据库错误: 续费日期超出 9999 年"},
      {"textprice", "数据库错误: 记录 textprice 的内容无法读取"},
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
  EXPECT_EQ(due.value()[0].next_billing_date, "2026-03-17");
}

}  // namespace
}  // namespace quillory
