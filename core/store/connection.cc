// Opening the store: the file's safety, the schema brought to this version
// (store/schema.h); the connection's lock, time limit and clock.
#include "store/connection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "store/schema.h"
#include "store/statement.h"

namespace quillory {
namespace {

using store::exec_batch;

// How many virtual machine steps pass between two looks at the clock.
constexpr int kProgressSteps = 1000;

constexpr char kPragmas[] = "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;";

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
  if (Status s = store::upgrade_schema(conn); !s.ok()) {
    // The destructor closes the connection.
    return fail("Failed to open database: " + s.error().detail());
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
