#include "commands.h"

#include <array>
#include <exception>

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

void AppState::clear_data_key() {
  std::lock_guard lock(data_key_mu_);
  data_key_.reset();
}

// --- Vault operations -------------------------------------------------------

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
  auto kek = crypto::derive_key(password, salt);
  if (!kek) return fail(kek.error().display());
  auto verifier = crypto::create_password_hash(password);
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

  // An unparsable verifier reads as a wrong password: the user can do nothing
  // else about it.
  auto matches = crypto::verify_password(password, row->verifier);
  if (!matches.ok() || !matches.value()) return fail(std::string(kWrongPassword));

  auto salt = crypto::base64_decode(row->salt);
  if (!salt) return fail(std::move(salt).error());
  auto kek = crypto::derive_key(password, salt.value());
  if (!kek) return fail(kek.error().display());
  auto data_key = crypto::decrypt_data_key(row->encrypted_data_key, kek.value());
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
  Args(std::string_view command, const Json& object) : command_(command), object_(object) {}

  // The value under `key`, decoded by `decode`; or the invalid-args text.
  template <typename T, typename Decode>
  Result<T, std::string> get(std::string_view key, Decode decode) const {
    auto it = object_.find(key);
    if (it == object_.end()) {
      return fail(invalid(key, "command " + std::string(command_) + " missing required key " +
                                   std::string(key)));
    }
    Result<T, std::string> r = decode(*it);
    if (!r) return fail(invalid(key, r.error()));
    return r;
  }

  Result<std::string, std::string> text(std::string_view key) const {
    return get<std::string>(key, [](const Json& v) -> Result<std::string, std::string> {
      if (!v.is_string()) return fail(invalid_type_message(v, "a string"));
      return v.get_ref<const std::string&>();
    });
  }

 private:
  std::string invalid(std::string_view key, const std::string& reason) const {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
           "`: " + reason;
  }

  std::string_view command_;
  const Json& object_;
};

using Handler = Reply (*)(AppState&, const Args&);

struct Command {
  std::string_view name;
  // The key whose text names the arguments when they are not an object at all.
  std::string_view first_key;
  Handler run;
};

const std::array<Command, 13> kCommands = {{
    {"check_has_master_password", "",
     [](AppState& s, const Args&) { return Reply{true, encode(check_has_master_password(s))}; }},
    {"setup_master_password", "password",
     [](AppState& s, const Args& a) {
       auto password = a.text("password");
       if (!password) return Reply{false, password.error()};
       return answer(setup_master_password(s, password.value()));
     }},
    {"unlock", "password",
     [](AppState& s, const Args& a) {
       auto password = a.text("password");
       if (!password) return Reply{false, password.error()};
       return answer(unlock(s, password.value()));
     }},
    {"lock", "",
     [](AppState& s, const Args&) {
       lock(s);
       return Reply{true, null_json()};
     }},
    {"create_subscription", "subscription",
     [](AppState& s, const Args& a) {
       auto sub = a.get<Subscription>("subscription", subscription_from_json);
       if (!sub) return Reply{false, sub.error()};
       return answer(create_subscription(s, sub.value()));
     }},
    {"get_all_subscriptions", "",
     [](AppState& s, const Args&) {
       // Encoded straight from the rows: the same answer as
       // answer(get_all_subscriptions(s)) without the intermediate list.
       if (auto gate = require_unlocked(s); !gate) return Reply{false, gate.error()};
       auto r = with_text(s.database().get_all_subscriptions_json(/*pretty=*/false));
       if (!r) return Reply{false, std::move(r).error()};
       return Reply{true, std::move(r).value()};
     }},
    {"update_subscription", "subscription",
     [](AppState& s, const Args& a) {
       auto sub = a.get<Subscription>("subscription", subscription_from_json);
       if (!sub) return Reply{false, sub.error()};
       return answer(update_subscription(s, sub.value()));
     }},
    {"delete_subscription", "id",
     [](AppState& s, const Args& a) {
       auto id = a.text("id");
       if (!id) return Reply{false, id.error()};
       return answer(delete_subscription(s, id.value()));
     }},
    {"get_dashboard", "", [](AppState& s, const Args&) { return answer(get_dashboard(s)); }},
    {"get_settings", "", [](AppState& s, const Args&) { return answer(get_settings(s)); }},
    {"save_settings", "settings",
     [](AppState& s, const Args& a) {
       auto settings = a.get<AppSettings>("settings", settings_from_json);
       if (!settings) return Reply{false, settings.error()};
       return answer(save_settings(s, settings.value()));
     }},
    {"export_data", "", [](AppState& s, const Args&) { return answer(export_data(s)); }},
    {"wipe_all_data", "", [](AppState& s, const Args&) { return answer(wipe_all_data(s)); }},
}};

// nlohmann's messages start with "[json.exception.parse_error.101] ".
std::string parse_error_text(const std::exception& e) {
  std::string_view what = e.what();
  if (!what.empty() && what.front() == '[') {
    if (auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  return std::string(what);
}

Reply run(AppState& state, const Command& command, std::string_view args_json) {
  auto invalid_args = [&](const std::string& reason) {
    std::string text = "invalid args ";
    if (!command.first_key.empty()) text += "`" + std::string(command.first_key) + "` ";
    return Reply{false, text + "for command `" + std::string(command.name) + "`: " + reason};
  };

  Json object;
  if (args_json.empty()) {
    object = Json::object();
  } else {
    try {
      object = Json::parse(args_json);
    } catch (const Json::exception& e) {
      return invalid_args(parse_error_text(e));
    }
  }
  if (!object.is_object()) return invalid_args(invalid_type_message(object, "a map of arguments"));
  return command.run(state, Args(command.name, object));
}

}  // namespace

const std::vector<std::string_view>& command_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const auto& c : kCommands) out.push_back(c.name);
    return out;
  }();
  return names;
}

Reply dispatch(AppState& state, std::string_view command, std::string_view args_json) noexcept {
  try {
    Reply reply{false, "Command " + std::string(command) + " not found"};
    for (const auto& c : kCommands) {
      if (c.name == command) {
        reply = run(state, c, args_json);
        break;
      }
    }
    // Failure texts may quote the caller's bytes (a name, a parser's "last
    // read"), possibly cut inside a character; the answer is always UTF-8.
    if (!reply.ok) reply.body = utf8::make_valid(reply.body);
    return reply;
  } catch (const std::exception& e) {
    // Only allocation failures can reach here; the call still gets its answer.
    try {
      return {false, std::string("internal error: ") + e.what()};
    } catch (...) {
    }
  } catch (...) {
  }
  return {false, {}};
}

}  // namespace quillory
