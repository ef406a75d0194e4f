/*
 * Runs SQL through SQLite and turns its result codes into the store's errors. A Statement compiles
 * in its constructor and keeps a failure, which run and step return without touching SQLite. The
 * one-value queries build on it and differ in what a failure becomes: query_int64 reports it,
 * while query_count answers 0 and query_setting answers nothing.
 */
#include "store/statement.h"

namespace quillory::store {
namespace {

constexpr char kTookTooLong[] = "a statement ran too long and was stopped";

}  // namespace

AppError db_error(sqlite3* conn) {
  // The code and message belong to the connection's latest call, so this must run before another
  // call on it replaces them.
  if (sqlite3_errcode(conn) == SQLITE_INTERRUPT) return AppError::database(kTookTooLong);
  return AppError::database(sqlite3_errmsg(conn));
}

Statement::Statement(sqlite3* conn, std::string_view sql) : conn_(conn) {
  if (sqlite3_prepare_v2(conn, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
      SQLITE_OK) {
    // Taken before the finalize, while the connection still describes the failed compile.
    failure_ = db_error(conn);
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
}

Status Statement::run() {
  if (failure_) return fail(*failure_);
  // A row counts as failure too, so statements that return rows go through step.
  if (sqlite3_step(stmt_) != SQLITE_DONE) return fail(db_error(conn_));
  return {};
}

AppResult<bool> Statement::step() {
  if (failure_) return fail(*failure_);
  switch (sqlite3_step(stmt_)) {
    case SQLITE_ROW:
      return true;
    case SQLITE_DONE:
      return false;
    default:
      return fail(db_error(conn_));
  }
}

Status exec_batch(sqlite3* conn, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(conn, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string message = sqlite3_errcode(conn) == SQLITE_INTERRUPT ? kTookTooLong
                          : err != nullptr                          ? err
                                                                    : sqlite3_errmsg(conn);
    // The message was copied above, so SQLite's buffer can be released.
    sqlite3_free(err);
    return fail(AppError::database(std::move(message)));
  }
  return {};
}

void roll_back(sqlite3* conn) {
  if (!sqlite3_get_autocommit(conn)) sqlite3_exec(conn, "ROLLBACK", nullptr, nullptr, nullptr);
}

AppResult<int64_t> query_int64(sqlite3* conn, std::string_view sql) {
  Statement stmt(conn, sql);
  auto row = stmt.step();
  if (!row.ok()) return fail(std::move(row).error());
  if (!row.value()) return fail(db_error(conn));
  return stmt.read_integer(0);
}

int32_t query_count(sqlite3* conn, std::string_view sql) {
  Statement stmt(conn, sql);
  auto row = stmt.step();
  int32_t n = 0;
  // A count above 2147483647 does not fit and answers 0.
  if (row.ok() && row.value() && stmt.read_int32(0, n)) return n;
  return 0;
}

std::optional<std::string> query_setting(sqlite3* conn, std::string_view sql) {
  Statement stmt(conn, sql);
  auto row = stmt.step();
  std::string value;
  if (row.ok() && row.value() && stmt.read_text(0, value)) return value;
  return std::nullopt;
}

}  // namespace quillory::store
