/*
 * Answers what was paid in a range of dates and writes it as JSON. get_history checks the lock,
 * settles the two bounds, using twelve_months_to for a missing one, and has the database sum the
 * range. convert turns the sums of a History into one currency, and to_json writes that part only
 * when the History holds it.
 */
#include "quillory/history.h"

#include "quillory/commands.h"
#include "quillory/json.h"

namespace quillory {

// Gives nothing for January to November of year 1, whose range would begin before year 1.
std::optional<DateRange> twelve_months_to(const dates::Date& today) {
  const dates::Date first{today.year, today.month, 1};
  // The first day of the month eleven months back, and the last day of
  // today's month (the first of the next, less a day; 31 December in 9999).
  if (first.year == 1 && first.month < 12) return std::nullopt;
  // Counts months from year 0. For March 2024: 2024 * 12 + 2 - 11 = 24279, which is year 2023 with
  // remainder 3, so the range starts on 1 April 2023.
  const int64_t back = int64_t{first.year} * 12 + (first.month - 1) - 11;
  const dates::Date from{static_cast<int>(back / 12), static_cast<unsigned>(back % 12) + 1, 1};
  auto next = dates::add_cycles(first, dates::Cycle::kMonthly, 1);
  dates::Date to{first.year, 12, 31};
  if (next) {
    auto last = dates::add_days(*next, -1);
    if (last) to = *last;
  }
  return DateRange{from, to};
}

// Gives nothing when no sign has a rate, which keeps "cannot be converted" apart from a total of
// 0.
std::optional<ConvertedHistory> convert(const History& h, const rates::Currencies& c) {
  SignConverter rates(c);
  ConvertedHistory out;
  out.currency = c.main;
  // Holds one entry for each of h.currencies at the same index, empty where there is no rate; the
  // loop over the months depends on that.
  std::vector<std::optional<SignConverter::Rate>> of_sign;
  bool any = false;
  for (const PaidSum& sign : h.currencies) {
    of_sign.push_back(rates.rate(sign.currency));
    if (!of_sign.back()) {
      out.unconverted.push_back(sign.currency);
      continue;
    }
    any = true;
    out.paid += (*of_sign.back())(sign.paid);
  }
  if (!any) return std::nullopt;
  for (const PaidMonth& m : h.months) {
    double total = 0.0;
    // A month's totals follow the order of `currencies`, skipping the signs
    // it has none of.
    size_t i = 0;
    // `i` only moves forward within a month. With currencies A, B, C and totals A, C it stops at
    // 0, then passes 1 and stops at 2. A total out of order would run it to the end and cut the
    // month short.
    for (const PaidSum& t : m.totals) {
      while (i < h.currencies.size() && h.currencies[i].currency != t.currency) ++i;
      if (i == h.currencies.size()) break;
      if (of_sign[i]) total += (*of_sign[i])(t.paid);
    }
    // A month whose signs all lack a rate still gets its entry, with 0.
    out.months.push_back({m.month, total});
  }
  out.as_of = rates.as_of();
  return out;
}

CommandResult<History> get_history(AppState& state, const std::string& from,
                                   const std::string& to) {
  if (auto gate = require_unlocked(state); !gate) return fail(std::move(gate).error());
  // The dispatcher lets only real dates through; empty is a bound not given.
  std::optional<dates::Date> first = from.empty() ? std::nullopt : dates::parse(from);
  std::optional<dates::Date> last = to.empty() ? std::nullopt : dates::parse(to);
  if ((!from.empty() && !first) || (!to.empty() && !last)) {
    // When both dates are bad, `from` is the one named.
    return fail(std::string("invalid args `") + (first || from.empty() ? "to" : "from") +
                "` for command `get_history`: expected a date YYYY-MM-DD");
  }
  // The end is settled first because a missing start is counted back from it. The default end is
  // the last day of this month, not today.
  if (!last) {
    auto today = dates::local_date(state.database().now());
    auto months = today ? twelve_months_to(*today) : std::nullopt;
    if (!months) return fail(std::string("the clock's time cannot be placed in the calendar"));
    last = months->to;
  }
  if (!first) {
    auto months = twelve_months_to(*last);
    // When twelve months back would fall before year 1, the range starts at the first day of the
    // calendar.
    first = months ? months->from : dates::Date{1, 1, 1};
  }
  // Tested after the defaults are in, since a `from` given alone may lie beyond this month.
  if (*first > *last) {
    return fail("invalid args `from` for command `get_history`: " + dates::format(*first) +
                " is after `to` " + dates::format(*last));
  }
  return with_text(state.database().get_history(*first, *last));
}

namespace {

void write_sums(json_text::Writer& w, const std::vector<PaidSum>& sums) {
  w.begin_array();
  for (const PaidSum& s : sums) {
    w.begin_object();
    w.key("currency"); w.string(s.currency);
    w.key("paid"); w.number(s.paid);
    w.end_object();
  }
  w.end_array();
}

}  // namespace

std::string to_json(const History& h) {
  std::string out;
  json_text::Writer w(out);
  w.begin_object();
  w.key("from"); w.string(h.from);
  w.key("to"); w.string(h.to);
  w.key("currencies");
  write_sums(w, h.currencies);
  w.key("months");
  w.begin_array();
  for (const PaidMonth& m : h.months) {
    w.begin_object();
    w.key("month"); w.string(m.month);
    w.key("totals");
    write_sums(w, m.totals);
    w.end_object();
  }
  w.end_array();
  w.key("categories");
  w.begin_array();
  for (const PaidCategory& c : h.categories) {
    w.begin_object();
    w.key("category"); w.string(c.category);
    w.key("currency"); w.string(c.currency);
    w.key("paid"); w.number(c.paid);
    w.end_object();
  }
  w.end_array();
  w.key("subscriptions");
  w.begin_array();
  for (const PaidRecord& r : h.subscriptions) {
    w.begin_object();
    w.key("id"); w.string(r.id);
    w.key("name"); w.string(r.name);
    w.key("first_paid"); w.string(r.first_paid);
    w.key("paid");
    write_sums(w, r.paid);
    w.end_object();
  }
  w.end_array();
  w.key("skipped"); w.number(h.skipped);
  w.key("unrecorded"); w.number(h.unrecorded);
  w.key("increases");
  w.begin_array();
  for (const PriceIncrease& i : h.increases) {
    w.begin_object();
    w.key("id"); w.string(i.id);
    w.key("name"); w.string(i.name);
    w.key("effective_from"); w.string(i.effective_from);
    w.key("from_price"); w.number(i.from_price);
    w.key("to_price"); w.number(i.to_price);
    w.key("currency"); w.string(i.currency);
    w.end_object();
  }
  w.end_array();
  // Without a conversion the key is left out, not written as null.
  if (h.converted) {
    const ConvertedHistory& c = *h.converted;
    w.key("converted");
    w.begin_object();
    w.key("currency"); w.string(c.currency);
    w.key("paid"); w.number(c.paid);
    write_converted_rest(w, c.months, "paid", c.as_of, c.unconverted);
    w.end_object();
  }
  w.end_object();
  return out;
}

}  // namespace quillory
