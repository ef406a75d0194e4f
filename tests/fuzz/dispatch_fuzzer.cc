// libFuzzer target over the command dispatch: sequences of (command name,
// argument text) calls on one real store, each answer checked against a small
// model of what the store and the lock state must hold.
//
// Input format: records separated by '\n', at most kMaxCalls of them.
//   - A record whose first byte is 'A'..'M' calls the command of that index in
//     table order ('A' check_has_master_password ... 'M' wipe_all_data) with
//     the rest of the record as the argument text.
//   - Any other record is "<name> <args>": the name up to the first space, the
//     argument text after it (no space: the whole record is the name and the
//     argument text is empty, which the dispatch reads as {}).
//
// Speed: opening a store and setting a master password per input would cost
// Argon2 runs each time, and one Argon2 run takes ~0.2 s here (the whole rest
// of an input takes about a millisecond). Instead one store lives in a
// temporary directory (on /dev/shm when there is one, so SQLite's syncs are
// free) and is set up once at start-up with kPassword. Each input starts from
// the same state: master password kPassword, unlocked, no subscriptions, no
// settings. The reset is cheap: the store's own wipe, the saved master-key row
// written back and the data key (unwrapped once at start-up) put back; and it
// is skipped when the last input left the store in that state.
//
// setup_master_password and unlock run for real whenever they stop before
// Argon2 (invalid arguments, locked, no master password). A call that would
// reach Argon2 runs for real only in one input in kArgon2Rarity, picked by a
// hash of the input's bytes so that a saved input replays the same calls, and
// then once per input. Elsewhere the harness stands in for it when the outcome
// is known without Argon2: unlocking or setting up with kPassword puts back the
// start-up row and key; a wrong password changes nothing; any other such call
// is skipped. So the locked and not-set-up states are left as cheaply as they
// are entered, and paths that depend on the lock state stay reachable.
//
// Failures that stop the run (abort with the call sequence on stderr):
// an exception out of dispatch (it is noexcept, so std::terminate), a success
// body that is not JSON or not the expected JSON type, an answer that differs
// from the model (wrong lock state, a lost or altered subscription, wrong
// settings, a text that is not one of the known failure forms), a failure text
// that is not UTF-8, and a store that
// fails SQLite's quick_check.

#include <sqlite3.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillory/commands.h"
#include "utf8.h"
#include "quillory/crypto.h"
#include "quillory/dates.h"
#include "quillory/db.h"
#include "quillory/json.h"
#include "quillory/transfer.h"

