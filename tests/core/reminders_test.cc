#include "quillory/reminders.h"

#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "quillory/commands.h"
#include "test_util.h"

namespace quillory {
namespace {

using testing::exec_sql;
using testing::make_subscription;
using testing::query_column;
using testing::TempDir;
using testing::kNoonMarch10;

constexpr std::time_t kDay = 86400;
constexpr dates::Date kMarch10{2026, 3, 10};

Subscription record(const std::string& id, const std::string& date, int32_t remind_days,
                    const std::string& status = "active") {
  Subscription s = make_subscription(id, date);
  s.remind_days = remind_days;
  s.status = status;
  return s;
}

TEST(IsDue, ByDateLeadAndStatus) {
  const struct {
    const char* date;
    int32_t remind_days;
    const char* status;
    bool due;
  } cases[] = {
      {"2026-03-10", 0, "active", true},    // today, no lead
      {"2026-03-11", 0, "active", false},   // tomorrow, no lead
      {"2026-03-13", 3, "active", true},    // exactly the lead ahead
      {"2026-03-14", 3, "active", false},   // one day beyond the lead
      {"2026-03-10", 3, "active", true},
      {"2026-03-09", 3, "active", false},   // past: overdue, not due
      {"2026-03-10", -5, "active", true},   // a negative lead counts as 0
      {"2026-03-11", -5, "active", false},
      {"2027-03-10", 365, "active", true},  // across a year end
      {"9999-12-31", std::numeric_limits<int32_t>::max(), "active", true},
      {"2026-03-12", 3, "paused", false},
      {"2026-03-12", 3, "cancelled", false},
      {"2026-03-12", 3, "Active", false},
      {"2026-02-30", 30, "active", false},  // not a calendar date
      {"2026-3-12", 30, "active", false},
      {"2026-03-12 ", 30, "active", false},
      {"", 30, "active", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.date) + " lead " + std::to_string(c.remind_days) + " " + c.status);
    EXPECT_EQ(reminders::is_due(record("x", c.date, c.remind_days, c.status), kMarch10), c.due);
  }
}

TEST(Notice, PricesAsTheInterfaceShowsThem) {
  const struct {
    const char* currency;
    double price;
    const char* text;
  } cases[] = {
      {"¥", 15.0, "¥15"},
      {"$", 9.9, "$9.9"},
      {"€", 0.0, "€0"},
      {"€", -0.0, "€0"},
      {"¥", 0.1 + 0.2, "¥0.30000000000000004"},
      {"¥", 1234567.5, "¥1234567.5"},
      {"¥", 1e20, "¥100000000000000000000"},
      {"¥", 1e21, "¥1e+21"},
      {"¥", 1.5e-7, "¥1.5e-7"},
      {"¥", 0.000001, "¥0.000001"},
      {"¥", -3.25, "¥-3.25"},
  };
  for (const auto& c : cases) {
    Subscription s = make_subscription("x");
    s.currency = c.currency;
    s.price = c.price;
    EXPECT_EQ(reminders::money_text(s), c.text);
  }
}

TEST(Notice, TitleAndOneLinePerRecord) {
  Subscription netflix = record("n", "2026-03-12", 3);
  netflix.name = "Netflix";
  netflix.price = 15.98;
  Subscription cloud = record("c", "2026-03-10", 1);
  cloud.name = "云存储";
  cloud.currency = "$";
  cloud.price = 2;
  Subscription weekly = record("w", "2026-03-11", 7);
  weekly.name = "Weekly";

  EXPECT_EQ(reminders::notice_for({netflix}).title, "Netflix 即将续费");
  EXPECT_EQ(reminders::notice_for({netflix}).body, "Netflix ¥15.98 2026-03-12");
  const reminders::Notice three = reminders::notice_for({cloud, weekly, netflix});
  EXPECT_EQ(three.title, "3 个订阅即将续费");
  EXPECT_EQ(three.body, "云存储 $2 2026-03-10\nWeekly ¥15 2026-03-11\nNetflix ¥15.98 2026-03-12");
}

class ReminderStoreTest : public ::testing::Test {
 protected:
  void add(const Subscription& s) { ASSERT_TRUE(db_->create_subscription(s).ok()); }

  std::vector<std::string> due_ids(const dates::Date& today = kMarch10) {
    auto due = db_->unannounced_due_reminders(today);
    EXPECT_TRUE(due.ok()) << due.error().display();
    std::vector<std::string> ids;
    if (due.ok()) {
      for (const auto& s : due.value()) ids.push_back(s.id);
    }
    return ids;
  }

