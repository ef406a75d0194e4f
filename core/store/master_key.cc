// The vault's row: the salt, the verifier and the wrapped data key. And the
// wipe, which empties every table with it.
#include <string>

#include "quillory/db.h"
#include "store/connection.h"
#include "store/schema.h"
#include "store/statement.h"
#include "store/writes.h"

namespace quillory {
namespace {

using store::Statement;

constexpr char kCountMasterKey[] = "SELECT COUNT(*) FROM master_key";
constexpr char kGetMasterKey[] =
    "SELECT salt, verifier, encrypted_data_key FROM master_key WHERE id = 1";

// How many rows the store's tables hold together. Read inside the wipe's
// transaction: a trigger planted in the file (which other programs can write)
// could otherwise make the wipe report success while rows, the master-key row
// among them, survive.
std::string rows_left() {
  std::string sql;
  for (const store::Table& t : store::kTables) {
    sql += (sql.empty() ? "SELECT " : " + ") + ("(SELECT COUNT(*) FROM " + std::string(t.name) + ")");
  }
  return sql;
}

}  // namespace

AppResult<bool> Database::master_key_exists() {
  auto lock = impl_->begin();
  auto rows = store::query_int64(impl_->conn, kCountMasterKey);
  if (!rows.ok()) return fail(std::move(rows).error());
  return rows.value() > 0;
}

bool Database::has_master_password() {
  auto exists = master_key_exists();
  return exists.ok() && exists.value();
}

std::optional<MasterKeyRow> Database::get_master_key() {
  auto lock = impl_->begin();
  Statement stmt(impl_->conn, kGetMasterKey);
  auto row = stmt.step();
  if (!row.ok() || !row.value()) return std::nullopt;
  MasterKeyRow key;
  if (!(stmt.read_text(0, key.salt) && stmt.read_text(1, key.verifier) &&
        stmt.read_text(2, key.encrypted_data_key))) {
    return std::nullopt;
  }
  return key;
}

Status Database::save_master_key(const MasterKeyRow& row) {
  auto lock = impl_->begin();
  if (Status here = impl_->file_in_place(); !here.ok()) return here;
  return store::MasterKeyWrites({impl_->conn, *this}).put(row);
}

Status Database::wipe_all_data() {
  auto lock = impl_->begin();
  if (Status here = impl_->file_in_place(); !here.ok()) return here;
  sqlite3* conn = impl_->conn;
  return store::in_transaction(conn, [&]() -> Status {
    const store::Writer w{conn, *this};
    for (const store::Table& t : store::kTables) {
      if (Status st = store::delete_all_rows(w, t); !st.ok()) return st;
    }
    auto left = store::query_int64(conn, rows_left());
    if (!left.ok()) return fail(std::move(left).error());
    if (left.value() != 0) return fail(AppError::database("rows remained after the wipe"));
    return {};
  });
}

}  // namespace quillory
