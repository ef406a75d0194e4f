/*
 * Exercises the Database store against real SQLite files in temporary directories. A typical test
 * writes through the store's methods and then checks the result twice over: through the store's
 * own reads, and by plain SQL run on the same file by path, which shows what was really stored.
 * The same SQL route plays the part of other programs that edit the file, planting odd values,
 * triggers or an older table layout. Order matters there: a foreign table must exist before the
 * store opens the file, while foreign edits to rows come after the store has created them.
 */
#include "quillory/db.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <climits>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "quillory/json.h"
#include "test_util.h"

namespace quillory {
namespace {

using testing::exec_sql;
using testing::make_subscription;
using testing::open_store;
using testing::query_column;
using testing::TempDir;
using namespace std::string_literals;

// Keeps the order of the list, so comparing the result checks sorting as well as membership.
std::vector<std::string> ids_of(const std::vector<Subscription>& list) {
  std::vector<std::string> ids;
  for (const auto& s : list) ids.push_back(s.id);
  return ids;
}

// GoogleTest builds a new fixture object for each test, so a test starts with its own directory
// and a freshly created store, and rows cannot leak from one test to the next.
class DbTest : public ::testing::Test {
 protected:
  // Must name the same file that open_store creates in dir_. The SQL checks go through this path,
  // not through db_, and with another name they would look at a different file.
  std::string path() const { return dir_.file("quorvel.db"); }
  // A failed read is recorded as a test failure before the empty list is returned, so a test that
  // expects an empty listing cannot pass because reading broke.
  std::vector<Subscription> listing() {
    auto list = db_->get_all_subscriptions();
    EXPECT_TRUE(list.ok()) << list.error().display();
    return list.ok() ? list.value() : std::vector<Subscription>{};
  }

  // Declared before db_ because members are initialised in order and db_ needs the directory.
  // Destruction runs in reverse, so the connection closes before the directory object goes away.
  TempDir dir_;
  std::unique_ptr<Database> db_ = open_store(dir_);
};

TEST_F(DbTest, FirstOpenCreatesSchemaAndDefaults) {
  // In a new file the rowid order of sqlite_master is the order of creation, so this pins the
  // sequence as well as the names. The filter drops SQLite's internal entries, such as the
  // automatic indexes behind TEXT primary keys.
  EXPECT_EQ(query_column(path(),
                         "SELECT type || ' ' || name FROM sqlite_master "
                         "WHERE name NOT LIKE 'sqlite_%' ORDER BY rowid"),
            (std::vector<std::string>{"table master_key", "table subscriptions",
                                      "index idx_sub_category", "index idx_sub_status",
                                      "index idx_sub_next_billing", "table settings",
                                      "table announced_reminders", "table reminder_claims",
                                      "table exchange_rates", "table payments", "index idx_payments_due",
                                      "table price_changes"}));
  // WAL mode is recorded in the database file itself, which is why it can be checked from outside
  // the store's connection.
  EXPECT_EQ(query_column(path(), "PRAGMA journal_mode"), std::vector<std::string>{"wal"});

  EXPECT_FALSE(db_->has_master_password());
  EXPECT_EQ(db_->get_master_key(), std::nullopt);
  // The three values are auto_lock_minutes, default_currency and remind_days. 5, "¥" and 3 are the
  // fallbacks that later tests expect whenever a setting is missing or unreadable.
  EXPECT_EQ(db_->get_settings(), (AppSettings{5, "¥", 3}));
  EXPECT_TRUE(listing().empty());
  auto exported = db_->export_data();
  ASSERT_TRUE(exported.ok());
  EXPECT_EQ(exported.value(), "[]");
}

TEST_F(DbTest, ColumnDefaultsFillRowsFromOtherPrograms) {
  // Names just the five columns that have no default, so the other values in the expected record
  // below must come from the DEFAULT clauses of the table.
  exec_sql(path(),
           "INSERT INTO subscriptions (id, name, next_billing_date, created_at, updated_at) "
           "VALUES ('x', 'Bare', '2026-02-01', 'c', 'u')");
  auto list = listing();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], (Subscription{"x", "Bare", "其他", 0.0, "monthly", "¥", "2026-02-01", 3,
                                   "active", "", "c", "u"}));
}

TEST_F(DbTest, ReopenChangesNothing) {
  ASSERT_TRUE(db_->create_subscription(make_subscription("a")).ok());
  ASSERT_TRUE(db_->save_settings({9, "$", 4}).ok());
  ASSERT_TRUE(db_->save_master_key({"salt", "verifier", "key"}).ok());
  // Combines the schema text with the contents of three tables, so a changed CREATE statement and
  // a changed row both show up in one comparison. quote() also exposes a change of storage type.
  const char* dump =
      "SELECT sql FROM sqlite_master UNION ALL SELECT quote(value) FROM settings "
      "UNION ALL SELECT salt FROM master_key UNION ALL SELECT name FROM subscriptions";
  auto before = query_column(path(), dump);
  // SQLite raises schema_version when the schema changes. Comparing it catches a reopen that
  // rewrites the schema even if the resulting text is the same.
  auto version = query_column(path(), "PRAGMA schema_version");
  // Closes the first connection before the second open, so the new store has to work from what the
  // file holds.
  db_.reset();

  db_ = open_store(dir_);
  EXPECT_EQ(query_column(path(), dump), before);
  EXPECT_EQ(query_column(path(), "PRAGMA schema_version"), version);
  EXPECT_EQ(listing(), std::vector<Subscription>{make_subscription("a")});
  EXPECT_EQ(db_->get_settings(), (AppSettings{9, "$", 4}));
  EXPECT_TRUE(db_->has_master_password());
}

TEST(DbOpen, FailuresNameTheCause) {
  TempDir dir;
  {
    // The inner block closes the stream, so the bytes are on disk before the file is opened as a
    // database. 4096 bytes of 'x' lack the SQLite header, which gives the "not a database" case.
    std::ofstream junk(dir.file("junk.db"), std::ios::binary);
    junk << std::string(4096, 'x');
  }
  // Three ways to fail: a parent that is a regular file, so nothing can be created beneath it; a
  // file with foreign content; and a path that is itself a directory. The expected text carries
  // SQLite's own message after the fixed prefix.
  const struct {
    std::string path;
    const char* error;
  } cases[] = {
      {dir.file("junk.db/quorvel.db"), "Failed to open database: unable to open database file"},
      {dir.file("junk.db"), "Failed to open database: file is not a database"},
      {dir.path().string(), "Failed to open database: unable to open database file"},
  };
  for (const auto& c : cases) {
    auto db = Database::open(c.path);
    ASSERT_FALSE(db.ok()) << c.path;
    EXPECT_EQ(db.error(), c.error);
  }
}

