#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "quillory/command_result.h"
#include "quillory/db.h"
#include "quillory/import_pipeline.h"
#include "quillory/models.h"
#include "quillory/rates.h"
#include "quillory/transfer.h"
#include "quillory/vault.h"

// The commands as the transports see them: the vault (vault.h), the store's
// commands behind the lock, the import (import_pipeline.h) and the dispatch of
// a call by name with its arguments as JSON text.
namespace quillory {

// --- Store commands ---------------------------------------------------------

namespace detail {

// What a store method's answer carries: the T of an AppResult<T> (void for a
// Status), else the answer itself, which cannot fail.
template <typename R>
struct Carried {
  using type = R;
};
template <typename T>
struct Carried<AppResult<T>> {
  using type = T;
};

template <auto method>
struct Guarded;

template <typename R, typename... P, R (Database::*method)(P...)>
struct Guarded<method> {
  static CommandResult<typename Carried<R>::type> call(AppState& state, P... args) {
    if (auto gate = require_unlocked(state); !gate) return fail(std::move(gate).error());
    if constexpr (std::is_same_v<typename Carried<R>::type, R>) {
      return (state.database().*method)(args...);
    } else {
      return with_text((state.database().*method)(args...));
    }
  }
};

}  // namespace detail

// The store's `method` as a command: "应用已锁定" while locked, else the
// store's answer, a failure as its display text.
template <auto method>
inline constexpr auto guarded = &detail::Guarded<method>::call;

inline constexpr auto create_subscription = guarded<&Database::create_subscription>;
inline constexpr auto get_all_subscriptions = guarded<&Database::get_all_subscriptions>;
inline constexpr auto update_subscription = guarded<&Database::update_subscription>;
inline constexpr auto delete_subscription = guarded<&Database::delete_subscription>;
inline constexpr auto get_dashboard = guarded<&Database::get_dashboard>;
inline constexpr auto get_settings = guarded<&Database::get_settings>;
inline constexpr auto save_settings = guarded<&Database::save_settings>;
inline constexpr auto export_data = guarded<&Database::export_data>;
inline constexpr auto get_spending = guarded<&Database::get_spending>;
// What was paid from `from` to `to` (YYYY-MM-DD, both included). Without
// `to`, up to the end of the clock's month; without `from`, from the first
// day of the month eleven months before the month of `to`. A range that ends
// before it starts is refused naming `from`.
CommandResult<History> get_history(AppState& state, const std::string& from,
                                   const std::string& to);
// The records whose billing date passed unrenewed.
inline constexpr auto get_overdue = guarded<&Database::get_overdue>;
// Moves the record's billing date past today by whole cycles; the updated
// record.
inline constexpr auto renew_subscription = guarded<&Database::renew_subscription>;
// Writes the record as it was before renewing back and removes the payments
// renewing wrote; refused when the record changed since.
inline constexpr auto undo_renewal = guarded<&Database::undo_renewal>;
// A record's changes of terms, oldest first.
inline constexpr auto get_price_changes = guarded<&Database::get_price_changes>;
// Every record's changes of terms it has not taken yet.
inline constexpr auto get_upcoming_price_changes = guarded<&Database::get_upcoming_price_changes>;
inline constexpr auto delete_price_change = guarded<&Database::delete_price_change>;
// The payments, newest bill first.
inline constexpr auto get_payments = guarded<&Database::get_payments>;
// Records or replaces the payment of one bill.
inline constexpr auto save_payment = guarded<&Database::save_payment>;
inline constexpr auto delete_payment = guarded<&Database::delete_payment>;
// Fills in the record's past bills without a payment; how many were written.
inline constexpr auto record_past_payments = guarded<&Database::record_past_payments>;
// Every active record's billing dates as an iCalendar text.
inline constexpr auto export_calendar = guarded<&Database::export_calendar>;
// "on" or "off".
inline constexpr auto get_reminder_notifications = guarded<&Database::reminder_notifications>;
// REQUIRES: value is "on" or "off" (the dispatcher refuses anything else).
inline constexpr auto save_reminder_notifications =
    guarded<&Database::save_reminder_notifications>;
// "auto", "zh-CN" or "en". Answered while locked too: the unlock screen is
// drawn in it.
inline CommandResult<std::string> get_language(AppState& state) {
  return state.database().language();
}
// REQUIRES: value is "auto", "zh-CN" or "en" (the dispatcher refuses anything
// else).
inline constexpr auto save_language = guarded<&Database::save_language>;
// The listing as CSV text (see transfer.h).
inline constexpr auto export_csv = guarded<&Database::export_csv>;
// The whole store as one pretty JSON text, which import_data takes back.
inline constexpr auto export_backup = guarded<&Database::export_backup>;
// The payments as CSV text, each beside its record's name.
inline constexpr auto export_payments_csv = guarded<&Database::export_payments_csv>;
// The main currency, the sign codes, the daily update switch and the rates.
inline constexpr auto get_currencies = guarded<&Database::get_currencies>;
inline constexpr auto save_currencies = guarded<&Database::save_currencies>;
// A rate the user typed: source "manual", dated the local today.
inline constexpr auto save_rate = guarded<&Database::save_rate>;

// Reads a reference-rate file and saves its rates; a file that cannot be read
// answers "汇率文件无效: <reason>" and changes nothing.
CommandResult<rates::Imported> import_rates(AppState& state, const std::string& text);
// Downloads the reference rates and saves them (rates::update); a failure
// answers "汇率更新失败: <reason>" and changes nothing.
CommandResult<rates::Imported> update_rates(AppState& state);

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

// True for a command that may take long before it touches the store:
// update_rates (the download, up to its time limit) and import_rates (reading
// the file). A transport that serves calls one at a time serves these beside
// the others, so that neither holds up unlocking or any other call; what they
// save at the end (rates, nothing secret) takes the store's own lock.
bool runs_beside(std::string_view name);

// The decoded arguments of one call; a command reads the ones it takes.
struct CallArguments {
  std::string text;   // the `password` or `id` argument, or a command's first text
  std::string text2;  // a command's second text argument
  Subscription subscription;
  AppSettings settings;
  ImportMode mode = ImportMode::kMerge;
  rates::Currencies currencies;
  rates::Rate rate;
  Payment payment;
  PaymentQuery payments;
};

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
  CallArguments args_;
};

// Serves one call: decodes the arguments, runs the command and answers.
// Never throws.
Reply dispatch(AppState& state, std::string_view command, std::string_view args_json) noexcept;

}  // namespace quillory
