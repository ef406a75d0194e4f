// The statements composed from the field table reach SQLite as the texts the
// store has always run: a file written by any version reads the same, and the
// plans SQLite chose for them hold.
#include "store/subscription_sql.h"

#include <gtest/gtest.h>

#include <string>

namespace quillory::store {
namespace {

TEST(SubscriptionSql, ComposedStatementsKeepTheirTexts) {
  const SubscriptionStatements& sql = subscription_statements();
  const struct {
    const char* name;
    const std::string& composed;
    const char* text;
  } cases[] = {
      {"insert", sql.insert,
       "INSERT INTO subscriptions (id, name, category, price, cycle, currency, next_billing_date, "
       "remind_days, status, notes, created_at, updated_at, billing_day) "
       "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)"},
      {"update", sql.update,
       "UPDATE subscriptions SET name=?2, category=?3, price=?4, cycle=?5, currency=?6, "
       "next_billing_date=?7, remind_days=?8, status=?9, notes=?10, updated_at=?11, "
       "billing_day=?13 "
       "WHERE id=?1"},
      {"merge", sql.merge,
       "UPDATE subscriptions SET "
       "name=CASE WHEN ?14 & 2 THEN name ELSE ?2 END, "
       "category=CASE WHEN ?14 & 4 THEN category ELSE ?3 END, "
       "price=CASE WHEN ?14 & 8 THEN price ELSE ?4 END, "
       "cycle=CASE WHEN ?14 & 16 THEN cycle ELSE ?5 END, "
       "currency=CASE WHEN ?14 & 32 THEN currency ELSE ?6 END, "
       "next_billing_date=CASE WHEN ?14 & 64 THEN next_billing_date ELSE ?7 END, "
       "remind_days=CASE WHEN ?14 & 128 THEN remind_days ELSE ?8 END, "
       "status=CASE WHEN ?14 & 256 THEN status ELSE ?9 END, "
       "notes=CASE WHEN ?14 & 512 THEN notes ELSE ?10 END, "
       "created_at=CASE WHEN ?14 & 1024 THEN created_at ELSE ?11 END, "
       "updated_at=CASE WHEN ?14 & 2048 THEN updated_at ELSE ?12 END, "
       "billing_day=CASE WHEN ?14 & 64 THEN billing_day ELSE ?13 END "
       "WHERE id=?1"},
      {"list", sql.list,
       "SELECT id, name, category, price, cycle, currency, next_billing_date, remind_days, status, "
       "notes, created_at, updated_at, billing_day FROM subscriptions ORDER BY next_billing_date "
       "ASC"},
      {"get", sql.get,
       "SELECT id, name, category, price, cycle, currency, next_billing_date, remind_days, status, "
       "notes, created_at, updated_at, billing_day FROM subscriptions WHERE id = ?1"},
      {"upcoming", sql.upcoming,
       "SELECT id, name, category, price, cycle, currency, next_billing_date, remind_days, status, "
       "notes, created_at, updated_at, billing_day FROM subscriptions WHERE status='active' AND "
       "next_billing_date BETWEEN ?1 AND ?2 ORDER BY next_billing_date ASC"},
      {"unannounced", sql.unannounced,
       "SELECT s.id, s.name, s.category, s.price, s.cycle, s.currency, s.next_billing_date, "
       "s.remind_days, s.status, s.notes, s.created_at, s.updated_at, s.billing_day, "
       "s.trial_ends, s.notice_days, s.extra_reminders FROM subscriptions s WHERE "
       "s.status='active' AND (s.next_billing_date >= ?1 OR s.trial_ends >= ?1) ORDER BY "
       "s.next_billing_date ASC"},
      {"monthly_total", sql.monthly_total,
       "SELECT COALESCE(SUM(CASE WHEN cycle='monthly' THEN price WHEN cycle='yearly' THEN "
       "price/12.0 WHEN cycle='weekly' THEN price*4.33 ELSE price END), 0) FROM subscriptions "
       "WHERE status='active'"},
      {"category_stats", sql.category_stats,
       "SELECT category, COUNT(*), COALESCE(SUM(CASE WHEN cycle='monthly' THEN price WHEN "
       "cycle='yearly' THEN price/12.0 WHEN cycle='weekly' THEN price*4.33 ELSE price END), 0) "
       "FROM subscriptions WHERE status='active' GROUP BY category ORDER BY COUNT(*) DESC"},
      {"spending_rows", sql.spending_rows,
       "SELECT currency, category, price, CASE WHEN cycle='monthly' THEN price WHEN "
       "cycle='yearly' THEN price/12.0 WHEN cycle='weekly' THEN price*4.33 ELSE price END, cycle, "
       "next_billing_date, billing_day FROM subscriptions WHERE status='active'"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.composed, c.text) << c.name;
}

}  // namespace
}  // namespace quillory::store
