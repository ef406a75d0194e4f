// What was paid: the payments of a range of dates summed per sign, month,
// category and record, the bills passed without a payment, and the price
// increases of the range.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quillory/dates.h"
#include "quillory/db.h"
#include "quillory/history.h"
#include "store/connection.h"
#include "store/currencies.h"
#include "store/payments.h"
#include "store/statement.h"

namespace quillory {
namespace {

using store::Statement;

// Every bill of the range, paid or skipped: the sums are made in C++ in one
// pass, so no sort is needed. Found through the index on due_date, or, for
// a range that holds most of the bills, by reading the table straight
// through: looking up each of a million rows from the index costs about
// twice as much as reading them all in the table's order.
constexpr char kHistoryRows[] =
    "SELECT subscription_id, due_date, currency, amount, status FROM payments "
    "WHERE due_date >= ?1 AND due_date <= ?2";
constexpr char kHistoryRowsInTableOrder[] =
    "SELECT subscription_id, due_date, currency, amount, status FROM payments NOT INDEXED "
    "WHERE due_date >= ?1 AND due_date <= ?2";
// The first and last billing dates, each from one end of the index.
constexpr char kFirstBill[] = "SELECT min(due_date) FROM payments";
constexpr char kLastBill[] = "SELECT max(due_date) FROM payments";
constexpr char kNamesAndCategories[] = "SELECT id, name, category FROM subscriptions";
// The record's earliest paid bill, found along the primary key.
constexpr char kFirstPaid[] =
    "SELECT due_date FROM payments WHERE subscription_id = ?1 AND status = 'paid' "
    "ORDER BY due_date LIMIT 1";
// The active records whose billing date passed: ?1 today, ?2 the range's end.
constexpr char kPassedUnrenewed[] =
    "SELECT id, next_billing_date, cycle, billing_day FROM subscriptions "
    "WHERE status = 'active' AND next_billing_date < ?1 AND next_billing_date <= ?2";
constexpr char kBillHasPayment[] =
    "SELECT 1 FROM payments WHERE subscription_id = ?1 AND due_date = ?2";

// True when `a` comes before `b` in "largest first" order; sums that are not
// finite come last and tie with each other.
std::optional<bool> larger_first(double a, double b) {
  const bool a_finite = std::isfinite(a);
  const bool b_finite = std::isfinite(b);
  if (!a_finite || !b_finite) {
    if (a_finite == b_finite) return std::nullopt;
    return a_finite;
  }
  if (a == b) return std::nullopt;
  return a > b;
}

int64_t month_number(const dates::Date& d) { return int64_t{d.year} * 12 + (d.month - 1); }

// The month number of a date's text, read from its first seven bytes; nothing
// when they are not YYYY-MM.
std::optional<int64_t> month_number(std::string_view text) {
  if (text.size() < 7 || text[4] != '-') return std::nullopt;
  int64_t year = 0;
  for (size_t i = 0; i < 4; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    year = year * 10 + (text[i] - '0');
  }
  if (text[5] < '0' || text[5] > '1' || text[6] < '0' || text[6] > '9') return std::nullopt;
  const int64_t month = (text[5] - '0') * 10 + (text[6] - '0');
  if (month < 1 || month > 12) return std::nullopt;
  return year * 12 + (month - 1);
}

// Sums in one sign: one figure per month of the range and one per record.
struct Sign {
  std::string currency;
  std::vector<double> months;
  std::vector<char> paid_in;  // per month: a paid bill fell in it
  double paid = 0.0;
};

struct Record {
  std::string id;
  std::vector<double> paid;   // per sign, by the index in `signs`
  std::vector<char> paid_in;  // per sign
  std::string first_paid;     // the earliest paid bill of the range
};

// The sums of the range's paid bills, and its skipped ones.
struct Sums {
  std::vector<Sign> signs;
  std::vector<Record> records;
  int64_t skipped = 0;
};

// The first and last billing dates of the table; nothing without bills.
std::optional<std::pair<dates::Date, dates::Date>> bill_span(sqlite3* conn) {
  std::string first_text, last_text;
  Statement first(conn, kFirstBill);
  Statement last(conn, kLastBill);
  auto a = first.step();
  auto b = last.step();
  if (!a.ok() || !b.ok() || !a.value() || !b.value() || !first.read_text(0, first_text) ||
      !last.read_text(0, last_text)) {
    return std::nullopt;
  }
  const auto first_bill = dates::parse(first_text);
  const auto last_bill = dates::parse(last_text);
  if (!first_bill || !last_bill) return std::nullopt;
  return std::pair(*first_bill, *last_bill);
}

// True when the range from `from` to `to` spans more than half the days of
// `span`: then most bills fall in it (they come about evenly over time), and
// reading the table through costs less.
bool holds_most_bills(const std::optional<std::pair<dates::Date, dates::Date>>& span,
                      const dates::Date& from, const dates::Date& to) {
  if (!span) return false;
  const auto& [first_bill, last_bill] = *span;
  const int64_t days = dates::to_days(last_bill) - dates::to_days(first_bill) + 1;
  const int64_t inside =
      dates::to_days(std::min(to, last_bill)) - dates::to_days(std::max(from, first_bill)) + 1;
  return inside * 2 > days;
}

Status sum_payments(sqlite3* conn, const std::string& from, const std::string& to,
                    bool in_table_order, int64_t first_month, size_t months, Sums& out) {
  Statement rows(conn, in_table_order ? kHistoryRowsInTableOrder : kHistoryRows);
  rows.bind_text(1, from).bind_text(2, to);
  std::unordered_map<std::string, size_t> record_at;
  std::string id, due, currency, status;
  double amount = 0.0;
  size_t sign = 0, record = 0;
  // A stepping failure fails the history: sums that silently lack rows would
  // mislead.
  return rows.for_each_row([&] {
    if (!rows.read_text(1, due) || !rows.read_text(4, status)) return;
    const auto month = month_number(due);
    if (!month || *month < first_month || *month - first_month >= static_cast<int64_t>(months)) {
      return;
    }
    if (status == "skipped") {
      ++out.skipped;
      return;
    }
    if (status != "paid" || !rows.read_text(0, id) || !rows.read_text(2, currency) ||
        !rows.read_double(3, amount)) {
      return;
    }
    // Bills come in runs of one record and one sign; look further only when
    // the run ends.
    if (sign >= out.signs.size() || out.signs[sign].currency != currency) {
      sign = 0;
      while (sign < out.signs.size() && out.signs[sign].currency != currency) ++sign;
      if (sign == out.signs.size()) {
        out.signs.push_back({currency, std::vector<double>(months), std::vector<char>(months), 0.0});
      }
    }
    if (record >= out.records.size() || out.records[record].id != id) {
      auto [at, added] = record_at.try_emplace(id, out.records.size());
      if (added) out.records.push_back({id, {}, {}, due});
      record = at->second;
    }
    const size_t m = static_cast<size_t>(*month - first_month);
    Sign& s = out.signs[sign];
    s.months[m] += amount;
    s.paid_in[m] = 1;
    Record& r = out.records[record];
    if (r.paid.size() <= sign) {
      r.paid.resize(sign + 1);
      r.paid_in.resize(sign + 1);
    }
    r.paid[sign] += amount;
    r.paid_in[sign] = 1;
    if (due < r.first_paid) r.first_paid = due;
  });
}

// The billing dates of the active records from their billing date up to
// yesterday that fall in the range and have no payment.
AppResult<int64_t> count_unrecorded(sqlite3* conn, const dates::Date& from, const dates::Date& to,
                                    const dates::Date& today) {
  const auto yesterday = dates::add_days(today, -1);
  if (!yesterday) return int64_t{0};
  const dates::Date last = std::min(to, *yesterday);
  const std::string today_text = dates::format(today);
  const std::string last_text = dates::format(last);
  Statement records(conn, kPassedUnrenewed);
  records.bind_text(1, today_text).bind_text(2, last_text);
  Statement paid(conn, kBillHasPayment);
  std::string id, date_text, cycle_text;
  std::vector<std::pair<std::string, std::vector<dates::Date>>> bills;
  Status read = records.for_each_row([&] {
    if (!records.read_text(0, id) || !records.read_text(1, date_text) ||
        !records.read_text(2, cycle_text)) {
      return;
    }
    const auto date = dates::parse(date_text);
    const auto cycle = dates::parse_cycle(cycle_text);
    if (!date || !cycle || cycle->once()) return;
    int64_t day = 0;
    const int anchor = records.read_int64(3, day) ? dates::kept_anchor(*date, day) : 0;
    // Start a cycle short of the range, so no bill in it is stepped over.
    int64_t k = 0;
    if (*date < from) {
      k = cycle->by_months() ? (month_number(from) - month_number(*date)) / cycle->months()
                             : (dates::to_days(from) - dates::to_days(*date)) / cycle->days();
      k = std::max<int64_t>(0, k - 1);
    }
    std::vector<dates::Date> due;
    for (;; ++k) {
      const auto bill = dates::add_cycles(*date, *cycle, k, anchor);
      if (!bill || *bill > last) break;
      if (*bill >= from) due.push_back(*bill);
    }
    if (!due.empty()) bills.emplace_back(id, std::move(due));
  });
  if (!read.ok()) return fail(std::move(read).error());
  int64_t count = 0;
  for (const auto& [record, due] : bills) {
    for (const dates::Date& d : due) {
      paid.reset();
      const std::string day = dates::format(d);
      auto row = paid.bind_text(1, record).bind_text(2, day).step();
      if (!row.ok()) return fail(std::move(row).error());
      if (!row.value()) ++count;
    }
  }
  return count;
}

// Every record's name and category by id, in one pass over the records
// (cheaper than looking up each of thousands); a text that cannot be read is
// empty.
struct NameAndCategory {
  std::string name;
  std::string category;
};
AppResult<std::unordered_map<std::string, NameAndCategory>> names_and_categories(sqlite3* conn) {
  Statement stmt(conn, kNamesAndCategories);
  std::unordered_map<std::string, NameAndCategory> out;
  std::string id;
  Status read = stmt.for_each_row([&] {
    if (!stmt.read_text(0, id)) return;
    NameAndCategory& r = out[id];
    if (!stmt.read_text(1, r.name)) r.name.clear();
    if (!stmt.read_text(2, r.category)) r.category.clear();
  });
  if (!read.ok()) return fail(std::move(read).error());
  return out;
}

}  // namespace

AppResult<History> Database::get_history(const dates::Date& from, const dates::Date& to) {
  auto lock = impl_->begin();
  sqlite3* conn = impl_->conn;
  History h;
  h.from = dates::format(from);
  h.to = dates::format(to);
  const int64_t first_month = month_number(from);
  const size_t months = static_cast<size_t>(month_number(to) - first_month + 1);

  const auto span = bill_span(conn);
  Sums sums;
  if (Status st = sum_payments(conn, h.from, h.to, holds_most_bills(span, from, to), first_month,
                               months, sums);
      !st.ok()) {
    return fail(std::move(st).error());
  }
  h.skipped = sums.skipped;

  // The signs, the largest sum first: `order` holds their indices in `sums`.
  for (Sign& s : sums.signs) {
    for (size_t m = 0; m < months; ++m) s.paid += s.months[m];
  }
  std::vector<size_t> order(sums.signs.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const Sign& x = sums.signs[a];
    const Sign& y = sums.signs[b];
    return larger_first(x.paid, y.paid).value_or(x.currency < y.currency);
  });
  for (size_t i : order) h.currencies.push_back({sums.signs[i].currency, sums.signs[i].paid});