// The file holds the verifier and the wrapped key: only its owner may read it.
TEST(DbOpen, CreatesPrivateDirectoriesAndFiles) {
  TempDir dir;
  // Masks off the file type bits so that the result compares directly with a permission value: a
  // regular file's 0100600 becomes 0600.
  auto mode = [](const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  };
  // With this mask, default creation would give 0755 directories and 0644 files, so the 0700 and
  // 0600 expected below must come from the store. Under a stricter mask such as 077 the test could
  // pass without the store doing anything.
  const mode_t old_mask = ::umask(022);
  const std::string path = dir.file("a/b/quorvel.db");
  {
    auto db = Database::open(path);
    ASSERT_TRUE(db.ok()) << db.error();
    // A write makes sure the -wal and -shm files exist. They must be checked while the store is
    // open, because SQLite normally removes them when the last connection closes.
    ASSERT_TRUE(db.value()->create_subscription(make_subscription("x")).ok());
    EXPECT_EQ(mode(dir.file("a")), 0700u);
    EXPECT_EQ(mode(dir.file("a/b")), 0700u);
    // The empty suffix stands for the database file itself.
    for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_EQ(mode(path + suffix), 0600u) << suffix;
  }
  // An existing directory keeps its mode; a file others could read is narrowed.
  std::filesystem::create_directory(dir.file("open"));
  ::chmod(dir.file("open").c_str(), 0755);
  { std::ofstream(dir.file("open/quorvel.db")); }
  ::chmod(dir.file("open/quorvel.db").c_str(), 0644);
  // The opened store is a temporary and is closed again at the end of this statement, so the modes
  // read below are the ones that opening left behind.
  ASSERT_TRUE(Database::open(dir.file("open/quorvel.db")).ok());
  EXPECT_EQ(mode(dir.file("open")), 0755u);
  EXPECT_EQ(mode(dir.file("open/quorvel.db")), 0600u);
  ::umask(old_mask);
}

TEST_F(DbTest, CreateAndListRoundTripsEveryField) {
  Subscription odd = make_subscription("odd", "2026-01-20");
  // The s suffix builds the string with its full length. A plain literal would be cut at the
  // embedded NUL, and the test would no longer show that text is bound and read back by length.
  odd.name = "nul\0inside \"quoted\" 流媒体 😀"s;
  odd.category = "";
  odd.price = 0.1;
  // The store keeps the cycle as given. It does not check it against a list, just as it accepts
  // the empty category, the negative price and the extreme remind_days used here.
  odd.cycle = "fortnightly";
  odd.currency = "$";
  odd.remind_days = INT32_MIN;
  odd.status = "paused";
  odd.notes = "line\nbreak";
  Subscription high = make_subscription("high", "2026-01-01");
  high.remind_days = INT32_MAX;
  high.price = -1e300;
  Subscription same_day = make_subscription("same", "2026-01-20");

  for (const auto& s : {odd, high, same_day}) ASSERT_TRUE(db_->create_subscription(s).ok());

  auto list = listing();
  ASSERT_EQ(list.size(), 3u);
  // Inserted second but listed first: the listing is ordered by next_billing_date, and 2026-01-01
  // precedes 2026-01-20.
  EXPECT_EQ(list[0], high);
  // Equal dates come in either order.
  if (list[1].id != "odd") std::swap(list[1], list[2]);
  EXPECT_EQ(list[1], odd);
  EXPECT_EQ(list[2], same_day);
  // The two type names are joined without a separator, so "realinteger" means that price is stored
  // as REAL and remind_days as INTEGER, once for each of the three rows.
  EXPECT_EQ(query_column(path(), "SELECT typeof(price) || typeof(remind_days) FROM subscriptions"),
            (std::vector<std::string>(3, "realinteger")));
}

TEST_F(DbTest, UpdateChangesAllButIdAndCreatedAt) {
  ASSERT_TRUE(db_->create_subscription(make_subscription("a", "2026-01-01")).ok());
  ASSERT_TRUE(db_->create_subscription(make_subscription("b", "2026-01-02")).ok());

  // The 1999 created_at differs on purpose from the stored one. The expected record below puts the
  // original back, so an update that wrote the column would be caught.
  Subscription changed{"a",      "Renamed", "音乐", 9.5,        "yearly", "$", "2026-06-30", 7,
                       "paused", "n",       "1999-01-01T00:00:00.000Z", "2026-02-02T10:00:00.000Z"};
  ASSERT_TRUE(db_->update_subscription(changed).ok());

  Subscription expected = changed;
  expected.created_at = make_subscription("a").created_at;
  // The order flips too: "a" moves from 2026-01-01 to 2026-06-30 and so now follows "b" at
  // 2026-01-02.
  EXPECT_EQ(listing(), (std::vector<Subscription>{make_subscription("b", "2026-01-02"), expected}));
}

TEST_F(DbTest, UnknownIdUpdateAndDeleteChangeNothing) {
  ASSERT_TRUE(db_->create_subscription(make_subscription("a")).ok());
  auto before = listing();

  // No row has this id. Updating or deleting it matches zero rows, which counts as success, and
  // the update must not insert the record instead.
  Subscription ghost = make_subscription("ghost");
  ghost.name = "Ghost";
  EXPECT_TRUE(db_->update_subscription(ghost).ok());
  EXPECT_TRUE(db_->delete_subscription("ghost").ok());
  EXPECT_EQ(listing(), before);

  EXPECT_TRUE(db_->delete_subscription("a").ok());
  EXPECT_TRUE(listing().empty());
}

TEST_F(DbTest, DuplicateIdIsReportedAndKeepsFirstRow) {
  ASSERT_TRUE(db_->create_subscription(make_subscription("dup")).ok());
  // Differs from the first row in date and name, so an insert that replaced the old row would show
  // in the final listing.
  Subscription second = make_subscription("dup", "2027-01-01");
  second.name = "Second";

  Status s = db_->create_subscription(second);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().kind(), AppError::Kind::Database);
  // The display text is a fixed prefix, meaning "database error", followed by SQLite's message.
  // The other failure tests compare the same form.
  EXPECT_EQ(s.error().display(), "数据库错误: UNIQUE constraint failed: subscriptions.id");
  EXPECT_EQ(listing(), std::vector<Subscription>{make_subscription("dup")});
}

