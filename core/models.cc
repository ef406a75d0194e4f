/*
 * Checks and converts small values of a subscription record: a billing day judged against the next
 * billing date, and lists of lead numbers kept as separated text. leads_from_text parses such text
 * and passes the numbers to sort_leads for range, order and repeats; leads_text writes a list
 * back.
 */
#include "quillory/models.h"

#include <algorithm>
#include <charconv>
#include <functional>

#include "quillory/dates.h"
#include "subscription_fields.h"

namespace quillory {

// A next_billing_date that does not parse gives 0.
int32_t kept_billing_day(const Subscription& s, int64_t day) {
  const auto date = dates::parse(s.next_billing_date);
  return date ? dates::kept_anchor(*date, day) : 0;
}

// Largest first: {1, 7, 3} becomes {7, 3, 1}. Repeats are looked for after the sort because
// adjacent_find compares neighbours only, so a refused list may come back reordered.
bool sort_leads(std::vector<int32_t>& leads, const OptionalSubscriptionField& field) {
  for (int32_t lead : leads) {
    if (lead < field.least || lead > field.most) return false;
  }
  std::sort(leads.begin(), leads.end(), std::greater<>());
  return std::adjacent_find(leads.begin(), leads.end()) == leads.end();
}

std::optional<std::vector<int32_t>> leads_from_text(std::string_view text, char separator,
                                                    const OptionalSubscriptionField& field) {
  if (text.empty()) return std::nullopt;
  std::vector<int32_t> leads;
  for (size_t start = 0;;) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = text.substr(start, end - start);
    int32_t lead = 0;
    // Digits only: from_chars would also take a sign.
    if (piece.empty() || piece.front() < '0' || piece.front() > '9') return std::nullopt;
    auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), lead);
    if (ec != std::errc() || ptr != piece.data() + piece.size()) return std::nullopt;
    leads.push_back(lead);
    if (end == text.size()) break;
    // After a trailing separator the next piece is empty, so "7," is refused just as "7,,3" is.
    start = end + 1;
  }
  if (!sort_leads(leads, field)) return std::nullopt;
  return leads;
}

std::string leads_text(const std::vector<int32_t>& leads, char separator) {
  std::string out;
  char buf[16];
  for (int32_t lead : leads) {
    if (!out.empty()) out.push_back(separator);
    out.append(buf, std::to_chars(buf, buf + sizeof buf, lead).ptr);
  }
  return out;
}

}  // namespace quillory
