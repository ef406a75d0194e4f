// The vault's row: the salt, the verifier and the wrapped data key. And the
// wipe, which empties every table with it.
#include "quillory/db.h"
#include "store/connection.h"
#include "store/statement.h"

namespace quillory {
namespace {

using store::Statement;

constexpr char kCountMasterKey[] = "SELECT COUNT(*) FROM master_key";
constexpr char kGetMasterKey[] =
    "SELECT salt, verifier, encrypted_data_key FROM master_key WHERE id = 1";
constexpr char kSaveMasterKey[] =
    "INSERT OR REPLACE INTO master_key (id, salt, verifier, encrypted_data_key) "
    "VALUES (1, ?1, ?2, ?3)";

constexpr char kWipe[] =
    "DELETE FROM subscriptions; DELETE FROM settings; DELETE FROM master_key; "
    "DELETE FROM announced_reminders; DELETE FROM reminder_claims; DELETE FROM exchange_rates;";
// Read inside the wipe's transaction: a trigger planted in the file (which
// other programs can write) could otherwise make the wipe report success while
// rows, the master-key row among them, survive.
constexpr char kRowsLeft[] =
    "SELECT (SELECT COUNT(*) FROM subscriptions) + (SELECT COUNT(*) FROM settings) + "
    "(SELECT COUNT(*) FROM master_key) + (SELECT COUNT(*) FROM announced_reminders) + "
    "(SELECT COUNT(*) FROM reminder_claims) + (SELECT COUNT(*) FROM exchange_rates)";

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
  return Statement(impl_->conn, kSaveMasterKey)
      .bind_text(1, row.salt)
      .bind_text(2, row.verifier)
      .bind_text(3, row.encrypted_data_key)
      .run();
}

Status Database::wipe_all_data() {
  auto lock = impl_->begin();
  if (Status here = impl_->file_in_place(); !here.ok()) return here;
  sqlite3* conn = impl_->conn;
  return store::in_transaction(conn, [&]() -> Status {
    if (Status st = store::exec_batch(conn, kWipe); !st.ok()) return st;
    auto left = store::query_int64(conn, kRowsLeft);
    if (!left.ok()) return fail(std::move(left).error());
    if (left.value() != 0) return fail(AppError::database("rows remained after the wipe"));
    return {};
  });
}

}  // namespace quillory
