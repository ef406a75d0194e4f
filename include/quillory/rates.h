#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillory/result.h"

namespace quillory {

class Database;

namespace rates {

// One exchange rate: how many units of `code` one euro buys. The euro itself
// is 1 and never stored.
struct Rate {
  std::string code;    // ISO 4217, three capital letters
  double per_eur = 0.0;
  std::string as_of;   // YYYY-MM-DD: the day the rate is for
  std::string source;  // "ECB" for the reference rates, "manual" for one typed in

  bool operator==(const Rate&) const = default;
};

// The rates of one day, read from a reference-rate file.
struct RateFile {
  std::string as_of;
  std::vector<Rate> rates;  // source "ECB", as_of the file's day, ordered by code

  bool operator==(const RateFile&) const = default;
};

// The answer of import_rates and update_rates.
struct Imported {
  std::string as_of;
  int count = 0;

  bool operator==(const Imported&) const = default;
};

// What get_currencies answers: the main currency's code, every sign's code
// (the defaults, the user's own and every sign a record uses; nullopt for a
// sign with none), the daily update switch and the stored rates by code.
struct Currencies {
  std::string main;
  std::vector<std::pair<std::string, std::optional<std::string>>> codes;
  std::string auto_update = "off";
  std::vector<Rate> rates;

  bool operator==(const Currencies&) const = default;
};

// The signs every store knows, with their codes.
inline constexpr std::pair<std::string_view, std::string_view> kDefaultCodes[] = {
    {"¥", "CNY"},   {"$", "USD"},   {"€", "EUR"},  {"£", "GBP"},   {"₩", "KRW"},   {"₹", "INR"},
    {"₽", "RUB"},   {"HK$", "HKD"}, {"NT$", "TWD"}, {"A$", "AUD"}, {"C$", "CAD"},  {"CHF", "CHF"},
};

// The rates a currency can plausibly have, per euro: the reference rates span
// about 0.3 to 20,000, and these bounds leave a wide margin either way. Past
// them a conversion can overflow or vanish, so a rate outside is refused
// (typed in, in a file) and a stored one reads as absent.
inline constexpr double kLeastPerEur = 1e-4;
inline constexpr double kMostPerEur = 1e7;
// True for a finite rate within kLeastPerEur..kMostPerEur.
constexpr bool is_plausible_rate(double per_eur) {
  return per_eur >= kLeastPerEur && per_eur <= kMostPerEur;
}

// Three capital ASCII letters.
bool is_currency_code(std::string_view code);

// The largest reference-rate file read (the history file since 1999 is a few
// MiB), and the largest download.
inline constexpr size_t kMaxRateFileBytes = size_t{32} << 20;
inline constexpr size_t kMaxDownloadBytes = size_t{1} << 20;
// The time a download may take in all, connecting included, and how many
// redirects (each to HTTPS) it follows.
inline constexpr std::chrono::seconds kDownloadTimeLimit{15};
inline constexpr long kMaxRedirects = 3;

// Reads a reference-rate XML file: the daily one, or the history one, of
// which the latest day is taken. No DTD is loaded and no entity expanded.
// The failure is the reason, without a prefix.
Result<RateFile, std::string> parse_reference_rates(std::string_view xml);

// Where update_rates downloads from: QUILLORY_RATES_URL when set, else the
// daily reference-rate file.
std::string rates_url();

// Downloads `url`: HTTPS with the peer verified (plain http only to
// 127.0.0.1), at most 15 s and 1 MiB. The failure is the reason.
Result<std::string, std::string> download(const std::string& url);
// Replaces kDownloadTimeLimit for the downloads that follow (the tests' slow
// server is given about a second).
void set_download_time_limit(std::chrono::milliseconds limit);

// Downloads the rates from rates_url() and saves them in `db`; nothing
// changes on failure. The failure is the text to show ("汇率更新失败: …").
Result<Imported, std::string> update(Database& db);

// The daily update of the reminder checks: when the daily switch is on and no
// attempt was made on the store clock's local today, update(db). Nothing
// (and no network request) when the switch is off or today's attempt was
// made, failed or not.
std::optional<Result<Imported, std::string>> daily_update(Database& db);

}  // namespace rates
}  // namespace quillory