  h.months.reserve(months);
  for (size_t m = 0; m < months; ++m) {
    const int64_t n = first_month + static_cast<int64_t>(m);
    PaidMonth& month = h.months.emplace_back();
    month.month = dates::format({static_cast<int>(n / 12), static_cast<unsigned>(n % 12) + 1, 1})
                      .substr(0, 7);
    for (size_t i : order) {
      if (sums.signs[i].paid_in[m]) month.totals.push_back({sums.signs[i].currency,
                                                            sums.signs[i].months[m]});
    }
  }

  // The records by name, then id, with their categories' sums. A record's
  // first paid bill is the range's when no bill comes before the range;
  // else it is looked up.
  auto names = names_and_categories(conn);
  if (!names.ok()) return fail(std::move(names).error());
  const NameAndCategory unknown;
  auto name_of = [&](const std::string& id) -> const NameAndCategory& {
    auto it = names.value().find(id);
    return it == names.value().end() ? unknown : it->second;
  };
  const bool nothing_before = !span || span->first >= from;
  // By id: the lookups then walk the primary key in its order, and the
  // categories' sums are added in an order that does not depend on how the
  // bills were read.
  std::sort(sums.records.begin(), sums.records.end(),
            [](const Record& a, const Record& b) { return a.id < b.id; });
  Statement first_paid(conn, kFirstPaid);
  std::map<std::pair<size_t, std::string>, double> by_category;  // (sign, category)
  for (Record& r : sums.records) {
    const NameAndCategory& known = name_of(r.id);
    PaidRecord& out = h.subscriptions.emplace_back();
    out.id = r.id;
    out.name = known.name;
    if (nothing_before) {
      out.first_paid = std::move(r.first_paid);
    } else {
      first_paid.reset();
      auto row = first_paid.bind_text(1, r.id).step();
      if (!row.ok()) return fail(std::move(row).error());
      if (!row.value() || !first_paid.read_text(0, out.first_paid)) out.first_paid.clear();
    }
    for (size_t i : order) {
      if (i >= r.paid_in.size() || !r.paid_in[i]) continue;
      out.paid.push_back({sums.signs[i].currency, r.paid[i]});
      by_category[{i, known.category}] += r.paid[i];
    }
  }
  std::sort(h.subscriptions.begin(), h.subscriptions.end(), [](const auto& a, const auto& b) {
    return a.name != b.name ? a.name < b.name : a.id < b.id;
  });
  for (size_t i : order) {
    const size_t begin = h.categories.size();
    for (auto it = by_category.lower_bound({i, std::string()});
         it != by_category.end() && it->first.first == i; ++it) {
      h.categories.push_back({it->first.second, sums.signs[i].currency, it->second});
    }
    std::stable_sort(h.categories.begin() + static_cast<std::ptrdiff_t>(begin), h.categories.end(),
                     [](const auto& a, const auto& b) {
                       return larger_first(a.paid, b.paid).value_or(false);
                     });
  }

