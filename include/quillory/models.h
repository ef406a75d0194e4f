#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillory {

// One paid subscription. Field order is the order of the JSON keys, of the
// store's columns and of the elements of the array form (the twelve fields
// before billing_day).
struct Subscription {
  std::string id;
  std::string name;
  std::string category;
  double price = 0.0;
  std::string cycle;
  std::string currency;
  std::string next_billing_date;  // YYYY-MM-DD
  int32_t remind_days = 0;
  std::string status;
  std::string notes;
  std::string created_at;  // YYYY-MM-DDTHH:MM:SS.sssZ
  std::string updated_at;
  // The day of the month the owner gave the billing date (dates::anchor_fits)
  // when next_billing_date's own day differs from it, as after a 31st renewed
  // into February (2027-02-28, billing_day 31); else 0. JSON writes it as the
  // optional key `billing_day` after the twelve fields (see has_billing_day).
  int32_t billing_day = 0;
  // The contract's terms beyond the twelve fields, each written as an optional
  // key after them only when set. The last day of a free trial
  // (YYYY-MM-DD), empty when none: on trial while the local today is on or
  // before it.
  std::string trial_ends = {};
  // 1..365: the contract must be cancelled this many days before
  // next_billing_date; 0 when none.
  int32_t notice_days = 0;
  // Reminder leads in days (0..365) besides remind_days, distinct, largest
  // first; empty when none.
  std::vector<int32_t> extra_reminders = {};
  // The day the subscription began (YYYY-MM-DD), empty when not given: where
  // filling in its past bills starts.
  std::string started_on = {};

  bool operator==(const Subscription&) const = default;
};

// What the record keeps as its billing_day beside its date: `day` when it is
// an anchor of next_billing_date other than the date's own day, else 0.
int32_t kept_billing_day(const Subscription& s, int64_t day);
// Whether the record has a billing_day to write: one other than its date's own
// day.
inline bool has_billing_day(const Subscription& s) {
  const std::string_view date = s.next_billing_date;
  return s.billing_day != 0 &&
         !(date.size() == 10 && (date[8] - '0') * 10 + (date[9] - '0') == s.billing_day);
}

// One bill settled, or skipped: one per (subscription, billing date). The
// amount may differ from the record's price (a discount, a tax, a refund
// written as a negative amount).
struct Payment {
  std::string subscription_id;
  std::string due_date;  // YYYY-MM-DD: the billing date it settles
  std::string paid_on;   // YYYY-MM-DD
  double amount = 0.0;
  std::string currency;
  std::string status;  // "paid", or "skipped": a bill that was not charged
  std::string note;
  std::string created_at;  // YYYY-MM-DDTHH:MM:SS.sssZ
  std::string updated_at;

  bool operator==(const Payment&) const = default;
};

// A change of a record's terms (price, currency and cycle together) from a
// date on: one per (subscription, date). It keeps the terms in effect before
// it as they were when it was recorded, so the first change also says what
// the record cost before there was any.
struct PriceChange {
  std::string subscription_id;
  std::string effective_from;  // YYYY-MM-DD
  double price = 0.0;
  std::string currency;
  std::string cycle;
  double before_price = 0.0;
  std::string before_currency;
  std::string before_cycle;

  bool operator==(const PriceChange&) const = default;
};

// Which payments get_payments lists: those of one record, of bills from one
// date to another (both included); each bound applies when set.
struct PaymentQuery {
  std::optional<std::string> subscription_id;
  std::optional<std::string> from;  // YYYY-MM-DD
  std::optional<std::string> to;    // YYYY-MM-DD

  bool operator==(const PaymentQuery&) const = default;
};

struct AppSettings {
  int32_t auto_lock_minutes = 0;
  std::string default_currency;
  int32_t remind_days = 0;

  bool operator==(const AppSettings&) const = default;
};

struct CategoryStat {
  std::string category;
  int32_t count = 0;
  double monthly_cost = 0.0;

  bool operator==(const CategoryStat&) const = default;
};

// The active records on trial today, and the earliest last day among them.
struct TrialStat {
  int32_t count = 0;
  std::string ends;  // YYYY-MM-DD

  bool operator==(const TrialStat&) const = default;
};

// The nearest date by which an active record must be cancelled
// (next_billing_date − notice_days), and the record's name.
struct CancelBy {
  std::string date;  // YYYY-MM-DD
  std::string name;

  bool operator==(const CancelBy&) const = default;
};

struct DashboardStats {
  int32_t total_subscriptions = 0;
  int32_t active_count = 0;
  double monthly_total = 0.0;
  double yearly_total = 0.0;
  std::vector<Subscription> upcoming_renewals;
  std::vector<CategoryStat> category_stats;
  // Written after the keys above, each only when it applies: some record is
  // on trial; some cancel-by date falls from today to 30 days ahead.
  std::optional<TrialStat> trials;
  std::optional<CancelBy> cancel_by;

  bool operator==(const DashboardStats&) const = default;
};

}  // namespace quillory
