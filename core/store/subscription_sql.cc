#include "store/subscription_sql.h"

#include <string_view>

namespace quillory::store {
namespace {

// A record is on trial on the day ?1 (YYYY-MM-DD) while its trial_ends is a
// real date on or after it. Given a modifier, SQLite's date() carries a day
// past its month's end into the next month (2027-02-30 becomes 2027-03-02),
// so only a real date in exactly that form comes back as itself.
constexpr char kOnTrial[] = "(trial_ends >= ?1 AND date(trial_ends, '+0 days') IS trial_ends)";

// A record's monthly equivalent on the day ?1: nothing while on trial or for
// a purchase made once; every n months price/n, every n years price/(12·n),
// every n weeks price×4.33/n and every n days price×4.33×7/n (4.33 weeks a
// month); an unknown cycle counts its price as is. The three words keep their
// own arms, so their sums come out exactly as they always have. The GLOBs
// admit what parse_cycle reads (P, 1 to 999 without a leading zero, a unit),
// and n is read by CAST, which takes the digits before the unit.
std::string monthly_equivalent() {
  const std::string n = "CAST(substr(cycle, 2) AS REAL)";
  return std::string("CASE WHEN ") + kOnTrial +
         " THEN 0.0 WHEN cycle='monthly' THEN price WHEN cycle='yearly' THEN price/12.0 WHEN "
         "cycle='weekly' THEN price*4.33 WHEN cycle='once' THEN 0.0 WHEN cycle GLOB "
         "'P[1-9][DWMY]' OR cycle GLOB 'P[1-9][0-9][DWMY]' OR cycle GLOB 'P[1-9][0-9][0-9][DWMY]' "
         "THEN CASE substr(cycle, -1) WHEN 'M' THEN price/" + n + " WHEN 'Y' THEN price/(12.0*" +
         n + ") WHEN 'W' THEN price*4.33/" + n + " ELSE price*4.33*7/" + n + " END ELSE price END";
}

std::string param(int n) { return "?" + std::to_string(n); }

// The twelve columns in field order, each behind `prefix`, then the optional
// ones when `optional`.
std::string columns(std::string_view prefix, bool optional) {
  std::string out;
  auto add = [&](std::string_view name) {
    if (!out.empty()) out += ", ";
    out.append(prefix).append(name);
  };
  for (const SubscriptionField& f : kSubscriptionFields) add(f.name);
  if (optional) {
    for (const SubscriptionField& f : kOptionalSubscriptionFields) add(f.name);
  }
  return out;
}

std::string insert_statement() {
  std::string values;
  for (int n = 1; n < kLeftOutParam; ++n) values += (n > 1 ? "," : "") + param(n);
  return "INSERT INTO subscriptions (" + columns("", true) + ") VALUES (" + values + ")";
}

std::string update_statement() {
  std::string set;
  for (size_t i = 1; i < kSubscriptionFields.size(); ++i) {
    if (i == kCreatedAt) continue;
    const int n = static_cast<int>(i < kCreatedAt ? i + 1 : i);
    set += std::string(kSubscriptionFields[i].name) + "=" + param(n) + ", ";
  }
  for (size_t j = 0; j < kOptionalSubscriptionFields.size(); ++j) {
    set += (j > 0 ? ", " : "") + std::string(kOptionalSubscriptionFields[j].name) + "=" +
           param(optional_param(j));
  }
  return "UPDATE subscriptions SET " + set + " WHERE id=?1";
}

std::string merge_statement() {
  const std::string mask = param(kLeftOutParam);
  auto keep_or = [&](std::string_view name, size_t bit, int n) {
    const std::string column(name);
    return column + "=CASE WHEN " + mask + " & " + std::to_string(1u << bit) + " THEN " + column +
           " ELSE " + param(n) + " END";
  };
  std::string set;
  for (size_t i = 1; i < kSubscriptionFields.size(); ++i) {
    set += keep_or(kSubscriptionFields[i].name, i, static_cast<int>(i + 1)) + ", ";
  }
  for (size_t j = 0; j < kOptionalSubscriptionFields.size(); ++j) {
    const std::string_view name = kOptionalSubscriptionFields[j].name;
    // The anchor is the billing date's: it goes with the date.
    const size_t bit = name == "billing_day" ? field_index("next_billing_date")
                                             : kSubscriptionFields.size() + j;
    set += (j > 0 ? ", " : "") + keep_or(name, bit, optional_param(j));
  }
  return "UPDATE subscriptions SET " + set + " WHERE id=?1";
}

std::string sum_of_monthly() { return "COALESCE(SUM(" + monthly_equivalent() + "), 0)"; }

SubscriptionStatements build() {
  const std::string select = "SELECT " + columns("", true) + " FROM subscriptions ";
  return {
      .insert = insert_statement(),
      .update = update_statement(),
      .merge = merge_statement(),
      .list = select + "ORDER BY next_billing_date ASC",
      .get = select + "WHERE id = ?1",
      .upcoming = select +
                  "WHERE status='active' AND next_billing_date BETWEEN ?1 AND ?2 ORDER BY "
                  "next_billing_date ASC",
      .overdue = select +
                 "WHERE status='active' AND next_billing_date < ?1 ORDER BY next_billing_date ASC, "
                 "name ASC",
      .unannounced = "SELECT " + columns("s.", true) +
                     " FROM subscriptions s WHERE s.status='active' AND (s.next_billing_date >= ?1 OR "
                     "s.trial_ends >= ?1) ORDER BY s.next_billing_date ASC",
      .monthly_total = "SELECT " + sum_of_monthly() + ", COUNT(CASE WHEN " + kOnTrial +
                       " THEN 1 END), MIN(CASE WHEN " + kOnTrial +
                       " THEN trial_ends END) FROM subscriptions WHERE status='active'",
      .category_stats = "SELECT category, COUNT(*), " + sum_of_monthly() +
                        " FROM subscriptions WHERE status='active' GROUP BY category ORDER BY "
                        "COUNT(*) DESC",
      .spending_rows = "SELECT currency, category, price, " + monthly_equivalent() +
                       ", cycle, next_billing_date, billing_day, id FROM subscriptions WHERE "
                       "status='active'",
  };
}

}  // namespace

const SubscriptionStatements& subscription_statements() {
  static const SubscriptionStatements statements = build();
  return statements;
}

}  // namespace quillory::store
