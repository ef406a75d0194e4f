// The schema's versions and the one list of tables: files of every earlier
// version reach this one, files of a later one open as they are, the previous
// release works on a file this one wrote, and the wipe and the removal of a
// record reach every table.
#include "store/schema.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "quillory/db.h"
#include "quillory/reminders.h"
#include "test_util.h"

namespace quillory {
namespace {

using testing::exec_sql;
using testing::make_subscription;
using testing::open_store;
using testing::query_column;
using testing::TempDir;

constexpr dates::Date kMarch10{2026, 3, 10};

// Every column of every table and every index, as a text each.
std::vector<std::string> schema_of(const std::string& path) {
  return query_column(
      path,
      "SELECT m.name || '.' || c.name || ' ' || c.type || ' ' || c.\"notnull\" || ' ' || "
      "ifnull(c.dflt_value, '-') || ' ' || c.pk FROM sqlite_master m, pragma_table_info(m.name) c "
      "WHERE m.type = 'table' UNION ALL SELECT 'index ' || name || ' ' || tbl_name "
      "FROM sqlite_master WHERE type = 'index' ORDER BY 1");
}

std::string version_of(const std::string& path) {
  return query_column(path, "PRAGMA user_version").at(0);
}

// How often the schema has been changed: SQLite counts every change.
std::string schema_changes_of(const std::string& path) {
  return query_column(path, "PRAGMA schema_version").at(0);
}

const std::string kCurrent = std::to_string(store::kSchemaVersion);

// The first version's tables, with a record and a setting.
constexpr char kFirstVersion[] =
    "CREATE TABLE master_key (id INTEGER PRIMARY KEY CHECK(id = 1), salt TEXT NOT NULL, "
    "verifier TEXT NOT NULL, encrypted_data_key TEXT NOT NULL);"
    "CREATE TABLE subscriptions (id TEXT PRIMARY KEY, name TEXT NOT NULL, category TEXT NOT NULL "
    "DEFAULT '其他', price REAL NOT NULL DEFAULT 0, cycle TEXT NOT NULL DEFAULT 'monthly', "
    "currency TEXT NOT NULL DEFAULT '¥', next_billing_date TEXT NOT NULL, remind_days INTEGER NOT "
    "NULL DEFAULT 3, status TEXT NOT NULL DEFAULT 'active', notes TEXT NOT NULL DEFAULT '', "
    "created_at TEXT NOT NULL, updated_at TEXT NOT NULL);"
    "CREATE INDEX idx_sub_category ON subscriptions(category);"
    "CREATE INDEX idx_sub_status ON subscriptions(status);"
    "CREATE INDEX idx_sub_next_billing ON subscriptions(next_billing_date);"
    "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "INSERT INTO subscriptions (id, name, next_billing_date, created_at, updated_at) "
    "VALUES ('old', 'Old', '2026-03-12', 'c', 'u');"
    "INSERT INTO settings VALUES ('remind_days', '4');";

// Later versions before the numbering added these by looking.
constexpr char kReminderTables[] =
    "CREATE TABLE announced_reminders (subscription_id TEXT NOT NULL, billing_date TEXT NOT NULL, "
    "announced_at TEXT NOT NULL, PRIMARY KEY (subscription_id, billing_date));"
    "CREATE TABLE reminder_claims (subscription_id TEXT NOT NULL, billing_date TEXT NOT NULL, "
    "claimed_at INTEGER NOT NULL, PRIMARY KEY (subscription_id, billing_date));"
    "INSERT INTO announced_reminders VALUES ('old', '2026-03-12', 't');";
constexpr char kBillingDay[] = "ALTER TABLE subscriptions ADD COLUMN billing_day INTEGER;";
constexpr char kTermsAndLead[] =
    "ALTER TABLE subscriptions ADD COLUMN trial_ends TEXT;"
    "ALTER TABLE subscriptions ADD COLUMN notice_days INTEGER;"
    "ALTER TABLE subscriptions ADD COLUMN extra_reminders TEXT;"
    "ALTER TABLE announced_reminders ADD COLUMN lead INTEGER;";
constexpr char kRates[] =
    "CREATE TABLE exchange_rates (code TEXT PRIMARY KEY, per_eur REAL NOT NULL, "
    "as_of TEXT NOT NULL, source TEXT NOT NULL);";

constexpr char kPaymentsAndStart[] =
    "CREATE TABLE payments (subscription_id TEXT NOT NULL REFERENCES subscriptions(id) ON DELETE "
    "CASCADE, due_date TEXT NOT NULL, paid_on TEXT NOT NULL, amount REAL NOT NULL, currency TEXT "
    "NOT NULL, status TEXT NOT NULL, note TEXT NOT NULL DEFAULT '', created_at TEXT NOT NULL, "
    "updated_at TEXT NOT NULL, PRIMARY KEY (subscription_id, due_date));"
    "CREATE INDEX idx_payments_due ON payments(due_date);"
    "ALTER TABLE subscriptions ADD COLUMN started_on TEXT;";
constexpr char kPriceChanges[] =
    "CREATE TABLE price_changes (subscription_id TEXT NOT NULL REFERENCES subscriptions(id) ON "
    "DELETE CASCADE, effective_from TEXT NOT NULL, price REAL NOT NULL, currency TEXT NOT NULL, "
    "cycle TEXT NOT NULL, before_price REAL NOT NULL, before_currency TEXT NOT NULL, "
    "before_cycle TEXT NOT NULL, PRIMARY KEY (subscription_id, effective_from));";

// Every release has kept its file in WAL mode.
constexpr char kWal[] = "PRAGMA journal_mode=WAL;";

// Files written before there was a version (user_version 0), with none, some
// or all of what was added after the first version.
const struct EarlierFile {
  const char* name;
  std::string sql;
} kEarlierFiles[] = {
    {"the first version", kFirstVersion},
    {"reminders without leads, the anchor", std::string(kFirstVersion) + kReminderTables + kBillingDay},
    {"the columns but not the rates", std::string(kFirstVersion) + kReminderTables + kBillingDay +
                                          kTermsAndLead},
    {"everything, its columns in another order",
     std::string(kFirstVersion) + kRates + kReminderTables + kTermsAndLead + kBillingDay},
};

TEST(SchemaVersions, EarlierFilesTakeEachStepOnceAndStayUsable) {
  TempDir fresh_dir;
  open_store(fresh_dir);
  const std::string fresh = fresh_dir.file("quorvel.db");
  ASSERT_EQ(version_of(fresh), kCurrent);
  const std::vector<std::string> current = schema_of(fresh);

  for (const EarlierFile& f : kEarlierFiles) {
    SCOPED_TRACE(f.name);
    TempDir dir;
    const std::string path = dir.file("quorvel.db");
    exec_sql(path, f.sql);
    {
      auto db = open_store(dir, [] { return testing::kNoonMarch10; });
      EXPECT_EQ(version_of(path), kCurrent);
      auto list = db->get_all_subscriptions();
      ASSERT_TRUE(list.ok());
      ASSERT_EQ(list.value().size(), 1u);
      EXPECT_EQ(list.value()[0].name, "Old");
      EXPECT_EQ(db->get_settings().remind_days, 4);

      // Every table and added column is there and in use.
      Subscription terms = make_subscription("new", "2026-03-11");
      terms.trial_ends = "2026-03-10";
      terms.notice_days = 30;
      terms.extra_reminders = {1};
      ASSERT_TRUE(db->create_subscription(terms).ok());
      auto due = db->claim_due_reminders(kMarch10);
      ASSERT_TRUE(due.ok()) << due.error().display();
      ASSERT_TRUE(db->record_announced(due.value()).ok());
      ASSERT_TRUE(db->save_rate({"USD", 1.1, "2026-03-09", "manual"}).ok());
      ASSERT_TRUE(db->renew_subscription("old").ok());
      list = db->get_all_subscriptions();
      ASSERT_TRUE(list.ok());
      EXPECT_NE(std::find(list.value().begin(), list.value().end(), terms), list.value().end());
    }
    // Columns keep the order they were added in; everything else is as a
    // fresh file has it.
    EXPECT_EQ(schema_of(path), current);

    // Opened again, nothing is taken twice.
    const std::string changes = schema_changes_of(path);
    open_store(dir);
    EXPECT_EQ(schema_changes_of(path), changes);
    EXPECT_EQ(version_of(path), kCurrent);
  }
}

// A connection that can only read takes no step: a current file opens, as
// does an earlier one that has everything already; one that lacks something
// is refused with the reason.
TEST(SchemaVersions, AReadOnlyFileOpensWhenItNeedsNoStep) {
  const struct {
    const char* name;
    std::string sql;
    const char* error;  // nullptr: it opens
  } cases[] = {
      {"current", "", nullptr},
      {"earlier, with everything", std::string(kWal) + kFirstVersion + kReminderTables +
                                       kBillingDay + kTermsAndLead + kRates + kPaymentsAndStart +
                                       kPriceChanges,
       nullptr},
      {"earlier, without the payments",
       std::string(kWal) + kFirstVersion + kReminderTables + kBillingDay + kTermsAndLead + kRates,
       "Failed to open database: attempt to write a readonly database"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("quorvel.db");
    if (c.sql.empty()) {
      ASSERT_TRUE(open_store(dir)->create_subscription(make_subscription("old")).ok());
    } else {
      exec_sql(path, c.sql);
    }
    const std::string version = version_of(path);
    auto ro = Database::open("file:" + path + "?mode=ro");
    if (c.error != nullptr) {
      ASSERT_FALSE(ro.ok());
      EXPECT_EQ(ro.error(), c.error);
    } else {
      ASSERT_TRUE(ro.ok()) << ro.error();
      auto list = ro.value()->get_all_subscriptions();
      ASSERT_TRUE(list.ok());
      EXPECT_EQ(list.value().size(), 1u);
    }
    EXPECT_EQ(version_of(path), version);
  }
}

// Another program upgrades the file (here to a later version) while this one
// waits for the write lock to take the steps: under the lock the version is
// read again, and the later version is not set back.
TEST(SchemaVersions, AnUpgradeWaitingForTheLockReadsTheVersionAgain) {
  TempDir dir;
  const std::string path = dir.file("quorvel.db");
  exec_sql(path, std::string(kWal) + kFirstVersion);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  std::optional<Result<std::unique_ptr<Database>, std::string>> opened;
  std::thread opening([&] { opened.emplace(Database::open(path)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string later = std::string(kReminderTables) + kBillingDay + kTermsAndLead + kRates +
                            kPaymentsAndStart + kPriceChanges +
                            "PRAGMA user_version = 10; COMMIT;";
  const int rc = sqlite3_exec(other, later.c_str(), nullptr, nullptr, nullptr);
  opening.join();
  sqlite3_close(other);
  ASSERT_EQ(rc, SQLITE_OK);

  ASSERT_TRUE(opened->ok()) << opened->error();
  EXPECT_EQ(version_of(path), "10");
  auto list = opened->value()->get_all_subscriptions();
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list.value().size(), 1u);
}

// A file a later version wrote: it has steps this one does not know (here a
// table of a record's tags that goes with the record). It opens as it
// is, keeps its version, and this version's deletes reach the later table
// through the cascade.
TEST(SchemaVersions, ALaterFileOpensAsItIs) {
  TempDir dir;
  const std::string path = dir.file("quorvel.db");
  ASSERT_TRUE(open_store(dir)->create_subscription(make_subscription("a")).ok());
  const std::string later = std::to_string(store::kSchemaVersion + 3);
  exec_sql(path,
           "CREATE TABLE record_tags (subscription_id TEXT NOT NULL REFERENCES subscriptions(id) "
           "ON DELETE CASCADE, tag TEXT NOT NULL, PRIMARY KEY (subscription_id, tag));"
           "ALTER TABLE subscriptions ADD COLUMN ended_on TEXT;"
           "UPDATE subscriptions SET ended_on = '2020-01-01';"
           "INSERT INTO record_tags VALUES ('a', 'work'), ('a', 'home');"
           "PRAGMA user_version = " + later);
  const std::string changes = schema_changes_of(path);
  {
    auto db = open_store(dir);
    EXPECT_EQ(version_of(path), later);
    EXPECT_EQ(schema_changes_of(path), changes);
    ASSERT_TRUE(db->update_subscription(make_subscription("a", "2026-02-15")).ok());
    ASSERT_TRUE(db->create_subscription(make_subscription("b")).ok());
    EXPECT_EQ(query_column(path, "SELECT ifnull(ended_on, '-') FROM subscriptions ORDER BY id"),
              (std::vector<std::string>{"2020-01-01", "-"}));
    ASSERT_TRUE(db->delete_subscription("a").ok());
    EXPECT_TRUE(query_column(path, "SELECT * FROM record_tags").empty());
    auto list = db->get_all_subscriptions();
    ASSERT_TRUE(list.ok());
    EXPECT_EQ(list.value(), std::vector<Subscription>{make_subscription("b")});
  }
  EXPECT_EQ(version_of(path), later);
}

// The previous release, which has no versions, opens a file this one wrote by
// its own statements (create what is missing, add the columns it finds
// missing), finds nothing to add, and reads and writes it with the
// statements it names every column in. This one then opens the file as
// current.
TEST(SchemaVersions, ThePreviousReleaseWorksOnAFileThisOneWrote) {
  TempDir dir;
  const std::string path = dir.file("quorvel.db");
  open_store(dir);
  const std::vector<std::string> schema = schema_of(path);
  const std::string changes = schema_changes_of(path);

  // Its opening: the schema batch, then its look for the added columns.
  exec_sql(path,
           "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;"
           "CREATE TABLE IF NOT EXISTS master_key (id INTEGER PRIMARY KEY CHECK(id = 1), salt TEXT "
           "NOT NULL, verifier TEXT NOT NULL, encrypted_data_key TEXT NOT NULL);"
           "CREATE TABLE IF NOT EXISTS subscriptions (id TEXT PRIMARY KEY, name TEXT NOT NULL, "
           "category TEXT NOT NULL DEFAULT '其他', price REAL NOT NULL DEFAULT 0, cycle TEXT NOT NULL "
           "DEFAULT 'monthly', currency TEXT NOT NULL DEFAULT '¥', next_billing_date TEXT NOT NULL, "
           "remind_days INTEGER NOT NULL DEFAULT 3, status TEXT NOT NULL DEFAULT 'active', notes "
           "TEXT NOT NULL DEFAULT '', created_at TEXT NOT NULL, updated_at TEXT NOT NULL);"
           "CREATE INDEX IF NOT EXISTS idx_sub_category ON subscriptions(category);"
           "CREATE INDEX IF NOT EXISTS idx_sub_status ON subscriptions(status);"
           "CREATE INDEX IF NOT EXISTS idx_sub_next_billing ON subscriptions(next_billing_date);"
           "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
           "CREATE TABLE IF NOT EXISTS announced_reminders (subscription_id TEXT NOT NULL, "
           "billing_date TEXT NOT NULL, announced_at TEXT NOT NULL, PRIMARY KEY (subscription_id, "
           "billing_date));"
           "CREATE TABLE IF NOT EXISTS reminder_claims (subscription_id TEXT NOT NULL, billing_date "
           "TEXT NOT NULL, claimed_at INTEGER NOT NULL, PRIMARY KEY (subscription_id, "
           "billing_date));"
           "CREATE TABLE IF NOT EXISTS exchange_rates (code TEXT PRIMARY KEY, per_eur REAL NOT "
           "NULL, as_of TEXT NOT NULL, source TEXT NOT NULL);");
  EXPECT_EQ(query_column(path,
                         "SELECT m.name || '.' || c.name FROM sqlite_master m, "
                         "pragma_table_info(m.name) c WHERE m.type = 'table' AND m.name IN "
                         "('subscriptions', 'announced_reminders') AND c.name IN ('billing_day', "
                         "'trial_ends', 'notice_days', 'extra_reminders', 'lead') ORDER BY 1"),
            (std::vector<std::string>{"announced_reminders.lead", "subscriptions.billing_day",
                                      "subscriptions.extra_reminders", "subscriptions.notice_days",
                                      "subscriptions.trial_ends"}));
  EXPECT_EQ(schema_changes_of(path), changes);

  // Its writes, on its connection (foreign keys on).
  exec_sql(path,
           "PRAGMA foreign_keys=ON;"
           "INSERT INTO subscriptions (id, name, category, price, cycle, currency, "
           "next_billing_date, remind_days, status, notes, created_at, updated_at, billing_day, "
           "trial_ends, notice_days, extra_reminders) VALUES ('p', 'Prev', '流媒体', 15, 'monthly', "
           "'¥', '2026-03-31', 3, 'active', '', 'c', 'u', 31, NULL, 30, '7,1');"
           "INSERT INTO subscriptions (id, name, category, price, cycle, currency, "
           "next_billing_date, remind_days, status, notes, created_at, updated_at, billing_day, "
           "trial_ends, notice_days, extra_reminders) VALUES ('gone', 'Gone', 'x', 1, 'monthly', "
           "'¥', '2026-03-12', 3, 'active', '', 'c', 'u', NULL, NULL, NULL, NULL);"
           "UPDATE subscriptions SET name='Previous', category='流媒体', price=16, cycle='monthly', "
           "currency='¥', next_billing_date='2026-03-31', remind_days=3, status='active', notes='', "
           "updated_at='u2', billing_day=31, trial_ends=NULL, notice_days=30, "
           "extra_reminders='7,1' WHERE id='p';"
           "UPDATE subscriptions SET next_billing_date='2026-04-30', updated_at='u3', "
           "billing_day=31 WHERE id='p';"
           "INSERT INTO announced_reminders (subscription_id, billing_date, announced_at, lead) "
           "SELECT 'gone', '2026-03-12', 't', 2 WHERE EXISTS (SELECT 1 FROM subscriptions WHERE id "
           "= 'gone') ON CONFLICT (subscription_id, billing_date) DO UPDATE SET announced_at = "
           "excluded.announced_at, lead = excluded.lead WHERE lead IS NULL OR excluded.lead < lead;"
           "INSERT OR IGNORE INTO reminder_claims (subscription_id, billing_date, claimed_at) "
           "VALUES ('p', '2026-04-30', 1);"
           "INSERT OR REPLACE INTO settings (key, value) VALUES ('remind_days', '5');"
           "INSERT OR REPLACE INTO exchange_rates (code, per_eur, as_of, source) VALUES ('USD', "
           "1.1, '2026-03-09', 'manual');"
           "INSERT OR REPLACE INTO master_key (id, salt, verifier, encrypted_data_key) VALUES (1, "
           "'s', 'v', 'k');"
           // The release before this one renews with payments; a record this one
           // gave a price change goes with its change when that release deletes it.
           "INSERT OR IGNORE INTO payments (subscription_id, due_date, paid_on, amount, currency, "
           "status, note, created_at, updated_at) VALUES ('p', '2026-03-31', '2026-03-31', 16, "
           "'¥', 'paid', '', 'u3', 'u3');"
           "INSERT INTO price_changes VALUES ('gone', '2026-03-01', 2, '¥', 'monthly', 1, '¥', "
           "'monthly');"
           "DELETE FROM subscriptions WHERE id = 'gone';"
           "DELETE FROM announced_reminders WHERE subscription_id = 'gone';");
  EXPECT_TRUE(query_column(path, "SELECT * FROM price_changes").empty());

  {
    auto db = open_store(dir);
    EXPECT_EQ(schema_of(path), schema);
    EXPECT_EQ(version_of(path), kCurrent);
    auto list = db->get_all_subscriptions();
    ASSERT_TRUE(list.ok());
    ASSERT_EQ(list.value().size(), 1u);
    EXPECT_EQ(list.value()[0].name, "Previous");
    EXPECT_EQ(list.value()[0].next_billing_date, "2026-04-30");
    EXPECT_EQ(list.value()[0].billing_day, 31);
    EXPECT_EQ(list.value()[0].extra_reminders, (std::vector<int32_t>{7, 1}));
    EXPECT_EQ(db->get_settings().remind_days, 5);
    EXPECT_TRUE(db->has_master_password());
  }

  // And its wipe, which names the tables it knows.
  exec_sql(path,
           "DELETE FROM subscriptions; DELETE FROM settings; DELETE FROM master_key; "
           "DELETE FROM announced_reminders; DELETE FROM reminder_claims; DELETE FROM "
           "exchange_rates;");
  EXPECT_EQ(query_column(path,
                         "SELECT (SELECT COUNT(*) FROM subscriptions) + (SELECT COUNT(*) FROM "
                         "settings) + (SELECT COUNT(*) FROM master_key) + (SELECT COUNT(*) FROM "
                         "announced_reminders) + (SELECT COUNT(*) FROM reminder_claims) + (SELECT "
                         "COUNT(*) FROM exchange_rates)"),
            std::vector<std::string>{"0"});
  EXPECT_EQ(schema_changes_of(path), changes);
}

// The list of tables is the file's: a table the schema has but the list
// lacks would survive the wipe and every check of what is left.
TEST(SchemaTables, TheListNamesEveryTableAndTheWipeEmptiesThemAll) {
  TempDir dir;
  const std::string path = dir.file("quorvel.db");
  auto db = open_store(dir, [] { return testing::kNoonMarch10; });
  std::vector<std::string> listed;
  for (const store::Table& t : store::kTables) listed.emplace_back(t.name);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(query_column(path,
                         "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                         "'sqlite_%' ORDER BY name"),
            listed);

  // A row in every table the file has, then none.
  ASSERT_TRUE(db->save_master_key({"s", "v", "k"}).ok());
  ASSERT_TRUE(db->save_settings({9, "$", 4}).ok());
  ASSERT_TRUE(db->save_rate({"USD", 1.1, "2026-03-09", "manual"}).ok());
  for (const char* id : {"a", "b"}) {
    ASSERT_TRUE(db->create_subscription(make_subscription(id, "2026-03-12")).ok());
  }
  auto due = db->claim_due_reminders(kMarch10);
  ASSERT_TRUE(due.ok());
  ASSERT_EQ(due.value().size(), 2u);
  ASSERT_TRUE(db->record_announced({due.value()[0]}).ok());
  ASSERT_TRUE(db->renew_subscription("a").ok());
  Subscription dearer = make_subscription("b", "2026-03-12");
  dearer.price = 99;
  ASSERT_TRUE(db->update_subscription(dearer).ok());
  auto rows = [&](std::string_view table) {
    return query_column(path, "SELECT COUNT(*) FROM " + std::string(table)).at(0);
  };
  const auto tables = query_column(
      path, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
  for (const std::string& t : tables) EXPECT_NE(rows(t), "0") << t << " has no row to wipe";

  ASSERT_TRUE(db->wipe_all_data().ok());
  for (const std::string& t : tables) EXPECT_EQ(rows(t), "0") << t;
}

// A record's rows in other tables go with it, by the cascade or by the list;
// the claims, which are the checkers', stay until their checker ends them.
TEST(SchemaTables, DeletingARecordRemovesItsRowsInEveryTable) {
  TempDir dir;
  const std::string path = dir.file("quorvel.db");
  auto db = open_store(dir, [] { return testing::kNoonMarch10; });
  for (const char* id : {"a", "b"}) {
    ASSERT_TRUE(db->create_subscription(make_subscription(id, "2026-03-12")).ok());
  }
  auto due = db->claim_due_reminders(kMarch10);
  ASSERT_TRUE(due.ok());
  ASSERT_TRUE(db->record_announced(due.value()).ok());
  exec_sql(path, "INSERT INTO reminder_claims VALUES ('a', '2026-04-12', 1)");
  for (const char* id : {"a", "b"}) {
    ASSERT_TRUE(db->renew_subscription(id).ok());
    Subscription dearer = make_subscription(id, "2026-04-12");
    dearer.price = 99;
    ASSERT_TRUE(db->update_subscription(dearer, "2026-05-12").ok());
  }

  ASSERT_TRUE(db->delete_subscription("a").ok());
  for (const store::Table& t : store::kTables) {
    if (t.subscription_column.empty()) continue;
    SCOPED_TRACE(t.name);
    const std::string of = "SELECT " + std::string(t.subscription_column) + " FROM " +
                           std::string(t.name) + " ORDER BY 1";
    EXPECT_EQ(query_column(path, of), std::vector<std::string>{"b"});
  }
  EXPECT_EQ(query_column(path, "SELECT subscription_id FROM reminder_claims"),
            std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace quillory
