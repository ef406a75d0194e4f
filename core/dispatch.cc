/*
 * Turns a command's name and its JSON argument text into a call of a typed C++ function, and what
 * that returns into a Reply. A table row pairs each name with a decoder, which fills the fields of
 * a CallArguments, and a runner, which picks from them what the function's parameter types ask
 * for. The work has two steps: building a DecodedCall parses and checks the text without touching
 * the AppState, then run() carries the command out on it. A decoding failure is kept as the answer
 * and handed out by run() in place of a call. No exception leaves either step.
 */
#include "quillory/commands.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "secret_scope.h"
#include "utf8.h"

namespace quillory {

namespace {

using Json = nlohmann::json;

// A reference-rate file: the history of every day since 1999 is about 10 MiB.
constexpr size_t kMaxRatesFileBytes = size_t{32} << 20;

std::string null_json() { return "null"; }
// On an exact match of type a plain overload wins over the template below. An int is not an exact
// match for int64_t, so it would pick the template and need a to_json.
std::string encode(bool b) { return b ? "true" : "false"; }
std::string encode(const std::string& text) {
  std::string out;
  json_text::append_string(out, text);
  return out;
}
std::string encode(const ImportCounts& counts) {
  std::string out;
  json_text::Writer w(out);
  w.begin_object();
  w.key("added"); w.number(counts.added);
  w.key("updated"); w.number(counts.updated);
  // This key and the next appear only when their counts are set; a set count of 0 is still
  // written.
  if (counts.payments) {
    w.key("payments"); w.number(*counts.payments);
  }
  if (counts.price_changes) {
    w.key("price_changes"); w.number(*counts.price_changes);
  }
  w.end_object();
  return out;
}
std::string encode(int64_t n) {
  std::string out;
  json_text::append_int(out, n);
  return out;
}
template <typename T>
std::string encode(const T& record) {
  return to_json(record);
}

Reply answer(bool b) { return {true, encode(b)}; }
// Success without a value still answers null, so that a body with ok true is JSON for every
// command.
Reply answer(CommandResult<void> r) {
  if (!r) return {false, std::move(r).error()};
  return {true, null_json()};
}
template <typename T>
Reply answer(CommandResult<T> r) {
  // The error goes out as plain text, not as a JSON string.
  if (!r) return {false, std::move(r).error()};
  return {true, encode(r.value())};
}

// What a command's parameter of type P at position I takes: the subscription,
// the settings, the import mode, the currencies and the rate by their type; a
// text at the first position `text`, at the second `text2`.
template <typename P, size_t I>
decltype(auto) argument(CallArguments& a) {
  using T = std::remove_cvref_t<P>;
  if constexpr (std::is_same_v<T, Subscription>) {
    // The parentheses matter: under decltype(auto) they make the result a reference into `a`,
    // while the bare `a.mode` further down gives a copy.
    return (a.subscription);
  } else if constexpr (std::is_same_v<T, AppSettings>) {
    return (a.settings);
  } else if constexpr (std::is_same_v<T, ImportMode>) {
    return a.mode;
  } else if constexpr (std::is_same_v<T, rates::Currencies>) {
    return (a.currencies);
  } else if constexpr (std::is_same_v<T, rates::Rate>) {
    return (a.rate);
  } else if constexpr (std::is_same_v<T, Payment>) {
    return (a.payment);
  } else if constexpr (std::is_same_v<T, PaymentQuery>) {
    return (a.payments);
  } else if constexpr (I == 0) {
    return (a.text);
  } else {
    static_assert(I == 1, "a command takes at most two texts");
    return (a.text2);
  }
}

// The unnamed function pointer is never called; it is there so that R and P can be deduced from
// the command's own signature. The index sequence then pairs each parameter type with its
// position, and every pair becomes one argument<P, I>(a) in the call.
template <auto command, typename R, typename... P>
Reply call_with(AppState& state, CallArguments& a, R (*)(AppState&, P...)) {
  return [&]<size_t... I>(std::index_sequence<I...>) -> Reply {
    // A call that returns void cannot be passed to answer(), so it has to be a statement of its
    // own.
    if constexpr (std::is_void_v<R>) {
      command(state, argument<P, I>(a)...);
      return {true, null_json()};
    } else {
      return answer(command(state, argument<P, I>(a)...));
    }
  }(std::index_sequence_for<P...>{});
}

// Runs `command` with the decoded arguments its parameters name and answers
// what it returns: null for nothing, else its value as JSON.
template <auto command>
Reply answers(AppState& state, CallArguments& a) {
  return call_with<command>(state, a, command);
}

// The listing is encoded straight from the rows: the answer of
// get_all_subscriptions without the list in between.
Reply listing(AppState& state, CallArguments&) {
  auto json = guarded<&Database::get_all_subscriptions_json>(state, /*pretty=*/false);
  if (!json) return {false, std::move(json).error()};
  // This is JSON already. Through answer() it would be encoded a second time, as one long JSON
  // string.
  return {true, std::move(json).value()};
}

// Changes of several records name the record of each.
Reply upcoming_changes(AppState& state, CallArguments&) {
  auto changes = get_upcoming_price_changes(state);
  if (!changes) return {false, std::move(changes).error()};
  // The wrapper type selects another to_json than the one answer() would find for the bare result.
  return {true, to_json(ChangesOfRecords{changes.value()})};
}

// The arguments of one call, with the texts for arguments that do not decode.
class Args {
 public:
  Args(std::string_view command, Json& object) : command_(command), object_(object) {}

