#include "commands.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>

#include "secret_scope.h"
#include "transfer.h"
#include "utf8.h"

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

// --- Vault operations -------------------------------------------------------

namespace {

// Starts `f` on a thread of its own, to run beside the caller's work; get()
// waits for it. When no thread can be started, `f` runs inside get().
template <typename F>
auto beside(F f) -> std::future<decltype(f())> {
  try {
    return std::async(std::launch::async, f);
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, f);
  }
}

}  // namespace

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

// --- Guarded store commands -------------------------------------------------

namespace {

// A store failure leaves the core as its display text.
CommandResult<void> with_text(Status r) {
  if (!r) return fail(r.error().display());
  return {};
}

template <typename T>
CommandResult<T> with_text(AppResult<T> r) {
  if (!r) return fail(r.error().display());
  return std::move(r).value();
}

}  // namespace

CommandResult<void> create_subscription(AppState& state, const Subscription& s) {
  if (auto gate = require_unlocked(state); !gate) return gate;
  return with_text(state.database().create_subscription(s));
}

CommandResult<std::vector<Subscription>> get_all_subscriptions(AppState& state) {
  if (auto gate = require_unlocked(state); !gate) return fail(gate.error());
  return with_text(state.database().get_all_subscriptions());
}

CommandResult<void> update_subscription(AppState& state, const Subscription& s) {
  if (auto gate = require_unlocked(state); !gate) return gate;
  return with_text(state.database().update_subscription(s));
}

CommandResult<void> delete_subscription(AppState& state, const std::string& id) {
  if (auto gate = require_unlocked(state); !gate) return gate;
  return with_text(state.database().delete_subscription(id));
}

CommandResult<DashboardStats> get_dashboard(AppState& state) {
  if (auto gate = require_unlocked(state); !gate) return fail(gate.error());
  return with_text(state.database().get_dashboard());
}

CommandResult<AppSettings> get_settings(AppState& state) {
  if (auto gate = require_unlocked(state); !gate) return fail(gate.error());
  return state.database().get_settings();
}

CommandResult<void> save_settings(AppState& state, const AppSettings& s) {
  if (auto gate = require_unlocked(state); !gate) return gate;
  return with_text(state.database().save_settings(s));
}

CommandResult<std::string> export_data(AppState& state) {
  if (auto gate = require_unlocked(state); !gate) return fail(gate.error());
  return with_text(state.database().export_data());
}

CommandResult<Subscription> renew_subscription(AppState& state, const std::string& id) {
  if (auto gate = require_unlocked(state); !gate) return fail(gate.error());
  return with_text(state.database().renew_subscription(id));
}

CommandResult<std::string> export_calendar(AppState& state) {
  if (auto gate = require_unlocked(state); !gate) return fail(gate.error());
  return with_text(state.database().export_calendar());
}

// --- Reminders --------------------------------------------------------------

CommandResult<std::string> get_reminder_notifications(AppState& state) {
  if (auto gate = require_unlocked(state); !gate) return fail(gate.error());
  return state.database().reminder_notifications();
}

CommandResult<void> save_reminder_notifications(AppState& state, std::string_view value) {
  if (auto gate = require_unlocked(state); !gate) return gate;
  return with_text(state.database().save_reminder_notifications(value));
}

CommandResult<Spending> get_spending(AppState& state) {
  if (auto gate = require_unlocked(state); !gate) return fail(gate.error());
  return with_text(state.database().get_spending());
}

CommandResult<std::string> export_csv(AppState& state) {
  if (auto gate = require_unlocked(state); !gate) return fail(gate.error());
  return with_text(state.database().export_csv());
}

namespace {

// An import's records on their way from the thread reading the text to the
// one writing them, in batches, a few batches at most.
class RecordPipe final : public RecordSource {
 public:
  // The reader's side. After stop(), records are dropped.
  void push(ImportedRecord&& r) {
    filling_.push_back(std::move(r));
    if (filling_.size() == kBatch) hand_on();
  }
  // No more records; `complete` when the text was read without a failure.
  void finish(bool complete) {
    hand_on();
    std::lock_guard lock(mu_);
    finished_ = true;
    complete_ = complete;
    changed_.notify_all();
  }

