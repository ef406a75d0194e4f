#include "db.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string_view>
#include <type_traits>
#include <utility>

#include "calendar.h"
#include "dates.h"
#include "reminders.h"
#include "transfer.h"
#include "utf8.h"

namespace quillory {
namespace {

// The failure text of a statement stopped by the time limit.
constexpr char kTookTooLong[] = "a statement ran too long and was stopped";

// How many virtual machine steps pass between two looks at the clock.
constexpr int kProgressSteps = 1000;

constexpr char kPragmas[] = "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;";

// Every statement is IF NOT EXISTS, so running the batch on an existing file
// changes nothing.
constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS master_key ("
    "id INTEGER PRIMARY KEY CHECK(id = 1), "
    "salt TEXT NOT NULL, "
    "verifier TEXT NOT NULL, "
    "encrypted_data_key TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS subscriptions ("
    "id TEXT PRIMARY KEY, "
    "name TEXT NOT NULL, "
    "category TEXT NOT NULL DEFAULT '其他', "
    "price REAL NOT NULL DEFAULT 0, "
    "cycle TEXT NOT NULL DEFAULT 'monthly', "
    "currency TEXT NOT NULL DEFAULT '¥', "
    "next_billing_date TEXT NOT NULL, "
    "remind_days INTEGER NOT NULL DEFAULT 3, "
    "status TEXT NOT NULL DEFAULT 'active', "
    "notes TEXT NOT NULL DEFAULT '', "
    "created_at TEXT NOT NULL, "
    "updated_at TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_sub_category ON subscriptions(category);"
    "CREATE INDEX IF NOT EXISTS idx_sub_status ON subscriptions(status);"
    "CREATE INDEX IF NOT EXISTS idx_sub_next_billing ON subscriptions(next_billing_date);"
    "CREATE TABLE IF NOT EXISTS settings ("
    "key TEXT PRIMARY KEY, "
    "value TEXT NOT NULL);"
    // What the reminders announced: one row per (record, billing date).
    "CREATE TABLE IF NOT EXISTS announced_reminders ("
    "subscription_id TEXT NOT NULL, "
    "billing_date TEXT NOT NULL, "
    "announced_at TEXT NOT NULL, "
    "PRIMARY KEY (subscription_id, billing_date));"
    // What a checker has taken to announce and not yet recorded or given
    // back, with the clock's time of the claim in seconds.
    "CREATE TABLE IF NOT EXISTS reminder_claims ("
    "subscription_id TEXT NOT NULL, "
    "billing_date TEXT NOT NULL, "
    "claimed_at INTEGER NOT NULL, "
    "PRIMARY KEY (subscription_id, billing_date));";

// The record's billing_day, added after the first version as a nullable
// column: NULL when the date's own day is the anchor. Earlier versions name
// their columns in every statement, so they read and write a file that has it
// as before (their inserts leave it NULL, and an anchor their edits leave
// behind no longer fits the date and is read as none).
constexpr char kHasBillingDay[] =
    "SELECT COUNT(*) FROM pragma_table_info('subscriptions') WHERE name = 'billing_day'";
constexpr char kAddBillingDay[] = "ALTER TABLE subscriptions ADD COLUMN billing_day INTEGER";

constexpr char kCountMasterKey[] = "SELECT COUNT(*) FROM master_key";
constexpr char kGetMasterKey[] =
    "SELECT salt, verifier, encrypted_data_key FROM master_key WHERE id = 1";
constexpr char kSaveMasterKey[] =
    "INSERT OR REPLACE INTO master_key (id, salt, verifier, encrypted_data_key) "
    "VALUES (1, ?1, ?2, ?3)";

// Every statement that writes a record binds its billing_day as ?13.
constexpr int kBillingDayParam = 13;
constexpr char kInsertSubscription[] =
    "INSERT INTO subscriptions (id, name, category, price, cycle, currency, next_billing_date, "
    "remind_days, status, notes, created_at, updated_at, billing_day) "
    "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)";
constexpr char kListSubscriptions[] =
    "SELECT id, name, category, price, cycle, currency, next_billing_date, remind_days, status, "
    "notes, created_at, updated_at, billing_day FROM subscriptions ORDER BY next_billing_date ASC";
constexpr char kUpdateSubscription[] =
    "UPDATE subscriptions SET name=?2, category=?3, price=?4, cycle=?5, currency=?6, "
    "next_billing_date=?7, remind_days=?8, status=?9, notes=?10, updated_at=?11, billing_day=?13 "
    "WHERE id=?1";
constexpr char kDeleteSubscription[] = "DELETE FROM subscriptions WHERE id = ?1";
constexpr char kDeleteAnnounced[] = "DELETE FROM announced_reminders WHERE subscription_id = ?1";
constexpr char kGetSubscription[] =
    "SELECT id, name, category, price, cycle, currency, next_billing_date, remind_days, status, "
    "notes, created_at, updated_at, billing_day FROM subscriptions WHERE id = ?1";
constexpr char kRenewSubscription[] =
    "UPDATE subscriptions SET next_billing_date=?2, updated_at=?3, billing_day=?13 WHERE id=?1";

// Active records from `today` on whose current date was not announced; the
// reminder lead is applied by reminders::is_due, which also refuses dates
// that only look like dates.
constexpr char kUnannouncedCandidates[] =
    "SELECT s.id, s.name, s.category, s.price, s.cycle, s.currency, s.next_billing_date, "
    "s.remind_days, s.status, s.notes, s.created_at, s.updated_at FROM subscriptions s "
    "WHERE s.status='active' AND s.next_billing_date >= ?1 AND NOT EXISTS (SELECT 1 FROM "
    "announced_reminders a WHERE a.subscription_id = s.id AND a.billing_date = "
    "s.next_billing_date) ORDER BY s.next_billing_date ASC";
// A record deleted since it was found due gets no entry.
constexpr char kRecordAnnounced[] =
    "INSERT OR IGNORE INTO announced_reminders (subscription_id, billing_date, announced_at) "
    "SELECT ?1, ?2, ?3 WHERE EXISTS (SELECT 1 FROM subscriptions WHERE id = ?1)";
constexpr char kDropPastAnnounced[] = "DELETE FROM announced_reminders WHERE billing_date < ?1";
// A claim already held (by another checker) is left alone: no row changes.
constexpr char kClaimReminder[] =
    "INSERT OR IGNORE INTO reminder_claims (subscription_id, billing_date, claimed_at) "
    "VALUES (?1, ?2, ?3)";
constexpr char kEndClaim[] =
    "DELETE FROM reminder_claims WHERE subscription_id = ?1 AND billing_date = ?2";
// Claims older than the lease, and those stamped so far ahead that the clock
// must have been set back since, or with no number at all, have lapsed.
constexpr char kDropLapsedClaims[] =
    "DELETE FROM reminder_claims WHERE NOT ifnull(claimed_at BETWEEN ?1 AND ?2, 0)";
constexpr char kGetReminderNotifications[] =
    "SELECT value FROM settings WHERE key = 'reminder_notifications'";
constexpr char kSaveReminderNotifications[] =
    "INSERT OR REPLACE INTO settings (key, value) VALUES ('reminder_notifications', ?1)";
// An import's record over the stored row of its id: ?14 holds the record's
// left-out fields (bit i: field i in declaration order), which keep the row's
// own values; the anchor day (?13) goes with the billing date.
constexpr char kMergeSubscription[] =
    "UPDATE subscriptions SET "
    "name=CASE WHEN ?14 & 2 THEN name ELSE ?2 END, "
    "category=CASE WHEN ?14 & 4 THEN category ELSE ?3 END, "
    "price=CASE WHEN ?14 & 8 THEN price ELSE ?4 END, "
    "cycle=CASE WHEN ?14 & 16 THEN cycle ELSE ?5 END, "
    "currency=CASE WHEN ?14 & 32 THEN currency ELSE ?6 END, "
    "next_billing_date=CASE WHEN ?14 & 64 THEN next_billing_date ELSE ?7 END, "
    "remind_days=CASE WHEN ?14 & 128 THEN remind_days ELSE ?8 END, "
    "status=CASE WHEN ?14 & 256 THEN status ELSE ?9 END, "
    "notes=CASE WHEN ?14 & 512 THEN notes ELSE ?10 END, "
    "created_at=CASE WHEN ?14 & 1024 THEN created_at ELSE ?11 END, "
    "updated_at=CASE WHEN ?14 & 2048 THEN updated_at ELSE ?12 END, "
    "billing_day=CASE WHEN ?14 & 64 THEN billing_day ELSE ?13 END "
    "WHERE id=?1";
constexpr char kDeleteAllSubscriptions[] = "DELETE FROM subscriptions";
// After a replacing import: what was announced for a record the file did not
// bring back goes with the record, as after a delete.
constexpr char kDropOrphanAnnounced[] =
    "DELETE FROM announced_reminders WHERE subscription_id NOT IN (SELECT id FROM subscriptions)";

constexpr char kGetAutoLock[] = "SELECT value FROM settings WHERE key = 'auto_lock_minutes'";
constexpr char kGetCurrency[] = "SELECT value FROM settings WHERE key = 'default_currency'";
constexpr char kGetRemindDays[] = "SELECT value FROM settings WHERE key = 'remind_days'";
constexpr char kSaveAutoLock[] =
    "INSERT OR REPLACE INTO settings (key, value) VALUES ('auto_lock_minutes', ?1)";
constexpr char kSaveCurrency[] =
    "INSERT OR REPLACE INTO settings (key, value) VALUES ('default_currency', ?1)";
constexpr char kSaveRemindDays[] =
    "INSERT OR REPLACE INTO settings (key, value) VALUES ('remind_days', ?1)";

constexpr char kWipe[] =
    "DELETE FROM subscriptions; DELETE FROM settings; DELETE FROM master_key; "
    "DELETE FROM announced_reminders; DELETE FROM reminder_claims;";
// Read inside the wipe's transaction: a trigger planted in the file (which
// other programs can write) could otherwise make the wipe report success while
// rows, the master-key row among them, survive.
constexpr char kRowsLeft[] =
    "SELECT (SELECT COUNT(*) FROM subscriptions) + (SELECT COUNT(*) FROM settings) + "
    "(SELECT COUNT(*) FROM master_key) + (SELECT COUNT(*) FROM announced_reminders) + "
    "(SELECT COUNT(*) FROM reminder_claims)";

constexpr char kCountAll[] = "SELECT COUNT(*) FROM subscriptions";
constexpr char kCountActive[] = "SELECT COUNT(*) FROM subscriptions WHERE status = 'active'";
constexpr char kMonthlyTotal[] =
    "SELECT COALESCE(SUM(CASE WHEN cycle='monthly' THEN price WHEN cycle='yearly' THEN "
    "price/12.0 WHEN cycle='weekly' THEN price*4.33 ELSE price END), 0) FROM subscriptions "
    "WHERE status='active'";
constexpr char kUpcomingRenewals[] =
    "SELECT id, name, category, price, cycle, currency, next_billing_date, remind_days, status, "
    "notes, created_at, updated_at, billing_day FROM subscriptions WHERE status='active' AND "
    "next_billing_date BETWEEN ?1 AND ?2 ORDER BY next_billing_date ASC";
constexpr char kCategoryStats[] =
    "SELECT category, COUNT(*), COALESCE(SUM(CASE WHEN cycle='monthly' THEN price WHEN "
    "cycle='yearly' THEN price/12.0 WHEN cycle='weekly' THEN price*4.33 ELSE price END), 0) "
    "FROM subscriptions WHERE status='active' GROUP BY category ORDER BY COUNT(*) DESC";
// The monthly equivalent is the dashboard's expression, row by row.
constexpr char kSpendingRows[] =
    "SELECT currency, category, price, CASE WHEN cycle='monthly' THEN price WHEN cycle='yearly' "
    "THEN price/12.0 WHEN cycle='weekly' THEN price*4.33 ELSE price END, cycle, "
    "next_billing_date, billing_day FROM subscriptions WHERE status='active'";

constexpr int32_t kDefaultAutoLockMinutes = 5;
constexpr char kDefaultCurrency[] = "¥";
constexpr int32_t kDefaultRemindDays = 3;

constexpr std::time_t kRenewalWindowSeconds = 7 * 24 * 60 * 60;

struct StmtDeleter {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

// Null when SQLite cannot compile `sql`; sqlite3_errmsg then says why.
Stmt prepare(sqlite3* conn, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(conn, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(raw);
    return nullptr;
  }
  return Stmt(raw);
}

// The text outlives the statement's step in every caller, so SQLite need not
// copy it.
bool bind_text(sqlite3_stmt* stmt, int index, std::string_view text) {
  // A null pointer would bind NULL; an empty text must stay an empty TEXT.
  const char* data = text.empty() ? "" : text.data();
  return sqlite3_bind_text64(stmt, index, data, text.size(), SQLITE_STATIC, SQLITE_UTF8) ==
         SQLITE_OK;
}

// ?13: the anchor, NULL for none (0).
bool bind_billing_day(sqlite3_stmt* stmt, int32_t billing_day) {
  return (billing_day != 0 ? sqlite3_bind_int(stmt, kBillingDayParam, billing_day)
                           : sqlite3_bind_null(stmt, kBillingDayParam)) == SQLITE_OK;
}

AppError db_error(sqlite3* conn) {
  if (sqlite3_errcode(conn) == SQLITE_INTERRUPT) return AppError::database(kTookTooLong);
  return AppError::database(sqlite3_errmsg(conn));
}

// Runs a prepared write statement to completion.
Status step_done(sqlite3* conn, sqlite3_stmt* stmt) {
  if (sqlite3_step(stmt) != SQLITE_DONE) return fail(db_error(conn));
  return {};
}

// The first column of the first row as a 64-bit integer; a failure (or no
// row) is an error, not a zero.
AppResult<int64_t> query_int64(sqlite3* conn, std::string_view sql) {
  Stmt stmt = prepare(conn, sql);
  if (!stmt) return fail(db_error(conn));
  if (sqlite3_step(stmt.get()) != SQLITE_ROW) return fail(db_error(conn));
  return static_cast<int64_t>(sqlite3_column_int64(stmt.get(), 0));
}

Status exec_batch(sqlite3* conn, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(conn, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string message = sqlite3_errcode(conn) == SQLITE_INTERRUPT ? kTookTooLong
                          : err != nullptr                          ? err
                                                                    : sqlite3_errmsg(conn);
    sqlite3_free(err);
    return fail(AppError::database(std::move(message)));
  }
  return {};
}

// Ends a transaction that a failure left open. SQLite rolls some failures
// back by itself (an I/O error during COMMIT, say); then there is nothing
// left to do.
void roll_back(sqlite3* conn) {
  if (!sqlite3_get_autocommit(conn)) sqlite3_exec(conn, "ROLLBACK", nullptr, nullptr, nullptr);
}

// Runs `body` (a function returning Status) as one transaction: every write in
// it lands, or none does. The write lock is taken up front, so a busy file
// fails at BEGIN, before anything is written.
template <typename Body>
Status in_transaction(sqlite3* conn, Body&& body) {
  if (Status s = exec_batch(conn, "BEGIN IMMEDIATE"); !s.ok()) {
    roll_back(conn);
    return s;
  }
  Status s = body();
  if (s.ok()) s = exec_batch(conn, "COMMIT");
  if (!s.ok()) roll_back(conn);
  return s;
}

// Column readers. Each returns false when the value does not have the form
// its field needs; the caller then skips the row or takes a default.

bool read_text(sqlite3_stmt* stmt, int col, std::string& out) {
  if (sqlite3_column_type(stmt, col) != SQLITE_TEXT) return false;
  // column_text before column_bytes, so the length is that of the UTF-8 form;
  // texts may hold NUL bytes, so the length is never taken from strlen.
  const unsigned char* data = sqlite3_column_text(stmt, col);
  int size = sqlite3_column_bytes(stmt, col);
  if (data == nullptr && size != 0) return false;  // out of memory
  if (!utf8::is_valid({reinterpret_cast<const char*>(data), static_cast<size_t>(size)})) {
    return false;
  }
  out.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
  return true;
}

bool read_double(sqlite3_stmt* stmt, int col, double& out) {
  switch (sqlite3_column_type(stmt, col)) {
    case SQLITE_FLOAT:
      out = sqlite3_column_double(stmt, col);
      return true;
    case SQLITE_INTEGER:
      out = static_cast<double>(sqlite3_column_int64(stmt, col));
      return true;
    default:
      return false;
  }
}

bool read_int32(sqlite3_stmt* stmt, int col, int32_t& out) {
  if (sqlite3_column_type(stmt, col) != SQLITE_INTEGER) return false;
  sqlite3_int64 v = sqlite3_column_int64(stmt, col);
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  out = static_cast<int32_t>(v);
  return true;
}

// The stored anchor in column `col`, as the record keeps it: a value another
// program wrote that is not an anchor of the date reads as none.
int32_t read_billing_day(sqlite3_stmt* stmt, int col, const Subscription& s) {
  if (sqlite3_column_type(stmt, col) != SQLITE_INTEGER) return 0;
  return kept_billing_day(s, sqlite3_column_int64(stmt, col));
}

// The twelve columns in field order, as the subscription queries select them,
// then billing_day where the query selects it.
bool read_subscription(sqlite3_stmt* stmt, Subscription& s) {
  if (!(read_text(stmt, 0, s.id) && read_text(stmt, 1, s.name) &&
        read_text(stmt, 2, s.category) && read_double(stmt, 3, s.price) &&
        read_text(stmt, 4, s.cycle) && read_text(stmt, 5, s.currency) &&
        read_text(stmt, 6, s.next_billing_date) && read_int32(stmt, 7, s.remind_days) &&
        read_text(stmt, 8, s.status) && read_text(stmt, 9, s.notes) &&
        read_text(stmt, 10, s.created_at) && read_text(stmt, 11, s.updated_at))) {
    return false;
  }
  s.billing_day = sqlite3_column_count(stmt) > 12 ? read_billing_day(stmt, 12, s) : 0;
  return true;
}

// Steps through every row; unreadable rows are skipped and a stepping failure
// ends the list with what was read so far. `expected_rows` only sizes the
// list up front.
std::vector<Subscription> read_subscriptions(sqlite3_stmt* stmt, int32_t expected_rows = 0) {
  std::vector<Subscription> out;
  if (expected_rows > 0) out.reserve(static_cast<size_t>(expected_rows));
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    // Filled in place so the strings are not moved once more.
    Subscription& s = out.emplace_back();
    if (!read_subscription(stmt, s)) out.pop_back();
  }
  return out;
}

std::vector<CategoryStat> read_category_stats(sqlite3_stmt* stmt) {
  std::vector<CategoryStat> out;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    CategoryStat& c = out.emplace_back();
    if (!(read_text(stmt, 0, c.category) && read_int32(stmt, 1, c.count) &&
          read_double(stmt, 2, c.monthly_cost))) {
      out.pop_back();
    }
  }
  return out;
}

Status bind_subscription_fields(sqlite3_stmt* stmt, const Subscription& s) {
  // ?1..?10 and ?13 (billing_day, NULL when the date's own day is the anchor)
  // are the same in the insert and the update statements; ?11 and ?12 differ
  // (the update never writes created_at).
  bool ok = bind_text(stmt, 1, s.id) && bind_text(stmt, 2, s.name) &&
            bind_text(stmt, 3, s.category) &&
            sqlite3_bind_double(stmt, 4, s.price) == SQLITE_OK && bind_text(stmt, 5, s.cycle) &&
            bind_text(stmt, 6, s.currency) && bind_text(stmt, 7, s.next_billing_date) &&
            sqlite3_bind_int(stmt, 8, s.remind_days) == SQLITE_OK &&
            bind_text(stmt, 9, s.status) && bind_text(stmt, 10, s.notes) &&
            bind_billing_day(stmt, s.billing_day != 0 ? kept_billing_day(s, s.billing_day) : 0);
  if (!ok) return fail(db_error(sqlite3_db_handle(stmt)));
  return {};
}

// Runs a query whose first row holds one INTEGER that fits 32 bits; 0 on any
// failure.
int32_t query_count(sqlite3* conn, std::string_view sql) {
  Stmt stmt = prepare(conn, sql);
  int32_t n = 0;
  if (stmt && sqlite3_step(stmt.get()) == SQLITE_ROW && read_int32(stmt.get(), 0, n)) return n;
  return 0;
}

double query_double(sqlite3* conn, std::string_view sql) {
  Stmt stmt = prepare(conn, sql);
  double d = 0.0;
  if (stmt && sqlite3_step(stmt.get()) == SQLITE_ROW && read_double(stmt.get(), 0, d)) return d;
  return 0.0;
}

// The value of one settings row as text, or nothing.
std::optional<std::string> query_setting(sqlite3* conn, std::string_view sql) {
  Stmt stmt = prepare(conn, sql);
  std::string value;
  if (stmt && sqlite3_step(stmt.get()) == SQLITE_ROW && read_text(stmt.get(), 0, value)) {
    return value;
  }
  return std::nullopt;
}

// An optional single '+' or '-', then one or more ASCII digits and nothing
// else, within the 32-bit range.
std::optional<int32_t> parse_int32(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return std::nullopt;
  // Accumulated as a negative number so that INT32_MIN is reachable.
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 - (c - '0');
    if (value < std::numeric_limits<int32_t>::min()) return std::nullopt;
  }
  if (!negative) {
    value = -value;
    if (value > std::numeric_limits<int32_t>::max()) return std::nullopt;
  }
  return static_cast<int32_t>(value);
}

// The local calendar date of `t` as YYYY-MM-DD; empty if the C library cannot
// convert it.
std::string local_date(std::time_t t) {
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return {};
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return std::string(buf, n);
}


// Adds the billing_day column to a file written by an earlier version. A file
// that has it is only read, so a read-only one still opens; otherwise the
// column is looked for again under the write lock, as another process may
// have added it meanwhile.
Status add_billing_day_column(sqlite3* conn) {
  auto has_column = [&]() -> AppResult<bool> {
    auto n = query_int64(conn, kHasBillingDay);
    if (!n.ok()) return fail(std::move(n).error());
    return n.value() > 0;
  };
  auto present = has_column();
  if (!present.ok()) return fail(std::move(present).error());
  if (present.value()) return {};
  return in_transaction(conn, [&]() -> Status {
    auto again = has_column();
    if (!again.ok()) return fail(std::move(again).error());
    return again.value() ? Status{} : exec_batch(conn, kAddBillingDay);
  });
}

}  // namespace