  const Json& object() const { return object_; }

  // The value under `key`, decoded by `decode`; or the invalid-args text.
  template <typename T, typename Decode>
  Result<T, std::string> get(std::string_view key, Decode decode) const {
    // A missing key fails here, but a null under the key is passed on to `decode`, which has to
    // accept or refuse it.
    auto it = object_.find(key);
    if (it == object_.end()) return fail(missing(key));
    Result<T, std::string> r = decode(*it);
    // `decode` says only what is wrong with the value; the key and the command are put in front
    // here.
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
    // The string in the object is left in an unspecified state, so the same key must not be read
    // again.
    out = std::move(*value);
    return std::nullopt;
  }

 private:
  // Points `value` at the string under `key`; or the invalid-args text.
  std::optional<std::string> string_at(std::string_view key, std::string*& value) const {
    auto it = object_.find(key);
    if (it == object_.end()) return missing(key);
    if (!it->is_string()) return invalid(key, invalid_type_message(*it, "a string"));
    // Points into the object itself, so it is good only while the object keeps this entry.
    value = &it->get_ref<std::string&>();
    return std::nullopt;
  }
  // For `unlock` without its password this gives: invalid args `password` for command `unlock`:
  // command unlock missing required key password.
  std::string missing(std::string_view key) const {
    return invalid(key, "command " + std::string(command_) + " missing required key " +
                            std::string(key));
  }
  std::string invalid(std::string_view key, const std::string& reason) const {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
           "`: " + reason;
  }