  // Announces whatever is due now, as the checker does.
  std::vector<std::string> announce(const dates::Date& today = kMarch10) {
    auto due = db_->unannounced_due_reminders(today);
    EXPECT_TRUE(due.ok());
    if (!due.ok()) return {};
    EXPECT_TRUE(db_->record_announced(due.value()).ok());
    std::vector<std::string> ids;
    for (const auto& s : due.value()) ids.push_back(s.id);
    return ids;
  }

  std::vector<std::string> entries() {
    return query_column(path(),
                        "SELECT subscription_id || ' ' || billing_date || ' ' || announced_at "
                        "FROM announced_reminders ORDER BY 1");
  }

  std::string path() const { return dir_.file("quorvel.db"); }

  std::time_t now_ = kNoonMarch10;
  TempDir dir_;
  std::unique_ptr<Database> db_ = testing::open_store(dir_, [this] { return now_; });
};

TEST_F(ReminderStoreTest, EachDateIsAnnouncedOnce) {
  add(record("soon", "2026-03-12", 3));
  add(record("today", "2026-03-10", 0));
  add(record("later", "2026-03-20", 3));
  add(record("paused", "2026-03-11", 3, "paused"));
  add(record("overdue", "2026-03-01", 3));
  add(record("bad", "2026-02-30", 3));

  EXPECT_EQ(due_ids(), (std::vector<std::string>{"today", "soon"}));
  EXPECT_EQ(announce(), (std::vector<std::string>{"today", "soon"}));
  EXPECT_EQ(entries(), (std::vector<std::string>{"soon 2026-03-12 2026-03-10T12:00:00.000Z",
                                                  "today 2026-03-10 2026-03-10T12:00:00.000Z"}));
  EXPECT_TRUE(due_ids().empty());
  // Announcing the same list again adds nothing.
  ASSERT_TRUE(db_->record_announced({record("soon", "2026-03-12", 3)}).ok());
  EXPECT_EQ(entries().size(), 2u);

  // Days later "later" comes into its lead; the others stay announced.
  now_ += 7 * kDay;
  EXPECT_EQ(announce({2026, 3, 17}), std::vector<std::string>{"later"});
  // Entries for dates that have passed are dropped with the next record.
  EXPECT_EQ(entries(), std::vector<std::string>{"later 2026-03-20 2026-03-17T12:00:00.000Z"});
}

TEST_F(ReminderStoreTest, ANewDateIsAnnouncedAgain) {
  add(record("a", "2026-03-12", 3));
  ASSERT_EQ(announce(), std::vector<std::string>{"a"});

  // Renewed to a date still within the lead (a weekly record, say), or edited.
  Subscription moved = record("a", "2026-03-11", 3);
  ASSERT_TRUE(db_->update_subscription(moved).ok());
  EXPECT_EQ(announce(), std::vector<std::string>{"a"});
  // Edited back: that date was announced already.
  ASSERT_TRUE(db_->update_subscription(record("a", "2026-03-12", 3)).ok());
  EXPECT_TRUE(due_ids().empty());
}

// Two checkers on one file: what one claims the other does not get until it
// is given back; once recorded it is nobody's; a claim whose checker ended
// before recording or giving it back lapses after the lease, and so does one
// stamped ahead of a clock set back.
TEST_F(ReminderStoreTest, ADueReminderIsClaimedByOneCheckerAtATime) {
  add(record("a", "2026-03-12", 3));
  add(record("b", "2026-03-11", 3));
  std::unique_ptr<Database> other = testing::open_store(dir_, [this] { return now_; });
  auto claim = [](Database& db) {
    auto claimed = db.claim_due_reminders(kMarch10);
    EXPECT_TRUE(claimed.ok()) << claimed.error().display();
    std::vector<std::string> ids;
    if (claimed.ok()) {
      for (const auto& s : claimed.value()) ids.push_back(s.id);
    }
    return ids;
  };
  const std::vector<std::string> none;
  const std::vector<std::string> b{"b"};

  EXPECT_EQ(claim(*db_), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(claim(*other), none);
  EXPECT_EQ(due_ids(), (std::vector<std::string>{"b", "a"})) << "a claim is no announcement";
  // "a" was sent and is recorded, "b" could not be sent and is given back.
  ASSERT_TRUE(db_->record_announced({record("a", "2026-03-12", 3)}).ok());
  ASSERT_TRUE(db_->release_reminders({record("b", "2026-03-11", 3)}).ok());
  EXPECT_EQ(query_column(path(), "SELECT subscription_id FROM reminder_claims"), none);
  EXPECT_EQ(claim(*other), b);
  EXPECT_EQ(claim(*db_), none);

  // The other checker ended holding "b".
  const std::time_t lease = std::chrono::seconds(Database::kReminderClaimLease).count();
  now_ += lease;
  EXPECT_EQ(claim(*db_), none);
  now_ += 1;
  EXPECT_EQ(claim(*db_), b);
  now_ -= lease;
  EXPECT_EQ(claim(*other), none);
  now_ -= 1;
  EXPECT_EQ(claim(*other), b);
  EXPECT_EQ(due_ids(), b);
}

// A check (the checker's, the window's) claims on the store's own today, and
// settles: a notice sent is recorded, one that could not be sent is given back
// to the next check. With the switch off nothing is claimed.
TEST_F(ReminderStoreTest, ACheckClaimsOnTheStoresTodayAndSettles) {
  add(record("a", "2026-03-12", 3));
  std::unique_ptr<Database> other = testing::open_store(dir_, [this] { return now_; });
  auto claim = [](Database& db) {
    auto claimed = reminders::claim_due(db);
    EXPECT_TRUE(claimed.ok()) << claimed.error();
    return claimed.ok() ? std::move(claimed).value() : reminders::Claim();
  };

  const reminders::Claim first = claim(*db_);
  ASSERT_FALSE(first.empty()) << "due on the clock's 2026-03-10";
  EXPECT_EQ(first.notice().title, "Service a 即将续费");
  EXPECT_TRUE(claim(*other).empty()) << "claimed by the first check";
  ASSERT_TRUE(first.settle(*db_, /*sent=*/false).ok());
  EXPECT_EQ(due_ids(), std::vector<std::string>{"a"});

  const reminders::Claim second = claim(*other);
  ASSERT_FALSE(second.empty()) << "given back to the next check";
  ASSERT_TRUE(second.settle(*other, /*sent=*/true).ok());
  EXPECT_TRUE(due_ids().empty());
  EXPECT_TRUE(claim(*db_).empty());

  add(record("b", "2026-03-11", 3));
  ASSERT_TRUE(db_->save_reminder_notifications("off").ok());
  EXPECT_TRUE(claim(*db_).empty());
  EXPECT_TRUE(query_column(path(), "SELECT * FROM reminder_claims").empty());

  ASSERT_TRUE(db_->save_reminder_notifications("on").ok());
  now_ = std::numeric_limits<std::time_t>::max();
  auto no_today = reminders::claim_due(*db_);
  ASSERT_FALSE(no_today.ok());
  EXPECT_EQ(no_today.error(), "无法确定今天的日期");
}

TEST_F(ReminderStoreTest, DeleteAndWipeDropEntries) {
  add(record("a", "2026-03-12", 3));
  add(record("b", "2026-03-11", 3));
  ASSERT_EQ(announce().size(), 2u);
  add(record("c", "2026-03-11", 3));
  ASSERT_EQ(db_->claim_due_reminders(kMarch10).value().size(), 1u);

  ASSERT_TRUE(db_->delete_subscription("a").ok());
  EXPECT_EQ(query_column(path(), "SELECT subscription_id FROM announced_reminders"),
            std::vector<std::string>{"b"});
  // Deleting an unknown id still succeeds and changes nothing.
  ASSERT_TRUE(db_->delete_subscription("nobody").ok());
  EXPECT_EQ(entries().size(), 1u);

  ASSERT_TRUE(db_->wipe_all_data().ok());
  EXPECT_TRUE(entries().empty());
  EXPECT_TRUE(query_column(path(), "SELECT * FROM reminder_claims").empty());
}

TEST_F(ReminderStoreTest, AReplacingImportKeepsEntriesOnlyForRecordsItBringsBack) {
  add(record("a", "2026-03-12", 3));
  add(record("b", "2026-03-11", 3));
  ASSERT_EQ(announce().size(), 2u);

  // A merge deletes nothing; a replace brings back only "b".
  ASSERT_TRUE(db_->import_subscriptions({record("c", "2026-03-12", 3)}, ImportMode::kMerge).ok());
  EXPECT_EQ(entries().size(), 2u);
  ASSERT_TRUE(db_->import_subscriptions({record("b", "2026-03-11", 3)}, ImportMode::kReplace).ok());
  EXPECT_EQ(query_column(path(), "SELECT subscription_id FROM announced_reminders"),
            std::vector<std::string>{"b"});
  EXPECT_TRUE(due_ids().empty());
}

TEST_F(ReminderStoreTest, ARecordDeletedMeanwhileGetsNoEntry) {
  add(record("a", "2026-03-12", 3));
  auto due = db_->unannounced_due_reminders(kMarch10);
  ASSERT_TRUE(due.ok());
  ASSERT_TRUE(db_->delete_subscription("a").ok());
  ASSERT_TRUE(db_->record_announced(due.value()).ok());
  EXPECT_TRUE(entries().empty());
}

TEST_F(ReminderStoreTest, RowsOfOtherProgramsAreReadOrSkipped) {
  // Another program's rows: a date with a time, text in remind_days, a price
  // in a text column; readable rows around them are still found.
  add(record("good", "2026-03-11", 3));
  exec_sql(path(),
           "INSERT INTO subscriptions (id, name, next_billing_date, remind_days, created_at, "
           "updated_at) VALUES ('timed', 'T', '2026-03-11T00:00', 3, 'c', 'u'), "
           "('textlead', 'L', '2026-03-11', 'three', 'c', 'u'), "
           "('textprice', 'N', '2026-03-11', 3, 'c', 'u');"
           "UPDATE subscriptions SET price = 'free' WHERE id = 'textprice'");
  EXPECT_EQ(due_ids(), std::vector<std::string>{"good"});
}

// The checker and the window hold the same file: a write the other holds open
// is waited for (the busy timeout), and both writes land.
TEST_F(ReminderStoreTest, WaitsForAnotherProgramsWrite) {
  add(record("a", "2026-03-12", 3));
  auto due = db_->unannounced_due_reminders(kMarch10);
  ASSERT_TRUE(due.ok());

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other,
                         "BEGIN IMMEDIATE; UPDATE subscriptions SET notes = 'edited' "
                         "WHERE id = 'a';",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  std::thread release([other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  });
  Status recorded = db_->record_announced(due.value());
  release.join();
  sqlite3_close(other);

  ASSERT_TRUE(recorded.ok()) << recorded.error().display();
  EXPECT_EQ(entries().size(), 1u);
  EXPECT_EQ(query_column(path(), "SELECT notes FROM subscriptions"),
            std::vector<std::string>{"edited"});
}

TEST_F(ReminderStoreTest, TheSwitch) {
  EXPECT_EQ(db_->reminder_notifications(), "on");
  ASSERT_TRUE(db_->save_reminder_notifications("off").ok());
  EXPECT_EQ(db_->reminder_notifications(), "off");
  EXPECT_EQ(query_column(path(), "SELECT value FROM settings WHERE key = 'reminder_notifications'"),
            std::vector<std::string>{"off"});
  // The other settings are untouched by it, and it by them.
  EXPECT_EQ(db_->get_settings(), (AppSettings{5, "¥", 3}));
  ASSERT_TRUE(db_->save_settings({9, "$", 4}).ok());
  EXPECT_EQ(db_->reminder_notifications(), "off");

  EXPECT_FALSE(db_->save_reminder_notifications("OFF").ok());
  EXPECT_EQ(db_->reminder_notifications(), "off");

  for (const char* stored : {"'OFF'", "'no'", "X'6f6666'", "0"}) {
    SCOPED_TRACE(stored);
    exec_sql(path(), std::string("DELETE FROM settings WHERE key = 'reminder_notifications';") +
                         "INSERT INTO settings VALUES ('reminder_notifications', " + stored + ")");
    EXPECT_EQ(db_->reminder_notifications(), "on");
  }
}

TEST(ReminderCommands, ThroughDispatch) {
  TempDir dir;
  AppState state(testing::open_store(dir));
  auto call = [&](std::string_view command, std::string_view args = "{}") {
    return dispatch(state, command, args);
  };
  EXPECT_EQ(call("get_reminder_notifications"), (Reply{false, "应用已锁定"}));
  EXPECT_EQ(call("save_reminder_notifications", R"({"value":"off"})"), (Reply{false, "应用已锁定"}));

  state.set_data_key(crypto::Key{});
  EXPECT_EQ(call("get_reminder_notifications"), (Reply{true, R"("on")"}));
  EXPECT_EQ(call("save_reminder_notifications", R"({"value":"off"})"), (Reply{true, "null"}));
  EXPECT_EQ(call("get_reminder_notifications"), (Reply{true, R"("off")"}));
  EXPECT_EQ(call("get_settings"),
            (Reply{true, R"({"auto_lock_minutes":5,"default_currency":"¥","remind_days":3})"}));

  const struct {
    const char* args;
    const char* text;
  } refused[] = {
      {R"({"value":"yes"})",
       "invalid args `value` for command `save_reminder_notifications`: unknown variant `yes`, "
       "expected `on` or `off`"},
      {R"({"value":true})",
       "invalid args `value` for command `save_reminder_notifications`: invalid type: boolean "
       "`true`, expected `on` or `off`"},
      {"{}",
       "invalid args `value` for command `save_reminder_notifications`: command "
       "save_reminder_notifications missing required key value"},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(call("save_reminder_notifications", r.args), (Reply{false, r.text}));
  }
  EXPECT_EQ(call("get_reminder_notifications"), (Reply{true, R"("off")"}));
}

}  // namespace
}  // namespace quillory
