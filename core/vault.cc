#include "quillory/vault.h"

#include <array>
#include <future>
#include <optional>
#include <string>

#include "beside.h"

namespace quillory {

namespace {

constexpr char kLocked[] = "应用已锁定";
constexpr char kNoMasterPassword[] = "未设置主密码";
constexpr char kWrongPassword[] = "密码错误";

}  // namespace

AppState::AppState(std::unique_ptr<Database> database) : database_(std::move(database)) {}

bool AppState::is_unlocked() const {
  std::lock_guard lock(data_key_mu_);
  return data_key_.has_value();
}

void AppState::set_data_key(const crypto::Key& key) {
  std::lock_guard lock(data_key_mu_);
  data_key_ = key;
}

std::optional<crypto::Key> AppState::data_key() const {
  std::lock_guard lock(data_key_mu_);
  return data_key_;
}

void AppState::clear_data_key() {
  std::lock_guard lock(data_key_mu_);
  data_key_.reset();
}

CommandResult<void> require_unlocked(AppState& state) {
  if (!state.is_unlocked()) return fail(std::string(kLocked));
  return {};
}

bool check_has_master_password(AppState& state) { return state.database().has_master_password(); }

CommandResult<void> setup_master_password(AppState& state, std::string_view password) {
  auto exists = state.database().master_key_exists();
  if (!exists) return fail(exists.error().display());
  if (exists.value()) {
    if (auto gate = require_unlocked(state); !gate) return gate;
  }

  std::array<uint8_t, crypto::kSaltLen> salt{};
  if (auto r = crypto::random_bytes(salt); !r) return fail(r.error().display());
  // The key-encryption key and the verifier are independent Argon2id runs;
  // they run at once. Failures are reported in the same order as before.
  auto derived = beside([&] { return crypto::derive_key(password, salt); });
  auto verifier = crypto::create_password_hash(password);
  auto kek = derived.get();
  if (!kek) return fail(kek.error().display());
  if (!verifier) return fail(verifier.error().display());

  crypto::Key data_key;
  if (auto r = crypto::random_bytes({data_key.data(), crypto::kKeyLen}); !r) {
    return fail(r.error().display());
  }
  auto wrapped = crypto::encrypt_data_key(data_key, kek.value());
  if (!wrapped) return fail(wrapped.error().display());

  MasterKeyRow row{crypto::base64_encode(salt), std::move(verifier).value(),
                   std::move(wrapped).value()};
  if (auto saved = state.database().save_master_key(row); !saved) {
    return fail(saved.error().display());
  }
  // The lock state changes only once everything else has succeeded.
  state.set_data_key(data_key);
  return {};
}

CommandResult<void> unlock(AppState& state, std::string_view password) {
  auto row = state.database().get_master_key();
  if (!row) return fail(std::string(kNoMasterPassword));

  // The key-encryption key is derived while the verifier is checked: two
  // independent Argon2id runs at once. The key is used only once the
  // password has matched; otherwise it is wiped with the result holding it.
  auto salt = crypto::base64_decode(row->salt);
  std::optional<std::future<AppResult<crypto::Key>>> derived;
  if (salt) derived = beside([&] { return crypto::derive_key(password, salt.value()); });

  // An unparsable verifier reads as a wrong password: the user can do nothing
  // else about it.
  auto matches = crypto::verify_password(password, row->verifier);
  std::optional<AppResult<crypto::Key>> kek;
  if (derived) kek.emplace(derived->get());
  if (!matches.ok() || !matches.value()) return fail(std::string(kWrongPassword));

  if (!salt) return fail(std::move(salt).error());
  if (!*kek) return fail(kek->error().display());
  auto data_key = crypto::decrypt_data_key(row->encrypted_data_key, kek->value());
  if (!data_key) return fail(data_key.error().display());

  state.set_data_key(data_key.value());
  return {};
}

void lock(AppState& state) { state.clear_data_key(); }

CommandResult<void> wipe_all_data(AppState& state) {
  if (auto gate = require_unlocked(state); !gate) return gate;
  if (auto wiped = state.database().wipe_all_data(); !wiped) {
    return fail(wiped.error().display());
  }
  state.clear_data_key();
  return {};
}

CommandResult<void> change_master_password(AppState& state, std::string_view current_password,
                                           std::string_view new_password) {
  if (auto gate = require_unlocked(state); !gate) return gate;
  auto row = state.database().get_master_key();
  if (!row) {
    // Unlocked without a row: it was removed by another program, or could
    // not be read just now.
    auto exists = state.database().master_key_exists();
    if (exists.ok() && !exists.value()) return fail(std::string(kNoMasterPassword));
    return fail(AppError::database("the master-key row cannot be read").display());
  }

  std::array<uint8_t, crypto::kSaltLen> salt{};
  if (auto r = crypto::random_bytes(salt); !r) return fail(r.error().display());
  // Three independent Argon2id runs at once: the check of the current
  // password, and the new password's key-encryption key and verifier. Nothing
  // is written before the check has passed; the new material made in vain
  // for a wrong password is wiped with the results holding it.
  auto matches = beside([&] { return crypto::verify_password(current_password, row->verifier); });
  auto derived = beside([&] { return crypto::derive_key(new_password, salt); });
  auto verifier = crypto::create_password_hash(new_password);
  auto kek = derived.get();
  auto matched = matches.get();
  // An unparsable verifier reads as a wrong password, as in unlock.
  if (!matched.ok() || !matched.value()) return fail(std::string(kWrongPassword));
  if (!kek) return fail(kek.error().display());
  if (!verifier) return fail(verifier.error().display());

  // The held key is the one the row wraps; it is sealed again as it is.
  std::optional<crypto::Key> data_key = state.data_key();
  if (!data_key) return fail(std::string(kLocked));
  auto wrapped = crypto::encrypt_data_key(*data_key, kek.value());
  if (!wrapped) return fail(wrapped.error().display());

  MasterKeyRow replacement{crypto::base64_encode(salt), std::move(verifier).value(),
                           std::move(wrapped).value()};
  if (auto saved = state.database().save_master_key(replacement); !saved) {
    return fail(saved.error().display());
  }
  return {};
}

}  // namespace quillory
