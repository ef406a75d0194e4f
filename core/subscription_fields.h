#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillory/models.h"

namespace quillory {

// A subscription's fields, one entry each, in the order of the JSON keys, the
// elements of the array form, the CSV columns and the store's columns. The
// name is the JSON key, the CSV header's name and the store's column. The
// JSON encoder and decoder, the CSV writer and reader, the store's column
// list, row reader and binder all walk this table; a new field is added here.
// kInt32List is a list of integers: a JSON array, a CSV cell of integers
// joined by spaces, a store column of integers joined by commas.
enum class FieldType { kText, kDouble, kInt32, kInt32List };

// One field of a `Record`: its name and the member that `type` names.
template <typename Record>
struct RecordField {
  std::string_view name;
  FieldType type;
  std::string Record::*text = nullptr;
  double Record::*number = nullptr;
  int32_t Record::*integer = nullptr;
  std::vector<int32_t> Record::*list = nullptr;
};

using SubscriptionField = RecordField<Subscription>;

namespace fields {
template <typename Record>
constexpr RecordField<Record> text(std::string_view name, std::string Record::*m) {
  return {name, FieldType::kText, m, nullptr, nullptr};
}
template <typename Record>
constexpr RecordField<Record> number(std::string_view name, double Record::*m) {
  return {name, FieldType::kDouble, nullptr, m, nullptr};
}
template <typename Record>
constexpr RecordField<Record> integer(std::string_view name, int32_t Record::*m) {
  return {name, FieldType::kInt32, nullptr, nullptr, m};
}
template <typename Record>
constexpr RecordField<Record> integers(std::string_view name, std::vector<int32_t> Record::*m) {
  return {name, FieldType::kInt32List, nullptr, nullptr, nullptr, m};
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

// A key after the twelve, written only where `is_set` says the record has a
// value: JSON writes the key, CSV gives it a column after the twelve when some
// record has one (empty for the others), and the store keeps a nullable column
// (NULL when unset). What the key holds follows from its type:
//   - kInt32: an integer least..most; the record keeps what `kept` makes of it
//     beside the twelve fields already read (the value itself without `kept`);
//   - kText: a real date, YYYY-MM-DD (dates::parse);
//   - kInt32List: distinct integers least..most, kept largest first; an empty
//     list is none.
// The decoder refuses anything else; its messages say what is `expected`.
// A value in the store that the decoder would refuse reads as none.
struct OptionalSubscriptionField : SubscriptionField {
  bool (*is_set)(const Subscription&);
  std::string_view expected;
  int64_t least = 0, most = 0;
  int32_t (*kept)(const Subscription&, int64_t) = nullptr;
};

inline bool has_trial_ends(const Subscription& s) { return !s.trial_ends.empty(); }
inline bool has_notice_days(const Subscription& s) { return s.notice_days != 0; }
inline bool has_extra_reminders(const Subscription& s) { return !s.extra_reminders.empty(); }
inline bool has_started_on(const Subscription& s) { return !s.started_on.empty(); }

inline constexpr std::array<OptionalSubscriptionField, 5> kOptionalSubscriptionFields = {{
    {fields::integer("billing_day", &Subscription::billing_day), has_billing_day,
     "a day of the month 1-31", 1, 31, kept_billing_day},
    {fields::text("trial_ends", &Subscription::trial_ends), has_trial_ends, "a date YYYY-MM-DD"},
    {fields::integer("notice_days", &Subscription::notice_days), has_notice_days,
     "a number of days 1-365", 1, 365},
    {fields::integers("extra_reminders", &Subscription::extra_reminders), has_extra_reminders,
     "a sequence of distinct numbers of days 0-365", 0, 365},
    {fields::text("started_on", &Subscription::started_on), has_started_on, "a date YYYY-MM-DD"},
}};

// Sorts `leads` largest first; false when one is outside least..most of
// `field` or comes twice.
bool sort_leads(std::vector<int32_t>& leads, const OptionalSubscriptionField& field);
// Leads written as decimal integers joined by `separator` (as the store keeps
// them), largest first; nothing when a piece is not such an integer or the
// list would not pass sort_leads. An empty text is nothing too.
std::optional<std::vector<int32_t>> leads_from_text(std::string_view text, char separator,
                                                    const OptionalSubscriptionField& field);
// The leads joined by `separator`, in their order.
std::string leads_text(const std::vector<int32_t>& leads, char separator);

// The twelve, then the optional fields: the JSON keys in the order they are
// written and the CSV columns.
inline constexpr auto kAllSubscriptionFields = [] {
  std::array<SubscriptionField, kSubscriptionFields.size() + kOptionalSubscriptionFields.size()>
      all{};
  size_t i = 0;
  for (const SubscriptionField& f : kSubscriptionFields) all[i++] = f;
  for (const SubscriptionField& f : kOptionalSubscriptionFields) all[i++] = f;
  return all;
}();

// The index of the field `name` in kAllSubscriptionFields (the twelve keep
// their place there); a name that is no field does not compile.
consteval size_t field_index(std::string_view name) {
  for (size_t i = 0; i < kAllSubscriptionFields.size(); ++i) {
    if (kAllSubscriptionFields[i].name == name) return i;
  }
  throw "no field of that name";
}

}  // namespace quillory
