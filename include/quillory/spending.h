#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillory/dates.h"
#include "quillory/rates.h"

namespace quillory {

// Where the money of the active records goes, per currency sign: amounts in
// different signs are never added together.
struct CurrencySpend {
  std::string currency;
  int32_t active_count = 0;
  double monthly_total = 0.0;
  double yearly_total = 0.0;  // monthly_total * 12, as the dashboard has it

  bool operator==(const CurrencySpend&) const = default;
};

struct CategorySpend {
  std::string category;
  std::string currency;
  int32_t count = 0;
  double monthly_total = 0.0;

  bool operator==(const CategorySpend&) const = default;
};

// The charges falling in one calendar month, in one currency sign.
struct MonthSpend {
  std::string month;  // YYYY-MM
  std::string currency;
  double total = 0.0;

  bool operator==(const MonthSpend&) const = default;
};

// One month of the converted spend.
struct ConvertedMonth {
  std::string month;  // YYYY-MM
  double total = 0.0;

  bool operator==(const ConvertedMonth&) const = default;
};

// The spend of the active records whose sign converts, in the main currency:
// each converting sign's figures converted once (amount × per_eur(main) /
// per_eur(code), the euro's per_eur being 1; a sign whose code is the main
// currency's as it stands), then added in the order of `currencies`.
struct ConvertedSpend {
  std::string currency;  // the main currency's code
  double monthly_total = 0.0;
  double yearly_total = 0.0;
  std::vector<ConvertedMonth> months;  // the same months as Spending's
  // The oldest date of the rates used, the main currency's among them unless
  // it is the euro; nothing when no rate was used (euros into euros).
  std::optional<std::string> as_of;
  // The active signs left out, in the order of `currencies`: no code, or no
  // rate for the code.
  std::vector<std::string> unconverted;

  bool operator==(const ConvertedSpend&) const = default;
};

// Orders (ties broken by bytewise text order, so the answer never depends on
// the order the rows were read in):
// - currencies: the largest yearly total first, then by sign;
// - categories: grouped by sign in the order of `currencies`, within a sign
//   the largest monthly total first, then by category;
// - months: the twelve months in calendar order, each with one entry for
//   every sign of `currencies` in that order (0.0 when nothing falls in it).
// Totals that are not finite (a sum past the range of a double) sort last
// and are written as null.
struct Spending {
  std::vector<CurrencySpend> currencies;
  std::vector<CategorySpend> categories;
  std::vector<MonthSpend> months;
  // Present when at least one active record converts.
  std::optional<ConvertedSpend> converted;

  bool operator==(const Spending&) const = default;
};

// How the amounts of each sign convert into the main currency of a
// rates::Currencies: amount × per_eur(main) / per_eur(code), the euro's
// per_eur being 1; a sign whose code is the main currency's as it stands.
class SignConverter {
 public:
  // One sign's conversion.
  struct Rate {
    bool same = false;  // the sign's code is the main currency
    double main_per_eur = 1.0;
    double per_eur = 1.0;

    double operator()(double amount) const {
      return same ? amount : amount * main_per_eur / per_eur;
    }
  };

  // REQUIRES: `currencies` outlives this.
  explicit SignConverter(const rates::Currencies& currencies);

  const std::string& main() const { return currencies_.main; }
  // The conversion of `sign`'s amounts: nothing when the sign has no code, or
  // its code or the main currency has no rate. A rate given counts as used.
  std::optional<Rate> rate(std::string_view sign);
  // The oldest date of the rates used, the main currency's among them once
  // any sign converted (unless it is the euro); nothing when none was used.
  std::optional<std::string> as_of() const;

 private:
  struct Used {
    double per_eur;
    const std::string* as_of;  // nothing for the euro
  };
  std::optional<Used> rate_of(std::string_view code) const;
  void use(const Used& rate);

  const rates::Currencies& currencies_;
  std::optional<Used> main_rate_;
  bool any_ = false;
  std::optional<std::string> as_of_;
};

// The converted spend of `s` with the main currency, the sign codes and the
// rates of `currencies`; nothing when no sign converts (the main currency
// without a rate among them).
std::optional<ConvertedSpend> convert(const Spending& s, const rates::Currencies& currencies);

// One active record as the report reads it.
// Terms a record takes from a date on (a change of its price, currency and
// cycle recorded ahead).
struct TermsFrom {
  dates::Date from;
  double price = 0.0;
  std::string currency;
  dates::Cycle cycle;
};

struct SpendingRow {
  std::string_view currency;
  std::string_view category;
  double price = 0.0;
  // The dashboard's monthly equivalent of `price`.
  double monthly = 0.0;
  // Nothing when the stored value cannot be read: the record then counts in
  // the totals but has no charges in the months.
  std::optional<dates::Cycle> cycle;
  std::optional<dates::Date> next_billing_date;
  // The record's anchor (dates::kept_anchor): 0 for the date's own day.
  int billing_day = 0;
  // The terms its charges take from their dates on, oldest first (from its
  // billing date on); none for a record whose terms hold. The totals stay
  // the record's own terms.
  std::span<const TermsFrom> changes;
};

// Adds up the rows one at a time, so the store can feed it while it steps
// through them.
class SpendingBuilder {
 public:
  // The months start with the calendar month of `today`; without a date
  // (a clock the C library cannot place) there are no months.
  explicit SpendingBuilder(std::optional<dates::Date> today);

  void add(const SpendingRow& row);
  // The report, ordered as Spending says. The builder is spent afterwards.
  Spending finish();

  static constexpr int kMonths = 12;

 private:
  struct Category {
    int32_t count = 0;
    double monthly = 0.0;
  };
  struct Currency {
    int32_t count = 0;
    double monthly = 0.0;
    double months[kMonths] = {};
    std::map<std::string, Category, std::less<>> categories;
  };

  // Adds every charge of `row` that falls inside the months to `into`.
  void add_charges(const SpendingRow& row, Currency& into) const;
  // The same for a record whose terms change: each charge at the terms of
  // its date, in the months of their currency.
  void add_changing_charges(const SpendingRow& row);
  Currency& currency(std::string_view sign);

  // The first day of each month that fits the calendar (fewer than twelve
  // only near year 9999), and the first day after the last of them.
  std::vector<dates::Date> month_starts_;
  std::optional<dates::Date> end_;
  std::map<std::string, Currency, std::less<>> currencies_;
};

namespace json_text {
class Writer;
}

// What the JSON of a figure in the main currency ends with: "months" (each
// {"month", `month_key`}), "as_of" (null when no rate was used) and
// "unconverted".
void write_converted_rest(json_text::Writer& w, const std::vector<ConvertedMonth>& months,
                          std::string_view month_key, const std::optional<std::string>& as_of,
                          const std::vector<std::string>& unconverted);

// Compact JSON: {"currencies":[…],"categories":[…],"months":[…]}, then
// "converted":{"currency","monthly_total","yearly_total","months":[{"month",
// "total"}…],"as_of" (null when no rate was used),"unconverted":[…]} when
// there is one.
std::string to_json(const Spending& s);

}  // namespace quillory