  // The writer's side.
  bool next(ImportedRecord& r) override {
    if (taken_ == taking_.size()) {
      std::unique_lock lock(mu_);
      changed_.wait(lock, [&] { return !ready_.empty() || finished_; });
      if (ready_.empty()) return false;
      taking_ = std::move(ready_.front());
      ready_.pop_front();
      taken_ = 0;
      changed_.notify_all();
    }
    r = std::move(taking_[taken_++]);
    return true;
  }
  bool complete() const override {
    std::lock_guard lock(mu_);
    return finished_ && complete_ && ready_.empty();
  }
  // The writer takes no more records.
  void stop() {
    std::lock_guard lock(mu_);
    stopped_ = true;
    changed_.notify_all();
  }

 private:
  static constexpr size_t kBatch = 256;
  static constexpr size_t kMostBatches = 16;

  void hand_on() {
    if (filling_.empty()) return;
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return ready_.size() < kMostBatches || stopped_; });
    if (!stopped_) ready_.push_back(std::move(filling_));
    filling_.clear();
    changed_.notify_all();
  }

  std::vector<ImportedRecord> filling_;  // the reader's own
  std::vector<ImportedRecord> taking_;   // the writer's own
  size_t taken_ = 0;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::vector<ImportedRecord>> ready_;
  bool finished_ = false;
  bool complete_ = false;
  bool stopped_ = false;
};

}  // namespace

CommandResult<ImportCounts> import_data(AppState& state, std::string_view text, bool replace) {
  if (auto gate = require_unlocked(state); !gate) return fail(gate.error());
  if (text.size() > transfer::kMaxImportBytes) {
    return fail("导入的文件有 " + std::to_string(text.size()) + " 字节，超过了 " +
                std::to_string(transfer::kMaxImportBytes) + " 字节（64 MiB）的上限");
  }
  const AppSettings settings = state.database().get_settings();
  const transfer::ImportDefaults defaults{settings.default_currency, settings.remind_days,
                                          transfer::now_timestamp()};
  // The text is read on a thread of its own while the records read so far
  // are written, the two taking about as long as each other. The answer is
  // the one of reading first and writing after: the reader's failure if it
  // has one (nothing is written then), else the store's.
  RecordPipe pipe;
  std::optional<std::string> unreadable;
  auto reading = beside([&] {
    bool complete = false;
    struct Finish {
      RecordPipe& pipe;
      const bool& complete;
      ~Finish() { pipe.finish(complete); }
    } finish{pipe, complete};
    auto read = transfer::read_import(text, defaults,
                                      [&](ImportedRecord&& r) { pipe.push(std::move(r)); });
    if (!read) unreadable = std::move(read).error();
    complete = static_cast<bool>(read);
  });
  if (reading.wait_for(std::chrono::seconds(0)) == std::future_status::deferred) {
    // No thread could be started: read it all, then write.
    std::vector<ImportedRecord> records;
    auto read = transfer::read_import(
        text, defaults, [&](ImportedRecord&& r) { records.push_back(std::move(r)); });
    if (!read) return fail(std::move(read).error());
    return with_text(state.database().import_subscriptions(
        records, replace ? ImportMode::kReplace : ImportMode::kMerge));
  }
  AppResult<ImportCounts> written = [&] {
    // However the writing ends, a reader still going drops what it reads.
    struct Stop {
      RecordPipe& pipe;
      ~Stop() { pipe.stop(); }
    } stop{pipe};
    return state.database().import_subscriptions(
        pipe, replace ? ImportMode::kReplace : ImportMode::kMerge);
  }();
  reading.get();
  if (unreadable) return fail(std::move(*unreadable));
  return with_text(std::move(written));
}

// --- Dispatch ---------------------------------------------------------------

namespace {

using Json = nlohmann::json;

std::string null_json() { return "null"; }
std::string encode(bool b) { return b ? "true" : "false"; }
std::string encode(const std::string& text) {
  std::string out;
  json_text::append_string(out, text);
  return out;
}
std::string encode(const ImportCounts& counts) {
  return "{\"added\":" + std::to_string(counts.added) + ",\"updated\":" +
         std::to_string(counts.updated) + "}";
}
template <typename T>
std::string encode(const T& record) {
  return to_json(record);
}

Reply answer(CommandResult<void> r) {
  if (!r) return {false, std::move(r).error()};
  return {true, null_json()};
}
template <typename T>
Reply answer(CommandResult<T> r) {
  if (!r) return {false, std::move(r).error()};
  return {true, encode(r.value())};
}

// The arguments of one call, with the texts for arguments that do not decode.
class Args {
 public:
  Args(std::string_view command, Json& object) : command_(command), object_(object) {}