namespace {

// The file holds the subscriptions, the password verifier and the wrapped
// data key: other local users must not be able to copy it for an offline
// guessing attack. Missing directories are made 0700 (an existing one keeps
// its mode) and the file 0600 before SQLite opens it; SQLite gives its -wal
// and -shm files the mode of the database file. Failures are not reported
// here: they show as SQLite's own failure to open the file.
void prepare_private_file(const std::string& path) {
  if (path.empty() || path.starts_with("file:") || path == ":memory:") return;
  const std::filesystem::path file(path);
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path dir = file.parent_path(); !dir.empty() && dir != dir.parent_path();
       dir = dir.parent_path()) {
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0) break;
    missing.push_back(dir);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) ::mkdir(it->c_str(), 0700);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
      (st.st_mode & 077) != 0) {
    ::fchmod(fd, st.st_mode & 0700);
  }
  ::close(fd);
}

}  // namespace

Result<std::unique_ptr<Database>, std::string> Database::open(const std::string& path,
                                                              Clock clock) {
  prepare_private_file(path);
  sqlite3* conn = nullptr;
  int rc = sqlite3_open_v2(
      path.c_str(), &conn,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
      nullptr);
  if (rc != SQLITE_OK) {
    std::string message = conn != nullptr ? sqlite3_errmsg(conn) : sqlite3_errstr(rc);
    sqlite3_close_v2(conn);
    return fail("Failed to open database: " + message);
  }
  sqlite3_extended_result_codes(conn, 1);
  sqlite3_busy_timeout(conn, 5000);
  // The file is the user's, but other programs can write it: no writes to
  // the schema by way of SQL, and no functions with side effects called from
  // triggers or views that a planted schema brings along.
  sqlite3_db_config(conn, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(conn, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  if (Status s = exec_batch(conn, kPragmas); !s.ok()) {
    sqlite3_close_v2(conn);
    return fail("Failed to open database: " + s.error().detail());
  }

  std::unique_ptr<Database> db(new Database(conn, std::move(clock)));
  auto lock = db->begin();
  if (Status s = exec_batch(conn, kSchema); !s.ok()) {
    // The destructor closes the connection.
    return fail("Failed to open database: " + s.error().detail());
  }
  if (Status s = add_billing_day_column(conn); !s.ok()) {
    return fail("Failed to open database: " + s.error().detail());
  }
  return db;
}

Database::Database(sqlite3* conn, Clock clock) : conn_(conn), clock_(std::move(clock)) {
  // SQLite's own name for the file: absolute, and the same for a URI path.
  // Empty for a store in memory, which has no file to lose.
  const char* name = sqlite3_db_filename(conn_, "main");
  if (name != nullptr && *name != '\0') {
    struct stat st;
    if (::stat(name, &st) == 0) file_ = FileId{name, st.st_dev, st.st_ino};
  }
  sqlite3_progress_handler(conn_, kProgressSteps, &Database::past_deadline, this);
}

void Database::set_time_limit(std::chrono::milliseconds limit) {
  std::lock_guard lock(mu_);
  time_limit_ = limit;
}

std::unique_lock<std::mutex> Database::begin() {
  std::unique_lock lock(mu_);
  deadline_ = std::chrono::steady_clock::now() + time_limit_;
  return lock;
}

int Database::past_deadline(void* self) {
  // Called by SQLite, under the store's lock, every kProgressSteps steps of
  // the virtual machine; not while it sleeps waiting for another program's
  // lock, so the busy timeout counts only when the wait ends.
  auto* db = static_cast<Database*>(self);
  return std::chrono::steady_clock::now() > db->deadline_ ? 1 : 0;
}

Status Database::file_in_place() const {
  if (!file_) return {};
  struct stat st;
  if (::stat(file_->path.c_str(), &st) != 0 || st.st_dev != file_->dev || st.st_ino != file_->ino) {
    // SQLite would go on writing into the open file, which no directory
    // names any more: every change would vanish with the process.
    return fail(AppError::database("the database file is no longer at " + file_->path));
  }
  return {};
}

Database::~Database() { sqlite3_close_v2(conn_); }

std::time_t Database::now() const { return clock_ ? clock_() : std::time(nullptr); }

AppResult<bool> Database::master_key_exists() {
  auto lock = begin();
  Stmt stmt = prepare(conn_, kCountMasterKey);
  if (!stmt || sqlite3_step(stmt.get()) != SQLITE_ROW) return fail(db_error(conn_));
  return sqlite3_column_int64(stmt.get(), 0) > 0;
}

bool Database::has_master_password() {
  auto exists = master_key_exists();
  return exists.ok() && exists.value();
}

std::optional<MasterKeyRow> Database::get_master_key() {
  auto lock = begin();
  Stmt stmt = prepare(conn_, kGetMasterKey);
  if (!stmt || sqlite3_step(stmt.get()) != SQLITE_ROW) return std::nullopt;
  MasterKeyRow row;
  if (!(read_text(stmt.get(), 0, row.salt) && read_text(stmt.get(), 1, row.verifier) &&
        read_text(stmt.get(), 2, row.encrypted_data_key))) {
    return std::nullopt;
  }
  return row;
}

Status Database::save_master_key(const MasterKeyRow& row) {
  auto lock = begin();
  if (Status here = file_in_place(); !here.ok()) return here;
  Stmt stmt = prepare(conn_, kSaveMasterKey);
  if (!stmt) return fail(db_error(conn_));
  if (!(bind_text(stmt.get(), 1, row.salt) && bind_text(stmt.get(), 2, row.verifier) &&
        bind_text(stmt.get(), 3, row.encrypted_data_key))) {
    return fail(db_error(conn_));
  }
  return step_done(conn_, stmt.get());
}

Status Database::create_subscription(const Subscription& s) {
  auto lock = begin();
  if (Status here = file_in_place(); !here.ok()) return here;
  Stmt stmt = prepare(conn_, kInsertSubscription);
  if (!stmt) return fail(db_error(conn_));
  if (Status b = bind_subscription_fields(stmt.get(), s); !b.ok()) return b;
  if (!(bind_text(stmt.get(), 11, s.created_at) && bind_text(stmt.get(), 12, s.updated_at))) {
    return fail(db_error(conn_));
  }
  return step_done(conn_, stmt.get());
}

AppResult<std::vector<Subscription>> Database::get_all_subscriptions() {
  auto lock = begin();
  Stmt stmt = prepare(conn_, kListSubscriptions);
  if (!stmt) return fail(db_error(conn_));
  // Growing the list row by row costs more than the scan itself at 10k rows
  // (every doubling moves the records and touches fresh pages); SQLite counts
  // rows from the pages of the smallest index, far faster than the listing.
  return read_subscriptions(stmt.get(), query_count(conn_, kCountAll));
}

Status Database::update_subscription(const Subscription& s) {
  auto lock = begin();
  if (Status here = file_in_place(); !here.ok()) return here;
  Stmt stmt = prepare(conn_, kUpdateSubscription);
  if (!stmt) return fail(db_error(conn_));
  if (Status b = bind_subscription_fields(stmt.get(), s); !b.ok()) return b;
  if (!bind_text(stmt.get(), 11, s.updated_at)) return fail(db_error(conn_));
  return step_done(conn_, stmt.get());
}

Status Database::delete_subscription(const std::string& id) {
  auto lock = begin();
  if (Status here = file_in_place(); !here.ok()) return here;
  // The record and what was announced for it go together.
  return in_transaction(conn_, [&]() -> Status {
    for (const char* sql : {kDeleteSubscription, kDeleteAnnounced}) {
      Stmt stmt = prepare(conn_, sql);
      if (!stmt) return fail(db_error(conn_));
      if (!bind_text(stmt.get(), 1, id)) return fail(db_error(conn_));
      if (Status st = step_done(conn_, stmt.get()); !st.ok()) return st;
    }
    return {};
  });
}

AppSettings Database::get_settings() {
  auto lock = begin();
  AppSettings s{kDefaultAutoLockMinutes, kDefaultCurrency, kDefaultRemindDays};
  if (auto text = query_setting(conn_, kGetAutoLock)) {
    if (auto v = parse_int32(*text)) s.auto_lock_minutes = *v;
  }
  if (auto text = query_setting(conn_, kGetCurrency)) s.default_currency = std::move(*text);
  if (auto text = query_setting(conn_, kGetRemindDays)) {
    if (auto v = parse_int32(*text)) s.remind_days = *v;
  }
  return s;
}

Status Database::save_settings(const AppSettings& s) {
  auto lock = begin();
  if (Status here = file_in_place(); !here.ok()) return here;
  const std::pair<const char*, std::string> writes[] = {
      {kSaveAutoLock, std::to_string(s.auto_lock_minutes)},
      {kSaveCurrency, s.default_currency},
      {kSaveRemindDays, std::to_string(s.remind_days)},
  };
  // The three rows are saved together or not at all.
  return in_transaction(conn_, [&]() -> Status {
    for (const auto& [sql, value] : writes) {
      Stmt stmt = prepare(conn_, sql);
      if (!stmt) return fail(db_error(conn_));
      if (!bind_text(stmt.get(), 1, value)) return fail(db_error(conn_));
      if (Status st = step_done(conn_, stmt.get()); !st.ok()) return st;
    }
    return {};
  });
}

Status Database::wipe_all_data() {
  auto lock = begin();
  if (Status here = file_in_place(); !here.ok()) return here;
  return in_transaction(conn_, [&]() -> Status {
    if (Status st = exec_batch(conn_, kWipe); !st.ok()) return st;
    auto left = query_int64(conn_, kRowsLeft);
    if (!left.ok()) return fail(std::move(left).error());
    if (left.value() != 0) return fail(AppError::database("rows remained after the wipe"));
    return {};
  });
}

AppResult<std::string> Database::get_all_subscriptions_json(bool pretty) {
  return list_json(pretty, /*every_row=*/false);
}

AppResult<std::string> Database::export_data() { return list_json(/*pretty=*/true, /*every_row=*/true); }

AppResult<std::string> Database::list_json(bool pretty, bool every_row) {
  auto lock = begin();
  Stmt stmt = prepare(conn_, kListSubscriptions);
  if (!stmt) return fail(db_error(conn_));
  // One record's strings are reused for every row and no list is built.
  SubscriptionListEncoder encoder(pretty, query_count(conn_, kCountAll));
  Subscription s;
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    if (read_subscription(stmt.get(), s)) encoder.add(s);
  }
  if (rc != SQLITE_DONE && every_row) return fail(db_error(conn_));
  return encoder.finish();
}

namespace {

// A list of records as a RecordSource; `Item` is Subscription or ImportedRecord.
template <typename Item>
class Listed final : public Database::RecordSource {
 public:
  explicit Listed(const std::vector<Item>& list) : list_(list) {}
  bool next(ImportedRecord& r) override {
    if (at_ == list_.size()) return false;
    if constexpr (std::is_same_v<Item, ImportedRecord>) {
      r = list_[at_++];
    } else {
      r = {list_[at_++], 0};
    }
    return true;
  }
  bool complete() const override { return true; }

 private:
  const std::vector<Item>& list_;
  size_t at_ = 0;
};

}  // namespace

AppResult<ImportCounts> Database::import_subscriptions(const std::vector<ImportedRecord>& records,
                                                       bool replace) {
  Listed listed(records);
  return import_subscriptions(listed, replace);
}

AppResult<ImportCounts> Database::import_subscriptions(const std::vector<Subscription>& records,
                                                       bool replace) {
  Listed listed(records);
  return import_subscriptions(listed, replace);
}

AppResult<ImportCounts> Database::import_subscriptions(RecordSource& records, bool replace) {
  auto lock = begin();
  if (Status here = file_in_place(); !here.ok()) return fail(std::move(here).error());
  ImportCounts counts;
  Status written = in_transaction(conn_, [&]() -> Status {
    if (replace) {
      if (Status st = exec_batch(conn_, kDeleteAllSubscriptions); !st.ok()) return st;
    }
    Stmt insert = prepare(conn_, kInsertSubscription);
    Stmt merge = replace ? nullptr : prepare(conn_, kMergeSubscription);
    if (!insert || (!replace && !merge)) return fail(db_error(conn_));
    for (ImportedRecord r; records.next(r);) {
      // The time limit is for one record's statements: a long file, read
      // while it is written, may take longer than that as a whole.
      deadline_ = std::chrono::steady_clock::now() + time_limit_;
      const Subscription& s = r.record;
      // An existing row is overwritten in place, not deleted and inserted
      // again, so nothing keyed by its id notices a deletion.
      if (!replace) {
        sqlite3_reset(merge.get());
        if (Status b = bind_subscription_fields(merge.get(), s); !b.ok()) return b;
        if (!(bind_text(merge.get(), 11, s.created_at) && bind_text(merge.get(), 12, s.updated_at) &&
              sqlite3_bind_int64(merge.get(), 14, r.left_out) == SQLITE_OK)) {
          return fail(db_error(conn_));
        }
        if (Status st = step_done(conn_, merge.get()); !st.ok()) return st;
        if (sqlite3_changes(conn_) > 0) {
          ++counts.updated;
          continue;
        }
      }
      sqlite3_reset(insert.get());
      if (Status b = bind_subscription_fields(insert.get(), s); !b.ok()) return b;
      if (!(bind_text(insert.get(), 11, s.created_at) && bind_text(insert.get(), 12, s.updated_at))) {
        return fail(db_error(conn_));
      }
      if (Status st = step_done(conn_, insert.get()); !st.ok()) return st;
      ++counts.added;
    }
    if (!records.complete()) return fail(AppError::serialization("导入未完成"));
    deadline_ = std::chrono::steady_clock::now() + time_limit_;
    if (replace) return exec_batch(conn_, kDropOrphanAnnounced);
    return {};
  });
  if (!written.ok()) return fail(std::move(written).error());
  return counts;
}

AppResult<std::string> Database::export_csv() {
  auto lock = begin();
  Stmt stmt = prepare(conn_, kListSubscriptions);
  if (!stmt) return fail(db_error(conn_));
  // About 150 bytes a record beside the texts.
  const size_t capacity = 64 + static_cast<size_t>(query_count(conn_, kCountAll)) * 250;
  bool anchored = false;  // some record has a billing_day
  auto write = [&](bool billing_days) -> AppResult<std::string> {
    std::string out;
    out.reserve(capacity);
    transfer::append_csv_header(out, billing_days);
    Subscription s;
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      if (!read_subscription(stmt.get(), s)) continue;
      anchored = anchored || s.billing_day != 0;
      transfer::append_csv_record(out, s, billing_days);
    }
    if (rc != SQLITE_DONE) return fail(db_error(conn_));
    return out;
  };
  // The billing_day column is written only when some record has one: the
  // rare export that finds one is written once more, with the column.
  auto text = write(false);
  if (!text.ok() || !anchored) return text;
  sqlite3_reset(stmt.get());
  return write(true);
}