// A connection that SQLite itself opens read-only: the writes fail even when
// the tests run as root, where file permissions would not stop them.
TEST_F(DbTest, ReadOnlyFileReportsEveryWriteFailure) {
  ASSERT_TRUE(db_->create_subscription(make_subscription("a")).ok());
  ASSERT_TRUE(db_->save_settings({9, "$", 4}).ok());
  // The name is an SQLite URI, and mode=ro makes SQLite refuse writes on this connection. Opening
  // must still succeed on a file that already has its schema.
  auto ro_open = Database::open("file:" + path() + "?mode=ro");
  ASSERT_TRUE(ro_open.ok()) << ro_open.error();
  Database& ro = *ro_open.value();

  // Each of these would leave a trace if it got through: a second row, a moved date, a missing
  // row, other settings, a stored key or an empty store. The reads after the loop therefore prove
  // that none did.
  const struct {
    const char* name;
    std::function<Status()> write;
  } writes[] = {
      {"create", [&] { return ro.create_subscription(make_subscription("b")); }},
      {"update", [&] { return ro.update_subscription(make_subscription("a", "2030-01-01")); }},
      {"delete", [&] { return ro.delete_subscription("a"); }},
      {"save_settings", [&] { return ro.save_settings({1, "¥", 1}); }},
      {"save_master_key", [&] { return ro.save_master_key({"s", "v", "k"}); }},
      {"wipe", [&] { return ro.wipe_all_data(); }},
  };
  for (const auto& w : writes) {
    Status s = w.write();
    ASSERT_FALSE(s.ok()) << w.name;
    EXPECT_EQ(s.error().display(), "数据库错误: attempt to write a readonly database") << w.name;
  }

  auto list = ro.get_all_subscriptions();
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list.value(), std::vector<Subscription>{make_subscription("a")});
  EXPECT_EQ(ro.get_settings(), (AppSettings{9, "$", 4}));
  // No key was saved through db_, so a true result here would have to come from the refused
  // save_master_key.
  EXPECT_FALSE(ro.has_master_password());
}

TEST_F(DbTest, SettingsRoundTripAsDecimalText) {
  ASSERT_TRUE(db_->save_settings({10, "$", -2}).ok());
  EXPECT_EQ(db_->get_settings(), (AppSettings{10, "$", -2}));
  // typeof() shows that the numbers are stored as text too. That is why reading them back needs
  // the strict parser tested below.
  EXPECT_EQ(query_column(path(), "SELECT key || '=' || typeof(value) || ':' || value "
                                 "FROM settings ORDER BY key"),
            (std::vector<std::string>{"auto_lock_minutes=text:10", "default_currency=text:$",
                                      "remind_days=text:-2"}));

  // The limits of int32_t check that formatting and parsing agree at both ends, including the
  // minimum, whose magnitude does not fit in a positive int32_t.
  ASSERT_TRUE(db_->save_settings({INT32_MIN, "¥", INT32_MAX}).ok());
  EXPECT_EQ(db_->get_settings(), (AppSettings{INT32_MIN, "¥", INT32_MAX}));
}

