/*
 * Converts settings between the text of their table rows and the JSON of a backup, and does the
 * same for rates typed in by hand. append_value writes a row as JSON, and row_text turns such JSON
 * back into row text or a reason for refusing it. Both go by the setting's kind and share their
 * checks for the word-like kinds and the sign codes, so the two directions accept the same values.
 * Nothing is kept between calls.
 */
#include "backup_settings.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "quillory/dates.h"
#include "quillory/json.h"

namespace quillory::backup {

namespace {

using Json = nlohmann::json;

bool is_language(std::string_view text) { return text == "auto" || text == "zh-CN" || text == "en"; }

// The whole text must be the number: an empty text, `15m`, ` 15`, `+15` and 2147483648 all give
// nullopt. `007` is read as 7, so a backup may spell a number differently from its row.
std::optional<int32_t> int32_text(std::string_view text) {
  int32_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// The codes object of a row or of a backup: every entry a code or null; an
// entry that is neither makes it unreadable.
bool write_codes(std::string& out, const Json& codes) {
  if (!codes.is_object()) return false;
  json_text::Writer w(out);
  w.begin_object();
  for (const auto& [sign, code] : codes.items()) {
    w.text_key(sign);
    if (code.is_null()) {
      w.value() += "null";
    } else if (code.is_string() && rates::is_currency_code(code.get_ref<const std::string&>())) {
      w.string(code.get_ref<const std::string&>());
    } else {
      // `out` already holds part of an object here, so callers pass a scratch string and drop it
      // on failure.
      return false;
    }
  }
  w.end_object();
  return true;
}

// The tail of a refusal, starting with its own comma: `, expected a currency code for
// `main_currency``.
std::string expected(const Setting& setting, std::string_view what) {
  return ", expected " + std::string(what) + " for `" + std::string(setting.key) + "`";
}

}  // namespace

bool append_value(std::string& out, const Setting& setting, std::string_view row) {
  switch (setting.kind) {
    case SettingKind::kInteger:
      if (auto n = int32_text(row)) {
        json_text::append_int(out, *n);
        return true;
      }
      return false;
    case SettingKind::kText:
      json_text::append_string(out, row);
      return true;
    case SettingKind::kOnOff:
      if (row != "on" && row != "off") return false;
      json_text::append_string(out, row);
      return true;
    case SettingKind::kLanguage:
      if (!is_language(row)) return false;
      json_text::append_string(out, row);
      return true;
    case SettingKind::kCurrencyCode:
      if (!rates::is_currency_code(row)) return false;
      json_text::append_string(out, row);
      return true;
    case SettingKind::kSignCodes: {
      auto parsed = parse_json(row);
      // Written aside first, so that a bad entry halfway through leaves `out` untouched.
      std::string codes;
      if (!parsed || !write_codes(codes, parsed.value())) return false;
      out += codes;
      return true;
    }
  }
  return false;
}

Result<std::string, std::string> row_text(const Setting& setting, const Json& value) {
  switch (setting.kind) {
    case SettingKind::kInteger:
      if (value.is_number_integer()) {
        // An unsigned value is compared as unsigned, because read as int64_t a huge one would
        // wrap: 18446744073709551615 would become -1 and pass. A number with a fraction part, even
        // 5.0, is not an integer here and is refused with the same message as a wrong type.
        const bool fits = value.is_number_unsigned()
                              ? value.get<uint64_t>() <= uint64_t{std::numeric_limits<int32_t>::max()}
                              : value.get<int64_t>() >= std::numeric_limits<int32_t>::min() &&
                                    value.get<int64_t>() <= std::numeric_limits<int32_t>::max();
        if (fits) return std::to_string(value.get<int64_t>());
      }
      return fail(invalid_type_message(value, "a 32-bit integer") + " for `" +
                  std::string(setting.key) + "`");
    case SettingKind::kText:
      if (value.is_string()) return value.get<std::string>();
      return fail(invalid_type_message(value, "a string") + " for `" + std::string(setting.key) +
                  "`");
    case SettingKind::kOnOff:
    case SettingKind::kLanguage:
    case SettingKind::kCurrencyCode: {
      const std::string_view what = setting.kind == SettingKind::kOnOff     ? "`on` or `off`"
                                    : setting.kind == SettingKind::kLanguage ? "`auto`, `zh-CN` or `en`"
                                                                             : "a currency code";
      if (!value.is_string()) {
        return fail(invalid_type_message(value, what) + " for `" + std::string(setting.key) + "`");
      }
      const std::string& text = value.get_ref<const std::string&>();
      std::string out;
      // Only the verdict of append_value is used. `out` holds the quoted JSON form, while the row
      // needs the bare word, so `text` is returned.
      if (!append_value(out, setting, text)) {
        return fail("invalid value: string " + json_text::quoted(text) + expected(setting, what));
      }
      return text;
    }
    case SettingKind::kSignCodes: {
      std::string out;
      if (!write_codes(out, value)) {
        return fail(std::string("invalid value") +
                    expected(setting, "a map of signs to currency codes or null"));
      }
      // The row gets the object as rewritten by write_codes, a form append_value can parse again.
      return out;
    }
  }
  return fail(std::string("unknown setting"));
}

// Checks nothing and leaves out the source, which manual_rate_from_json sets again. A rate that
// is_storable_manual_rate refuses would be written here but refused on reading back.
void append_manual_rate(std::string& out, const rates::Rate& rate) {
  json_text::Writer w(out);
  w.begin_object();
  w.key("code"); w.string(rate.code);
  w.key("per_eur"); w.number(rate.per_eur);
  w.key("as_of"); w.string(rate.as_of);
  w.end_object();
}

bool is_storable_manual_rate(const rates::Rate& r) {
  return rates::is_currency_code(r.code) && r.code != "EUR" && std::isfinite(r.per_eur) &&
         rates::is_plausible_rate(r.per_eur) && dates::parse(r.as_of).has_value();
}

Result<rates::Rate, std::string> manual_rate_from_json(const Json& value) {
  if (!value.is_object()) return fail(invalid_type_message(value, "a rate per euro"));
  rates::Rate r;
  r.source = "manual";
  // All three keys must be known to exist before the lookups below, since operator[] on a const
  // Json has undefined behaviour for a missing key. Other fields are ignored.
  for (const char* key : {"code", "per_eur", "as_of"}) {
    if (!value.contains(key)) return fail("missing field `" + std::string(key) + "`");
  }
  const Json& code = value["code"];
  const Json& per_eur = value["per_eur"];
  const Json& as_of = value["as_of"];
  if (!code.is_string()) return fail(invalid_type_message(code, "a currency code") + " for `code`");
  // Whole numbers pass too: 8 is read as 8.0. The type checks come before the get calls, which
  // throw on a wrong type.
  if (!per_eur.is_number()) {
    return fail(invalid_type_message(per_eur, "a number") + " for `per_eur`");
  }
  if (!as_of.is_string()) {
    return fail(invalid_type_message(as_of, "a date YYYY-MM-DD") + " for `as_of`");
  }
  r.code = code.get<std::string>();
  r.per_eur = per_eur.get<double>();
  r.as_of = as_of.get<std::string>();
  if (!is_storable_manual_rate(r)) {
    return fail("invalid value: the rate of " + json_text::quoted(r.code) + " on " +
                json_text::quoted(r.as_of) +
                ", expected a currency other than EUR, 0.0001 to 10000000 per euro and a date");
  }
  return r;
}

}  // namespace quillory::backup