namespace quillory {
namespace {

using Json = nlohmann::json;

constexpr size_t kMaxCalls = 16;
constexpr uint32_t kArgon2Rarity = 2048;
constexpr char kPassword[] = "correct horse";

// What each command takes, as the dispatch's texts name it.
struct CommandInfo {
  std::string_view name;
  std::string_view key;  // empty: the command takes no arguments
  bool guarded;
};

constexpr CommandInfo kTable[] = {
    {"check_has_master_password", "", false},
    {"setup_master_password", "password", false},
    {"unlock", "password", false},
    {"lock", "", false},
    {"create_subscription", "subscription", true},
    {"get_all_subscriptions", "", true},
    {"update_subscription", "subscription", true},
    {"delete_subscription", "id", true},
    {"get_dashboard", "", true},
    {"get_settings", "", true},
    {"save_settings", "settings", true},
    {"export_data", "", true},
    {"wipe_all_data", "", true},
    {"get_reminder_notifications", "", true},
    {"save_reminder_notifications", "value", true},
    {"get_spending", "", true},
    {"renew_subscription", "id", true},
    {"export_calendar", "", true},
    {"change_master_password", "current_password", true},
    {"export_csv", "", true},
    {"import_data", "text", true},
    {"get_currencies", "", true},
    {"save_currencies", "main", true},
    {"save_rate", "code", true},
    {"import_rates", "text", true},
    {"update_rates", "", true},
    {"get_language", "", false},
    {"save_language", "value", true},
    {"get_overdue", "", true},
    {"undo_renewal", "subscription", true},
    {"get_price_changes", "id", true},
    {"get_upcoming_price_changes", "", true},
    {"delete_price_change", "id", true},
    {"get_payments", "", true},
    {"save_payment", "payment", true},
    {"delete_payment", "subscription_id", true},
    {"record_past_payments", "id", true},
    {"get_history", "", true},
    {"export_backup", "", true},
    {"export_payments_csv", "", true},
};
// The commands a record's first letter names ('A'..'M'); the later ones are
// called by name.
constexpr size_t kLetterCommands = 13;

// nlohmann's serializer refuses ill-formed UTF-8: an oracle independent of the
// code under test.
bool is_utf8(std::string_view s) {
  try {
    (void)nlohmann::json(std::string(s)).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// What the store and the lock state must hold, kept beside the real ones.
struct Model {
  bool has_master = true;
  bool unlocked = true;
  std::string password = kPassword;
  bool start_row = true;  // the master-key row is the one written at start-up
  std::map<std::string, Subscription> subscriptions;
  AppSettings settings;
  bool reminders_on = true;  // the reminder_notifications switch
  std::string language = "auto";  // the language setting
};

// The one store and everything needed to bring it back to the start state.
struct Fixture {
  std::filesystem::path dir;
  std::string db_path;
  std::unique_ptr<AppState> state;
  MasterKeyRow master_row;
  crypto::Key data_key;
  AppSettings default_settings;
  sqlite3* checker = nullptr;  // a second, read-only connection for quick_check
};

Fixture* g_fixture = nullptr;

void remove_store_dir() {
  if (g_fixture == nullptr) return;
  if (g_fixture->checker != nullptr) sqlite3_close_v2(g_fixture->checker);
  g_fixture->checker = nullptr;
  g_fixture->state.reset();
  std::error_code ec;
  std::filesystem::remove_all(g_fixture->dir, ec);
}

// abort() skips the atexit handler, so a failed check removes the store first.
[[noreturn]] void abort_run() {
  remove_store_dir();
  std::abort();
}

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "dispatch_fuzzer: %s\n", what);
  abort_run();
}

std::filesystem::path temp_root() {
  std::error_code ec;
  if (std::getenv("TMPDIR") == nullptr && std::filesystem::is_directory("/dev/shm", ec) &&
      access("/dev/shm", W_OK) == 0) {
    return "/dev/shm";
  }
  return std::filesystem::temp_directory_path();
}

void init_fixture() {
  auto* f = new Fixture;
  std::string tmpl = (temp_root() / "quillory-fuzz-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) die("cannot create the temporary directory");
  f->dir = tmpl;
  f->db_path = (f->dir / "quorvel.db").string();
  g_fixture = f;
  std::atexit(remove_store_dir);

  // update_rates downloads from here: a loopback port nothing listens on.
  ::setenv("QUILLORY_RATES_URL", "http://127.0.0.1:1/eurofxref-daily.xml", 1);
  auto db = Database::open(f->db_path);
  if (!db) die(db.error().c_str());
  f->state = std::make_unique<AppState>(std::move(db).value());
  f->default_settings = f->state->database().get_settings();

  const std::string args = Json{{"password", kPassword}}.dump();
  if (dispatch(*f->state, "setup_master_password", args) != Reply{true, "null"}) {
    die("setup_master_password failed at start-up");
  }
  auto row = f->state->database().get_master_key();
  if (!row) die("no master-key row after setup");
  f->master_row = *row;
  // The data key itself, so every input starts unlocked with the real key.
  auto salt = crypto::base64_decode(row->salt);
  if (!salt) die("master-key salt is not Base64");
  auto kek = crypto::derive_key(kPassword, salt.value());
  if (!kek) die("key derivation failed");
  auto key = crypto::decrypt_data_key(row->encrypted_data_key, kek.value());
  if (!key) die("cannot unwrap the data key");
  f->data_key = key.value();

  if (sqlite3_open_v2(f->db_path.c_str(), &f->checker, SQLITE_OPEN_READONLY, nullptr) !=
      SQLITE_OK) {
    die("cannot open the checking connection");
  }
}

Model start_model(const Fixture& f) {
  Model m;
  m.settings = f.default_settings;
  return m;
}

// Whether the last input left the store as every input starts: then the
// store needs no reset (its writes are two commits, a third of a short
// input's time). check_store has just compared the store with the model.
bool g_at_start = false;

bool at_start(const Fixture& f, const Model& m) {
  return m.has_master && m.unlocked && m.start_row && m.subscriptions.empty() &&
         m.settings == f.default_settings && m.reminders_on && m.language == "auto";
}

void reset(Fixture& f, Model& m) {
  m = start_model(f);
  if (g_at_start) return;
  Database& db = f.state->database();
  if (!db.wipe_all_data()) die("wipe at reset failed");
  if (!db.save_master_key(f.master_row)) die("restoring the master-key row failed");
  f.state->set_data_key(f.data_key);
}

// --- Checking one call ------------------------------------------------------

// The calls of the current input, printed when a check fails.
struct Trace {
  std::vector<std::pair<std::string, std::string>> calls;
  std::vector<Reply> replies;
};
Trace g_trace;

std::string printable(std::string_view s) {
  std::string out;
  json_text::append_string(out, s);
  return out;
}

[[noreturn]] void mismatch(std::string_view what) {
  std::fprintf(stderr, "dispatch_fuzzer: %.*s\ncalls of this input:\n", static_cast<int>(what.size()),
               what.data());
  for (size_t i = 0; i < g_trace.calls.size(); ++i) {
    std::fprintf(stderr, "  %s %s\n", printable(g_trace.calls[i].first).c_str(),
                 printable(g_trace.calls[i].second).c_str());
    if (i < g_trace.replies.size()) {
      std::fprintf(stderr, "    -> %s %s\n", g_trace.replies[i].ok ? "ok" : "failed",
                   printable(g_trace.replies[i].body).c_str());
    }
  }
  abort_run();
}

// `what` is the text, or a function that builds it: the checks run millions
// of times and pass, so their texts are built only when one fails.
template <typename What>
void expect(bool cond, const What& what) {
  if (cond) return;
  if constexpr (std::is_invocable_v<const What&>) {
    mismatch(what());
  } else {
    mismatch(what);
  }
}

void expect_reply(const Reply& got, const Reply& want) {
  if (got != want) {
    mismatch("expected " + std::string(want.ok ? "ok " : "failure ") + printable(want.body));
  }
}

// The subscriptions in the store's order, next billing date ascending; the
// order among equal dates is SQLite's, so those are compared as sets.
void expect_listing(const std::vector<Subscription>& got, const Model& m, const char* where) {
  expect(got.size() == m.subscriptions.size(), [&] {
    return std::string(where) + ": " + std::to_string(got.size()) + " subscriptions, expected " +
           std::to_string(m.subscriptions.size());
  });
  for (size_t i = 0; i < got.size(); ++i) {
    if (i > 0) {
      expect(got[i - 1].next_billing_date <= got[i].next_billing_date,
             [&] { return std::string(where) + ": not ordered by next_billing_date"; });
    }
    auto it = m.subscriptions.find(got[i].id);
    expect(it != m.subscriptions.end(), [&] {
      return std::string(where) + ": unexpected subscription " + printable(got[i].id);
    });
    expect(it->second == got[i], [&] {
      return std::string(where) + ": subscription " + printable(got[i].id) + " reads back as " +
             to_json(got[i]) + ", expected " + to_json(it->second);
    });
  }
}

// Decodes a JSON array of subscriptions written by the core.
std::vector<Subscription> decode_listing(const Json& array, const char* where) {
  expect(array.is_array(), [&] { return std::string(where) + ": not an array"; });
  std::vector<Subscription> out;
  for (const auto& element : array) {
    auto s = subscription_from_json(element);
    expect(s.ok(), [&] { return std::string(where) + ": element does not decode: " + s.error(); });
    out.push_back(std::move(s).value());
  }
  return out;
}

Json parse_body(const Reply& r) {
  Json body = Json::parse(r.body, nullptr, /*allow_exceptions=*/false);
  expect(!body.is_discarded(), "the success body is not JSON");
  return body;
}

// The texts a failure may have; anything else is a fault (an "internal error",
// an empty text, or a message no code path should produce).
bool known_failure_form(std::string_view text) {
  static constexpr std::string_view kExact[] = {"应用已锁定", "未设置主密码", "密码错误",
                                                "主密码未设置", "主密码错误"};
  static constexpr std::string_view kPrefixes[] = {
      "加密错误: ",       "数据库错误: ",       "序列化错误: ", "未找到记录: ",
      "导入的 JSON 无效: ", "CSV 表头无效（第 1 行）: ", "第 ",          "无法识别导入的文件: ",
      "导入的 CSV 不是有效的 UTF-8 文本", "导入的文件有 ", "无法续费: ",
      "汇率文件无效: ",   "汇率更新失败: ", "无法撤销续费: ", "无法补记以往的付款: ",
      "备份文件无效: ",   "备份文件的版本 "};
  for (auto e : kExact) {
    if (text == e) return true;
  }
  for (auto p : kPrefixes) {
    if (starts_with(text, p)) return true;
  }
  return false;
}

// The argument of one command, decoded as the dispatch must decode it, or the
// text of the failure the dispatch must answer.
struct Decoded {
  std::optional<std::string> invalid_prefix;  // the failure text starts with this
  std::optional<std::string> invalid_exact;   // ... or is exactly this
  // The command reads several keys beside its first: any of them may be
  // refused ("invalid args `<key>` for command `<name>`: ...").
  bool any_key_refused = false;
  std::string text;                           // password, id or file text
  std::string text2;                          // new password or import mode
  Subscription subscription;
  AppSettings settings;
};

Decoded decode_args(const CommandInfo& c, std::string_view args_json) {
  Decoded d;
  const std::string name(c.name), key(c.key);
  // The core's own argument reader (it has a fuzzer of its own): one JSON
  // value and nothing after it, no NUL, integers past 64 bits kept as such.
  Json object = Json::object();
  bool readable = true;
  if (!args_json.empty()) {
    auto parsed = parse_json(args_json);
    readable = parsed.ok();
    if (readable) object = std::move(parsed).value();
  }
  if (!readable || !object.is_object()) {
    d.invalid_prefix =
        "invalid args " + (key.empty() ? std::string() : "`" + key + "` ") + "for command `" +
        name + "`: ";
    return d;
  }
  // get_history's bounds are optional dates, and `from` after `to` is refused.
  if (name == "get_history") d.any_key_refused = true;
  if (key.empty()) return d;
  const std::string prefix = "invalid args `" + key + "` for command `" + name + "`: ";
  auto it = object.find(key);
  if (it == object.end()) {
    d.invalid_exact = prefix + "command " + name + " missing required key " + key;
    return d;
  }
  // A text argument under `k`: false (with the failure set) when it is not one.
  auto text_arg = [&](const std::string& k, std::string& out) {
    const std::string p = "invalid args `" + k + "` for command `" + name + "`: ";
    auto at = object.find(k);
    if (at == object.end()) {
      d.invalid_exact = p + "command " + name + " missing required key " + k;
      return false;
    }
    if (!at->is_string()) {
      d.invalid_prefix = p + "invalid type: ";
      return false;
    }
    out = at->get<std::string>();
    return true;
  };
  if (key == "current_password") {
    if (text_arg("current_password", d.text)) text_arg("new_password", d.text2);
  } else if (name == "import_rates") {
    text_arg("text", d.text);
  } else if (key == "main" || key == "code" || key == "payment" || key == "subscription_id" ||
             name == "delete_price_change") {
    d.any_key_refused = true;
  } else if (key == "text") {
    if (text_arg("text", d.text) && text_arg("mode", d.text2) && d.text2 != "merge" &&
        d.text2 != "replace") {
      d.invalid_prefix = "invalid args `mode` for command `import_data`: unknown variant ";
    }
  } else if (key == "value") {
    // The reminder switch takes on/off, the language auto/zh-CN/en.
    auto known = [&](const std::string& v) {
      return name == "save_language" ? v == "auto" || v == "zh-CN" || v == "en"
                                     : v == "on" || v == "off";
    };
    if (!it->is_string()) {
      d.invalid_prefix = prefix + "invalid type: ";
    } else if (d.text = it->get<std::string>(); !known(d.text)) {
      d.invalid_prefix = prefix + "unknown variant ";
    }
  } else if (key == "password" || key == "id") {
    if (!it->is_string()) {
      d.invalid_prefix = prefix + "invalid type: ";
    } else {
      d.text = it->get<std::string>();
    }
  } else if (key == "subscription") {
    auto s = subscription_from_json(*it);
    if (!s) {
      d.invalid_exact = prefix + s.error();
    } else {
      d.subscription = std::move(s).value();
    }
    // An update's date of new terms: a date, or absent or null.
    if (auto from = object.find("price_from"); name == "update_subscription" &&
                                                from != object.end() && !from->is_null()) {
      if (from->is_string() && dates::parse(from->get<std::string>())) {
        d.text2 = from->get<std::string>();
      } else {
        d.any_key_refused = true;
      }
    }
  } else {
    auto s = settings_from_json(*it);
    if (!s) {
      d.invalid_exact = prefix + s.error();
    } else {
      d.settings = std::move(s).value();
    }
  }
  return d;
}

// True when the call would run Argon2 (a setup or unlock that gets past its
// argument decoding and its cheap refusals).
bool reaches_argon2(const CommandInfo& c, const Decoded& d, const Model& m) {
  if (d.invalid_prefix || d.invalid_exact) return false;
  if (c.name == "setup_master_password") return !m.has_master || m.unlocked;
  if (c.name == "unlock") return m.has_master;
  if (c.name == "change_master_password") return m.unlocked;
  return false;
}

const CommandInfo* find_command(std::string_view name) {
  for (const auto& c : kTable) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// Checks one answer against the model and advances the model.
// Whether the store holds changes of terms for record `id`.
bool has_price_changes(const Fixture& f, const std::string& id) {
  sqlite3_stmt* stmt = nullptr;
  bool found = false;
  if (sqlite3_prepare_v2(f.checker, "SELECT 1 FROM price_changes WHERE subscription_id = ?1", -1,
                         &stmt, nullptr) == SQLITE_OK &&
      sqlite3_bind_text(stmt, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC) ==
          SQLITE_OK) {
    found = sqlite3_step(stmt) == SQLITE_ROW;
  }
  sqlite3_finalize(stmt);
  return found;
}

void check_call(Fixture& f, Model& m, std::string_view name,
                const CommandInfo* c, const Decoded& d, const Reply& r) {
  if (!r.ok) {
    expect(!r.body.empty(), "a failure with an empty text");
    expect(!starts_with(r.body, "internal error"), "the dispatch caught an exception");
    // The transports hand the text on as a JSON string, which must be UTF-8.
    expect(is_utf8(r.body), "the failure text is not UTF-8");
  }

  if (c == nullptr) {
    expect_reply(r, {false, utf8::make_valid("Command " + std::string(name) + " not found")});
    return;
  }
  if (d.invalid_exact) {
    expect_reply(r, {false, *d.invalid_exact});
    return;
  }
  if (d.invalid_prefix) {
    expect(!r.ok && starts_with(r.body, *d.invalid_prefix), [&] {
      return "expected an invalid-args failure starting with " + printable(*d.invalid_prefix);
    });
    return;
  }
  if (d.any_key_refused && !r.ok && starts_with(r.body, "invalid args `")) {
    expect(r.body.find("` for command `" + std::string(name) + "`: ") != std::string::npos,
           "an invalid-args failure naming another command");
    return;
  }
  if (!r.ok) expect(known_failure_form(r.body), "a failure text of no known form");

  if (c->guarded && !m.unlocked) {
    expect_reply(r, {false, "应用已锁定"});
    return;
  }

  const Reply null_reply{true, "null"};
  const std::string_view n = c->name;
  if (n == "check_has_master_password") {
    expect_reply(r, {true, m.has_master ? "true" : "false"});
  } else if (n == "setup_master_password") {
    if (m.has_master && !m.unlocked) {
      expect_reply(r, {false, "应用已锁定"});
    } else {
      expect_reply(r, null_reply);
      m.has_master = true;
      m.unlocked = true;
      m.password = d.text;
      m.start_row = false;
    }
  } else if (n == "unlock") {
    if (!m.has_master) {
      expect_reply(r, {false, "未设置主密码"});
    } else if (d.text != m.password) {
      expect_reply(r, {false, "密码错误"});
    } else {
      expect_reply(r, null_reply);
      m.unlocked = true;
    }
  } else if (n == "lock") {
    expect_reply(r, null_reply);
    m.unlocked = false;
  } else if (n == "create_subscription") {
    if (m.subscriptions.count(d.subscription.id) != 0) {
      expect(!r.ok && starts_with(r.body, "数据库错误: "),
             "creating a duplicate id must fail with a database error");
    } else {
      expect_reply(r, null_reply);
      m.subscriptions.emplace(d.subscription.id, d.subscription);
    }
  } else if (n == "get_all_subscriptions") {
    expect(r.ok, "get_all_subscriptions failed while unlocked");
    expect_listing(decode_listing(parse_body(r), "get_all_subscriptions"), m,
                   "get_all_subscriptions");
  } else if (n == "update_subscription") {
    expect_reply(r, null_reply);
    if (auto it = m.subscriptions.find(d.subscription.id); it != m.subscriptions.end()) {
      Subscription updated = d.subscription;
      updated.created_at = it->second.created_at;
      // New terms from a later date wait for it: the record keeps its own.
      const auto today = dates::local_date(f.state->database().now());
      const Subscription& old = it->second;
      if (today && !d.text2.empty() && d.text2 > dates::format(*today) &&
          (old.price != updated.price || old.currency != updated.currency ||
           old.cycle != updated.cycle)) {
        updated.price = old.price;
        updated.currency = old.currency;
        updated.cycle = old.cycle;
      }
      it->second = std::move(updated);
    }
  } else if (n == "delete_subscription") {
    expect_reply(r, null_reply);
    m.subscriptions.erase(d.text);
  } else if (n == "get_dashboard") {
    expect(r.ok, "get_dashboard failed while unlocked");
    Json body = parse_body(r);
    expect(body.is_object(), "get_dashboard: not an object");
    int64_t active = 0;
    for (const auto& [id, s] : m.subscriptions) active += s.status == "active";
    expect(body.value("total_subscriptions", int64_t{-1}) == static_cast<int64_t>(m.subscriptions.size()),
           "get_dashboard: wrong total_subscriptions");
    expect(body.value("active_count", int64_t{-1}) == active, "get_dashboard: wrong active_count");
    const Json& renewals = body["upcoming_renewals"];
    for (const auto& s : decode_listing(renewals, "upcoming_renewals")) {
      auto it = m.subscriptions.find(s.id);
      expect(it != m.subscriptions.end() && it->second == s && s.status == "active",
             "upcoming_renewals holds a record that is not an active subscription");
    }
    const Json& categories = body["category_stats"];
    expect(categories.is_array(), "category_stats: not an array");
    int64_t counted = 0;
    for (const auto& c : categories) counted += c.value("count", int64_t{0});
    expect(counted == active, "category_stats: counts do not add up to active_count");
  } else if (n == "get_settings") {
    expect(r.ok, "get_settings failed while unlocked");
    auto s = settings_from_json(parse_body(r));
    expect(s.ok() && s.value() == m.settings,
           [&] { return "get_settings: expected " + to_json(m.settings); });
  } else if (n == "save_settings") {
    expect_reply(r, null_reply);
    m.settings = d.settings;
  } else if (n == "export_data") {
    expect(r.ok, "export_data failed while unlocked");
    Json body = parse_body(r);
    expect(body.is_string(), "export_data: not a string");
    Json inner = Json::parse(body.get<std::string>(), nullptr, /*allow_exceptions=*/false);
    expect(!inner.is_discarded(), "export_data: the export is not JSON");
    expect_listing(decode_listing(inner, "export_data"), m, "export_data");
  } else if (n == "get_reminder_notifications") {
    expect_reply(r, {true, m.reminders_on ? "\"on\"" : "\"off\""});
  } else if (n == "save_reminder_notifications") {
    expect_reply(r, null_reply);
    m.reminders_on = d.text == "on";
  } else if (n == "get_spending") {
    expect(r.ok, "get_spending failed while unlocked");
    Json body = parse_body(r);
    expect(body.is_object() && body["currencies"].is_array() && body["categories"].is_array() &&
               body["months"].is_array(),
           "get_spending: not an object of three arrays");
    int64_t active = 0, counted = 0;
    for (const auto& [id, s] : m.subscriptions) active += s.status == "active";
    for (const auto& c : body["currencies"]) counted += c.value("active_count", int64_t{0});
    expect(counted == active, "get_spending: the signs' counts do not add up to the active ones");
  } else if (n == "renew_subscription") {
    auto it = m.subscriptions.find(d.text);
    if (it == m.subscriptions.end()) {
      expect(!r.ok, "renewing an unknown id must fail");
      return;
    }
    const Subscription& old = it->second;
    if (has_price_changes(f, old.id)) {
      // Its bills step by the terms of their dates (the core's own tests
      // follow them); the model takes what the store answers.
      if (r.ok) {
        auto got = subscription_from_json(parse_body(r));
        expect(got.ok() && got.value().id == old.id && got.value().name == old.name,
               "renew_subscription: the answer is not the record");
        it->second = std::move(got).value();
      }
      return;
    }
    auto date = dates::parse(old.next_billing_date);
    auto cycle = dates::parse_cycle(old.cycle);
    auto today = dates::local_date(std::time(nullptr));
    // Renewing projects from the day the record was given, which a monthly
    // or yearly record keeps; weeks leave it behind.
    const int anchor = old.billing_day != 0 ? old.billing_day : date ? int(date->day) : 0;
    std::optional<dates::Date> next;
    if (date && cycle && today) next = dates::renewed(*date, *cycle, *today, anchor);
    if (!next) {
      expect(!r.ok, "renewing a record without a next date must fail");
      return;
    }
    expect(r.ok, "renew_subscription failed on a renewable record");
    auto got = subscription_from_json(parse_body(r));
    expect(got.ok(), "renew_subscription: the answer is not a record");
    Subscription expected = old;
    expected.next_billing_date = dates::format(*next);
    expected.billing_day = !cycle->by_months() ? 0 : dates::kept_anchor(*next, anchor);
    expected.updated_at = got.value().updated_at;
    expect(got.value() == expected,
           [&] { return "renew_subscription: expected " + to_json(expected); });
    it->second = std::move(got).value();
  } else if (n == "export_calendar") {
    expect(r.ok, "export_calendar failed while unlocked");
    Json body = parse_body(r);
    expect(body.is_string() && starts_with(body.get<std::string>(), "BEGIN:VCALENDAR\r\n"),
           "export_calendar: not an iCalendar text");
  } else if (n == "change_master_password") {
    if (d.text != m.password) {
      expect_reply(r, {false, "密码错误"});
    } else {
      expect_reply(r, null_reply);
      m.password = d.text2;
      m.start_row = false;
    }
  } else if (n == "export_csv") {
    expect(r.ok, "export_csv failed while unlocked");
    Json body = parse_body(r);
    expect(body.is_string(), "export_csv: not a string");
    // Whatever create_subscription took comes back in.
    auto back = transfer::read_import(body.get<std::string>(), {});
    expect(back.ok(), [&] { return "export_csv: the export does not import: " + back.error(); });
    expect_listing(back.value(), m, "export_csv");
  } else if (n == "import_data") {
    // The reader is its own oracle for what it accepts (it has a fuzzer of
    // its own); the store must then hold exactly that.
    const transfer::ImportDefaults defaults{m.settings.default_currency, m.settings.remind_days,
                                            transfer::timestamp_at(f.state->database().now())};
    auto backup = transfer::read_backup(d.text, defaults);
    if (!backup) {
      expect_reply(r, {false, backup.error()});
      return;
    }
    std::vector<ImportedRecord> records;
    if (backup.value()) {
      // A backup that reads is refused only for a row of a record neither
      // in it nor stored, and then nothing changed.
      if (!r.ok) {
        expect(r.body.find(" 既不在文件中，也不在已存的记录中") != std::string::npos,
               "import_data: a backup refused for another reason");
        return;
      }
      records = backup.value()->subscriptions;
    } else {
      auto read = transfer::read_import(d.text, defaults, [&](ImportedRecord&& rec) {
        records.push_back(std::move(rec));
      });
      if (!read) {
        expect_reply(r, {false, read.error()});
        return;
      }
    }
    ImportCounts counts;
    if (d.text2 == "replace") m.subscriptions.clear();
    for (ImportedRecord& in : records) {
      Subscription& s = in.record;
      auto old = m.subscriptions.find(s.id);
      if (old == m.subscriptions.end()) {
        ++counts.added;
        m.subscriptions[s.id] = s;
        continue;
      }
      ++counts.updated;
      // A merge keeps the stored value of each field the file left out.
      const Subscription& o = old->second;
      auto kept = [&](int field) { return (in.left_out >> field) & 1; };
      if (kept(2)) s.category = o.category;
      if (kept(5)) s.currency = o.currency;
      if (kept(7)) s.remind_days = o.remind_days;
      if (kept(8)) s.status = o.status;
      if (kept(9)) s.notes = o.notes;
      if (kept(10)) s.created_at = o.created_at;
      if (kept(11)) s.updated_at = o.updated_at;
      // The contract's terms of a CSV without their column.
      if (kept(13)) s.trial_ends = o.trial_ends;
      if (kept(14)) s.notice_days = o.notice_days;
      if (kept(15)) s.extra_reminders = o.extra_reminders;
      old->second = s;
    }
    std::string tables;
    if (backup.value() && backup.value()->payments) {
      tables += ",\"payments\":" + std::to_string(backup.value()->payments->size());
    }
    if (backup.value() && backup.value()->price_changes) {
      tables += ",\"price_changes\":" + std::to_string(backup.value()->price_changes->size());
    }
    expect_reply(r, {true, "{\"added\":" + std::to_string(counts.added) + ",\"updated\":" +
                               std::to_string(counts.updated) + tables + "}"});
    // A backup's settings: replacing, what it leaves out goes back to the
    // defaults.
    if (backup.value() && backup.value()->settings) {
      if (d.text2 == "replace") {
        m.settings = f.default_settings;
        m.reminders_on = true;
        m.language = "auto";
      }
      for (const auto& [key, value] : backup.value()->settings->rows) {
        if (key == "auto_lock_minutes") m.settings.auto_lock_minutes = std::stoi(value);
        if (key == "default_currency") m.settings.default_currency = value;
        if (key == "remind_days") m.settings.remind_days = std::stoi(value);
        if (key == "reminder_notifications") m.reminders_on = value != "off";
        if (key == "language") m.language = value;
      }
    }
    // New ids and the time of a record without them are the store's: taken
    // from it once the rest is known to match.
    auto stored = f.state->database().get_all_subscriptions();
    expect(stored.ok() && stored.value().size() == m.subscriptions.size(),
           "import_data: the store holds another number of rows");
    std::map<std::string, Subscription> now;
    for (const Subscription& s : stored.value()) now.emplace(s.id, s);
    for (const auto& entry : m.subscriptions) {
      auto it = now.find(entry.first);
      if (it == now.end()) continue;  // a new id
      Subscription expected = entry.second;
      expected.created_at = it->second.created_at;
      expected.updated_at = it->second.updated_at;
      expect(expected == it->second,
             [&] { return "import_data: row " + printable(entry.first) + " differs"; });
    }
    m.subscriptions = std::move(now);
  } else if (n == "export_backup") {
    // What the backup holds reads back as a backup of the model's records
    // and settings.
    expect(r.ok, "export_backup failed while unlocked");
    Json body = parse_body(r);
    expect(body.is_string(), "export_backup: not a string");
    auto back = transfer::read_backup(body.get<std::string>(), {});
    expect(back.ok() && back.value().has_value(),
           [&] { return "export_backup: the backup does not import: " + (back ? std::string() : back.error()); });
    std::vector<Subscription> listed;
    for (const ImportedRecord& rec : back.value()->subscriptions) listed.push_back(rec.record);
    expect_listing(listed, m, "export_backup");
    expect(back.value()->settings.has_value(), "export_backup: no settings");
    const auto& rows = back.value()->settings->rows;
    expect(rows.size() >= 3 && rows[0].second == std::to_string(m.settings.auto_lock_minutes) &&
               rows[1].second == m.settings.default_currency &&
               rows[2].second == std::to_string(m.settings.remind_days),
           "export_backup: the settings differ from the model's");
  } else if (n == "export_payments_csv") {
    expect(r.ok, "export_payments_csv failed while unlocked");
    Json body = parse_body(r);
    expect(body.is_string() && starts_with(body.get<std::string>(), "\xEF\xBB\xBFsubscription_id,name,"),
           "export_payments_csv: not the payments' CSV");
  } else if (n == "get_currencies") {
    expect(r.ok, "get_currencies failed while unlocked");
    Json body = parse_body(r);
    expect(body.is_object() && body["main"].is_string() && body["codes"].is_object() &&
               body["auto_update"].is_string() && body["rates"].is_array(),
           "get_currencies: not the currencies' object");
  } else if (n == "save_currencies" || n == "save_rate") {
    expect_reply(r, null_reply);
  } else if (n == "import_rates") {
    if (r.ok) {
      Json body = parse_body(r);
      expect(body.is_object() && body["as_of"].is_string() && body["count"].is_number_integer(),
             "import_rates: not {as_of, count}");
    } else {
      expect(starts_with(r.body, "汇率文件无效: "), "import_rates: a failure of another form");
    }
  } else if (n == "update_rates") {
    // The address is a closed loopback port: no input reaches the network.
    expect(!r.ok && starts_with(r.body, "汇率更新失败: "), "update_rates did not fail");
  } else if (n == "get_overdue" || n == "get_payments" || n == "get_price_changes" ||
             n == "get_upcoming_price_changes") {
    expect(r.ok && parse_body(r).is_array(), [&] { return std::string(n) + ": not a list"; });
  } else if (n == "get_history") {
    // What was paid: an object whose range is two dates, never before each
    // other, with every month of it listed.
    expect(r.ok, "get_history failed with readable bounds");
    Json body = parse_body(r);
    expect(body.is_object() && body["from"].is_string() && body["to"].is_string() &&
               body["from"].get<std::string>() <= body["to"].get<std::string>() &&
               body["months"].is_array() && !body["months"].empty() &&
               body["currencies"].is_array() && body["increases"].is_array() &&
               body["skipped"].is_number_integer() && body["unrecorded"].is_number_integer(),
           "get_history: not the history's object");
  } else if (n == "undo_renewal") {
    // Taken back only when the stored record is what renewing the given one
    // gives; then the given one is written back as an edit.
    if (r.ok) {
      expect_reply(r, null_reply);
      auto it = m.subscriptions.find(d.subscription.id);
      expect(it != m.subscriptions.end(), "undo_renewal wrote a record the store did not have");
      Subscription restored = d.subscription;
      restored.created_at = it->second.created_at;
      it->second = std::move(restored);
    }
  } else if (n == "delete_price_change") {
    // Changes are not in the model; renewing a record that has them takes
    // what the store answers.
    expect_reply(r, null_reply);
  } else if (n == "save_payment" || n == "delete_payment" || n == "record_past_payments") {
    // Payments are not in the model; the records they belong to do not change.
    if (r.ok && n != "record_past_payments") expect_reply(r, null_reply);
  } else if (n == "get_language") {
    expect_reply(r, {true, "\"" + m.language + "\""});
  } else if (n == "save_language") {
    expect_reply(r, null_reply);
    m.language = d.text;
  } else if (n == "wipe_all_data") {
    expect_reply(r, null_reply);
    m.subscriptions.clear();
    m.settings = f.default_settings;
    m.reminders_on = true;
    m.language = "auto";
    m.has_master = false;
    m.unlocked = false;
  }
}

// After every input: the store itself, read directly, against the model.
void check_store(Fixture& f, const Model& m) {
  Database& db = f.state->database();
  expect(f.state->is_unlocked() == m.unlocked, "the lock state differs from the model");
  expect(db.has_master_password() == m.has_master,
         "the master-key row's presence differs from the model");
  auto all = db.get_all_subscriptions();
  expect(all.ok(), "listing the store failed");
  expect_listing(all.value(), m, "store");
  expect(db.get_settings() == m.settings, "the stored settings differ from the model");
  expect(db.reminder_notifications() == (m.reminders_on ? "on" : "off"),
         "the stored reminder switch differs from the model");
  expect(db.language() == m.language, "the stored language differs from the model");

  sqlite3_stmt* stmt = nullptr;
  expect(sqlite3_prepare_v2(f.checker, "PRAGMA quick_check", -1, &stmt, nullptr) == SQLITE_OK,
         "cannot prepare quick_check");
  bool ok = sqlite3_step(stmt) == SQLITE_ROW &&
            std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) == "ok";
  sqlite3_finalize(stmt);
  expect(ok, "PRAGMA quick_check does not answer ok");
}

// Splits one record into a command name and the argument text.
std::pair<std::string_view, std::string_view> split_record(std::string_view record) {
  if (!record.empty() && record[0] >= 'A' && record[0] < static_cast<char>('A' + kLetterCommands)) {
    return {kTable[record[0] - 'A'].name, record.substr(1)};
  }
  size_t space = record.find(' ');
  if (space == std::string_view::npos) return {record, {}};
  return {record.substr(0, space), record.substr(space + 1)};
}

// Stands in for a setup or unlock that would reach Argon2, where its outcome
// is known without it. Returns a description for the trace, or nothing when
// the call is skipped.
std::optional<std::string> vault_shortcut(Fixture& f, Model& m, const CommandInfo& c,
                                          const Decoded& d) {
  if (c.name == "change_master_password") {
    if (d.text != m.password) return "a change with a wrong current password: nothing changes";
    return std::nullopt;
  }
  if (c.name == "unlock") {
    if (d.text != m.password) return "unlock with a wrong password: nothing changes";
    if (!m.start_row) return std::nullopt;
  } else if (d.text != kPassword) {
    return std::nullopt;
  } else if (!f.state->database().save_master_key(f.master_row)) {
    die("restoring the master-key row failed");
  }
  f.state->set_data_key(f.data_key);
  m.has_master = true;
  m.unlocked = true;
  m.password = kPassword;
  m.start_row = true;
  return std::string(c.name) + " with the start-up password: the start-up row and key";
}

uint32_t fnv1a(const uint8_t* data, size_t size) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
  return h;
}

}  // namespace
}  // namespace quillory

