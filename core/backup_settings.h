#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quillory/rates.h"
#include "quillory/result.h"

// What a backup holds of the settings: the three of the settings page and
// every choice of the user's own, each one row of the settings table, and the
// rates typed in by hand. Never the master password or the key, nor what the
// program notes for itself (the day of the last rate update). Private to core.
namespace quillory::backup {

// The "format" and "version" a backup opens with.
inline constexpr std::string_view kFormat = "quillory-backup";
inline constexpr int kVersion = 1;

// How a setting's row text is written in a backup's "settings".
enum class SettingKind {
  kInteger,       // a 32-bit integer
  kText,          // any text
  kOnOff,         // "on" or "off"
  kLanguage,      // "auto", "zh-CN" or "en"
  kCurrencyCode,  // three capital letters
  kSignCodes,     // an object of sign -> currency code or null
};

struct Setting {
  std::string_view key;
  SettingKind kind;
  // The settings page's three: written always, with the value in effect
  // (the default when the row is missing). The others only when the user
  // chose them: their rows are stored and read as the setting.
  bool always;
};

inline constexpr Setting kSettings[] = {
    {"auto_lock_minutes", SettingKind::kInteger, true},
    {"default_currency", SettingKind::kText, true},
    {"remind_days", SettingKind::kInteger, true},
    {"reminder_notifications", SettingKind::kOnOff, false},
    {"language", SettingKind::kLanguage, false},
    {"main_currency", SettingKind::kCurrencyCode, false},
    {"currency_codes", SettingKind::kSignCodes, false},
    {"rates_auto_update", SettingKind::kOnOff, false},
};

// The key of the rates typed in by hand in "settings": an array of
// {"code","per_eur","as_of"}, by code.
inline constexpr std::string_view kManualRates = "manual_rates";

// Appends the JSON value of a stored row's text; false, appending nothing,
// when the text does not read as the setting (the program goes by its
// default then, and so does the backup).
bool append_value(std::string& out, const Setting& setting, std::string_view row);
// The row text of the setting's value in a backup; the reason it is refused.
Result<std::string, std::string> row_text(const Setting& setting, const nlohmann::json& value);

// A rate typed in by hand as a backup writes it, and read back: a currency
// code other than EUR, a rate from 0.0001 to 10,000,000 per euro and a real
// date; source "manual".
void append_manual_rate(std::string& out, const rates::Rate& rate);
bool is_storable_manual_rate(const rates::Rate& rate);
Result<rates::Rate, std::string> manual_rate_from_json(const nlohmann::json& value);

}  // namespace quillory::backup
