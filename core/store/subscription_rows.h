#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quillory/dates.h"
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

// Reads optional field J from `column` where the statement selects it; a
// value that the JSON decoder would refuse (another program's, or one an
// earlier version left behind beside a date it changed) reads as none.
template <size_t J>
void read_optional_field(const Statement& stmt, int column, Subscription& s) {
  constexpr OptionalSubscriptionField f = kOptionalSubscriptionFields[J];
  const bool selected = stmt.column_count() > column;
  if constexpr (f.type == FieldType::kInt32) {
    int64_t n = 0;
    s.*f.integer = selected && stmt.read_int64(column, n) && n >= f.least && n <= f.most
                       ? (f.kept != nullptr ? f.kept(s, n) : static_cast<int32_t>(n))
                       : 0;
  } else if constexpr (f.type == FieldType::kText) {
    if (!selected || !stmt.read_text(column, s.*f.text) || !dates::parse(s.*f.text)) {
      (s.*f.text).clear();
    }
  } else if constexpr (f.type == FieldType::kInt32List) {
    std::string text;
    std::optional<std::vector<int32_t>> list;
    if (selected && stmt.read_text(column, text)) list = leads_from_text(text, ',', f);
    if (list) {
      s.*f.list = std::move(*list);
    } else {
      (s.*f.list).clear();
    }
  }
}

template <size_t... J>
void read_optional_fields(const Statement& stmt, Subscription& s, std::index_sequence<J...>) {
  constexpr int kFirst = static_cast<int>(kSubscriptionFields.size());
  (read_optional_field<J>(stmt, kFirst + static_cast<int>(J), s), ...);
}

// Binds optional field J as optional_param(J): NULL where the record has no
// value.
template <size_t J>
void bind_optional_field(Statement& stmt, const Subscription& s) {
  constexpr OptionalSubscriptionField f = kOptionalSubscriptionFields[J];
  const int n = optional_param(J);
  if (!f.is_set(s)) {
    stmt.bind_null(n);
  } else if constexpr (f.type == FieldType::kInt32) {
    const int32_t value = f.kept != nullptr ? f.kept(s, s.*f.integer) : s.*f.integer;
    if (value != 0) {
      stmt.bind_int64(n, value);
    } else {
      stmt.bind_null(n);
    }
  } else if constexpr (f.type == FieldType::kText) {
    stmt.bind_text(n, s.*f.text);
  } else if constexpr (f.type == FieldType::kInt32List) {
    stmt.bind_text_copy(n, leads_text(s.*f.list, ','));
  }
}

template <size_t... J>
void bind_optional_fields(Statement& stmt, const Subscription& s, std::index_sequence<J...>) {
  (bind_optional_field<J>(stmt, s), ...);
}

using OptionalIndices = std::make_index_sequence<kOptionalSubscriptionFields.size()>;

}  // namespace detail

// Reads the current row: the twelve columns in field order, then the
// optional ones where the statement selects them (none where it does not).
// False when one of the twelve does not have its field's form; `s` is then
// partly overwritten.
inline bool read_subscription(const Statement& stmt, Subscription& s) {
  if (!detail::read_fields(stmt, s, detail::FieldIndices())) return false;
  detail::read_optional_fields(stmt, s, detail::OptionalIndices());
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

// Binds field i as ?(i+1) and optional field j as optional_param(j), for the
// insert and the merge; for an edit (`edit`), created_at is left out and the
// fields after it move up one place, as subscription_statements().update
// numbers them.
inline Statement& bind_subscription(Statement& stmt, const Subscription& s, bool edit = false) {
  detail::bind_fields(stmt, s, edit, detail::FieldIndices());
  detail::bind_optional_fields(stmt, s, detail::OptionalIndices());
  return stmt;
}

}  // namespace quillory::store