AppResult<DashboardStats> Database::get_dashboard() {
  auto lock = begin();
  DashboardStats stats;
  stats.total_subscriptions = query_count(conn_, kCountAll);
  stats.active_count = query_count(conn_, kCountActive);
  stats.monthly_total = query_double(conn_, kMonthlyTotal);
  stats.yearly_total = stats.monthly_total * 12.0;

  // Two readings: a call that straddles midnight takes its start from the
  // first and its end from the second.
  std::string start = local_date(now());
  std::string end = local_date(now() + kRenewalWindowSeconds);

  Stmt renewals = prepare(conn_, kUpcomingRenewals);
  if (!renewals) return fail(db_error(conn_));
  if (!(bind_text(renewals.get(), 1, start) && bind_text(renewals.get(), 2, end))) {
    return fail(db_error(conn_));
  }
  // An instant the C library cannot place in the calendar has no window.
  if (!start.empty() && !end.empty()) stats.upcoming_renewals = read_subscriptions(renewals.get());

  Stmt categories = prepare(conn_, kCategoryStats);
  if (!categories) return fail(db_error(conn_));
  stats.category_stats = read_category_stats(categories.get());
  return stats;
}

AppResult<Spending> Database::get_spending() {
  auto lock = begin();
  SpendingBuilder builder(dates::local_date(clock_ ? clock_() : std::time(nullptr)));
  Stmt stmt = prepare(conn_, kSpendingRows);
  if (!stmt) return fail(db_error(conn_));
  // A number as SQLite's sum() reads it: text by its numeric prefix, NULL as
  // nothing at all.
  auto number = [&](int col) { return sqlite3_column_double(stmt.get(), col); };
  std::string currency, category, cycle, date;
  while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
    if (!(read_text(stmt.get(), 0, currency) && read_text(stmt.get(), 1, category))) continue;
    SpendingRow row{currency, category, number(2), number(3), std::nullopt, std::nullopt};
    if (read_text(stmt.get(), 4, cycle)) row.cycle = dates::parse_cycle(cycle);
    if (read_text(stmt.get(), 5, date)) row.next_billing_date = dates::parse(date);
    if (row.next_billing_date && sqlite3_column_type(stmt.get(), 6) == SQLITE_INTEGER) {
      row.billing_day =
          dates::kept_anchor(*row.next_billing_date, sqlite3_column_int64(stmt.get(), 6));
    }
    builder.add(row);
  }
  return builder.finish();
}

}  // namespace quillory

