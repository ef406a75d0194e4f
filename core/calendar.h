#pragma once

#include <ctime>
#include <memory>
#include <string>

#include "quillory/dates.h"
#include "quillory/models.h"

namespace quillory::calendar {

// The RRULE value that repeats `start` by `cycle` exactly as
// dates::add_cycles(start, cycle, n, anchor) does for n = 0, 1, 2...: a
// monthly anchor on the 29th-31st falls on the last day of shorter months, a
// yearly 29 February on the 28th in other years.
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
  // cycle from its anchor (billing_day): SUMMARY the name with the sign and
  // price, DESCRIPTION the notes (none when empty), UID from the id, and a
  // display alarm remind_days before (none when 0 or less). Returns false,
  // adding nothing, when the date or the cycle cannot be read.
  bool add(const Subscription& s);
  // The whole calendar. The writer is spent afterwards.
  std::string finish();

 private:
  struct Lines;
  std::unique_ptr<Lines> lines_;
  std::string out_;
};

}  // namespace quillory::calendar
