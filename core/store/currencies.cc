// The currencies: the main currency, each sign's code and the daily update
// switch (rows of the settings table), and the exchange_rates table.
#include "store/currencies.h"

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillory/dates.h"
#include "quillory/db.h"
#include "quillory/json.h"
#include "store/connection.h"
#include "store/statement.h"
#include "store/writes.h"

namespace quillory {
namespace {

using store::query_setting;
using store::Statement;

constexpr char kGetMainCurrency[] = "SELECT value FROM settings WHERE key = 'main_currency'";
constexpr char kGetCurrencyCodes[] = "SELECT value FROM settings WHERE key = 'currency_codes'";
constexpr char kGetAutoUpdate[] = "SELECT value FROM settings WHERE key = 'rates_auto_update'";
// The settings' default sign, read here so that the settings keep their own
// file; missing, it is the settings' default "¥".
constexpr char kGetDefaultSign[] = "SELECT value FROM settings WHERE key = 'default_currency'";
constexpr char kDefaultSign[] = "¥";
constexpr char kRecordSigns[] = "SELECT DISTINCT currency FROM subscriptions";
constexpr char kGetRates[] =
    "SELECT code, per_eur, as_of, source FROM exchange_rates ORDER BY code";

// The main currency when the default sign has no code.
constexpr char kFallbackMain[] = "EUR";

using Codes = std::map<std::string, std::optional<std::string>, std::less<>>;

std::optional<std::string_view> default_code(std::string_view sign) {
  for (const auto& [s, code] : rates::kDefaultCodes) {
    if (s == sign) return code;
  }
  return std::nullopt;
}

// The code a sign has when the user has said nothing about it.
std::optional<std::string> implied_code(std::string_view sign) {
  if (auto code = default_code(sign)) return std::string(*code);
  return std::nullopt;
}

// The user's own entries: a JSON object of sign -> code or null. Entries that
// are neither are left out, and a text that is not such an object is none.
Codes read_own_codes(sqlite3* conn) {
  Codes out;
  auto text = query_setting(conn, kGetCurrencyCodes);
  if (!text) return out;
  auto parsed = parse_json(*text);
  if (!parsed || !parsed.value().is_object()) return out;
  for (const auto& [sign, value] : parsed.value().items()) {
    if (value.is_null()) {
      out.emplace(sign, std::nullopt);
    } else if (value.is_string() && rates::is_currency_code(value.get_ref<const std::string&>())) {
      out.emplace(sign, value.get<std::string>());
    }
  }
  return out;
}

// The stored form of the user's entries.
std::string write_own_codes(const Codes& codes) {
  std::string out;
  json_text::Writer w(out);
  w.begin_object();
  for (const auto& [sign, code] : codes) {
    w.text_key(sign);
    if (code) {
      w.string(*code);
    } else {
      w.value() += "null";
    }
  }
  w.end_object();
  return out;
}

// Why a rate cannot be stored, or nothing.
std::optional<std::string> rate_problem(const rates::Rate& r) {
  if (!rates::is_currency_code(r.code)) {
    return "unknown currency code " + json_text::quoted(r.code);
  }
  if (r.code == "EUR") return std::string("the euro is 1 and has no rate");
  if (!std::isfinite(r.per_eur) || r.per_eur <= 0.0) {
    return "the rate of " + r.code + " is not a positive number";
  }
  if (!rates::is_plausible_rate(r.per_eur)) {
    return "the rate of " + r.code + " is outside 0.0001 to 10000000 per euro";
  }
  if (!dates::parse(r.as_of)) return "the date of " + r.code + " is not a date";
  if (r.source.empty()) return "the rate of " + r.code + " has no source";
  return std::nullopt;
}

std::vector<rates::Rate> read_rates(sqlite3* conn) {
  std::vector<rates::Rate> out;
  Statement stmt(conn, kGetRates);
  rates::Rate r;
  // A failure ends the rows: the rates read so far stand.
  (void)stmt.for_each_row([&] {
    if (!(stmt.read_text(0, r.code) && stmt.read_double(1, r.per_eur) &&
          stmt.read_text(2, r.as_of) && stmt.read_text(3, r.source))) {
      return;
    }
    // Another program may have written the table without its key.
    if (rate_problem(r) || (!out.empty() && out.back().code == r.code)) return;
    out.push_back(r);
  });
  return out;
}

}  // namespace

namespace store {

rates::Currencies read_currencies(sqlite3* conn, bool record_signs) {
  rates::Currencies out;
  Codes own = read_own_codes(conn);
  for (const auto& [sign, code] : rates::kDefaultCodes) {
    auto it = own.find(sign);
    if (it == own.end()) {
      out.codes.emplace_back(std::string(sign), std::string(code));
    } else {
      out.codes.emplace_back(it->first, it->second);
      own.erase(it);
    }
  }
  if (record_signs) {
    Statement stmt(conn, kRecordSigns);
    std::string sign;
    (void)stmt.for_each_row([&] {
      if (stmt.read_text(0, sign) && !default_code(sign)) own.emplace(sign, std::nullopt);
    });
  }
  for (auto& entry : own) out.codes.emplace_back(entry.first, std::move(entry.second));

  auto main = query_setting(conn, kGetMainCurrency);
  if (main && rates::is_currency_code(*main)) {
    out.main = std::move(*main);
  } else {
    const std::string sign = query_setting(conn, kGetDefaultSign).value_or(kDefaultSign);
    out.main = kFallbackMain;
    for (const auto& [s, code] : out.codes) {
      if (s == sign && code) out.main = *code;
    }
  }
  auto update = query_setting(conn, kGetAutoUpdate);
  out.auto_update = update && *update == "on" ? "on" : "off";
  out.rates = read_rates(conn);
  return out;
}

}  // namespace store

AppResult<rates::Currencies> Database::get_currencies() {
  auto lock = impl_->begin();
  return store::read_currencies(impl_->conn, /*record_signs=*/true);
}

Status Database::save_currencies(const rates::Currencies& c) {
  if (!rates::is_currency_code(c.main)) {
    return fail(AppError::serialization("unknown currency code " + json_text::quoted(c.main)));
  }
  if (c.auto_update != "on" && c.auto_update != "off") {
    return fail(AppError::serialization("rates_auto_update is \"on\" or \"off\""));
  }
  // Only what differs from what a sign has anyway is kept, so saving the
  // table get_currencies answered stores nothing for the untouched signs.
  Codes own;
  for (const auto& [sign, code] : c.codes) {
    if (code && !rates::is_currency_code(*code)) {
      return fail(AppError::serialization("unknown currency code " + json_text::quoted(*code) +
                                          " for " + json_text::quoted(sign)));
    }
    if (code != implied_code(sign)) own.insert_or_assign(sign, code);
  }
  const std::string codes = write_own_codes(own);

  auto lock = impl_->begin();
  if (Status here = impl_->file_in_place(); !here.ok()) return here;
  sqlite3* conn = impl_->conn;
  return store::in_transaction(conn, [&]() -> Status {
    store::SettingWrites writes({conn, *this});
    if (Status st = writes.put("main_currency", c.main); !st.ok()) return st;
    if (Status st = writes.put("currency_codes", codes); !st.ok()) return st;
    return writes.put("rates_auto_update", c.auto_update);
  });
}

Status Database::save_rate(const rates::Rate& rate) {
  rates::Rate r = rate;
  if (r.source.empty()) r.source = "manual";
  if (r.as_of.empty()) {
    auto today = dates::local_date(now());
    if (!today) return fail(AppError::database("the clock has no local date"));
    r.as_of = dates::format(*today);
  }
  if (auto problem = rate_problem(r)) return fail(AppError::serialization(std::move(*problem)));
  auto lock = impl_->begin();
  if (Status here = impl_->file_in_place(); !here.ok()) return here;
  return store::RateWrites({impl_->conn, *this}).put(r);
}

AppResult<rates::Imported> Database::save_reference_rates(const rates::RateFile& file) {
  if (!dates::parse(file.as_of)) {
    return fail(AppError::serialization("the file's date is not a date"));
  }
  for (const rates::Rate& r : file.rates) {
    if (auto problem = rate_problem(r)) return fail(AppError::serialization(std::move(*problem)));
  }
  auto lock = impl_->begin();
  if (Status here = impl_->file_in_place(); !here.ok()) return fail(std::move(here).error());
  sqlite3* conn = impl_->conn;
  Status saved = store::in_transaction(conn, [&]() -> Status {
    store::RateWrites writes({conn, *this});
    for (const rates::Rate& r : file.rates) {
      if (Status st = writes.put(r); !st.ok()) return st;
    }
    return {};
  });
  if (!saved.ok()) return fail(std::move(saved).error());
  return rates::Imported{file.as_of, static_cast<int>(file.rates.size())};
}

std::string Database::rates_auto_update() {
  auto lock = impl_->begin();
  auto value = query_setting(impl_->conn, kGetAutoUpdate);
  return value && *value == "on" ? "on" : "off";
}

}  // namespace quillory