  if (const auto today = dates::local_date(now())) {
    auto unrecorded = count_unrecorded(conn, from, to, *today);
    if (!unrecorded.ok()) return fail(std::move(unrecorded).error());
    h.unrecorded = unrecorded.value();
  }

  // A change raises the price when the terms before it (the change before,
  // or for a record's first change the terms it replaced) are in the same
  // sign and cycle at a lower price.
  auto changes = store::read_price_changes(conn, std::nullopt);
  if (!changes.ok()) return fail(std::move(changes).error());
  const std::vector<PriceChange>& all = changes.value();
  for (size_t i = 0; i < all.size(); ++i) {
    const PriceChange& c = all[i];
    if (c.effective_from < h.from || c.effective_from > h.to) continue;
    const bool after_another = i > 0 && all[i - 1].subscription_id == c.subscription_id;
    const store::Terms before =
        after_another ? store::Terms{all[i - 1].price, all[i - 1].currency, all[i - 1].cycle}
                      : store::Terms{c.before_price, c.before_currency, c.before_cycle};
    if (before.currency != c.currency || before.cycle != c.cycle || !(c.price > before.price)) {
      continue;
    }
    h.increases.push_back({c.subscription_id, name_of(c.subscription_id).name, c.effective_from,
                           before.price, c.price, c.currency});
  }
  std::stable_sort(h.increases.begin(), h.increases.end(), [](const auto& a, const auto& b) {
    if (a.effective_from != b.effective_from) return a.effective_from < b.effective_from;
    return a.name != b.name ? a.name < b.name : a.id < b.id;
  });

  h.converted = convert(h, store::read_currencies(conn, /*record_signs=*/false));
  return h;
}

}  // namespace quillory
