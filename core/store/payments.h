#pragma once

#include <sqlite3.h>

#include <ctime>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillory/dates.h"
#include "quillory/errors.h"
#include "quillory/models.h"
#include "quillory/spending.h"
#include "store/statement.h"
#include "store/writes.h"

// What renewing and filling in past bills write of payments. Private to
// core/store.
namespace quillory::store {

// A price and the sign of its currency.
struct Price {
  double amount = 0.0;
  std::string currency;
};

// What a record costs from a date on: its price, currency and cycle, which
// always change together.
struct Terms {
  double price = 0.0;
  std::string currency;
  std::string cycle;

  bool operator==(const Terms&) const = default;
};
inline Terms terms_of(const Subscription& s) { return {s.price, s.currency, s.cycle}; }

// The stored terms of records, one statement for many: nothing for an id no
// row has, or a row whose terms cannot be read.
class TermsReader {
 public:
  explicit TermsReader(sqlite3* conn) : stmt_(conn, kSql) {}
  AppResult<std::optional<Terms>> read(std::string_view id);

 private:
  static constexpr char kSql[] = "SELECT price, currency, cycle FROM subscriptions WHERE id = ?1";
  Statement stmt_;
};
inline AppResult<std::optional<Terms>> stored_terms(sqlite3* conn, std::string_view id) {
  return TermsReader(conn).read(id);
}

// The changes of record `id` (of every record, by id, without one), oldest
// first; a row another program wrote that cannot be read, or whose date is
// no date, is left out.
AppResult<std::vector<PriceChange>> read_price_changes(sqlite3* conn,
                                                      std::optional<std::string_view> id);

// The terms of the record's bill on `date`: those of the last change from
// that date or before; before the first change, the terms the record had
// when it was recorded; with no change, the record's own.
// REQUIRES: `changes` oldest first.
Terms terms_in_effect(const Terms& own, std::span<const PriceChange> changes,
                      const dates::Date& date);
inline Terms terms_in_effect(const Subscription& s, const std::vector<PriceChange>& changes,
                             const dates::Date& date) {
  return terms_in_effect(terms_of(s), changes, date);
}

// Every record's changes, by record.
class AllChanges {
 public:
  static AppResult<AllChanges> read(sqlite3* conn);
  bool empty() const { return by_id_.empty(); }
  // The changes of record `id`, oldest first; none when it has none.
  std::span<const PriceChange> of(std::string_view id) const;

 private:
  std::vector<PriceChange> list_;
  std::map<std::string_view, std::span<const PriceChange>, std::less<>> by_id_;
};

// The terms the bills of a record whose own terms are `own` take from its
// billing date `next` on: those in effect on that date when they are not its
// own, then every change after it; a change whose cycle cannot be read is
// left out.
// REQUIRES: `changes` oldest first.
std::vector<TermsFrom> terms_ahead(const Terms& own, std::span<const PriceChange> changes,
                                   const dates::Date& next);

// Records that record `id`, whose own terms are `own`, costs `now` from
// `from` on: a change of that date replaces the one there was. The terms in
// effect the day before are kept with it.
Status record_terms_change(const Writer& w, const std::string& id, const Terms& own,
                           const Terms& now, const dates::Date& from);

// The payment of the bill of `s` on `due`, paid at the price in effect that
// day, without a note, written at `stamp`. Paid on its date, or `today` when
// that is still ahead (a bill paid early).
Payment paid_bill(const Subscription& s, const std::vector<PriceChange>& changes,
                  const dates::Date& due, const dates::Date& today, std::string_view stamp);

// A renewal worked out: the record as renewing leaves it, and the billing
// dates it moves past, oldest first (none when the record is not active:
// nothing was charged). `terms_changed` when it took a change of price,
// currency or cycle that waited for its date.
struct Renewal {
  Subscription renewed;
  std::vector<dates::Date> bills;
  bool terms_changed = false;
};

// Renewing `s` on `today` at the clock's time `stamp`: its billing date moved
// forward by whole cycles past today (dates::renewed), billing_day and
// updated_at with it. With price changes (oldest first), each bill steps by
// the cycle in effect on its date, and the record takes the terms in effect
// on its new date. Fails for a date or cycle that cannot be renewed and for
// a purchase made once.
AppResult<Renewal> renewal_of(Subscription s, const std::vector<PriceChange>& changes,
                              const dates::Date& today, std::string_view stamp);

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
