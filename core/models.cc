#include "quillory/models.h"

#include "quillory/dates.h"

namespace quillory {

int32_t kept_billing_day(const Subscription& s, int64_t day) {
  const auto date = dates::parse(s.next_billing_date);
  return date ? dates::kept_anchor(*date, day) : 0;
}

}  // namespace quillory