TEST_F(DbTest, IntegerSettingsParseStrictly) {
  // An expected value of 5 means the text was refused and the default used. Refused are spaces, a
  // lone or doubled sign, fractions, exponents, hex, a full-width digit, blobs and numbers outside
  // int32_t: 2147483647 is read, 2147483648 is not. One leading sign and leading zeros are fine,
  // so '007' gives 7.
  const struct {
    const char* stored;  // SQL expression for the value column
    int32_t expected;
  } cases[] = {
      {"'abc'", 5},         {"''", 5},           {"' 5'", 5},           {"'5 '", 5},
      {"'+'", 5},           {"'-'", 5},          {"'+-1'", 5},          {"'--1'", 5},
      {"'1.5'", 5},         {"'1e3'", 5},        {"'0x10'", 5},         {"'１'", 5},
      {"'2147483648'", 5},  {"'-2147483649'", 5}, {"'99999999999999999999'", 5},
      {"7.0", 5},           {"X'37'", 5},        {"'+7'", 7},           {"'-2'", -2},
      {"'0'", 0},           {"'007'", 7},        {"12", 12},            {"'2147483647'", INT32_MAX},
      {"'-2147483648'", INT32_MIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    // Stores the same expression under both integer keys. OR REPLACE overwrites the rows of the
    // previous case, so the loop needs no cleanup.
    exec_sql(path(), std::string("INSERT OR REPLACE INTO settings VALUES ('auto_lock_minutes', ") +
                         c.stored + "), ('remind_days', " + c.stored + ")");
    AppSettings s = db_->get_settings();
    EXPECT_EQ(s.auto_lock_minutes, c.expected);
    // The two settings have different defaults, so a refused value gives 5 above and 3 here. This
    // relies on no case holding a valid 5: such a case would be mistaken for a fallback.
    EXPECT_EQ(s.remind_days, c.expected == 5 ? 3 : c.expected);
  }
}

TEST_F(DbTest, EachSettingFallsBackAlone) {
  ASSERT_TRUE(db_->save_settings({15, "$", 7}).ok());
  // Removes one row out of three. Only remind_days may return to its default, while 15 and "$"
  // must survive.
  exec_sql(path(), "DELETE FROM settings WHERE key = 'remind_days'");
  EXPECT_EQ(db_->get_settings(), (AppSettings{15, "$", 3}));

  // A currency that is not valid UTF-8 text could not be sent on as JSON.
  for (const char* bad : {"X'24'", "CAST(X'FF' AS TEXT)"}) {
    // The first value has the right byte for "$" but is a blob, and the second is text with a byte
    // that UTF-8 does not allow. Both lead to "¥", while auto_lock_minutes stays at 15 and the
    // deleted remind_days stays at 3.
    exec_sql(path(), std::string("UPDATE settings SET value = ") + bad +
                         " WHERE key = 'default_currency'");
    EXPECT_EQ(db_->get_settings(), (AppSettings{15, "¥", 3})) << bad;
  }
}

TEST_F(DbTest, MasterKeyRowIsReplacedNotAdded) {
  ASSERT_TRUE(db_->save_master_key({"s1", "v1", "k1"}).ok());
  EXPECT_TRUE(db_->has_master_password());
  ASSERT_TRUE(db_->save_master_key({"s2", "v2", "k2"}).ok());
  EXPECT_EQ(db_->get_master_key(), (MasterKeyRow{"s2", "v2", "k2"}));
  // A second save must leave a single row with id 1. A row added beside it would make this list
  // longer.
  EXPECT_EQ(query_column(path(), "SELECT id FROM master_key"), std::vector<std::string>{"1"});

  // The row still exists but its salt is now a blob, and a row that cannot be read as text is
  // reported as no key instead of being returned in part.
  exec_sql(path(), "UPDATE master_key SET salt = X'00'");
  EXPECT_EQ(db_->get_master_key(), std::nullopt);
}

TEST_F(DbTest, WipeEmptiesEveryTableAndKeepsSchema) {
  ASSERT_TRUE(db_->create_subscription(make_subscription("a")).ok());
  ASSERT_TRUE(db_->save_settings({9, "$", 4}).ok());
  ASSERT_TRUE(db_->save_master_key({"s", "v", "k"}).ok());

  ASSERT_TRUE(db_->wipe_all_data().ok());
  EXPECT_FALSE(db_->has_master_password());
  EXPECT_EQ(db_->get_master_key(), std::nullopt);
  // With the rows gone the reader falls back to the defaults, so a wiped store looks like a new
  // one.
  EXPECT_EQ(db_->get_settings(), (AppSettings{5, "¥", 3}));
  EXPECT_TRUE(listing().empty());
  // Three named tables plus the four idx_ indexes, three on subscriptions and one on payments,
  // make 7. A wipe that dropped tables instead of emptying them would lower the count.
  EXPECT_EQ(query_column(path(), "SELECT count(*) FROM sqlite_master WHERE name LIKE 'idx_%' OR "
                                 "name IN ('master_key', 'subscriptions', 'settings')"),
            std::vector<std::string>{"7"});
}

// save_settings and the wipe write several rows; a failure part way leaves
// every row as it was. Triggers planted in the file (which other programs can
// write) make the later statements fail, or silently skip a delete.
TEST_F(DbTest, MultiRowWritesAreAllOrNothing) {
  ASSERT_TRUE(db_->create_subscription(make_subscription("a")).ok());
  ASSERT_TRUE(db_->save_settings({9, "$", 4}).ok());
  ASSERT_TRUE(db_->save_master_key({"s", "v", "k"}).ok());
  // Reduces the three tables to tagged strings, for example "sub:a" or "remind_days=4". The ORDER
  // BY applies to the whole union, so the comparison does not depend on row order within the
  // tables.
  auto everything = [&] {
    return query_column(path(), "SELECT 'sub:' || id FROM subscriptions UNION ALL "
                                "SELECT key || '=' || value FROM settings UNION ALL "
                                "SELECT 'key:' || salt FROM master_key ORDER BY 1");
  };
  const std::vector<std::string> before = everything();

  // The first two triggers raise an error inside the write. The last two let each statement
  // succeed but leave a row behind, one by ignoring the delete and one by inserting a new row
  // after it, so the wipe has to look for remaining rows before it commits.
  const struct {
    const char* trigger;
    std::function<Status()> write;
    const char* text;
  } cases[] = {
      {"CREATE TRIGGER t BEFORE INSERT ON settings WHEN NEW.key = 'remind_days' "
       "BEGIN SELECT RAISE(ABORT, 'disk is full'); END",
       [&] { return db_->save_settings({30, "¥", 1}); }, "数据库错误: disk is full"},
      {"CREATE TRIGGER t BEFORE DELETE ON master_key BEGIN SELECT RAISE(ABORT, 'disk is full'); END",
       [&] { return db_->wipe_all_data(); }, "数据库错误: disk is full"},
      // The delete "succeeds" but the row stays: the wipe must see that.
      {"CREATE TRIGGER t BEFORE DELETE ON master_key BEGIN SELECT RAISE(IGNORE); END",
       [&] { return db_->wipe_all_data(); }, "数据库错误: rows remained after the wipe"},
      {"CREATE TRIGGER t AFTER DELETE ON settings BEGIN "
       "INSERT OR REPLACE INTO settings VALUES ('planted', 'x'); END",
       [&] { return db_->wipe_all_data(); }, "数据库错误: rows remained after the wipe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trigger);
    exec_sql(path(), c.trigger);
    Status s = c.write();
    // Dropped before the assertions, because the next case creates a trigger with the same name
    // and the final wipe must run without one.
    exec_sql(path(), "DROP TRIGGER t");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().display(), c.text);
    EXPECT_EQ(everything(), before);
    // The connection is usable afterwards: no transaction was left open.
    EXPECT_TRUE(db_->update_subscription(make_subscription("a")).ok());
  }
  // Without a trigger the same wipe succeeds, which shows that the failures above came from the
  // planted triggers and not from the data.
  ASSERT_TRUE(db_->wipe_all_data().ok());
  EXPECT_TRUE(everything().empty());
}

// A trigger planted in the file that never finishes: the operation is stopped
// at the time limit with a clear text and the store keeps serving.
TEST_F(DbTest, RunawayStatementIsStopped) {
  // Short enough to keep the test quick, yet far below the time the query planted next would need.
  db_->set_time_limit(std::chrono::milliseconds(200));
  // The join has ten copies of a ten-row table, so count(*) would step through 10^10 rows. The
  // trigger runs inside the INSERT, so its time counts against create_subscription.
  exec_sql(path(),
           "CREATE TABLE ten (n); INSERT INTO ten VALUES (0),(1),(2),(3),(4),(5),(6),(7),(8),(9);"
           "CREATE TRIGGER slow BEFORE INSERT ON subscriptions BEGIN SELECT count(*) FROM "
           "ten a, ten b, ten c, ten d, ten e, ten f, ten g, ten h, ten i, ten j; END;");
  Status s = db_->create_subscription(make_subscription("a"));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().display(), "数据库错误: a statement ran too long and was stopped");
  // The stopped insert must leave no row behind, and the listing itself must work straight after
  // the interruption.
  EXPECT_TRUE(listing().empty());

  exec_sql(path(), "DROP TRIGGER slow");
  EXPECT_TRUE(db_->create_subscription(make_subscription("a")).ok());
  EXPECT_EQ(ids_of(listing()), std::vector<std::string>{"a"});
}

