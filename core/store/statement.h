#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quillory/errors.h"
#include "utf8.h"

// The store's way of talking to SQLite. Private to core/store.
namespace quillory::store {

// SQLite's latest failure on `conn` as the store's error; a statement stopped
// by the time limit says so.
AppError db_error(sqlite3* conn);

// One prepared statement. Whatever fails first (compiling it, a bind) is kept,
// and the steps answer that failure without running: binds chain, and the
// caller looks at the outcome once.
class Statement {
 public:
  Statement(sqlite3* conn, std::string_view sql);
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // The text outlives the statement's steps in every caller, so SQLite need
  // not copy it.
  Statement& bind_text(int index, std::string_view text) {
    // A null pointer would bind NULL; an empty text must stay an empty TEXT.
    const char* data = text.empty() ? "" : text.data();
    return check(sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_STATIC, SQLITE_UTF8));
  }
  // A text that dies before the statement runs would be read after its end:
  // such a text is bound with bind_text_copy.
  Statement& bind_text(int index, std::string&& text) = delete;
  Statement& bind_text(int index, const char* text) { return bind_text(index, std::string_view(text)); }
  // A text made for the binding alone: SQLite keeps a copy of its own.
  Statement& bind_text_copy(int index, std::string_view text) {
    const char* data = text.empty() ? "" : text.data();
    return check(
        sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  }
  Statement& bind_double(int index, double value) {
    return check(sqlite3_bind_double(stmt_, index, value));
  }
  Statement& bind_int64(int index, int64_t value) {
    return check(sqlite3_bind_int64(stmt_, index, value));
  }
  Statement& bind_null(int index) { return check(sqlite3_bind_null(stmt_, index)); }

  // The first failure so far, or ok.
  Status status() const {
    if (failure_) return fail(*failure_);
    return {};
  }
  // Runs a write to completion.
  Status run();
  // One step: true with a row to read, false at the end of the rows.
  AppResult<bool> step();
  // Calls `each()` on every row; ok when the rows ran out, the failure when a
  // step failed (the rows before it have been seen).
  template <typename Each>
  Status for_each_row(Each&& each) {
    if (failure_) return fail(*failure_);
    int rc;
    while ((rc = sqlite3_step(stmt_)) == SQLITE_ROW) each();
    if (rc != SQLITE_DONE) return fail(db_error(conn_));
    return {};
  }
  // Rewinds for another run; the bindings stay.
  void reset() { sqlite3_reset(stmt_); }
  // The rows the latest run inserted, changed or deleted.
  int changes() const { return sqlite3_changes(conn_); }
  int column_count() const { return sqlite3_column_count(stmt_); }

  // Column readers of the current row. Each answers false when the value does
  // not have the form its field needs; the caller then skips the row or takes
  // a default.
  bool read_text(int col, std::string& out) const {
    if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT) return false;
    // column_text before column_bytes, so the length is that of the UTF-8
    // form; texts may hold NUL bytes, so the length is never taken from strlen.
    const unsigned char* data = sqlite3_column_text(stmt_, col);
    int size = sqlite3_column_bytes(stmt_, col);
    if (data == nullptr && size != 0) return false;  // out of memory
    std::string_view text(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
    if (!utf8::is_valid(text)) return false;
    out.assign(text);
    return true;
  }
  bool read_double(int col, double& out) const {
    switch (sqlite3_column_type(stmt_, col)) {
      case SQLITE_FLOAT:
        out = sqlite3_column_double(stmt_, col);
        return true;
      case SQLITE_INTEGER:
        out = static_cast<double>(sqlite3_column_int64(stmt_, col));
        return true;
      default:
        return false;
    }
  }
  bool read_int32(int col, int32_t& out) const {
    if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER) return false;
    sqlite3_int64 v = sqlite3_column_int64(stmt_, col);
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
      return false;
    }
    out = static_cast<int32_t>(v);
    return true;
  }
  bool read_int64(int col, int64_t& out) const {
    if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER) return false;
    out = sqlite3_column_int64(stmt_, col);
    return true;
  }
  // The column converted as SQLite converts any value to a number (as sum()
  // reads it): text by its numeric prefix, NULL as zero.
  double read_number(int col) const { return sqlite3_column_double(stmt_, col); }
  int64_t read_integer(int col) const { return sqlite3_column_int64(stmt_, col); }

 private:
  Statement& check(int rc) {
    if (rc != SQLITE_OK && !failure_) failure_ = db_error(conn_);
    return *this;
  }

  sqlite3* conn_;
  sqlite3_stmt* stmt_ = nullptr;
  std::optional<AppError> failure_;
};

// Runs the statements of `sql` one after the other, without results.
Status exec_batch(sqlite3* conn, const char* sql);

// Ends a transaction that a failure left open. SQLite rolls some failures
// back by itself (an I/O error during COMMIT, say); then there is nothing
// left to do.
void roll_back(sqlite3* conn);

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

// One-value queries: the first column of the first row.
// As a 64-bit integer; a failure (or no row) is an error, not a zero.
AppResult<int64_t> query_int64(sqlite3* conn, std::string_view sql);
// An INTEGER that fits 32 bits; 0 on any failure.
int32_t query_count(sqlite3* conn, std::string_view sql);
// A text, or nothing.
std::optional<std::string> query_setting(sqlite3* conn, std::string_view sql);

}  // namespace quillory::store
