#pragma once

#include <sqlite3.h>

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "quillory/dates.h"
#include "quillory/errors.h"
#include "quillory/models.h"

// What renewing and filling in past bills write of payments. Private to
// core/store.
namespace quillory::store {

// A price and the sign of its currency.
struct Price {
  double amount = 0.0;
  std::string currency;
};

// The price of the record's bill on `date`. The store keeps no earlier
// prices, so it is the record's own price and currency whatever the date.
Price price_in_effect(const Subscription& s, const dates::Date& date);

// The payment of the bill of `s` on `due`, paid at the price in effect that
// day, without a note, written at `stamp`. Paid on its date, or `today` when
// that is still ahead (a bill paid early).
Payment paid_bill(const Subscription& s, const dates::Date& due, const dates::Date& today,
                  std::string_view stamp);

// A renewal worked out: the record as renewing leaves it, and the billing
// dates it moves past, oldest first (none when the record is not active:
// nothing was charged).
struct Renewal {
  Subscription renewed;
  std::vector<dates::Date> bills;
};

// Renewing `s` on `today` at the clock's time `stamp`: its billing date moved
// forward by whole cycles past today (dates::renewed), billing_day and
// updated_at with it. Fails for a date or cycle that cannot be renewed and for
// a purchase made once.
AppResult<Renewal> renewal_of(Subscription s, const dates::Date& today, std::string_view stamp);

// The clock's time `t` as renewing and the ledger use it: its local date and
// its UTC timestamp as records write it. Fails when the calendar cannot place it.
struct ClockReading {
  dates::Date today;
  std::string stamp;
};
AppResult<ClockReading> read_clock(std::time_t t);

// The stored record `id`: AppError::not_found when there is none, and
// `unreadable` ("记录 <id> 的内容无法读取") when another program left it so.
AppResult<Subscription> read_record(sqlite3* conn, const std::string& id,
                                    AppError (*unreadable)(std::string));

}  // namespace quillory::store