// The time limit stops one runaway statement, not a long import: each record
// gets the whole limit, however long the file takes to read and write.
TEST_F(DbTest, ALongImportOutlastsTheTimeLimit) {
  db_->set_time_limit(std::chrono::milliseconds(200));
  // Pauses 150 ms before records 0, 5000, 10000 and 15000. Each pause is under the 200 ms limit
  // but together they take 600 ms, so a limit measured over the whole import would stop it.
  class Slow final : public RecordSource {
   public:
    bool next(ImportedRecord& r) override {
      // Tested before the pause, because 20000 is also a multiple of 5000 and would otherwise add
      // a fifth sleep.
      if (n_ == 20000) return false;
      if (n_ % 5000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(150));
      r = {make_subscription("r" + std::to_string(n_++)), 0};
      return true;
    }
    bool complete() const override { return true; }

   private:
    int n_ = 0;
  };
  // Both modes run on the same store, so the merge pass meets the 20000 ids that the replace pass
  // left behind.
  for (ImportMode mode : {ImportMode::kReplace, ImportMode::kMerge}) {
    // A source runs through once: its counter stays at the end, so the second mode needs a new
    // one.
    Slow slow;
    auto counts = db_->import_subscriptions(slow, mode);
    ASSERT_TRUE(counts.ok()) << counts.error().display();
    // Compares the sum, so the test does not depend on how a mode divides records between added
    // and updated. It does require that none is lost.
    EXPECT_EQ(counts.value().added + counts.value().updated, 20000);
  }
}

// The data directory removed (or the file replaced) while the program runs:
// writes would land in a file no directory names and vanish with the
// process, so they fail instead.
TEST(DbFileGone, WritesFailWhenTheFileIsNoLongerAtItsPath) {
  // The two passes differ in what is at the path afterwards: nothing, or a new empty file. The
  // second shows that checking whether some file exists there would not be enough; it has to be
  // the file the store opened.
  for (bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replaced" : "removed");
    TempDir dir;
    const std::filesystem::path data = dir.path() / "data";
    const std::string path = (data / "quorvel.db").string();
    auto db = Database::open(path);
    ASSERT_TRUE(db.ok());
    Database& store = *db.value();
    ASSERT_TRUE(store.create_subscription(make_subscription("kept")).ok());

    // On POSIX systems an open file survives the removal of its name, so the connection by itself
    // would carry on without an error.
    std::filesystem::remove_all(data);
    if (replace) {
      std::filesystem::create_directory(data);
      std::ofstream(path) << "";
    }
    const std::string text = "数据库错误: the database file is no longer at " + path;
    const struct {
      const char* name;
      std::function<Status()> write;
    } writes[] = {
        {"create", [&] { return store.create_subscription(make_subscription("b")); }},
        {"update", [&] { return store.update_subscription(make_subscription("kept")); }},
        {"delete", [&] { return store.delete_subscription("kept"); }},
        {"save_settings", [&] { return store.save_settings({1, "$", 1}); }},
        {"save_master_key", [&] { return store.save_master_key({"s", "v", "k"}); }},
        {"wipe", [&] { return store.wipe_all_data(); }},
    };
    // The same text, with the full path, is expected from the six writing calls in both passes.
    // Later calls must keep failing after the first refusal.
    for (const auto& w : writes) {
      Status s = w.write();
      ASSERT_FALSE(s.ok()) << w.name;
      EXPECT_EQ(s.error().display(), text) << w.name;
    }
  }
}

TEST_F(DbTest, ExportIsPrettyJsonOfTheListing) {
  // Quotes in the notes check the escaping in the exported text.
  Subscription s = make_subscription("a");
  s.notes = "say \"hi\"";
  ASSERT_TRUE(db_->create_subscription(s).ok());
  ASSERT_TRUE(db_->create_subscription(make_subscription("b", "2026-03-01")).ok());

  auto exported = db_->export_data();
  ASSERT_TRUE(exported.ok());
  // Pins the exact format: two-space indent, twelve keys in a fixed order, 15.0 with its decimal
  // part, non-ASCII text written as it is and no newline at the end. Fields that are not set, such
  // as billing_day and the contract terms, are left out. Records follow the listing, earliest date
  // first.
  EXPECT_EQ(exported.value(),
            "[\n"
            "  {\n"
            "    \"id\": \"a\",\n"
            "    \"name\": \"Service a\",\n"
            "    \"category\": \"流媒体\",\n"
            "    \"price\": 15.0,\n"
            "    \"cycle\": \"monthly\",\n"
            "    \"currency\": \"¥\",\n"
            "    \"next_billing_date\": \"2026-01-15\",\n"
            "    \"remind_days\": 3,\n"
            "    \"status\": \"active\",\n"
            "    \"notes\": \"say \\\"hi\\\"\",\n"
            "    \"created_at\": \"2026-01-01T08:00:00.000Z\",\n"
            "    \"updated_at\": \"2026-01-01T08:00:00.000Z\"\n"
            "  },\n"
            "  {\n"
            "    \"id\": \"b\",\n"
            "    \"name\": \"Service b\",\n"
            "    \"category\": \"流媒体\",\n"
            "    \"price\": 15.0,\n"
            "    \"cycle\": \"monthly\",\n"
            "    \"currency\": \"¥\",\n"
            "    \"next_billing_date\": \"2026-03-01\",\n"
            "    \"remind_days\": 3,\n"
            "    \"status\": \"active\",\n"
            "    \"notes\": \"\",\n"
            "    \"created_at\": \"2026-01-01T08:00:00.000Z\",\n"
            "    \"updated_at\": \"2026-01-01T08:00:00.000Z\"\n"
            "  }\n"
            "]");
}