namespace quillory {

AppResult<Subscription> Database::renew_subscription(const std::string& id) {
  auto lock = begin();
  if (Status here = file_in_place(); !here.ok()) return fail(std::move(here).error());
  const std::time_t t = now();
  const auto today = dates::local_date(t);
  const std::string stamp = dates::utc_timestamp(t);
  if (!today || stamp.empty()) {
    return fail(AppError::database("the clock's time cannot be placed in the calendar"));
  }
  Subscription s;
  Status done = in_transaction(conn_, [&]() -> Status {
    Stmt read = prepare(conn_, kGetSubscription);
    if (!read) return fail(db_error(conn_));
    if (!bind_text(read.get(), 1, id)) return fail(db_error(conn_));
    switch (sqlite3_step(read.get())) {
      case SQLITE_ROW:
        break;
      case SQLITE_DONE:
        return fail(AppError::not_found(id));
      default:
        return fail(db_error(conn_));
    }
    // What another program wrote may not be renewable; that is the record's
    // problem, not the store's.
    if (!read_subscription(read.get(), s)) {
      return fail(AppError::cannot_renew("记录 " + id + " 的内容无法读取"));
    }
    read.reset();
    auto date = dates::parse(s.next_billing_date);
    if (!date) {
      return fail(AppError::cannot_renew("下次扣费日期 " +
                                         json_text::quoted(s.next_billing_date) +
                                         " 不是有效的 YYYY-MM-DD 日期"));
    }
    auto cycle = dates::parse_cycle(s.cycle);
    if (!cycle) {
      return fail(AppError::cannot_renew("未知的计费周期 " + json_text::quoted(s.cycle)));
    }
    const int anchor = s.billing_day != 0 ? s.billing_day : static_cast<int>(date->day);
    auto next = dates::renewed(*date, *cycle, *today, anchor);
    if (!next) return fail(AppError::cannot_renew("续费日期超出 9999 年"));
    s.next_billing_date = dates::format(*next);
    // Weeks leave the day of the month behind.
    s.billing_day = *cycle == dates::Cycle::kWeekly ? 0 : dates::kept_anchor(*next, anchor);
    s.updated_at = stamp;

    Stmt write = prepare(conn_, kRenewSubscription);
    if (!write) return fail(db_error(conn_));
    if (!(bind_text(write.get(), 1, s.id) && bind_text(write.get(), 2, s.next_billing_date) &&
          bind_text(write.get(), 3, s.updated_at) &&
          bind_billing_day(write.get(), s.billing_day))) {
      return fail(db_error(conn_));
    }
    if (Status st = step_done(conn_, write.get()); !st.ok()) return st;
    // A trigger planted in the file could undo or widen the update.
    if (sqlite3_changes(conn_) != 1) {
      return fail(AppError::database("the renewal did not change exactly one row"));
    }
    return {};
  });
  if (!done) return fail(std::move(done).error());
  return s;
}

AppResult<std::string> Database::export_calendar() {
  auto lock = begin();
  // The listing's own scan, in date order along its index; a filter on
  // status in SQL would sort the rows instead.
  Stmt stmt = prepare(conn_, kListSubscriptions);
  if (!stmt) return fail(db_error(conn_));
  calendar::Writer writer(now(), static_cast<size_t>(query_count(conn_, kCountActive)));
  Subscription s;
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    if (read_subscription(stmt.get(), s) && s.status == "active") writer.add(s);
  }
  if (rc != SQLITE_DONE) return fail(db_error(conn_));
  return writer.finish();
}

