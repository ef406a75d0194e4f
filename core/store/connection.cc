// Opening the store: the file's safety, the schema and its upgrade; the
// connection's lock, time limit and clock.
#include "store/connection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "store/statement.h"

namespace quillory {
namespace {

using store::exec_batch;
using store::in_transaction;
using store::query_int64;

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
    // What the reminders announced: one row per (record, deadline date); the
    // lead column is added below.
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

// Columns added after the first version, each nullable: the record's
// billing_day (NULL when the date's own day is the anchor), its contract's
// terms (NULL when unset), and the nearest lead a reminder announced (NULL in
// entries an earlier version wrote: its remind_days). Earlier versions name
// their columns in every statement, so they read and write a file that has
// them as before (their inserts leave them NULL, and an anchor their edits
// leave behind no longer fits the date and is read as none).
struct AddedColumn {
  const char* has;
  const char* add;
};
constexpr AddedColumn kAddedColumns[] = {
    {"SELECT COUNT(*) FROM pragma_table_info('subscriptions') WHERE name = 'billing_day'",
     "ALTER TABLE subscriptions ADD COLUMN billing_day INTEGER"},
    {"SELECT COUNT(*) FROM pragma_table_info('subscriptions') WHERE name = 'trial_ends'",
     "ALTER TABLE subscriptions ADD COLUMN trial_ends TEXT"},
    {"SELECT COUNT(*) FROM pragma_table_info('subscriptions') WHERE name = 'notice_days'",
     "ALTER TABLE subscriptions ADD COLUMN notice_days INTEGER"},
    {"SELECT COUNT(*) FROM pragma_table_info('subscriptions') WHERE name = 'extra_reminders'",
     "ALTER TABLE subscriptions ADD COLUMN extra_reminders TEXT"},
    {"SELECT COUNT(*) FROM pragma_table_info('announced_reminders') WHERE name = 'lead'",
     "ALTER TABLE announced_reminders ADD COLUMN lead INTEGER"},
};

// Adds a column to a file written by an earlier version. A file that has it
// is only read, so a read-only one still opens; otherwise the column is
// looked for again under the write lock, as another process may have added
// it meanwhile.
Status add_column(sqlite3* conn, const AddedColumn& column) {
  auto has_column = [&]() -> AppResult<bool> {
    auto n = query_int64(conn, column.has);
    if (!n.ok()) return fail(std::move(n).error());
    return n.value() > 0;
  };
  auto present = has_column();
  if (!present.ok()) return fail(std::move(present).error());
  if (present.value()) return {};
  return in_transaction(conn, [&]() -> Status {
    auto again = has_column();
    if (!again.ok()) return fail(std::move(again).error());
    return again.value() ? Status{} : exec_batch(conn, column.add);
  });
}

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
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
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

  std::unique_ptr<Database> db(new Database(std::make_unique<Impl>(conn, std::move(clock))));
  auto lock = db->impl_->begin();
  if (Status s = exec_batch(conn, kSchema); !s.ok()) {
    // The destructor closes the connection.
    return fail("Failed to open database: " + s.error().detail());
  }
  for (const AddedColumn& column : kAddedColumns) {
    if (Status s = add_column(conn, column); !s.ok()) {
      return fail("Failed to open database: " + s.error().detail());
    }
  }
  return db;
}

Database::Database(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Database::~Database() = default;

std::time_t Database::now() const { return impl_->clock ? impl_->clock() : std::time(nullptr); }

void Database::set_time_limit(std::chrono::milliseconds limit) {
  std::lock_guard lock(impl_->mu);
  impl_->time_limit = limit;
}

Database::Impl::Impl(sqlite3* conn, Clock clock) : conn(conn), clock(std::move(clock)) {
  // SQLite's own name for the file: absolute, and the same for a URI path.
  // Empty for a store in memory, which has no file to lose.
  const char* name = sqlite3_db_filename(conn, "main");
  if (name != nullptr && *name != '\0') {
    struct stat st;
    if (::stat(name, &st) == 0) file = FileId{name, st.st_dev, st.st_ino};
  }
  sqlite3_progress_handler(conn, kProgressSteps, &Impl::past_deadline, this);
}

Database::Impl::~Impl() { sqlite3_close_v2(conn); }

int Database::Impl::past_deadline(void* impl) {
  // Called by SQLite, under the store's lock, every kProgressSteps steps of
  // the virtual machine; not while it sleeps waiting for another program's
  // lock, so the busy timeout counts only when the wait ends.
  auto* self = static_cast<Impl*>(impl);
  return std::chrono::steady_clock::now() > self->deadline ? 1 : 0;
}

std::unique_lock<std::mutex> Database::Impl::begin() {
  std::unique_lock lock(mu);
  restart_time_limit();
  return lock;
}

Status Database::Impl::file_in_place() const {
  if (!file) return {};
  struct stat st;
  if (::stat(file->path.c_str(), &st) != 0 || st.st_dev != file->dev || st.st_ino != file->ino) {
    // SQLite would go on writing into the open file, which no directory
    // names any more: every change would vanish with the process.
    return fail(AppError::database("the database file is no longer at " + file->path));
  }
  return {};
}

}  // namespace quillory