// A damaged file: the listing ends where stepping fails and keeps what it
// read, but an export that cannot read every row fails instead of handing out
// a shortened backup.
TEST(DbDamagedFile, ExportFailsWhereTheListingStops) {
  TempDir dir;
  const std::string path = dir.file("quorvel.db");
  constexpr int kRows = 3000;
  {
    // The block closes this connection before the journal mode is changed below, since SQLite
    // cannot leave WAL mode while another connection has the file open.
    auto db = open_store(dir);
    for (int i = 0; i < kRows; ++i) {
      // Months run from 10 to 12 and days from 10 to 28, so each result is a real date. For i =
      // 20, 20 % 3 = 2 and 20 % 19 = 1 give 2026-12-11. The spread means that date order differs
      // from insertion order.
      Subscription s = make_subscription(std::to_string(i), "2026-" + std::to_string(10 + i % 3) +
                                                                "-" + std::to_string(10 + i % 19));
      // 3000 notes of 200 bytes are about 600 KB, or some 146 pages of 4096 bytes, which keeps the
      // file well above the minimum checked below.
      s.notes = std::string(200, 'n');
      ASSERT_TRUE(db->create_subscription(s).ok());
    }
  }
  // Everything into the main file, then garbage over a few pages in its
  // middle, so that one of the records' pages is among them whatever pages
  // the indexes took; page 1 (the schema) is left alone so the file still
  // opens.
  exec_sql(path, "PRAGMA journal_mode=DELETE");
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(0, std::ios::end);
    const std::streamoff pages = f.tellg() / 4096;
    // With more than 20 pages the middle is at least 10 pages in, so the first page stays intact
    // and the four overwritten pages end inside the file instead of extending it.
    ASSERT_GT(pages, 20);
    // Rounds down to a page boundary so that whole pages are hit. With 150 pages the write starts
    // at 75 * 4096 = 307200.
    f.seekp((pages / 2) * 4096);
    const std::string garbage(4 * 4096, '\xA5');
    f.write(garbage.data(), garbage.size());
  }
  auto db = open_store(dir);
  auto list = db->get_all_subscriptions();
  ASSERT_TRUE(list.ok()) << list.error().display();
  // How many rows come before the damage depends on the page layout, so the test asks just for
  // some rows but not the full number.
  EXPECT_GT(list->size(), 0u);
  EXPECT_LT(list->size(), static_cast<size_t>(kRows));

  auto exported = db->export_data();
  ASSERT_FALSE(exported.ok()) << "exported " << exported.value().size() << " bytes";
  // The same damage that merely shortens the listing comes back from the export as SQLite's own
  // corruption error.
  EXPECT_EQ(exported.error().display(), "数据库错误: database disk image is malformed");
}

// Rows written by another program: one good row, one row with a single
// column changed. An unreadable row is left out of the listing, the export
// and the renewals, but SQL still counts and sums it on the dashboard.
TEST(DbForeignRows, UnreadableRowsAreSkippedButCounted) {
  // Integers must be stored as integers within int32_t: -2147483648 is read, while -2147483649 is
  // not. Text must have the text type and be valid UTF-8, so a blob with the right bytes is
  // refused. Column affinity acts before the store sees a value, which is why '7' in an INTEGER
  // column is fine and 2.5 is not.
  const struct {
    const char* column;
    std::string value;  // SQL expression
    bool readable;
    // The good row costs 15 and the changed one 10, both monthly, giving 25. Where the price is
    // 'ten' or NULL it adds nothing to the SQL sum and 15 remains.
    double monthly_total = 25.0;
    bool loose_schema = false;  // a table without NOT NULL, so NULL can be stored
  } cases[] = {
      {"remind_days", "2.5", false},
      {"remind_days", "3000000000", false},
      {"remind_days", "-2147483649", false},
      {"remind_days", "'soon'", false},
      {"remind_days", "-2147483648", true},
      {"remind_days", "'7'", true},  // INTEGER affinity stores 7
      {"name", "X'616263'", false},
      {"next_billing_date", "X'323032362D30332D3131'", false},
      {"price", "'ten'", false, 15.0},
      {"price", "10", true},
      {"cycle", "X'00'", false},
      {"notes", "CAST(X'C3' AS TEXT)", false},          // truncated
      {"notes", "CAST(X'E4B8' AS TEXT)", false},        // truncated
      {"notes", "CAST(X'80' AS TEXT)", false},          // lone continuation
      {"notes", "CAST(X'C0AF' AS TEXT)", false},        // overlong
      {"notes", "CAST(X'E080AF' AS TEXT)", false},      // overlong
      {"notes", "CAST(X'F08282AC' AS TEXT)", false},    // overlong
      {"notes", "CAST(X'EDA080' AS TEXT)", false},      // surrogate
      {"notes", "CAST(X'F4908080' AS TEXT)", false},    // above U+10FFFF
      {"notes", "CAST(X'F880808080' AS TEXT)", false},  // five bytes
      {"notes", "CAST(X'FE' AS TEXT)", false},
      {"notes", "'ascii run long enough' || CAST(X'FF' AS TEXT) || 'and more ascii'", false},
      {"notes", "'中文' || CAST(X'E4B841' AS TEXT)", false},
      {"notes", "CAST(X'F09F9880EFBFBFF48FBFBFC280E0A080' AS TEXT)", true},
      {"notes", "CAST(X'410042' AS TEXT)", true},  // NUL is valid UTF-8
      {"updated_at", "NULL", false, 25.0, true},
      {"price", "NULL", false, 15.0, true},
      {"remind_days", "NULL", false, 25.0, true},
  };
  // Pins the time zone so that the fixed clock falls on 2026-03-10 as a local date too. In a zone
  // far ahead of UTC, noon UTC is already the next day.
  setenv("TZ", "UTC", 1);
  // Makes the C library take up the new TZ at once; localtime_r is not required to do so by
  // itself.
  tzset();
  const std::time_t noon_2026_03_10 = 1773144000;

  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " = " + c.value);
    TempDir dir;
    std::string path = dir.file("quorvel.db");
    // This table has to exist before the store opens the file, so that the store keeps it. Its own
    // table would reject the NULL values.
    if (c.loose_schema) {
      exec_sql(path,
               "CREATE TABLE subscriptions (id TEXT PRIMARY KEY, name TEXT, category TEXT, "
               "price REAL, cycle TEXT, currency TEXT, next_billing_date TEXT, "
               "remind_days INTEGER, status TEXT, notes TEXT, created_at TEXT, updated_at TEXT)");
    }
    // The constant clock makes 2026-03-10 today, so the two records, due that day and the next,
    // both belong to the upcoming renewals.
    auto db = open_store(dir, [&] { return noon_2026_03_10; });
    ASSERT_TRUE(db->create_subscription(make_subscription("good", "2026-03-10")).ok());
    Subscription bad = make_subscription("bad", "2026-03-11");
    bad.price = 10.0;
    ASSERT_TRUE(db->create_subscription(bad).ok());
    // Changes one column of one row. The "good" row stays as a control: a bad neighbour must not
    // hide it.
    exec_sql(path, std::string("UPDATE subscriptions SET ") + c.column + " = " + c.value +
                       " WHERE id = 'bad'");

    std::vector<std::string> expected_ids = {"good"};
    if (c.readable) expected_ids.push_back("bad");
    auto list = db->get_all_subscriptions();
    ASSERT_TRUE(list.ok());
    EXPECT_EQ(ids_of(list.value()), expected_ids);
    auto exported = db->export_data();
    ASSERT_TRUE(exported.ok());
    // The export succeeds without the unreadable row and matches the listing. That differs from a
    // damaged file, where rows that cannot be reached make the export fail.
    EXPECT_EQ(exported.value(), to_pretty_json(list.value()));

    auto stats = db->get_dashboard();
    ASSERT_TRUE(stats.ok());
    EXPECT_EQ(ids_of(stats->upcoming_renewals), expected_ids);
    // The counts are made in SQL and take in the row that could not be turned into a record. Its
    // status is still 'active', so both counts are 2.
    EXPECT_EQ(stats->total_subscriptions, 2);
    EXPECT_EQ(stats->active_count, 2);
    EXPECT_DOUBLE_EQ(stats->monthly_total, c.monthly_total);
  }
}