namespace {

// The records due on `today` whose current date was not announced, in the
// listing's order.
AppResult<std::vector<Subscription>> read_unannounced_due(sqlite3* conn, const dates::Date& today) {
  Stmt stmt = prepare(conn, kUnannouncedCandidates);
  if (!stmt) return fail(db_error(conn));
  const std::string from = dates::format(today);
  if (!bind_text(stmt.get(), 1, from)) return fail(db_error(conn));
  std::vector<Subscription> due;
  Subscription s;
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    if (read_subscription(stmt.get(), s) && reminders::is_due(s, today)) due.push_back(s);
  }
  // A list cut short would announce the rest only on a later run; the caller
  // tries again instead.
  if (rc != SQLITE_DONE) return fail(db_error(conn));
  return due;
}

// Runs `stmt` once per record with ?1 its id and ?2 its billing date (further
// parameters stay bound); `each` sees how many rows every run changed.
template <typename Each>
Status run_per_key(sqlite3* conn, sqlite3_stmt* stmt, const std::vector<Subscription>& records,
                   Each&& each) {
  for (const Subscription& s : records) {
    sqlite3_reset(stmt);
    if (!(bind_text(stmt, 1, s.id) && bind_text(stmt, 2, s.next_billing_date))) {
      return fail(db_error(conn));
    }
    if (Status st = step_done(conn, stmt); !st.ok()) return st;
    each(s, sqlite3_changes(conn));
  }
  return {};
}

