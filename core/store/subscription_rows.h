#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "quillory/models.h"
#include "store/statement.h"
#include "store/subscription_sql.h"
#include "subscription_fields.h"

// A subscription as a row of the subscriptions table, both ways.
namespace quillory::store {

namespace detail {

template <size_t I>
bool read_field(const Statement& stmt, Subscription& s) {
  constexpr SubscriptionField f = kSubscriptionFields[I];
  if constexpr (f.type == FieldType::kText) return stmt.read_text(I, s.*f.text);
  if constexpr (f.type == FieldType::kDouble) return stmt.read_double(I, s.*f.number);
  if constexpr (f.type == FieldType::kInt32) return stmt.read_int32(I, s.*f.integer);
}

template <size_t... I>
bool read_fields(const Statement& stmt, Subscription& s, std::index_sequence<I...>) {
  return (read_field<I>(stmt, s) && ...);
}

template <size_t I>
void bind_field(Statement& stmt, const Subscription& s, bool edit) {
  if (edit && I == kCreatedAt) return;
  const int n = static_cast<int>(edit && I > kCreatedAt ? I : I + 1);
  constexpr SubscriptionField f = kSubscriptionFields[I];
  if constexpr (f.type == FieldType::kText) stmt.bind_text(n, s.*f.text);
  if constexpr (f.type == FieldType::kDouble) stmt.bind_double(n, s.*f.number);
  if constexpr (f.type == FieldType::kInt32) stmt.bind_int64(n, s.*f.integer);
}

template <size_t... I>
void bind_fields(Statement& stmt, const Subscription& s, bool edit, std::index_sequence<I...>) {
  (bind_field<I>(stmt, s, edit), ...);
}

using FieldIndices = std::make_index_sequence<kSubscriptionFields.size()>;

}  // namespace detail

// Reads the current row: the twelve columns in field order, then the anchor
// where the statement selects it. False when a column does not have its
// field's form; `s` is then partly overwritten.
inline bool read_subscription(const Statement& stmt, Subscription& s) {
  if (!detail::read_fields(stmt, s, detail::FieldIndices())) return false;
  constexpr int kAnchorColumn = static_cast<int>(kSubscriptionFields.size());
  int64_t day = 0;
  // A value another program wrote that is not an anchor of the date reads as
  // none.
  s.billing_day = stmt.column_count() > kAnchorColumn && stmt.read_int64(kAnchorColumn, day)
                      ? kept_billing_day(s, day)
                      : 0;
  return true;
}

// Steps through every row; unreadable rows are skipped and a stepping failure
// ends the list with what was read so far. `expected_rows` only sizes the
// list up front.
inline std::vector<Subscription> read_subscriptions(Statement& stmt, int32_t expected_rows = 0) {
  std::vector<Subscription> out;
  if (expected_rows > 0) out.reserve(static_cast<size_t>(expected_rows));
  (void)stmt.for_each_row([&] {
    // Filled in place so the strings are not moved once more.
    Subscription& s = out.emplace_back();
    if (!read_subscription(stmt, s)) out.pop_back();
  });
  return out;
}

// Binds an anchor as kBillingDayParam: NULL for none (0).
inline Statement& bind_billing_day(Statement& stmt, int32_t day) {
  return day != 0 ? stmt.bind_int64(kBillingDayParam, day) : stmt.bind_null(kBillingDayParam);
}

// Binds field i as ?(i+1) and the anchor, for the insert and the merge; for
// an edit (`edit`), created_at is left out and the fields after it move up
// one place, as subscription_statements().update numbers them.
inline Statement& bind_subscription(Statement& stmt, const Subscription& s, bool edit = false) {
  detail::bind_fields(stmt, s, edit, detail::FieldIndices());
  return bind_billing_day(stmt, s.billing_day != 0 ? kept_billing_day(s, s.billing_day) : 0);
}

}  // namespace quillory::store
