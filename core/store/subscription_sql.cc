#include "store/subscription_sql.h"

#include <string_view>

namespace quillory::store {
namespace {

// A record's monthly equivalent; an unknown cycle counts its price as is.
constexpr std::string_view kMonthlyEquivalent =
    "CASE WHEN cycle='monthly' THEN price WHEN cycle='yearly' THEN price/12.0 WHEN "
    "cycle='weekly' THEN price*4.33 ELSE price END";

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
  for (int n = 1; n <= kBillingDayParam; ++n) values += (n > 1 ? "," : "") + param(n);
  return "INSERT INTO subscriptions (" + columns("", true) + ") VALUES (" + values + ")";
}

std::string update_statement() {
  std::string set;
  for (size_t i = 1; i < kSubscriptionFields.size(); ++i) {
    if (i == kCreatedAt) continue;
    const int n = static_cast<int>(i < kCreatedAt ? i + 1 : i);
    set += std::string(kSubscriptionFields[i].name) + "=" + param(n) + ", ";
  }
  set += std::string(kOptionalSubscriptionFields[0].name) + "=" + param(kBillingDayParam);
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
  set += keep_or(kOptionalSubscriptionFields[0].name, field_index("next_billing_date"),
                 kBillingDayParam);
  return "UPDATE subscriptions SET " + set + " WHERE id=?1";
}

std::string sum_of_monthly() { return "COALESCE(SUM(" + std::string(kMonthlyEquivalent) + "), 0)"; }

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
      .unannounced = "SELECT " + columns("s.", false) +
                     ", s.billing_day, s.trial_ends, s.notice_days, s.extra_reminders FROM "
                     "subscriptions s WHERE s.status='active' AND (s.next_billing_date >= ?1 OR "
                     "s.trial_ends >= ?1) ORDER BY s.next_billing_date ASC",
      .monthly_total = "SELECT " + sum_of_monthly() + " FROM subscriptions WHERE status='active'",
      .category_stats = "SELECT category, COUNT(*), " + sum_of_monthly() +
                        " FROM subscriptions WHERE status='active' GROUP BY category ORDER BY "
                        "COUNT(*) DESC",
      .spending_rows = "SELECT currency, category, price, " + std::string(kMonthlyEquivalent) +
                       ", cycle, next_billing_date, billing_day FROM subscriptions WHERE "
                       "status='active'",
  };
}

}  // namespace

const SubscriptionStatements& subscription_statements() {
  static const SubscriptionStatements statements = build();
  return statements;
}

}  // namespace quillory::store
