// The settings table: the three settings of the settings page, the
// reminders' switch and the language, one row each.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quillory/db.h"
#include "store/connection.h"
#include "store/settings.h"
#include "store/statement.h"
#include "store/writes.h"

namespace quillory {
namespace {

using store::query_setting;
using store::SettingWrites;

constexpr char kGetAutoLock[] = "SELECT value FROM settings WHERE key = 'auto_lock_minutes'";
constexpr char kGetCurrency[] = "SELECT value FROM settings WHERE key = 'default_currency'";
constexpr char kGetRemindDays[] = "SELECT value FROM settings WHERE key = 'remind_days'";
constexpr char kGetReminderNotifications[] =
    "SELECT value FROM settings WHERE key = 'reminder_notifications'";

constexpr char kGetLanguage[] = "SELECT value FROM settings WHERE key = 'language'";

// These stand in when a row is missing, cannot be read or does not parse, and they are never
// written to the table by a read.
constexpr int32_t kDefaultAutoLockMinutes = 5;
constexpr char kDefaultCurrency[] = "¥";
constexpr int32_t kDefaultRemindDays = 3;

// An optional single '+' or '-', then one or more ASCII digits and nothing
// else, within the 32-bit range.
std::optional<int32_t> parse_int32(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    i = 1;
  }
  // True for an empty text and for a lone sign, which hold no digit to read.
  if (i == text.size()) return std::nullopt;
  // Accumulated as a negative number so that INT32_MIN is reachable.
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 - (c - '0');
    // Checked after each digit, so a long run of digits stops here well before the 64-bit value
    // could overflow.
    if (value < std::numeric_limits<int32_t>::min()) return std::nullopt;
  }
  if (!negative) {
    // The positive range is one shorter than the negative: "2147483648" passes the loop as
    // -2147483648 and is refused here once negated, while "-2147483648" skips this branch and is
    // returned.
    value = -value;
    if (value > std::numeric_limits<int32_t>::max()) return std::nullopt;
  }
  return static_cast<int32_t>(value);
}

}  // namespace

namespace store {

// Starts from the defaults and overwrites field by field, so one bad row costs its own setting and
// leaves the others as stored. With auto_lock_minutes stored as "5 min", the parse fails at the
// space and the field stays 5.
AppSettings read_app_settings(sqlite3* conn) {
  AppSettings s{kDefaultAutoLockMinutes, kDefaultCurrency, kDefaultRemindDays};
  if (auto text = query_setting(conn, kGetAutoLock)) {
    if (auto v = parse_int32(*text)) s.auto_lock_minutes = *v;
  }
  // Taken as it stands, an empty text included; the numeric rows beside it must also parse.
  if (auto text = query_setting(conn, kGetCurrency)) s.default_currency = std::move(*text);
  if (auto text = query_setting(conn, kGetRemindDays)) {
    if (auto v = parse_int32(*text)) s.remind_days = *v;
  }
  return s;
}

}  // namespace store

// Takes the lock that read_app_settings requires and holds it until the three reads are done, so
// they run under one hold.
AppSettings Database::get_settings() {
  auto lock = impl_->begin();
  return store::read_app_settings(impl_->conn);
}

Status Database::save_settings(const AppSettings& s) {
  auto lock = impl_->begin();
  // Checked under the lock and before BEGIN, so a failure here returns with no transaction opened.
  if (Status here = impl_->file_in_place(); !here.ok()) return here;
  const std::pair<const char*, std::string> rows[] = {
      {"auto_lock_minutes", std::to_string(s.auto_lock_minutes)},
      {"default_currency", s.default_currency},
      {"remind_days", std::to_string(s.remind_days)},
  };
  // The three rows are saved together or not at all.
  return store::in_transaction(impl_->conn, [&]() -> Status {
    SettingWrites writes({impl_->conn, *this});
    for (const auto& [key, value] : rows) {
      // Returning the failure makes in_transaction roll back, which also undoes the rows put
      // before this one.
      if (Status st = writes.put(key, value); !st.ok()) return st;
    }
    return {};
  });
}

std::string Database::reminder_notifications() {
  auto lock = impl_->begin();
  auto value = query_setting(impl_->conn, kGetReminderNotifications);
  // Reminders stay on unless the row says exactly "off": a missing row, a failed read or a text
  // such as "OFF" all answer "on".
  return value && *value == "off" ? "off" : "on";
}

Status Database::save_reminder_notifications(std::string_view value) {
  // Refused before the lock is taken, so a bad value never touches the database.
  if (value != "on" && value != "off") {
    return fail(AppError::serialization("reminder_notifications is \"on\" or \"off\""));
  }
  auto lock = impl_->begin();
  if (Status here = impl_->file_in_place(); !here.ok()) return here;
  return SettingWrites({impl_->conn, *this}).put("reminder_notifications", value);
}

std::string Database::language() {
  auto lock = impl_->begin();
  auto value = query_setting(impl_->conn, kGetLanguage);
  // Anything else another program wrote reads as the default.
  return value && (*value == "zh-CN" || *value == "en") ? *value : "auto";
}

Status Database::save_language(std::string_view value) {
  // The same three values that language() can answer. A new language must be added in both places,
  // or it would be saved and then read back as "auto".
  if (value != "auto" && value != "zh-CN" && value != "en") {
    return fail(AppError::serialization("language is \"auto\", \"zh-CN\" or \"en\""));
  }
  auto lock = impl_->begin();
  if (Status here = impl_->file_in_place(); !here.ok()) return here;
  return SettingWrites({impl_->conn, *this}).put("language", value);
}

}  // namespace quillory
