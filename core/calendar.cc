#include "calendar.h"

#include <libical/ical.h>

#include <memory>
#include <mutex>

#include "reminders.h"

namespace quillory::calendar {

namespace {

constexpr char kProductId[] = "-//Quillory//Quillory//ZH";
constexpr char kUidDomain[] = "@quillory";
constexpr char kCalendarEnd[] = "END:VCALENDAR\r\n";

struct ComponentDeleter {
  void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using Component = std::unique_ptr<icalcomponent, ComponentDeleter>;

// libical keeps process-wide state: whether its errors abort, and the UTC
// zone it loads on first use. Both are settled once, before any thread uses
// the library.
const icaltimezone* utc_zone() {
  static std::once_flag once;
  static const icaltimezone* utc = nullptr;
  std::call_once(once, [] {
    icalerror_set_errors_are_fatal(0);
    utc = icaltimezone_get_utc_timezone();
  });
  return utc;
}

std::string serialize(icalcomponent* c) {
  char* text = icalcomponent_as_ical_string_r(c);
  std::string out = text != nullptr ? text : "";
  icalmemory_free_buffer(text);
  return out;
}

// TEXT values may not hold control characters other than tab; line breaks
// are kept as "\n", which libical writes as the escape \n.
std::string clean_text(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n' || c == '\t' || (c >= 0x20 && c != 0x7f)) {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

icaltimetype utc_time(std::time_t t) {
  std::tm tm{};
  icaltimetype out = icaltime_null_time();
  if (gmtime_r(&t, &tm) != nullptr) {
    out.year = tm.tm_year + 1900;
    out.month = tm.tm_mon + 1;
    out.day = tm.tm_mday;
    out.hour = tm.tm_hour;
    out.minute = tm.tm_min;
    out.second = tm.tm_sec;
  } else {
    out.year = 1970;
    out.month = 1;
    out.day = 1;
  }
  out.zone = utc_zone();
  return out;
}

}  // namespace

std::string recurrence_rule(const dates::Date& start, dates::Cycle cycle) {
  switch (cycle) {
    case dates::Cycle::kWeekly:
      return "FREQ=WEEKLY";
    case dates::Cycle::kMonthly:
      // The last of the listed days the month has: the date itself where the
      // month reaches it, else the month's last day.
      switch (start.day) {
        case 29:
          return "FREQ=MONTHLY;BYMONTHDAY=28,29;BYSETPOS=-1";
        case 30:
          return "FREQ=MONTHLY;BYMONTHDAY=28,29,30;BYSETPOS=-1";
        case 31:
          return "FREQ=MONTHLY;BYMONTHDAY=-1";
        default:
          return "FREQ=MONTHLY";
      }
    case dates::Cycle::kYearly:
      if (start.month == 2 && start.day == 29) {
        return "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=28,29;BYSETPOS=-1";
      }
      return "FREQ=YEARLY";
  }
  return "FREQ=YEARLY";
}

Writer::Writer(std::time_t now) : now_(now) {
  utc_zone();
  Component cal(icalcomponent_new_vcalendar());
  icalcomponent_add_property(cal.get(), icalproperty_new_version("2.0"));
  icalcomponent_add_property(cal.get(), icalproperty_new_prodid(kProductId));
  icalcomponent_add_property(cal.get(), icalproperty_new_calscale("GREGORIAN"));
  icalcomponent_add_property(cal.get(), icalproperty_new_method(ICAL_METHOD_PUBLISH));
  // Each event is written on its own and put between the calendar's
  // properties and its END line, so no tree of every record is ever held.
  out_ = serialize(cal.get());
  const size_t end = out_.rfind(kCalendarEnd);
  if (end != std::string::npos) {
    tail_ = out_.substr(end);
    out_.resize(end);
  }
}

bool Writer::add(const Subscription& s) {
  const auto date = dates::parse(s.next_billing_date);
  const auto cycle = dates::parse_cycle(s.cycle);
  if (!date || !cycle) return false;

  Component event(icalcomponent_new_vevent());
  icalcomponent* ev = event.get();
  icalcomponent_add_property(ev, icalproperty_new_uid(clean_text(s.id + kUidDomain).c_str()));
  icalcomponent_add_property(ev, icalproperty_new_dtstamp(utc_time(now_)));
  icaltimetype start = icaltime_null_date();
  start.year = date->year;
  start.month = static_cast<int>(date->month);
  start.day = static_cast<int>(date->day);
  icalcomponent_add_property(ev, icalproperty_new_dtstart(start));
  icalcomponent_add_property(
      ev, icalproperty_new_rrule(icalrecurrencetype_from_string(
              recurrence_rule(*date, *cycle).c_str())));
  const std::string summary = clean_text(s.name + " " + reminders::money_text(s));
  icalcomponent_add_property(ev, icalproperty_new_summary(summary.c_str()));
  if (const std::string notes = clean_text(s.notes); !notes.empty()) {
    icalcomponent_add_property(ev, icalproperty_new_description(notes.c_str()));
  }
  // A billing day does not make its owner busy.
  icalcomponent_add_property(ev, icalproperty_new_transp(ICAL_TRANSP_TRANSPARENT));

  if (s.remind_days > 0) {
    icalcomponent* alarm = icalcomponent_new_valarm();
    icalcomponent_add_property(alarm, icalproperty_new_action(ICAL_ACTION_DISPLAY));
    const std::string text = clean_text(s.name + " 即将续费");
    icalcomponent_add_property(alarm, icalproperty_new_description(text.c_str()));
    icaltriggertype trigger;
    trigger.time = icaltime_null_time();
    trigger.duration = icaldurationtype_null_duration();
    trigger.duration.is_neg = 1;
    trigger.duration.days = static_cast<unsigned>(s.remind_days);
    icalcomponent_add_property(alarm, icalproperty_new_trigger(trigger));
    icalcomponent_add_component(ev, alarm);  // now owned by the event
  }
  out_ += serialize(ev);
  return true;
}

std::string Writer::finish() {
  out_ += tail_;
  return std::move(out_);
}

}  // namespace quillory::calendar
