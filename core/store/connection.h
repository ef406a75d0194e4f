#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "quillory/db.h"

namespace quillory {

// The store's connection. One lock serialises the operations; each holds it
// from its first statement to its last, and its statements run under a time
// limit that starts when it takes the lock.
struct Database::Impl {
  // REQUIRES: conn is open; it is closed with this.
  Impl(sqlite3* conn, Clock clock);
  ~Impl();

  // Takes the lock for one operation and starts its time limit.
  std::unique_lock<std::mutex> begin();
  // Starts the time limit afresh, for an operation that runs many statements
  // in turn. REQUIRES: the lock is held.
  void restart_time_limit() { deadline = std::chrono::steady_clock::now() + time_limit; }
  // Fails when the file the connection has open is no longer the one at its
  // path (its directory removed or replaced while the program runs); writes
  // check this first.
  Status file_in_place() const;

  // SQLite's progress handler: stops the statement once past the deadline.
  static int past_deadline(void* impl);

  struct FileId {
    std::string path;
    dev_t dev;
    ino_t ino;
  };

  std::mutex mu;
  sqlite3* const conn;  // GUARDED_BY(mu)
  const Clock clock;
  std::optional<FileId> file;
  std::chrono::milliseconds time_limit = kDefaultTimeLimit;  // GUARDED_BY(mu)
  // GUARDED_BY(mu)
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

}  // namespace quillory