// The anchor column as other programs leave it: an earlier version edits the
// date and leaves the anchor behind, another writes anything. The record is
// listed either way, with only an anchor of its date.
TEST_F(DbTest, StoredBillingDaysAreReadOnlyWhereTheyFitTheDate) {
  // A stored day counts when the date is the last day of its month and the stored day lies beyond
  // it, up to 31. So 31 is kept for 2027-02-28 and 2027-04-30, but reads as 0, meaning none, for
  // 2027-03-15 and for 2027-03-31, which already falls on the 31st. Fractions, blobs and other
  // text read as 0 too.
  const struct {
    const char* date;
    const char* stored;
    int32_t read;
  } cases[] = {
      {"2027-02-28", "31", 31}, {"2027-04-30", "31", 31}, {"2027-03-15", "31", 0},
      {"2027-03-31", "31", 0},  {"2027-02-28", "'x31'", 0}, {"2027-02-28", "31.5", 0},
      {"2027-02-28", "99", 0},  {"2027-02-28", "-3", 0},    {"2027-02-28", "x'1f'", 0},
      // The column's integer affinity stores these as 31.
      {"2027-02-28", "'31'", 31}, {"2027-02-28", "31.0", 31},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.date) + " " + c.stored);
    ASSERT_TRUE(db_->create_subscription(make_subscription("a", c.date)).ok());
    // Needs no WHERE clause: the table holds one row, which is deleted at the end of each pass.
    exec_sql(path(), std::string("UPDATE subscriptions SET billing_day = ") + c.stored);
    const auto list = listing();
    // A bad anchor costs just the anchor. Unlike an unreadable name or date, it must not remove
    // the record from the listing.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].billing_day, c.read);
    ASSERT_TRUE(db_->delete_subscription("a").ok());
  }
}

// The contract's terms are stored as the nullable columns trial_ends,
// notice_days and extra_reminders ("30,7,1"), NULL where unset, and come back
// through every SELECT that reads a record.
TEST_F(DbTest, ContractTermsRoundTripThroughTheirColumns) {
  Subscription terms = make_subscription("terms", "2026-03-01");
  terms.trial_ends = "2026-02-28";
  terms.notice_days = 30;
  // Zero is a real entry in this list and is stored as '30,7,0', whereas a notice_days of 0 means
  // unset and is stored as NULL.
  terms.extra_reminders = {30, 7, 0};
  ASSERT_TRUE(db_->create_subscription(terms).ok());
  ASSERT_TRUE(db_->create_subscription(make_subscription("plain", "2026-03-02")).ok());
  // quote() keeps NULL, text and numbers apart: NULL, '30' and 30 would be hard to tell apart
  // otherwise. Sorting by id puts "plain" first, so index 1 below is the "terms" row, although the
  // listing, sorted by date, has "terms" first.
  const std::string columns =
      "SELECT quote(trial_ends) || ' ' || quote(notice_days) || ' ' || quote(extra_reminders) "
      "FROM subscriptions ORDER BY id";
  EXPECT_EQ(query_column(path(), columns),
            (std::vector<std::string>{"NULL NULL NULL", "'2026-02-28' 30 '30,7,0'"}));
  EXPECT_EQ(listing(), (std::vector<Subscription>{terms, make_subscription("plain", "2026-03-02")}));

  // An edit writes them all, a record without them leaves NULL behind.
  terms.extra_reminders = {1};
  terms.trial_ends.clear();
  // Changes one term and clears another in the same update, while notice_days stays at 30. The
  // listing must show the three together.
  ASSERT_TRUE(db_->update_subscription(terms).ok());
  EXPECT_EQ(listing()[0], terms);
  terms.notice_days = 0;
  terms.extra_reminders.clear();
  ASSERT_TRUE(db_->update_subscription(terms).ok());
  // Cleared terms go back to NULL, not to 0 or an empty string, so the row looks as if it had
  // never had any.
  EXPECT_EQ(query_column(path(), columns)[1], "NULL NULL NULL");
}

// A file of an earlier version gains the columns when opened and reads as
// before; the earlier version's own statements, which name their columns,
// still work on a file this version wrote.
TEST(DbUpgrade, AnEarlierFileGainsTheColumnsAndStaysUsableByItsVersion) {
  TempDir dir;
  const std::string path = dir.file("quorvel.db");
  // Builds the older table by hand, before the store opens the file. It has thirteen columns,
  // ending with billing_day, and one row that uses it.
  exec_sql(path,
           "CREATE TABLE subscriptions (id TEXT PRIMARY KEY, name TEXT NOT NULL, category TEXT "
           "NOT NULL DEFAULT '其他', price REAL NOT NULL DEFAULT 0, cycle TEXT NOT NULL DEFAULT "
           "'monthly', currency TEXT NOT NULL DEFAULT '¥', next_billing_date TEXT NOT NULL, "
           "remind_days INTEGER NOT NULL DEFAULT 3, status TEXT NOT NULL DEFAULT 'active', notes "
           "TEXT NOT NULL DEFAULT '', created_at TEXT NOT NULL, updated_at TEXT NOT NULL, "
           "billing_day INTEGER);"
           "INSERT INTO subscriptions (id, name, next_billing_date, created_at, updated_at, "
           "billing_day) VALUES ('old', 'Old', '2027-02-28', 'c', 'u', 31)");
  auto db = open_store(dir);
  // Columns count from 0, so cid 12 is the old billing_day and those after it were added on
  // opening. They are appended at the end, which leaves the positions of the existing columns
  // alone.
  EXPECT_EQ(query_column(path,
                         "SELECT name || ' ' || type FROM pragma_table_info('subscriptions') "
                         "WHERE cid >= 12"),
            (std::vector<std::string>{"billing_day INTEGER", "trial_ends TEXT",
                                      "notice_days INTEGER", "extra_reminders TEXT",
                                      "started_on TEXT"}));
  auto list = db->get_all_subscriptions();
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list.value().size(), 1u);
  // The value came through the upgrade, and it is a valid anchor because 2027-02-28 is the last
  // day of its month.
  EXPECT_EQ(list.value()[0].billing_day, 31);
  // The added columns are NULL in the old row. They read as unset, and the JSON leaves the key
  // out.
  EXPECT_EQ(to_json(list.value()[0]).find("trial_ends"), std::string::npos);

  Subscription terms = make_subscription("new", "2027-03-01");
  terms.notice_days = 7;
  ASSERT_TRUE(db->create_subscription(terms).ok());
  // Plays the older program: neither statement mentions the new columns. The insert leaves them
  // NULL, and the update must leave the notice_days of 7 as it is.
  exec_sql(path,
           "INSERT INTO subscriptions (id, name, category, price, cycle, currency, "
           "next_billing_date, remind_days, status, notes, created_at, updated_at, billing_day) "
           "VALUES ('x', 'X', 'c', 1, 'monthly', '$', '2027-04-01', 3, 'active', '', 'c', 'u', "
           "NULL);"
           "UPDATE subscriptions SET name='Renamed', billing_day=NULL WHERE id='new'");
  terms.name = "Renamed";
  list = db->get_all_subscriptions();
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list.value().size(), 3u);
  // By date the order is "old", "new", "x", so index 1 is the renamed record, still with its
  // notice_days, and index 2 is the row inserted by the older statement.
  EXPECT_EQ(list.value()[1], terms);
  EXPECT_EQ(list.value()[2].notice_days, 0);
}

