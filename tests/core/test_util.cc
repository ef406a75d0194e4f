/*
 * Gives the tests a controlled time zone, a store in a temporary directory, a filled-in record and
 * raw SQL access to the store's file. The SQL helpers open and close their own connection on each
 * call, so they see what has been committed to the file and not the state of an open Database.
 */
#include "test_util.h"

#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

namespace quillory::testing {

ScopedTz::ScopedTz(const char* tz) {
  // The value is copied because setenv may invalidate the pointer from getenv. An unset TZ leaves
  // old_ empty, which the destructor tells apart from a TZ set to an empty text.
  if (const char* old = getenv("TZ")) old_ = old;
  setenv("TZ", tz, 1);
  tzset();
}

ScopedTz::~ScopedTz() {
  if (old_) {
    setenv("TZ", old_->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

std::unique_ptr<Database> open_store(const TempDir& dir, Clock clock) {
  auto db = Database::open(dir.file("quorvel.db"), std::move(clock));
  if (!db.ok()) {
    ADD_FAILURE() << db.error();
    std::abort();
  }
  return std::move(db).value();
}

Subscription make_subscription(const std::string& id, const std::string& next_billing_date) {
  Subscription s;
  s.id = id;
  s.name = "Service " + id;
  s.category = "流媒体";
  s.price = 15.0;
  s.cycle = "monthly";
  s.currency = "¥";
  s.next_billing_date = next_billing_date;
  s.remind_days = 3;
  s.status = "active";
  s.notes = "";
  s.created_at = "2026-01-01T08:00:00.000Z";
  s.updated_at = "2026-01-01T08:00:00.000Z";
  return s;
}

void exec_sql(const std::string& db_path, const std::string& sql) {
  sqlite3* conn = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &conn), SQLITE_OK);
  sqlite3_busy_timeout(conn, 5000);
  char* err = nullptr;
  int rc = sqlite3_exec(conn, sql.c_str(), nullptr, nullptr, &err);
  // Copied before the buffer is freed, and the result is asserted after the close, so a failing
  // statement leaks neither.
  std::string message = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(conn);
  ASSERT_EQ(rc, SQLITE_OK) << message;
}

std::vector<std::string> query_column(const std::string& db_path, const std::string& sql) {
  std::vector<std::string> out;
  sqlite3* conn = nullptr;
  if (sqlite3_open(db_path.c_str(), &conn) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << db_path;
    // sqlite3_open usually hands back a handle even when it fails, and that handle has to be
    // closed too.
    sqlite3_close(conn);
    return out;
  }
  sqlite3_busy_timeout(conn, 5000);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(conn, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(conn);
  } else {
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(stmt, 0);
      // The byte count keeps text after an embedded NUL.
      out.push_back(text ? std::string(reinterpret_cast<const char*>(text),
                                       sqlite3_column_bytes(stmt, 0))
                         : "NULL");
    }
    if (rc != SQLITE_DONE) ADD_FAILURE() << sqlite3_errmsg(conn);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(conn);
  return out;
}

}  // namespace quillory::testing