Status end_claims(sqlite3* conn, const std::vector<Subscription>& records) {
  Stmt stmt = prepare(conn, kEndClaim);
  if (!stmt) return fail(db_error(conn));
  return run_per_key(conn, stmt.get(), records, [](const Subscription&, int) {});
}

}  // namespace

AppResult<std::vector<Subscription>> Database::unannounced_due_reminders(
    const dates::Date& today) {
  auto lock = begin();
  return read_unannounced_due(conn_, today);
}

AppResult<std::vector<Subscription>> Database::claim_due_reminders(const dates::Date& today) {
  auto lock = begin();
  // Nothing due, the common case, takes no write lock: a long write of the
  // window's does not hold the daily check up.
  auto unannounced = read_unannounced_due(conn_, today);
  if (!unannounced.ok() || unannounced->empty()) return unannounced;
  if (Status here = file_in_place(); !here.ok()) return fail(std::move(here).error());
  const int64_t t = now();
  const int64_t lease = std::chrono::seconds(kReminderClaimLease).count();
  std::vector<Subscription> claimed;
  // BEGIN IMMEDIATE takes the write lock before the due list is read, so a
  // second checker waits here and then sees this one's claims.
  Status done = in_transaction(conn_, [&]() -> Status {
    Stmt lapsed = prepare(conn_, kDropLapsedClaims);
    if (!lapsed || sqlite3_bind_int64(lapsed.get(), 1, t - lease) != SQLITE_OK ||
        sqlite3_bind_int64(lapsed.get(), 2, t + lease) != SQLITE_OK) {
      return fail(db_error(conn_));
    }
    if (Status st = step_done(conn_, lapsed.get()); !st.ok()) return st;
    auto due = read_unannounced_due(conn_, today);
    if (!due.ok()) return fail(std::move(due).error());
    Stmt claim = prepare(conn_, kClaimReminder);
    if (!claim || sqlite3_bind_int64(claim.get(), 3, t) != SQLITE_OK) return fail(db_error(conn_));
    return run_per_key(conn_, claim.get(), due.value(), [&](const Subscription& s, int changed) {
      if (changed == 1) claimed.push_back(s);
    });
  });
  if (!done.ok()) return fail(std::move(done).error());
  return claimed;
}