  // The value under `key`, decoded by `decode`; or the invalid-args text.
  template <typename T, typename Decode>
  Result<T, std::string> get(std::string_view key, Decode decode) const {
    auto it = object_.find(key);
    if (it == object_.end()) return fail(missing(key));
    Result<T, std::string> r = decode(*it);
    if (!r) return fail(invalid(key, r.error()));
    return r;
  }

  // The string under `key`, copied into `out` in one allocation of its exact
  // size (a password must leave no partial copies behind); or the
  // invalid-args text.
  std::optional<std::string> text(std::string_view key, std::string& out) const {
    std::string* value = nullptr;
    if (auto bad = string_at(key, value)) return bad;
    out.reserve(value->size());
    out.assign(*value);
    return std::nullopt;
  }

  // The string under `key`, moved into `out` without a copy: for a large text
  // that holds no secret.
  std::optional<std::string> take_text(std::string_view key, std::string& out) const {
    std::string* value = nullptr;
    if (auto bad = string_at(key, value)) return bad;
    out = std::move(*value);
    return std::nullopt;
  }

 private:
  // Points `value` at the string under `key`; or the invalid-args text.
  std::optional<std::string> string_at(std::string_view key, std::string*& value) const {
    auto it = object_.find(key);
    if (it == object_.end()) return missing(key);
    if (!it->is_string()) return invalid(key, invalid_type_message(*it, "a string"));
    value = &it->get_ref<std::string&>();
    return std::nullopt;
  }
  std::string missing(std::string_view key) const {
    return invalid(key, "command " + std::string(command_) + " missing required key " +
                            std::string(key));
  }
  std::string invalid(std::string_view key, const std::string& reason) const {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
           "`: " + reason;
  }

