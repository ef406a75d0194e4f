/*
 * Adds up what subscriptions cost per currency sign, per category and per calendar month, can
 * restate the sums in one main currency, and writes the result as JSON. A builder is fixed to a
 * run of months, takes rows through add, and finish sorts the sums and empties it. Counts and
 * monthly totals come from each row's own figure, while the month table comes from walking its
 * charge dates, so the two need not agree. finish writes an entry for each sign in every month, in
 * the order of its currency list, and convert finds amounts by that layout.
 */
#include "quillory/spending.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

#include "quillory/json.h"

namespace quillory {

namespace {

// True when `a` comes before `b` in "largest first" order; values that are
// not finite (infinities and not-a-number, all written as null) come after
// every finite one and tie with each other, so the order stays a strict weak
// one. Returns nothing on a tie.
std::optional<bool> larger_first(double a, double b) {
  // A plain a > b would put infinity first, and with not-a-number it would break the ordering
  // std::stable_sort requires.
  const bool a_finite = std::isfinite(a);
  const bool b_finite = std::isfinite(b);
  if (!a_finite || !b_finite) {
    if (a_finite == b_finite) return std::nullopt;
    return a_finite;
  }
  if (a == b) return std::nullopt;
  return a > b;
}

// How many months `d` lies after the month of `first`.
int64_t month_offset(const dates::Date& first, const dates::Date& d) {
  // The day is ignored: from 2025-11 to 2026-02 is 12 - 9 = 3. A date before the first month gives
  // a negative number, which callers must keep out of an index.
  return (int64_t{d.year} - first.year) * 12 + (int64_t{d.month} - first.month);
}

}  // namespace

// Without a date month_starts_ stays empty: rows still count towards the totals, but no charges
// are walked and finish lists no months.
SpendingBuilder::SpendingBuilder(std::optional<dates::Date> today) {
  if (!today) return;
  const dates::Date first{today->year, today->month, 1};
  for (int i = 0; i < kMonths; ++i) {
    auto start = dates::add_cycles(first, dates::Cycle::kMonthly, i);
    if (!start) break;
    month_starts_.push_back(*start);
  }
  // Exclusive bound, the first day after the last month. It is empty when add_cycles gives no such
  // day, so the loops over charges also check the month index.
  end_ = dates::add_cycles(first, dates::Cycle::kMonthly, kMonths);
}

SpendingBuilder::Currency& SpendingBuilder::currency(std::string_view sign) {
  auto it = currencies_.find(sign);
  if (it == currencies_.end()) it = currencies_.emplace(std::string(sign), Currency{}).first;
  return it->second;
}

void SpendingBuilder::add(const SpendingRow& row) {
  Currency& c = currency(row.currency);
  ++c.count;
  c.monthly += row.monthly;

  auto cat = c.categories.find(row.category);
  if (cat == c.categories.end()) {
    cat = c.categories.emplace(std::string(row.category), Category{}).first;
  }
  ++cat->second.count;
  cat->second.monthly += row.monthly;

  // Changed terms may bring another currency, so that path looks up the sign for each charge
  // instead of being handed c.
  if (row.changes.empty()) {
    add_charges(row, c);
  } else {
    add_changing_charges(row);
  }
}

// Walks from the stored date even through the time before the first month, because changes met on
// the way decide the price, sign and cycle of later charges.
void SpendingBuilder::add_changing_charges(const SpendingRow& row) {
  if (month_starts_.empty() || !row.cycle || !row.next_billing_date) return;
  const dates::Date& first = month_starts_.front();
  // Each charge steps by the cycle in effect, counted from the charge where
  // that cycle began, as renewing does.
  dates::Cycle cycle = *row.cycle;
  dates::Date from = *row.next_billing_date;
  // A billing day of zero means the stored date's own day is the anchor.
  int anchor = row.billing_day != 0 ? row.billing_day : static_cast<int>(from.day);
  double price = row.price;
  std::string_view sign = row.currency;
  size_t next_change = 0;
  std::optional<dates::Date> charge = from;
  // k counts cycles since from, not since the previous charge, so a clamped day does not stick:
  // from 31 August with anchor 31, monthly steps give 30 September, then 31 October.
  for (int64_t k = 0; charge && (!end_ || *charge < *end_);
       charge = dates::add_cycles(from, cycle, ++k, anchor)) {
    // A change dated on the charge's own day already applies to it. Several passed since the last
    // charge are taken in turn and the last one wins, which needs changes sorted by from.
    while (next_change < row.changes.size() && row.changes[next_change].from <= *charge) {
      const TermsFrom& t = row.changes[next_change++];
      price = t.price;
      sign = t.currency;
      // A change to a one-time cycle gives its price and sign but leaves the rhythm alone.
      if (t.cycle != cycle && !t.cycle.once()) {
        // A cycle counted in months keeps its anchor, so a charge clamped to 30 April still
        // remembers the 31st. Charges of any other cycle drift away from the old day, so this
        // charge's day becomes the anchor.
        if (!cycle.by_months()) anchor = static_cast<int>(charge->day);
        cycle = t.cycle;
        from = *charge;
        // The loop's ++k then puts the next charge one new cycle after this one.
        k = 0;
      }
    }
    if (*charge < first) continue;
    const int64_t month = month_offset(first, *charge);
    if (month >= static_cast<int64_t>(month_starts_.size())) break;
    // The sign may be new to the map, which gives it an entry in the result even with no row
    // stored under it.
    currency(sign).months[month] += price;
  }
}

void SpendingBuilder::add_charges(const SpendingRow& row, Currency& into) const {
  if (month_starts_.empty() || !row.cycle || !row.next_billing_date) return;
  const dates::Date& first = month_starts_.front();
  const dates::Date& start = *row.next_billing_date;
  const dates::Cycle cycle = *row.cycle;

  // The first charge on or after the first day of the months: the stored
  // date itself, or the first renewal after the day before. Each further
  // charge is the first renewal after the one before, always counted from the
  // stored date and its anchor, so a day clamped at one month's end comes
  // back in the next (31 January, 28 February, 31 March).
  const int anchor = row.billing_day;
  std::optional<dates::Date> charge = start;
  // renewed looks strictly after the day given, so passing first itself would lose a charge on
  // that day. A monthly charge stored as 2025-11-15, with months from 2026-01-01, is asked for
  // after 2025-12-31 and starts at 2026-01-15.
  if (start < first) {
    // `first` is then later than the calendar's first day.
    charge = dates::renewed(start, cycle, dates::add_days(first, -1).value_or(first), anchor);
  }
  for (; charge && (!end_ || *charge < *end_);
       charge = dates::renewed(start, cycle, *charge, anchor)) {
    int64_t month = month_offset(first, *charge);
    if (month >= static_cast<int64_t>(month_starts_.size())) break;
    into.months[month] += row.price;
  }
}

Spending SpendingBuilder::finish() {
  Spending out;
  // These point into currencies_, so the map must stay unchanged until the clear at the end.
  std::vector<std::pair<const std::string*, Currency*>> signs;
  for (auto& [sign, c] : currencies_) signs.emplace_back(&sign, &c);
  // The map is already in sign order; a stable sort keeps it for ties.
  std::stable_sort(signs.begin(), signs.end(), [](const auto& a, const auto& b) {
    // Compares the yearly figure as it is written: a huge monthly total can be finite and still
    // overflow to infinity when multiplied by twelve.
    return larger_first(a.second->monthly * 12.0, b.second->monthly * 12.0).value_or(false);
  });

  for (const auto& [sign, c] : signs) {
    out.currencies.push_back({*sign, c->count, c->monthly, c->monthly * 12.0});

    std::vector<CategorySpend> categories;
    for (const auto& [name, cat] : c->categories) {
      categories.push_back({name, *sign, cat.count, cat.monthly});
    }
    std::stable_sort(categories.begin(), categories.end(), [](const auto& a, const auto& b) {
      return larger_first(a.monthly_total, b.monthly_total).value_or(false);
    });
    std::move(categories.begin(), categories.end(), std::back_inserter(out.categories));
  }

  // Months run outermost: with 2 signs, the second sign of month index 3 is entry 3 * 2 + 1 = 7.
  // Signs without charges get an entry too, or that index would shift.
  for (size_t m = 0; m < month_starts_.size(); ++m) {
    std::string month = dates::format(month_starts_[m]).substr(0, 7);
    for (const auto& [sign, c] : signs) out.months.push_back({month, *sign, c->months[m]});
  }
  // month_starts_ and end_ stay, so the builder can take new rows for the same months.
  currencies_.clear();
  return out;
}

// rate_of reads currencies_, so that member has to be declared, and so initialized, before
// main_rate_.
SignConverter::SignConverter(const rates::Currencies& currencies)
    : currencies_(currencies), main_rate_(rate_of(currencies.main)) {}

std::optional<SignConverter::Used> SignConverter::rate_of(std::string_view code) const {
  if (code == "EUR") return Used{1.0, nullptr};
  for (const rates::Rate& r : currencies_.rates) {
    if (r.code == code) return Used{r.per_eur, &r.as_of};
  }
  return std::nullopt;
}

void SignConverter::use(const Used& rate) {
  // Keeps the oldest date used, so the result claims to be no fresher than its stalest rate.
  if (rate.as_of && (!as_of_ || *rate.as_of < *as_of_)) as_of_ = *rate.as_of;
}

std::optional<SignConverter::Rate> SignConverter::rate(std::string_view sign) {
  const std::optional<std::string>* code = nullptr;
  for (const auto& [s, c] : currencies_.codes) {
    if (s == sign) {
      code = &c;
      break;
    }
  }
  // Nothing converts without a main rate, for a sign that is not listed, or for one listed without
  // a code.
  if (!main_rate_ || !code || !*code) return std::nullopt;
  const std::optional<Used> used = rate_of(**code);
  if (!used) return std::nullopt;
  use(*used);
  // The main currency's date counts only once a sign has converted; if none does, as_of stays
  // empty.
  if (!any_) {
    any_ = true;
    use(*main_rate_);
  }
  return Rate{**code == currencies_.main, main_rate_->per_eur, used->per_eur};
}

std::optional<std::string> SignConverter::as_of() const { return as_of_; }

std::optional<ConvertedSpend> convert(const Spending& s, const rates::Currencies& c) {
  SignConverter rates(c);
  ConvertedSpend out;
  out.currency = c.main;
  const size_t signs = s.currencies.size();
  // 24 entries for 2 signs are 12 months; the check avoids dividing by zero.
  const size_t months = signs == 0 ? 0 : s.months.size() / signs;
  for (size_t m = 0; m < months; ++m) out.months.push_back({s.months[m * signs].month, 0.0});

  bool any = false;
  for (size_t i = 0; i < signs; ++i) {
    const std::string& sign = s.currencies[i].currency;
    const std::optional<SignConverter::Rate> converted = rates.rate(sign);
    // A sign without a rate is left out of the totals and the months alike, so the sums cover only
    // the signs not named in unconverted.
    if (!converted) {
      out.unconverted.push_back(sign);
      continue;
    }
    any = true;
    out.monthly_total += (*converted)(s.currencies[i].monthly_total);
    out.yearly_total += (*converted)(s.currencies[i].yearly_total);
    for (size_t m = 0; m < months; ++m) {
      out.months[m].total += (*converted)(s.months[m * signs + i].total);
    }
  }
  if (!any) return std::nullopt;
  // Read after the loop, since each call to rate may move the date back.
  out.as_of = rates.as_of();
  return out;
}

// The caller must have an object open in w and must close it itself.
void write_converted_rest(json_text::Writer& w, const std::vector<ConvertedMonth>& months,
                          std::string_view month_key, const std::optional<std::string>& as_of,
                          const std::vector<std::string>& unconverted) {
  w.key("months");
  w.begin_array();
  for (const ConvertedMonth& m : months) {
    w.begin_object();
    w.key("month"); w.string(m.month);
    w.key(month_key); w.number(m.total);
    w.end_object();
  }
  w.end_array();
  w.key("as_of");
  if (as_of) {
    w.string(*as_of);
  } else {
    w.value() += "null";
  }
  w.key("unconverted");
  w.begin_array();
  for (const std::string& sign : unconverted) w.string(sign);
  w.end_array();
}

std::string to_json(const Spending& s) {
  std::string out;
  json_text::Writer w(out);
  w.begin_object();
  w.key("currencies");
  w.begin_array();
  for (const CurrencySpend& c : s.currencies) {
    w.begin_object();
    w.key("currency"); w.string(c.currency);
    w.key("active_count"); w.number(c.active_count);
    w.key("monthly_total"); w.number(c.monthly_total);
    w.key("yearly_total"); w.number(c.yearly_total);
    w.end_object();
  }
  w.end_array();
  w.key("categories");
  w.begin_array();
  for (const CategorySpend& c : s.categories) {
    w.begin_object();
    w.key("category"); w.string(c.category);
    w.key("currency"); w.string(c.currency);
    w.key("count"); w.number(c.count);
    w.key("monthly_total"); w.number(c.monthly_total);
    w.end_object();
  }
  w.end_array();
  w.key("months");
  w.begin_array();
  for (const MonthSpend& m : s.months) {
    w.begin_object();
    w.key("month"); w.string(m.month);
    w.key("currency"); w.string(m.currency);
    w.key("total"); w.number(m.total);
    w.end_object();
  }
  w.end_array();
  // finish leaves converted unset, so the key appears only when a caller has filled it.
  if (s.converted) {
    const ConvertedSpend& c = *s.converted;
    w.key("converted");
    w.begin_object();
    w.key("currency"); w.string(c.currency);
    w.key("monthly_total"); w.number(c.monthly_total);
    w.key("yearly_total"); w.number(c.yearly_total);
    write_converted_rest(w, c.months, "total", c.as_of, c.unconverted);
    w.end_object();
  }
  w.end_object();
  return out;
}

}  // namespace quillory