Status Database::record_announced(const std::vector<Subscription>& due) {
  if (due.empty()) return {};
  auto lock = begin();
  if (Status here = file_in_place(); !here.ok()) return here;
  const std::time_t t = now();
  const std::string stamp = dates::utc_timestamp(t);
  const auto today = dates::local_date(t);
  return in_transaction(conn_, [&]() -> Status {
    if (today) {
      Stmt prune = prepare(conn_, kDropPastAnnounced);
      if (!prune) return fail(db_error(conn_));
      const std::string from = dates::format(*today);
      if (!bind_text(prune.get(), 1, from)) return fail(db_error(conn_));
      if (Status st = step_done(conn_, prune.get()); !st.ok()) return st;
    }
    Stmt insert = prepare(conn_, kRecordAnnounced);
    if (!insert || !bind_text(insert.get(), 3, stamp)) return fail(db_error(conn_));
    if (Status st = run_per_key(conn_, insert.get(), due, [](const Subscription&, int) {});
        !st.ok()) {
      return st;
    }
    return end_claims(conn_, due);
  });
}

Status Database::release_reminders(const std::vector<Subscription>& due) {
  if (due.empty()) return {};
  auto lock = begin();
  if (Status here = file_in_place(); !here.ok()) return here;
  return in_transaction(conn_, [&]() -> Status { return end_claims(conn_, due); });
}

std::string Database::reminder_notifications() {
  auto lock = begin();
  auto value = query_setting(conn_, kGetReminderNotifications);
  return value && *value == "off" ? "off" : "on";
}

Status Database::save_reminder_notifications(std::string_view value) {
  if (value != "on" && value != "off") {
    return fail(AppError::serialization("reminder_notifications is \"on\" or \"off\""));
  }
  auto lock = begin();
  if (Status here = file_in_place(); !here.ok()) return here;
  Stmt stmt = prepare(conn_, kSaveReminderNotifications);
  if (!stmt) return fail(db_error(conn_));
  if (!bind_text(stmt.get(), 1, value)) return fail(db_error(conn_));
  return step_done(conn_, stmt.get());
}

}  // namespace quillory
