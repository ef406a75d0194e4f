#include "models.h"

#include "dates.h"

namespace quillory {

int32_t kept_billing_day(const Subscription& s, int64_t day) {
  const auto date = dates::parse(s.next_billing_date);
  return date ? dates::kept_anchor(*date, day) : 0;
}

bool has_billing_day(const Subscription& s) {
  const std::string_view date = s.next_billing_date;
  return s.billing_day != 0 &&
         !(date.size() == 10 && (date[8] - '0') * 10 + (date[9] - '0') == s.billing_day);
}

}  // namespace quillory