  std::string_view command_;
  // Inside const methods this is still a reference to a mutable object, which is what lets
  // take_text move a string out of it. The object has to outlive the Args.
  Json& object_;
};

// Decodes the arguments into `out`; the invalid-args text on failure.
using Decoder = std::optional<std::string> (*)(const Args&, CallArguments& out);
using Runner = Reply (*)(AppState&, CallArguments& args);

// One row of the table below. The compiler does not check that `decode` and `run` fit together:
// the decoder must fill the very fields that the command's parameters read, else the command runs
// with the values they started with.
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

// Keys in the object are left unread, so a call with extra ones still succeeds.
std::optional<std::string> no_args(const Args&, CallArguments&) { return std::nullopt; }

// Copying leaves two strings to clear: the parsed one, which ~WipedJson overwrites, and this one,
// which ~DecodedCall does.
std::optional<std::string> password_arg(const Args& a, CallArguments& out) {
  return a.text("password", out.text);
}

std::optional<std::string> id_arg(const Args& a, CallArguments& out) {
  return a.text("id", out.text);
}

std::optional<std::string> import_args(const Args& a, CallArguments& out) {
  // The text can be many MiB long, so it is moved; the mode is a short word and is copied.
  if (auto failure = a.take_text("text", out.text)) return failure;
  std::string mode;
  if (auto failure = a.text("mode", mode)) return failure;
  if (mode == "merge") {
    out.mode = ImportMode::kMerge;
  } else if (mode == "replace") {
    out.mode = ImportMode::kReplace;
  } else {
    std::string variant;
    // Quotes at most 64 bytes, so that a huge value does not come back whole. The cut may split a
    // character, which utf8_answer mends on the way out.
    json_text::append_string(variant, std::string_view(mode).substr(0, 64));
    return "invalid args `mode` for command `import_data`: unknown variant " + variant +
           ", expected `merge` or `replace`";
  }
  return std::nullopt;
}

std::optional<std::string> password_change_args(const Args& a, CallArguments& out) {
  // `text` becomes the command's first text parameter and `text2` its second. Both are strings, so
  // the compiler would not notice if they were swapped.
  if (auto failure = a.text("current_password", out.text)) return failure;
  return a.text("new_password", out.text2);
}

std::optional<std::string> subscription_arg(const Args& a, CallArguments& out) {
  auto sub = a.get<Subscription>("subscription", subscription_from_json);
  if (!sub) return std::move(sub).error();
  out.subscription = std::move(sub).value();
  return std::nullopt;
}

std::optional<std::string> settings_arg(const Args& a, CallArguments& out) {
  auto settings = a.get<AppSettings>("settings", settings_from_json);
  if (!settings) return std::move(settings).error();
  out.settings = std::move(settings).value();
  return std::nullopt;
}

// Checks the text but passes it on as it came, so a command receives `on` or `off` and not a bool.
// The comparison is exact: `On` is refused.
Result<std::string, std::string> on_or_off(const Json& v) {
  if (!v.is_string()) return fail(invalid_type_message(v, "`on` or `off`"));
  const std::string& text = v.get_ref<const std::string&>();
  if (text != "on" && text != "off") {
    return fail("unknown variant `" + text + "`, expected `on` or `off`");
  }
  return text;
}

std::optional<std::string> switch_arg(const Args& a, CallArguments& out) {
  auto value = a.get<std::string>("value", on_or_off);
  if (!value) return std::move(value).error();
  out.text = std::move(value).value();
  return std::nullopt;
}

// Three capital letters.
Result<std::string, std::string> currency_code(const Json& v) {
  if (!v.is_string()) return fail(invalid_type_message(v, "a currency code"));
  const std::string& code = v.get_ref<const std::string&>();
  if (!rates::is_currency_code(code)) {
    return fail("unknown currency code " + json_text::quoted(code));
  }
  return code;
}

using SignCodes = std::vector<std::pair<std::string, std::optional<std::string>>>;

// An object of sign -> currency code, or null for a sign without one.
Result<SignCodes, std::string> sign_codes(const Json& v) {
  if (!v.is_object()) return fail(invalid_type_message(v, "a map of signs to currency codes"));
  SignCodes out;
  // nlohmann::json keeps an object's keys sorted and unique, so `out` has one entry for each sign,
  // in key order and not in that of the text.
  for (const auto& [sign, value] : v.items()) {
    if (value.is_null()) {
      // Kept as an entry without a code, so the command can tell a sign named with null from one
      // not named.
      out.emplace_back(sign, std::nullopt);
      continue;
    }
    auto code = currency_code(value);
    // One bad code fails the whole map, and the message names the sign it belongs to.
    if (!code) return fail(std::move(code).error() + " for " + json_text::quoted(sign));
    out.emplace_back(sign, std::move(code).value());
  }
  return out;
}

std::optional<std::string> currencies_args(const Args& a, CallArguments& out) {
  auto main = a.get<std::string>("main", currency_code);
  if (!main) return std::move(main).error();
  auto codes = a.get<SignCodes>("codes", sign_codes);
  if (!codes) return std::move(codes).error();
  auto update = a.get<std::string>("auto_update", on_or_off);
  if (!update) return std::move(update).error();
  // `out` is written only once all three keys have decoded. The fourth member does not come from
  // the call and starts empty.
  out.currencies = {std::move(main).value(), std::move(codes).value(), std::move(update).value(),
                    {}};
  return std::nullopt;
}

std::optional<std::string> rate_args(const Args& a, CallArguments& out) {
  auto code = a.get<std::string>("code", [](const Json& v) -> Result<std::string, std::string> {
    auto code = currency_code(v);
    // Rates are counted per euro, so the euro's own could only be 1. `code` is tested first
    // because a failed result has no value to compare.
    if (code && code.value() == "EUR") return fail(std::string("the euro is 1 and has no rate"));
    return code;
  });
  if (!code) return std::move(code).error();
  auto per_eur = a.get<double>("per_eur", [](const Json& v) -> Result<double, std::string> {
    double d;
    // The parser tells three kinds of number apart: 7.8 is a float, 7 is unsigned and -7 is a
    // signed integer. is_number_integer() is true of unsigned ones too, so they are tested first;
    // otherwise a value beyond the int64_t range would turn negative.
    if (v.is_number_float()) {
      d = v.get<double>();
    } else if (v.is_number_unsigned()) {
      d = static_cast<double>(v.get<uint64_t>());
    } else if (v.is_number_integer()) {
      d = static_cast<double>(v.get<int64_t>());
    } else {
      return fail(invalid_type_message(v, "a positive number"));
    }
    // The first half refuses zero, negatives and NaN, the second infinity.
    if (!(d > 0.0) || !std::isfinite(d)) {
      std::string text = "invalid value: `";
      json_text::append_double(text, d);
      return fail(text + "`, expected a positive number");
    }
    // A separate test with a message of its own: 0.00001 is positive, yet below the range the
    // message gives.
    if (!rates::is_plausible_rate(d)) {
      std::string text = "invalid value: `";
      json_text::append_double(text, d);
      return fail(text + "`, expected a rate from 0.0001 to 10000000 per euro");
    }
    return d;
  });
  if (!per_eur) return std::move(per_eur).error();
  // The store dates it with its clock.
  out.rate = {std::move(code).value(), per_eur.value(), "", "manual"};
  return std::nullopt;
}

std::optional<std::string> rates_file_arg(const Args& a, CallArguments& out) {
  return a.take_text("text", out.text);
}

std::optional<std::string> language_arg(const Args& a, CallArguments& out) {
  auto value = a.get<std::string>("value", [](const Json& v) -> Result<std::string, std::string> {
    if (!v.is_string()) return fail(invalid_type_message(v, "`auto`, `zh-CN` or `en`"));
    const std::string& text = v.get_ref<const std::string&>();
    // Compared byte for byte, so `zh-cn` is refused.
    if (text != "auto" && text != "zh-CN" && text != "en") {
      return fail("unknown variant `" + text.substr(0, 64) + "`, expected `auto`, `zh-CN` or `en`");
    }
    return text;
  });
  if (!value) return std::move(value).error();
  out.text = std::move(value).value();
  return std::nullopt;
}

// A real date YYYY-MM-DD.
Result<std::string, std::string> date_text(const Json& v) {
  if (!v.is_string()) return fail(invalid_type_message(v, "a date YYYY-MM-DD"));
  const std::string& text = v.get_ref<const std::string&>();
  // The parsed date is used only as a test. The text itself goes on, and a command that needs the
  // parts parses it again, as get_history does.
  if (!dates::parse(text)) {
    return fail("invalid value: string " + json_text::quoted(text) + ", expected a date YYYY-MM-DD");
  }
  return text;
}

// Takes the empty string as well; only the type is checked.
Result<std::string, std::string> any_text(const Json& v) {
  if (!v.is_string()) return fail(invalid_type_message(v, "a string"));
  return v.get<std::string>();
}

// The value under `key` into `out` when the key is there and not null.
template <typename Decode, typename Out>
std::optional<std::string> optional_arg(const Args& a, std::string_view key, Decode decode,
                                        Out& out) {
  // Looked up here first because Args::get treats a missing key as a failure. `out` is not touched
  // when the key is missing or null, while a value of the wrong form still fails the call.
  auto it = a.object().find(key);
  if (it == a.object().end() || it->is_null()) return std::nullopt;
  auto value = a.get<std::string>(key, decode);
  if (!value) return std::move(value).error();
  out = std::move(value).value();
  return std::nullopt;
}

std::optional<std::string> payment_arg(const Args& a, CallArguments& out) {
  auto payment = a.get<Payment>("payment", payment_from_json);
  if (!payment) return std::move(payment).error();
  out.payment = std::move(payment).value();
  return std::nullopt;
}

// No key is required, so an empty argument text is a valid call and leaves the query as it was
// made.
std::optional<std::string> payment_query_args(const Args& a, CallArguments& out) {
  PaymentQuery& q = out.payments;
  if (auto bad = optional_arg(a, "subscription_id", any_text, q.subscription_id)) return bad;
  if (auto bad = optional_arg(a, "from", date_text, q.from)) return bad;
  return optional_arg(a, "to", date_text, q.to);
}

std::optional<std::string> bill_args(const Args& a, CallArguments& out) {
  // The id becomes the command's first text and the checked due date its second.
  if (auto failure = a.text("subscription_id", out.text)) return failure;
  auto due = a.get<std::string>("due_date", date_text);
  if (!due) return std::move(due).error();
  out.text2 = std::move(due).value();
  return std::nullopt;
}

std::optional<std::string> update_args(const Args& a, CallArguments& out) {
  if (auto failure = subscription_arg(a, out)) return failure;
  // Goes to text2 although it is the only text: the subscription takes position 0, so argument()
  // looks for this one at position 1. Stored in `text` it would not reach the command.
  return optional_arg(a, "price_from", date_text, out.text2);
}

std::optional<std::string> price_change_args(const Args& a, CallArguments& out) {
  if (auto failure = a.text("id", out.text)) return failure;
  auto date = a.get<std::string>("effective_from", date_text);
  if (!date) return std::move(date).error();
  out.text2 = std::move(date).value();
  return std::nullopt;
}

std::optional<std::string> past_payments_args(const Args& a, CallArguments& out) {
  if (auto failure = a.text("id", out.text)) return failure;
  return optional_arg(a, "from", date_text, out.text2);
}

// Each date is checked by itself here. That `from` does not come after `to` is checked in
// get_history, once the missing bounds are filled in.
std::optional<std::string> history_args(const Args& a, CallArguments& out) {
  if (auto bad = optional_arg(a, "from", date_text, out.text)) return bad;
  return optional_arg(a, "to", date_text, out.text2);
}

// Names must be unique: with a duplicate, decode() would take the last row and
// max_argument_bytes() the first. The limits apply to the JSON text, where a newline or a quote
// takes two bytes, so the file commands allow twice the file plus 64 KiB for the rest. For
// import_rates that is 2 * 33554432 + 65536 = 67174400 bytes.
const Command kCommands[] = {
    {"check_has_master_password", "", no_args, answers<check_has_master_password>},
    {"setup_master_password", "password", password_arg, answers<setup_master_password>,
     /*secret=*/true},
    {"unlock", "password", password_arg, answers<unlock>, /*secret=*/true},
    {"lock", "", no_args, answers<lock>},
    {"create_subscription", "subscription", subscription_arg, answers<create_subscription>},
    {"get_all_subscriptions", "", no_args, listing},
    {"update_subscription", "subscription", update_args, answers<update_subscription>},
    {"delete_subscription", "id", id_arg, answers<delete_subscription>},
    {"get_dashboard", "", no_args, answers<get_dashboard>},
    {"get_settings", "", no_args, answers<get_settings>},
    {"save_settings", "settings", settings_arg, answers<save_settings>},
    {"export_data", "", no_args, answers<export_data>},
    {"wipe_all_data", "", no_args, answers<wipe_all_data>},
    {"get_reminder_notifications", "", no_args, answers<get_reminder_notifications>},
    {"save_reminder_notifications", "value", switch_arg, answers<save_reminder_notifications>,
     /*secret=*/false, /*max_argument_bytes=*/4096},
    {"get_language", "", no_args, answers<get_language>},
    {"save_language", "value", language_arg, answers<save_language>, /*secret=*/false,
     /*max_argument_bytes=*/4096},
    {"get_spending", "", no_args, answers<get_spending>},
    {"renew_subscription", "id", id_arg, answers<renew_subscription>},
    {"export_calendar", "", no_args, answers<export_calendar>},
    {"change_master_password", "current_password", password_change_args,
     answers<change_master_password>, /*secret=*/true},
    {"export_csv", "", no_args, answers<export_csv>},
    {"import_data", "text", import_args, answers<import_data>, /*secret=*/false,
     2 * transfer::kMaxImportBytes + 64 * 1024},
    {"get_currencies", "", no_args, answers<get_currencies>},
    {"save_currencies", "main", currencies_args, answers<save_currencies>},
    {"save_rate", "code", rate_args, answers<save_rate>},
    {"import_rates", "text", rates_file_arg, answers<import_rates>, /*secret=*/false,
     2 * kMaxRatesFileBytes + 64 * 1024},
    {"update_rates", "", no_args, answers<update_rates>},
    {"get_overdue", "", no_args, answers<get_overdue>},
    {"undo_renewal", "subscription", subscription_arg, answers<undo_renewal>},
    {"get_price_changes", "id", id_arg, answers<get_price_changes>},
    {"get_upcoming_price_changes", "", no_args, upcoming_changes},
    {"delete_price_change", "id", price_change_args, answers<delete_price_change>},
    {"get_payments", "", payment_query_args, answers<get_payments>},
    {"save_payment", "payment", payment_arg, answers<save_payment>},
    {"delete_payment", "subscription_id", bill_args, answers<delete_payment>},
    {"record_past_payments", "id", past_payments_args, answers<record_past_payments>},
    {"get_history", "", history_args, answers<get_history>},
    {"export_backup", "", no_args, answers<export_backup>},
    {"export_payments_csv", "", no_args, answers<export_payments_csv>},
};

// Overwrites every text in `v`, keys aside: the parsed arguments may hold a
// password, and the value is about to be freed. A list of the values still to
// visit stands in for recursion, so no nesting can exhaust the stack.
void wipe_texts(Json& v) {
  std::vector<Json*> pending{&v};
  while (!pending.empty()) {
    // Refers to the JSON value and not to the slot in the list, so it stays good after pop_back().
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
  // The body runs before `value` is destroyed, so the texts are still there to overwrite.
  // wipe_texts allocates its list and may throw, and an exception leaving a destructor would end
  // the program.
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
  // A successful body passes through unchanged.
  if (!reply.ok) reply.body = utf8::make_valid(reply.body);
  return reply;
}

}  // namespace

// Gives the limit without decoding a call. An unknown name gets the general limit here and is
// refused later by decode().
size_t max_argument_bytes(std::string_view name) {
  for (const auto& c : kCommands) {
    if (c.name == name) return c.max_argument_bytes;
  }
  return kMaxArgumentBytes;
}

// These names are not tied to the table, so a command renamed there has to be renamed here too.
bool runs_beside(std::string_view name) { return name == "update_rates" || name == "import_rates"; }

// Built on the first call and shared from then on. The views point at string literals, so they
// stay good as long as the program runs.
const std::vector<std::string_view>& command_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const auto& c : kCommands) out.push_back(c.name);
    return out;
  }();
  return names;
}

