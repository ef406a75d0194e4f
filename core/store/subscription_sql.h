#pragma once

#include <cstddef>
#include <string>

#include "subscription_fields.h"

// The statements over the subscriptions table, composed from the field table:
// the column list and the monthly equivalent are written once. Statements that
// write a record bind field i as ?(i+1) and optional field j as
// optional_param(j).
namespace quillory::store {

constexpr int optional_param(size_t j) {
  return static_cast<int>(kSubscriptionFields.size() + 1 + j);
}
// The anchor is the first optional field.
inline constexpr int kBillingDayParam = optional_param(0);
// The merge's mask of the fields an import's record left out.
inline constexpr int kLeftOutParam = optional_param(kOptionalSubscriptionFields.size());
// An edit never changes created_at: its statement leaves the column out and
// the fields after it move up one place (updated_at is ?11).
inline constexpr size_t kCreatedAt = field_index("created_at");

struct SubscriptionStatements {
  // Inserts a record: every field, the optional ones included.
  std::string insert;
  // An edit of the record with id ?1.
  std::string update;
  // An import's record over the stored row of its id: each field whose bit
  // is set in the left-out mask keeps the row's own value; the anchor goes
  // with the billing date.
  std::string merge;
  // The listing: every row with its optional fields, in billing-date order.
  std::string list;
  // The record with id ?1.
  std::string get;
  // Active records billed from ?1 to ?2, in billing-date order.
  std::string upcoming;
  // Active records billed before ?1 and not renewed since, in billing-date
  // order, then by name.
  std::string overdue;
  // Active records billed from ?1 on or on trial until ?1 or later, with
  // their anchor and then their trial's end, notice period and extra leads;
  // reminders::due picks the deadline and the lead, and refuses dates that
  // only look like dates.
  std::string unannounced;
  // Over the active records on the day ?1, in one pass: the sum of their
  // monthly equivalents, how many are on trial and the earliest trial end.
  std::string monthly_total;
  // Per category of the active records: the count and the monthly sum on the
  // day ?1, the largest count first.
  std::string category_stats;
  // The active records' currency, category, price, monthly equivalent on the
  // day ?1, cycle, billing date and anchor.
  std::string spending_rows;
};

// Built on first use.
const SubscriptionStatements& subscription_statements();

inline constexpr char kCountSubscriptions[] = "SELECT COUNT(*) FROM subscriptions";
inline constexpr char kCountActive[] = "SELECT COUNT(*) FROM subscriptions WHERE status = 'active'";

}  // namespace quillory::store