  std::string_view command_;
  Json& object_;
};

// What a command keeps of its decoded arguments.
struct Decoded {
  std::string& text;
  // A second text argument, for commands that take two.
  std::string& text2;
  Subscription& subscription;
  AppSettings& settings;
};

// Decodes the arguments into `out`; the invalid-args text on failure.
using Decoder = std::optional<std::string> (*)(const Args&, Decoded out);
using Runner = Reply (*)(AppState&, Decoded args);

struct Command {
  std::string_view name;
  // The key whose text names the arguments when they are not an object at all.
  std::string_view first_key;
  Decoder decode;
  Runner run;
  // The arguments hold a password: decoded inside a SecretScope.
  bool secret = false;
  // The largest argument text this command reads.
  size_t max_argument_bytes = kMaxArgumentBytes;
};

std::optional<std::string> no_args(const Args&, Decoded) { return std::nullopt; }

std::optional<std::string> password_arg(const Args& a, Decoded out) {
  return a.text("password", out.text);
}

std::optional<std::string> id_arg(const Args& a, Decoded out) { return a.text("id", out.text); }

std::optional<std::string> import_args(const Args& a, Decoded out) {
  if (auto failure = a.take_text("text", out.text)) return failure;
  if (auto failure = a.text("mode", out.text2)) return failure;
  if (out.text2 != "merge" && out.text2 != "replace") {
    std::string_view shown = std::string_view(out.text2).substr(0, 64);
    std::string variant;
    json_text::append_string(variant, shown);
    return "invalid args `mode` for command `import_data`: unknown variant " + variant +
           ", expected `merge` or `replace`";
  }
  return std::nullopt;
}

std::optional<std::string> password_change_args(const Args& a, Decoded out) {
  if (auto failure = a.text("current_password", out.text)) return failure;
  return a.text("new_password", out.text2);
}

std::optional<std::string> subscription_arg(const Args& a, Decoded out) {
  auto sub = a.get<Subscription>("subscription", subscription_from_json);
  if (!sub) return std::move(sub).error();
  out.subscription = std::move(sub).value();
  return std::nullopt;
}

std::optional<std::string> settings_arg(const Args& a, Decoded out) {
  auto settings = a.get<AppSettings>("settings", settings_from_json);
  if (!settings) return std::move(settings).error();
  out.settings = std::move(settings).value();
  return std::nullopt;
}

std::optional<std::string> switch_arg(const Args& a, Decoded out) {
  auto value = a.get<std::string>("value", [](const Json& v) -> Result<std::string, std::string> {
    if (!v.is_string()) return fail(invalid_type_message(v, "`on` or `off`"));
    const std::string& text = v.get_ref<const std::string&>();
    if (text != "on" && text != "off") {
      return fail("unknown variant `" + text + "`, expected `on` or `off`");
    }
    return text;
  });
  if (!value) return std::move(value).error();
  out.text = std::move(value).value();
  return std::nullopt;
}

const Command kCommands[] = {
    {"check_has_master_password", "", no_args,
     [](AppState& s, Decoded) { return Reply{true, encode(check_has_master_password(s))}; }},
    {"setup_master_password", "password", password_arg,
     [](AppState& s, Decoded a) { return answer(setup_master_password(s, a.text)); }, true},
    {"unlock", "password", password_arg,
     [](AppState& s, Decoded a) { return answer(unlock(s, a.text)); }, true},
    {"lock", "", no_args,
     [](AppState& s, Decoded) {
       lock(s);
       return Reply{true, null_json()};
     }},
    {"create_subscription", "subscription", subscription_arg,
     [](AppState& s, Decoded a) { return answer(create_subscription(s, a.subscription)); }},
    {"get_all_subscriptions", "", no_args,
     [](AppState& s, Decoded) {
       // Encoded straight from the rows: the same answer as
       // answer(get_all_subscriptions(s)) without the intermediate list.
       if (auto gate = require_unlocked(s); !gate) return Reply{false, gate.error()};
       auto r = with_text(s.database().get_all_subscriptions_json(/*pretty=*/false));
       if (!r) return Reply{false, std::move(r).error()};
       return Reply{true, std::move(r).value()};
     }},
    {"update_subscription", "subscription", subscription_arg,
     [](AppState& s, Decoded a) { return answer(update_subscription(s, a.subscription)); }},
    {"delete_subscription", "id", id_arg,
     [](AppState& s, Decoded a) { return answer(delete_subscription(s, a.text)); }},
    {"get_dashboard", "", no_args, [](AppState& s, Decoded) { return answer(get_dashboard(s)); }},
    {"get_settings", "", no_args, [](AppState& s, Decoded) { return answer(get_settings(s)); }},
    {"save_settings", "settings", settings_arg,
     [](AppState& s, Decoded a) { return answer(save_settings(s, a.settings)); }},
    {"export_data", "", no_args, [](AppState& s, Decoded) { return answer(export_data(s)); }},
    {"wipe_all_data", "", no_args, [](AppState& s, Decoded) { return answer(wipe_all_data(s)); }},
    {"get_reminder_notifications", "", no_args,
     [](AppState& s, Decoded) { return answer(get_reminder_notifications(s)); }},
    {"save_reminder_notifications", "value", switch_arg,
     [](AppState& s, Decoded a) { return answer(save_reminder_notifications(s, a.text)); },
     /*secret=*/false, /*max_argument_bytes=*/4096},
    {"get_spending", "", no_args, [](AppState& s, Decoded) { return answer(get_spending(s)); }},
    {"renew_subscription", "id", id_arg,
     [](AppState& s, Decoded a) { return answer(renew_subscription(s, a.text)); }},
    {"export_calendar", "", no_args,
     [](AppState& s, Decoded) { return answer(export_calendar(s)); }},
    {"change_master_password", "current_password", password_change_args,
     [](AppState& s, Decoded a) { return answer(change_master_password(s, a.text, a.text2)); },
     true},
    {"export_csv", "", no_args, [](AppState& s, Decoded) { return answer(export_csv(s)); }},
    {"import_data", "text", import_args,
     [](AppState& s, Decoded a) { return answer(import_data(s, a.text, a.text2 == "replace")); },
     false, 2 * transfer::kMaxImportBytes + 64 * 1024},
};

// Overwrites every text in `v`, keys aside: the parsed arguments may hold a
// password, and the value is about to be freed. A list of the values still to
// visit stands in for recursion, so no nesting can exhaust the stack.
void wipe_texts(Json& v) {
  std::vector<Json*> pending{&v};
  while (!pending.empty()) {
    Json& value = *pending.back();
    pending.pop_back();
    if (value.is_string()) {
      crypto::wipe(value.get_ref<std::string&>());
    } else if (value.is_structured()) {
      for (auto& member : value) pending.push_back(&member);
    }
  }
}

// Wipes the parsed arguments on every path out, a throw included.
class WipedJson {
 public:
  ~WipedJson() {
    try {
      wipe_texts(value);
    } catch (...) {
    }
  }
  Json value;
};

// Failure texts may quote the caller's bytes (a name, a parser's "last
// read"), possibly cut inside a character; the answer is always UTF-8.
Reply utf8_answer(Reply reply) {
  if (!reply.ok) reply.body = utf8::make_valid(reply.body);
  return reply;
}

}  // namespace