// ASan's defaults record an allocation stack for every malloc and keep 256 MiB
// of freed blocks (Argon2's 19 MiB ones among them) in quarantine: together
// about 40% of the run time here. A fault is still caught without them; to see
// where a freed block was allocated, replay the input with
// ASAN_OPTIONS=malloc_context_size=30 (the environment overrides these).
extern "C" const char* __asan_default_options() {
  return "malloc_context_size=0:quarantine_size_mb=8";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quillory::init_fixture();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillory;
  Fixture& f = *g_fixture;
  Model m;
  reset(f, m);
  g_trace.calls.clear();
  g_trace.replies.clear();

  std::string_view input(reinterpret_cast<const char*>(data), size);
  bool argon2_allowed = fnv1a(data, size) % kArgon2Rarity == 0;
  for (size_t calls = 0; calls < kMaxCalls && !input.empty(); ++calls) {
    size_t end = input.find('\n');
    std::string_view record = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);

    auto [name, args] = split_record(record);
    const CommandInfo* c = find_command(name);
    Decoded d = c != nullptr ? decode_args(*c, args) : Decoded{};
    if (c != nullptr && reaches_argon2(*c, d, m)) {
      if (!argon2_allowed) {
        if (auto what = vault_shortcut(f, m, *c, d)) {
          g_trace.calls.emplace_back("(harness)", *what);
          g_trace.replies.push_back({true, "null"});
        }
        continue;
      }
      argon2_allowed = false;
    }

    g_trace.calls.emplace_back(name, args);
    g_trace.replies.push_back(dispatch(*f.state, name, args));
    check_call(f, m, name, c, d, g_trace.replies.back());
  }
  check_store(f, m);
  g_at_start = at_start(f, m);
  return 0;
}
