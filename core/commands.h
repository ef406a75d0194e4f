#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto.h"
#include "db.h"
#include "models.h"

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

// A command's failure is one text, handed to the interface unchanged.
template <typename T>
using CommandResult = Result<T, std::string>;

// --- Vault operations -------------------------------------------------------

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

// --- Guarded store commands -------------------------------------------------

CommandResult<void> create_subscription(AppState& state, const Subscription& s);
CommandResult<std::vector<Subscription>> get_all_subscriptions(AppState& state);
CommandResult<void> update_subscription(AppState& state, const Subscription& s);
CommandResult<void> delete_subscription(AppState& state, const std::string& id);
CommandResult<DashboardStats> get_dashboard(AppState& state);
CommandResult<AppSettings> get_settings(AppState& state);
CommandResult<void> save_settings(AppState& state, const AppSettings& s);
CommandResult<std::string> export_data(AppState& state);
CommandResult<Spending> get_spending(AppState& state);
// Moves the record's billing date past today by whole cycles; the updated
// record.
CommandResult<Subscription> renew_subscription(AppState& state, const std::string& id);
// Every active record's billing dates as an iCalendar text.
CommandResult<std::string> export_calendar(AppState& state);

// --- Reminders --------------------------------------------------------------

// "on" or "off".
CommandResult<std::string> get_reminder_notifications(AppState& state);
// REQUIRES: value is "on" or "off" (the dispatcher refuses anything else).
CommandResult<void> save_reminder_notifications(AppState& state, std::string_view value);

// The listing as CSV text (see transfer.h).
CommandResult<std::string> export_csv(AppState& state);
// Restores the records of an export (JSON or CSV, see transfer::read_import)
// in one transaction. `replace`: every subscription is deleted first.
CommandResult<ImportCounts> import_data(AppState& state, std::string_view text, bool replace);

// --- Dispatch ---------------------------------------------------------------

// One answer to one call: on success `body` is the compact JSON result; on
// failure it is the failure text (not JSON-quoted).
struct Reply {
  bool ok = false;
  std::string body;

  bool operator==(const Reply&) const = default;
};

// The command names, in table order.
const std::vector<std::string_view>& command_names();

// The largest argument text a call may carry, in bytes. The largest real
// argument, a subscription with long notes, is a few kilobytes; past this
// limit the text is refused unread, so no call can make the JSON reader
// spend more than a few tens of megabytes.
inline constexpr size_t kMaxArgumentBytes = size_t{1} << 20;

// The argument-text limit of the command `name`: kMaxArgumentBytes but for
// import_data, whose argument carries a whole file (up to 64 MiB of text,
// with room for its JSON escaping); also kMaxArgumentBytes for unknown names.
size_t max_argument_bytes(std::string_view name);

// One call with its arguments decoded and not yet run. Decoding needs no
// state, so a transport that serialises the commands decodes outside its lock
// and holds the lock only for run(). A password it carries, and every text of
// the parsed argument object, is wiped before the memory is given back.
class DecodedCall {
 public:
  // Decodes the arguments (a JSON object's text; empty means {}) of the
  // command `name`. Never throws: a failure is kept as the call's answer.
  DecodedCall(std::string_view name, std::string_view args_json) noexcept;
  ~DecodedCall();
  DecodedCall(const DecodedCall&) = delete;
  DecodedCall& operator=(const DecodedCall&) = delete;

  // Runs the command, or answers the failure found while decoding. An
  // unknown name answers "Command <name> not found". Call once.
  Reply run(AppState& state) noexcept;

 private:
  void decode(std::string_view name, std::string_view args_json);

  int command_ = -1;  // index in the command table; -1: `answer_` is final
  Reply answer_;
  std::string text_;   // the `password` or `id` argument, or a command's first text
  std::string text2_;  // a command's second text argument
  Subscription subscription_;
  AppSettings settings_;
};

// Serves one call: decodes the arguments, runs the command and answers.
// Never throws.
Reply dispatch(AppState& state, std::string_view command, std::string_view args_json) noexcept;

}  // namespace quillory
