#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "models.h"

namespace quillory {

// A subscription's fields, one entry each, in the order of the JSON keys, the
// elements of the array form, the CSV columns and the store's columns. The
// name is the JSON key, the CSV header's name and the store's column. The
// JSON encoder and decoder, the CSV writer and reader, the store's column
// list, row reader and binder all walk this table; a new field is added here.
enum class FieldType { kText, kDouble, kInt32 };

struct SubscriptionField {
  std::string_view name;
  FieldType type;
  std::string Subscription::*text = nullptr;
  double Subscription::*number = nullptr;
  int32_t Subscription::*integer = nullptr;
};

namespace fields {
constexpr SubscriptionField text(std::string_view name, std::string Subscription::*m) {
  return {name, FieldType::kText, m, nullptr, nullptr};
}
constexpr SubscriptionField number(std::string_view name, double Subscription::*m) {
  return {name, FieldType::kDouble, nullptr, m, nullptr};
}
constexpr SubscriptionField integer(std::string_view name, int32_t Subscription::*m) {
  return {name, FieldType::kInt32, nullptr, nullptr, m};
}
}  // namespace fields

// The twelve fields every record has. Bit i of an import's left-out mask is
// field i.
inline constexpr std::array<SubscriptionField, 12> kSubscriptionFields = {
    fields::text("id", &Subscription::id),
    fields::text("name", &Subscription::name),
    fields::text("category", &Subscription::category),
    fields::number("price", &Subscription::price),
    fields::text("cycle", &Subscription::cycle),
    fields::text("currency", &Subscription::currency),
    fields::text("next_billing_date", &Subscription::next_billing_date),
    fields::integer("remind_days", &Subscription::remind_days),
    fields::text("status", &Subscription::status),
    fields::text("notes", &Subscription::notes),
    fields::text("created_at", &Subscription::created_at),
    fields::text("updated_at", &Subscription::updated_at),
};

// The optional keys after the twelve, written only when set: JSON writes the
// key, CSV adds a trailing column when some record sets it, and the store keeps
// a nullable column (NULL when unset).
inline constexpr std::array<SubscriptionField, 1> kOptionalSubscriptionFields = {
    fields::integer("billing_day", &Subscription::billing_day),
};

// The index of the field `name` in kSubscriptionFields; its size when none.
constexpr size_t field_index(std::string_view name) {
  for (size_t i = 0; i < kSubscriptionFields.size(); ++i) {
    if (kSubscriptionFields[i].name == name) return i;
  }
  return kSubscriptionFields.size();
}

}  // namespace quillory