// Terms as other programs leave them: a value the decoder would refuse reads
// as none, and the record is listed and exported all the same.
// `written` is what the encoder then writes after the twelve ("" for none).
TEST_F(DbTest, StoredContractTermsAreReadOnlyWhereTheyMeanSomething) {
  // Trial dates must be text naming a day that exists, so 2026-02-30 reads as none. Reminders are
  // strict lists of plain numbers: one bad entry drops the whole list, so 'x,7' does not give [7],
  // and duplicates, spaces, signs and stray commas are refused as well. Order does not matter, as
  // '1,30,7' comes back as [30,7,1].
  const struct {
    const char* column;
    const char* stored;  // SQL expression
    const char* written;
  } cases[] = {
      {"trial_ends", "'2026-02-28'", R"("trial_ends":"2026-02-28")"},
      {"trial_ends", "'2026-02-30'", ""},
      {"trial_ends", "'soon'", ""},
      {"trial_ends", "''", ""},
      {"trial_ends", "20260228", ""},
      {"trial_ends", "X'323032362D30322D3238'", ""},  // a blob of the right bytes
      {"notice_days", "30", R"("notice_days":30)"},
      {"notice_days", "'30'", R"("notice_days":30)"},  // INTEGER affinity stores 30
      {"notice_days", "0", ""},
      {"notice_days", "999", ""},
      {"notice_days", "-1", ""},
      {"notice_days", "30.5", ""},
      {"notice_days", "'x'", ""},
      {"extra_reminders", "'30,7,1'", R"("extra_reminders":[30,7,1])"},
      {"extra_reminders", "'1,30,7'", R"("extra_reminders":[30,7,1])"},
      {"extra_reminders", "7", R"("extra_reminders":[7])"},  // TEXT affinity stores '7'
      {"extra_reminders", "'x,7'", ""},
      {"extra_reminders", "'7,7'", ""},
      {"extra_reminders", "'7,,1'", ""},
      {"extra_reminders", "'7,'", ""},
      {"extra_reminders", "' 7'", ""},
      {"extra_reminders", "'+7'", ""},
      {"extra_reminders", "'366'", ""},
      {"extra_reminders", "'99999999999'", ""},
      {"extra_reminders", "''", ""},
      {"extra_reminders", "X'37'", ""},
  };
  const Subscription s = make_subscription("a", "2026-03-01");
  const std::string plain = to_json(s);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " = " + c.stored);
    ASSERT_TRUE(db_->create_subscription(s).ok());
    exec_sql(path(), std::string("UPDATE subscriptions SET ") + c.column + " = " + c.stored);
    const auto list = listing();
    ASSERT_EQ(list.size(), 1u);
    // The leading comma belongs to the added key, so it is left out when the stored value reads as
    // none.
    const std::string written = *c.written == '\0' ? "" : std::string(",") + c.written;
    // Cuts the closing brace off the plain record, appends the expected key and closes it again.
    // With nothing to add this gives the plain JSON back, which proves that a refused value leaves
    // no trace.
    EXPECT_EQ(to_json(list[0]), plain.substr(0, plain.size() - 1) + written + "}");
    auto exported = db_->export_data();
    ASSERT_TRUE(exported.ok());
    EXPECT_EQ(exported.value(), to_pretty_json(list));
    ASSERT_TRUE(db_->delete_subscription("a").ok());
  }
}

// The other connection holds the write lock for about 300 ms. The store's write has to wait for it
// instead of failing at once with a busy error.
TEST_F(DbTest, WritesWaitForAnotherProgramsLock) {
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  // Until the join below, only this thread touches the other connection, so the commit and the
  // later close cannot overlap.
  std::thread release([other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  });

  Status s = db_->create_subscription(make_subscription("a"));
  // Joined before the assertion on the result: leaving the test with a joinable std::thread would
  // terminate the whole program.
  release.join();
  sqlite3_close(other);
  ASSERT_TRUE(s.ok()) << s.error().display();
  EXPECT_EQ(ids_of(listing()), std::vector<std::string>{"a"});
}

// One connection shared by many threads: the store's lock must keep the
// operations apart (the connection itself has no SQLite mutex).
TEST_F(DbTest, ConcurrentCallsDoNotInterleave) {
  constexpr int kThreads = 4, kPerThread = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([this, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Thread number and counter make ids such as "2-17" unique, so a failed insert points to
        // interference and not to a duplicate id.
        std::string id = std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(db_->create_subscription(make_subscription(id)).ok());
        EXPECT_TRUE(db_->get_all_subscriptions().ok());
        (void)db_->get_settings();
        EXPECT_TRUE(db_->get_dashboard().ok());
      }
    });
  }
  for (auto& t : threads) t.join();
  // 4 threads with 50 inserts each must leave 200 rows. A lost write shows here even if each call
  // reported success.
  EXPECT_EQ(listing().size(), static_cast<size_t>(kThreads * kPerThread));
}

}  // namespace
}  // namespace quillory
