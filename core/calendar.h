#pragma once

#include <ctime>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "quillory/dates.h"
#include "quillory/models.h"
#include "quillory/spending.h"

namespace quillory::calendar {

// The RRULE value that repeats `start` by `cycle` exactly as
// dates::add_cycles(start, cycle, n, anchor) does for n = 0, 1, 2...: a
// monthly anchor on the 29th-31st falls on the last day of shorter months, a
// yearly 29 February on the 28th in other years; a cycle of n units repeats
// every n-th (INTERVAL=n). Empty for a purchase made once, which never
// repeats.
// REQUIRES: anchor is 0 or fits start.
std::string recurrence_rule(const dates::Date& start, dates::Cycle cycle, int anchor = 0);

// Writes the billing dates as an iCalendar text (RFC 5545), one record at a
// time; libical writes every line, doing the escaping, the folding at 75
// octets and the CRLF. Lines that are the same for many events (the stamp,
// the rules, the BEGIN and END lines) are written by it once and reused.
class Writer {
 public:
  // `now` is every event's DTSTAMP.
  // `expected_records` only sizes the text up front.
  explicit Writer(std::time_t now, size_t expected_records = 0);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Adds one all-day VEVENT on the record's billing date repeating by its
  // cycle from its anchor (billing_day), none for a purchase made once:
  // SUMMARY the name with the sign and price, DESCRIPTION the notes (none when
  // empty), UID from the id, and a display alarm for each lead above 0
  // (remind_days and the extra leads), largest first. A trial's end and a
  // cancel-by date (notice_days before the billing date; none for a purchase
  // made once) are single events of their own, "试用结束: name" and
  // "取消截止: name", with the same alarms. Returns false, adding nothing, when
  // the date or the cycle cannot be read.
  // With `changes` (the terms its bills take from their dates on, oldest
  // first: spending.h), the billing dates are one event per terms: each from
  // its first bill, repeating UNTIL the day before the next one's first
  // bill, the first keeping the record's UID.
  bool add(const Subscription& s, std::span<const TermsFrom> changes = {});
  // The whole calendar. The writer is spent afterwards.
  std::string finish();

 private:
  struct Lines;
  struct Event {
    std::string uid;
    dates::Date date;
    const std::string* rule = nullptr;  // the RRULE line, or none
    std::string summary;
    std::string description;  // none when empty
    std::string alarm;        // the alarms' text
    const std::vector<int32_t>& leads;
  };
  void add_event(const Event& e);
  void add_changing(const Subscription& s, const dates::Date& date, dates::Cycle cycle,
                    std::span<const TermsFrom> changes, const std::vector<int32_t>& leads);

  std::unique_ptr<Lines> lines_;
  std::string out_;
};

}  // namespace quillory::calendar
