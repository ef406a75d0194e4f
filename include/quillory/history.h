#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quillory/dates.h"
#include "quillory/rates.h"
#include "quillory/spending.h"

namespace quillory {

// An amount paid in one currency sign.
struct PaidSum {
  std::string currency;
  double paid = 0.0;

  bool operator==(const PaidSum&) const = default;
};

// What was paid for bills of one calendar month, per sign.
struct PaidMonth {
  std::string month;  // YYYY-MM
  std::vector<PaidSum> totals;

  bool operator==(const PaidMonth&) const = default;
};

struct PaidCategory {
  std::string category;
  std::string currency;
  double paid = 0.0;

  bool operator==(const PaidCategory&) const = default;
};

// What one record was paid in the range.
struct PaidRecord {
  std::string id;
  std::string name;
  // The record's earliest paid bill ever, in the range or before it.
  std::string first_paid;  // YYYY-MM-DD
  std::vector<PaidSum> paid;

  bool operator==(const PaidRecord&) const = default;
};

// A change of price to a higher one in the same sign and cycle.
struct PriceIncrease {
  std::string id;
  std::string name;
  std::string effective_from;  // YYYY-MM-DD
  double from_price = 0.0;
  double to_price = 0.0;
  std::string currency;

  bool operator==(const PriceIncrease&) const = default;
};

// The paid sums of the signs that convert, in the main currency (at today's
// rates, as ConvertedSpend converts).
struct ConvertedHistory {
  std::string currency;  // the main currency's code
  double paid = 0.0;
  std::vector<ConvertedMonth> months;  // every month of the range
  std::optional<std::string> as_of;
  std::vector<std::string> unconverted;

  bool operator==(const ConvertedHistory&) const = default;
};

// What was paid from one date to another (both included), by billing date.
// Amounts in different signs are never added together. Orders (ties broken by
// bytewise text order):
// - currencies: the largest sum first, then by sign;
// - months: every month of the range, oldest first, each listing the signs
//   paid in it in the order of `currencies` (empty when nothing was paid);
// - categories: grouped by sign in the order of `currencies`, the largest sum
//   first, then by category;
// - subscriptions: the records with a paid bill in the range, by name, then
//   id, each with its sums in the order of `currencies`;
// - increases: by date, then name, then id.
struct History {
  std::string from;  // YYYY-MM-DD
  std::string to;    // YYYY-MM-DD
  std::vector<PaidSum> currencies;
  std::vector<PaidMonth> months;
  std::vector<PaidCategory> categories;
  std::vector<PaidRecord> subscriptions;
  // Bills in the range marked skipped.
  int64_t skipped = 0;
  // Billing dates in the range, before today, that active records passed
  // without renewing and that have no payment.
  int64_t unrecorded = 0;
  std::vector<PriceIncrease> increases;
  // Present when at least one sign converts.
  std::optional<ConvertedHistory> converted;

  bool operator==(const History&) const = default;
};

// The range get_history reads without bounds: the twelve calendar months up
// to and including the month of `today`. Nothing near year 1.
struct DateRange {
  dates::Date from;
  dates::Date to;
};
std::optional<DateRange> twelve_months_to(const dates::Date& today);

// The converted paid sums of `h` with the main currency, the sign codes and
// the rates of `currencies`; nothing when no sign converts.
std::optional<ConvertedHistory> convert(const History& h, const rates::Currencies& currencies);

// Compact JSON: {"from","to","currencies":[{"currency","paid"}],"months":
// [{"month","totals":[…]}],"categories":[{"category","currency","paid"}],
// "subscriptions":[{"id","name","first_paid","paid":[…]}],"skipped",
// "unrecorded","increases":[{"id","name","effective_from","from_price",
// "to_price","currency"}]}, then "converted":{"currency","paid","months":
// [{"month","paid"}],"as_of" (null when no rate was used),"unconverted":[…]}
// when there is one.
std::string to_json(const History& h);

}  // namespace quillory