size_t max_argument_bytes(std::string_view name) {
  for (const auto& c : kCommands) {
    if (c.name == name) return c.max_argument_bytes;
  }
  return kMaxArgumentBytes;
}

const std::vector<std::string_view>& command_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const auto& c : kCommands) out.push_back(c.name);
    return out;
  }();
  return names;
}

DecodedCall::DecodedCall(std::string_view name, std::string_view args_json) noexcept {
  try {
    decode(name, args_json);
  } catch (const std::exception& e) {
    // Only allocation failures can reach here; the call still gets its answer.
    command_ = -1;
    try {
      answer_ = {false, std::string("internal error: ") + e.what()};
    } catch (...) {
    }
  } catch (...) {
    command_ = -1;
  }
}

DecodedCall::~DecodedCall() {
  crypto::wipe(text_);
  crypto::wipe(text2_);
}

void DecodedCall::decode(std::string_view name, std::string_view args_json) {
  const Command* command = nullptr;
  for (const auto& c : kCommands) {
    if (c.name == name) command = &c;
  }
  if (command == nullptr) {
    answer_ = utf8_answer({false, "Command " + std::string(name) + " not found"});
    return;
  }
  auto invalid_args = [&](const std::string& reason) {
    std::string text = "invalid args ";
    if (!command->first_key.empty()) text += "`" + std::string(command->first_key) + "` ";
    answer_ = utf8_answer(
        {false, text + "for command `" + std::string(command->name) + "`: " + reason});
  };

  // The reader's token buffers and the parsed value hold the password too.
  std::optional<SecretScope> secret;
  if (command->secret) secret.emplace();

  if (args_json.size() > command->max_argument_bytes) {
    invalid_args("the argument text is " + std::to_string(args_json.size()) +
                 " bytes long, more than the limit of " +
                 std::to_string(command->max_argument_bytes));
    return;
  }
  WipedJson object;
  if (args_json.empty()) {
    object.value = Json::object();
  } else {
    auto parsed = parse_json(args_json);
    if (!parsed) {
      invalid_args(parsed.error());
      return;
    }
    object.value = std::move(parsed).value();
  }
  if (!object.value.is_object()) {
    invalid_args(invalid_type_message(object.value, "a map of arguments"));
    return;
  }
  Args args(command->name, object.value);
  if (auto failure = command->decode(args, Decoded{text_, text2_, subscription_, settings_})) {
    answer_ = utf8_answer({false, std::move(*failure)});
    return;
  }
  command_ = static_cast<int>(command - kCommands);
}

Reply DecodedCall::run(AppState& state) noexcept {
  try {
    if (command_ < 0) return std::move(answer_);
    const Command& command = kCommands[command_];
    command_ = -1;
    return utf8_answer(command.run(state, Decoded{text_, text2_, subscription_, settings_}));
  } catch (const std::exception& e) {
    try {
      return {false, std::string("internal error: ") + e.what()};
    } catch (...) {
    }
  } catch (...) {
  }
  return {false, {}};
}

Reply dispatch(AppState& state, std::string_view command, std::string_view args_json) noexcept {
  DecodedCall call(command, args_json);
  return call.run(state);
}

}  // namespace quillory