// Leaves one of two states: command_ is the index of a row and args_ is filled, or command_ is
// negative and run() hands out answer_.
DecodedCall::DecodedCall(std::string_view name, std::string_view args_json) noexcept {
  try {
    decode(name, args_json);
  } catch (const std::exception& e) {
    // Only allocation failures can reach here; the call still gets its answer.
    command_ = -1;
    // Building the message allocates as well and can fail in turn; answer_ then gets no text.
    try {
      answer_ = {false, std::string("internal error: ") + e.what()};
    } catch (...) {
    }
  } catch (...) {
    command_ = -1;
  }
}

// Passwords are decoded into these two fields only: `password` and `current_password` into text,
// `new_password` into text2.
DecodedCall::~DecodedCall() {
  crypto::wipe(args_.text);
  crypto::wipe(args_.text2);
}

// command_ is set in the last line alone, so each early return relies on its starting value being
// negative.
void DecodedCall::decode(std::string_view name, std::string_view args_json) {
  const Command* command = nullptr;
  for (const auto& c : kCommands) {
    if (c.name == name) command = &c;
  }
  if (command == nullptr) {
    answer_ = utf8_answer({false, "Command " + std::string(name) + " not found"});
    return;
  }
  // For failures of the argument text as a whole, where no single key is at fault. For `unlock` it
  // begins: invalid args `password` for command `unlock`. With an empty first_key no key is named.
  auto invalid_args = [&](const std::string& reason) {
    std::string text = "invalid args ";
    if (!command->first_key.empty()) text += "`" + std::string(command->first_key) + "` ";
    answer_ = utf8_answer(
        {false, text + "for command `" + std::string(command->name) + "`: " + reason});
  };

  // The reader's token buffers and the parsed value hold the password too.
  std::optional<SecretScope> secret;
  // Opened before the parser runs and declared before `object`. Locals are destroyed in reverse
  // order, so the scope still holds while `object` is wiped and freed.
  if (command->secret) secret.emplace();

  // Tested before parsing, so an oversized text costs no parse. A text of exactly the limit
  // passes.
  if (args_json.size() > command->max_argument_bytes) {
    invalid_args("the argument text is " + std::to_string(args_json.size()) +
                 " bytes long, more than the limit of " +
                 std::to_string(command->max_argument_bytes));
    return;
  }
  WipedJson object;
  // An empty text is not JSON, but it counts as a call without arguments.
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
  // A text such as `[1]` parses but has no keys to look up.
  if (!object.value.is_object()) {
    invalid_args(invalid_type_message(object.value, "a map of arguments"));
    return;
  }
  Args args(command->name, object.value);
  // A decoder that fails may have filled some fields already; no command reads them, as command_
  // is not set.
  if (auto failure = command->decode(args, args_)) {
    answer_ = utf8_answer({false, std::move(*failure)});
    return;
  }
  // The row's index in the table, such as 2 for `unlock` in the third row.
  command_ = static_cast<int>(command - kCommands);
}

Reply DecodedCall::run(AppState& state) noexcept {
  try {
    if (command_ < 0) return std::move(answer_);
    const Command& command = kCommands[command_];
    // Cleared before the command starts, so a second run() takes the branch above and does not
    // carry the command out again, even if this one throws.
    command_ = -1;
    return utf8_answer(command.run(state, args_));
  } catch (const std::exception& e) {
    try {
      return {false, std::string("internal error: ") + e.what()};
    } catch (...) {
    }
  } catch (...) {
  }
  // Reached when even the message could not be built; an empty text needs no allocation.
  return {false, {}};
}

// `call` lives until the answer is made, so its texts are wiped on return.
Reply dispatch(AppState& state, std::string_view command, std::string_view args_json) noexcept {
  DecodedCall call(command, args_json);
  return call.run(state);
}

}  // namespace quillory
