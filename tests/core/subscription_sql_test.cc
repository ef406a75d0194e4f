// The statements composed from the field table reach SQLite as the texts the
// store has always run: a file written by any version reads the same, and the
// plans SQLite chose for them hold.
#include "store/subscription_sql.h"

#include <gtest/gtest.h>

#include <string>

namespace quillory::store {
namespace {

// Each statement is held against a literal copy of its whole text, so one changed space, a
// reordered column or a renumbered parameter fails the test. Only the monthly price expression is
// put together here, because monthly_total, category_stats and spending_rows all contain it.
TEST(SubscriptionSql, ComposedStatementsKeepTheirTexts) {
  const SubscriptionStatements& sql = subscription_statements();
  // The monthly equivalent on the day ?1: the three words' arms as they have
  // always been, after the trial's and before the new cycles'.
  const std::string on_trial = "(trial_ends >= ?1 AND date(trial_ends, '+0 days') IS trial_ends)";
  // SQLite's substr counts from 1, so this drops the leading P, and the cast reads the digits up
  // to the unit: 'P28D' gives '28D' and then 28.0. REAL keeps the divisions that use it from
  // rounding down to whole numbers.
  const std::string n = "CAST(substr(cycle, 2) AS REAL)";
  // The first arm that matches wins, so a running trial costs 0 whatever its cycle. The date()
  // test there lets only real days count: '2026-02-30' comes back as '2026-03-02' and differs. The
  // GLOB patterns take one to three digits without a leading zero, so the divisor is at least 1. A
  // price of 30 on 'P3M' gives 10, a price of 28 on 'P28D' gives 28*4.33*7/28 = 30.31, and 'P3Q'
  // falls through to the plain price.
  const std::string monthly =
      "CASE WHEN " + on_trial +
      " THEN 0.0 WHEN cycle='monthly' THEN price WHEN cycle='yearly' THEN price/12.0 WHEN "
      "cycle='weekly' THEN price*4.33 WHEN cycle='once' THEN 0.0 WHEN cycle GLOB 'P[1-9][DWMY]' "
      "OR cycle GLOB 'P[1-9][0-9][DWMY]' OR cycle GLOB 'P[1-9][0-9][0-9][DWMY]' THEN CASE "
      "substr(cycle, -1) WHEN 'M' THEN price/" + n + " WHEN 'Y' THEN price/(12.0*" + n +
      ") WHEN 'W' THEN price*4.33/" + n + " ELSE price*4.33*7/" + n + " END ELSE price END";
  // In merge, ?18 is a mask of columns to keep, and the bit for parameter ?n is 1 << (n-1): price
  // is ?4 and has 8. The exception is billing_day, which shares 64 with next_billing_date so that
  // the two are kept or replaced together. In update, ?11 is updated_at, where insert has
  // created_at; ?12 does not occur and created_at stays as stored.
  const struct {
    const char* name;
    // Refers to the member of the statements object, while the expected text is held by value
    // because some entries are joined from temporaries.
    const std::string& composed;
    std::string text;
  } cases[] = {
      {"insert", sql.insert,
       "INSERT INTO subscriptions (id, name, category, price, cycle, currency, next_billing_date, "
       "remind_days, status, notes, created_at, updated_at, billing_day, trial_ends, notice_days, "
       "extra_reminders, started_on) VALUES "
       "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17)"},
      {"update", sql.update,
       "UPDATE subscriptions SET name=?2, category=?3, price=?4, cycle=?5, currency=?6, "
       "next_billing_date=?7, remind_days=?8, status=?9, notes=?10, updated_at=?11, "
       "billing_day=?13, trial_ends=?14, notice_days=?15, extra_reminders=?16, started_on=?17 "
       "WHERE id=?1"},
      {"merge", sql.merge,
       "UPDATE subscriptions SET "
       "name=CASE WHEN ?18 & 2 THEN name ELSE ?2 END, "
       "category=CASE WHEN ?18 & 4 THEN category ELSE ?3 END, "
       "price=CASE WHEN ?18 & 8 THEN price ELSE ?4 END, "
       "cycle=CASE WHEN ?18 & 16 THEN cycle ELSE ?5 END, "
       "currency=CASE WHEN ?18 & 32 THEN currency ELSE ?6 END, "
       "next_billing_date=CASE WHEN ?18 & 64 THEN next_billing_date ELSE ?7 END, "
       "remind_days=CASE WHEN ?18 & 128 THEN remind_days ELSE ?8 END, "
       "status=CASE WHEN ?18 & 256 THEN status ELSE ?9 END, "
       "notes=CASE WHEN ?18 & 512 THEN notes ELSE ?10 END, "
       "created_at=CASE WHEN ?18 & 1024 THEN created_at ELSE ?11 END, "
       "updated_at=CASE WHEN ?18 & 2048 THEN updated_at ELSE ?12 END, "
       "billing_day=CASE WHEN ?18 & 64 THEN billing_day ELSE ?13 END, "
       "trial_ends=CASE WHEN ?18 & 8192 THEN trial_ends ELSE ?14 END, "
       "notice_days=CASE WHEN ?18 & 16384 THEN notice_days ELSE ?15 END, "
       "extra_reminders=CASE WHEN ?18 & 32768 THEN extra_reminders ELSE ?16 END, "
       "started_on=CASE WHEN ?18 & 65536 THEN started_on ELSE ?17 END "
       "WHERE id=?1"},
      {"list", sql.list,
       "SELECT id, name, category, price, cycle, currency, next_billing_date, remind_days, status, "
       "notes, created_at, updated_at, billing_day, trial_ends, notice_days, extra_reminders, started_on "
       "FROM subscriptions ORDER BY next_billing_date "
       "ASC"},
      {"get", sql.get,
       "SELECT id, name, category, price, cycle, currency, next_billing_date, remind_days, status, "
       "notes, created_at, updated_at, billing_day, trial_ends, notice_days, extra_reminders, started_on "
       "FROM subscriptions WHERE id = ?1"},
      {"upcoming", sql.upcoming,
       "SELECT id, name, category, price, cycle, currency, next_billing_date, remind_days, status, "
       "notes, created_at, updated_at, billing_day, trial_ends, notice_days, extra_reminders, started_on "
       "FROM subscriptions WHERE status='active' AND "
       "next_billing_date BETWEEN ?1 AND ?2 ORDER BY next_billing_date ASC"},
      {"unannounced", sql.unannounced,
       "SELECT s.id, s.name, s.category, s.price, s.cycle, s.currency, s.next_billing_date, "
       "s.remind_days, s.status, s.notes, s.created_at, s.updated_at, s.billing_day, "
       "s.trial_ends, s.notice_days, s.extra_reminders, s.started_on FROM subscriptions s WHERE "
       "s.status='active' AND (s.next_billing_date >= ?1 OR s.trial_ends >= ?1) ORDER BY "
       "s.next_billing_date ASC"},
      {"monthly_total", sql.monthly_total,
       "SELECT COALESCE(SUM(" + monthly + "), 0), COUNT(CASE WHEN " + on_trial +
           " THEN 1 END), MIN(CASE WHEN " + on_trial +
           " THEN trial_ends END) FROM subscriptions WHERE status='active'"},
      {"category_stats", sql.category_stats,
       "SELECT category, COUNT(*), COALESCE(SUM(" + monthly +
           "), 0) FROM subscriptions WHERE status='active' GROUP BY category ORDER BY COUNT(*) "
           "DESC"},
      {"spending_rows", sql.spending_rows,
       "SELECT currency, category, price, " + monthly +
           ", cycle, next_billing_date, billing_day, id FROM subscriptions WHERE status='active'"},
  };
  // EXPECT rather than ASSERT, so one run names every statement that differs.
  for (const auto& c : cases) EXPECT_EQ(c.composed, c.text) << c.name;
}

}  // namespace
}  // namespace quillory::store
