#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "quillory/command_result.h"
#include "quillory/crypto.h"
#include "quillory/db.h"

namespace quillory {

// The one state every command receives: the store and the lock state. The
// application is unlocked exactly while a data key is held.
//
// Locking: the data-key mutex guards only the optional key. It is never held
// together with the store's lock, nor while Argon2 or the cipher runs.
class AppState {
 public:
  explicit AppState(std::unique_ptr<Database> database);

  Database& database() { return *database_; }
  bool is_unlocked() const;
  void set_data_key(const crypto::Key& key);
  // A copy of the held key; nothing while locked.
  std::optional<crypto::Key> data_key() const;
  // Drops (and wipes) the held key.
  void clear_data_key();

 private:
  std::unique_ptr<Database> database_;
  mutable std::mutex data_key_mu_;
  std::optional<crypto::Key> data_key_;  // GUARDED_BY(data_key_mu_)
};

// Fails with "应用已锁定" while locked.
CommandResult<void> require_unlocked(AppState& state);
bool check_has_master_password(AppState& state);
// Sets a new master password, data key and master-key row, then unlocks. Needs
// the unlocked state only when a master password already exists.
CommandResult<void> setup_master_password(AppState& state, std::string_view password);
CommandResult<void> unlock(AppState& state, std::string_view password);
void lock(AppState& state);
// Empties the store, then locks.
CommandResult<void> wipe_all_data(AppState& state);
// Checks `current_password` as unlock does, then seals the held data key
// under `new_password` with a new salt and verifier. The master-key row is
// replaced in one statement: the old password or the new one works, never
// neither. Stays unlocked with the same data key.
CommandResult<void> change_master_password(AppState& state, std::string_view current_password,
                                           std::string_view new_password);

}  // namespace quillory
