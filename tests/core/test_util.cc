#include "test_util.h"

#include <sqlite3.h>
#include <stdlib.h>

#include <gtest/gtest.h>

namespace quillory::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "quillory-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    std::abort();
  }
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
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
  std::string message = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(conn);
  ASSERT_EQ(rc, SQLITE_OK) << message;
}

}  // namespace quillory::testing
