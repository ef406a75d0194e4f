#include "calendar.h"

#include <libical/ical.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "quillory/reminders.h"

namespace quillory::calendar {

namespace {

constexpr char kProductId[] = "-//Quillory//Quillory//ZH";
// A record's events: its renewals, its trial's end and its cancel-by date.
// No id ends the first with the ending of another.
constexpr char kUidDomain[] = "@quillory";
constexpr char kTrialUidDomain[] = "@trial.quillory";
constexpr char kCancelUidDomain[] = "@cancel.quillory";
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

// The rules of one unit each: what a cycle of one week, month or year needs,
// in the order of kRules; a cycle of n units adds INTERVAL=n.
enum Rule {
  kWeekly,
  kMonthly,
  kMonthly29,
  kMonthly30,
  kMonthly31,
  kYearly,
  kYearlyLeapDay,
  kDaily,
  kNoRule,  // bought once: the event does not repeat
};

constexpr const char* kRules[] = {
    "FREQ=WEEKLY",
    "FREQ=MONTHLY",
    // The last of the listed days the month has: the date itself where the
    // month reaches it, else the month's last day.
    "FREQ=MONTHLY;BYMONTHDAY=28,29;BYSETPOS=-1",
    "FREQ=MONTHLY;BYMONTHDAY=28,29,30;BYSETPOS=-1",
    "FREQ=MONTHLY;BYMONTHDAY=-1",
    "FREQ=YEARLY",
    "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=28,29;BYSETPOS=-1",
    "FREQ=DAILY",
};

// The rule repeats the anchor, not the start's day: a start on 28 February
// anchored on the 31st falls on the last day of every month.
Rule rule_for(const dates::Date& start, dates::Cycle cycle, int anchor) {
  const int day = anchor > 0 ? anchor : static_cast<int>(start.day);
  switch (cycle.unit) {
    case dates::Cycle::Unit::kDay:
      return kDaily;
    case dates::Cycle::Unit::kWeek:
      return kWeekly;
    case dates::Cycle::Unit::kOnce:
      return kNoRule;
    case dates::Cycle::Unit::kMonth:
      if (day == 29) return kMonthly29;
      if (day == 30) return kMonthly30;
      if (day == 31) return kMonthly31;
      return kMonthly;
    case dates::Cycle::Unit::kYear:
      return start.month == 2 && day >= 29 ? kYearlyLeapDay : kYearly;
  }
  return kYearly;
}

// The rule's text with the cycle's count of units: every n-th month's set of
// days is the month's, so the month-end parts keep their meaning.
std::string rule_text(Rule rule, int32_t every) {
  std::string text = kRules[rule];
  if (every > 1) {
    const size_t freq_end = std::min(text.find(';'), text.size());
    text.insert(freq_end, ";INTERVAL=" + std::to_string(every));
  }
  return text;
}

// DTSTART of an all-day event. Written here rather than by libical, which
// writes years past 3000 as 00000000T000000 and year 1 without VALUE=DATE.
std::string start_line(const dates::Date& d) {
  char buf[40];
  const int n = std::snprintf(buf, sizeof buf, "DTSTART;VALUE=DATE:%04d%02u%02u\r\n", d.year,
                              d.month, d.day);
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

std::string recurrence_rule(const dates::Date& start, dates::Cycle cycle, int anchor) {
  const Rule rule = rule_for(start, cycle, anchor);
  return rule == kNoRule ? std::string() : rule_text(rule, cycle.every);
}

namespace {

// About what one event takes, an alarm and a line of notes included.
constexpr size_t kBytesPerEvent = 400;

struct PropertyDeleter {
  void operator()(icalproperty* p) const { icalproperty_free(p); }
};
using Property = std::unique_ptr<icalproperty, PropertyDeleter>;

void append(std::string& out, icalproperty* p) {
  char* text = icalproperty_as_ical_string_r(p);
  if (text != nullptr) out += text;
  icalmemory_free_buffer(text);
}

std::string line_of(icalproperty* p) {
  Property owned(p);
  std::string out;
  append(out, p);
  return out;
}

// The BEGIN and END lines of an empty component, as libical writes them.
std::pair<std::string, std::string> frame_of(icalcomponent* c) {
  const std::string text = serialize(c);
  icalcomponent_free(c);
  const size_t end = text.find("END:");
  if (end == std::string::npos) return {text, {}};
  return {text.substr(0, end), text.substr(end)};
}

}  // namespace

// The lines shared by every event, and one property of each varying kind
// whose value is replaced for each record.
struct Writer::Lines {
  std::pair<std::string, std::string> event;
  std::pair<std::string, std::string> alarm;
  std::string stamp;
  std::string transparent;
  std::string display;
  std::string rules[std::size(kRules)];
  // Rules with an INTERVAL, by rule and count, written when first needed.
  std::map<std::pair<Rule, int32_t>, std::string> interval_rules;
  std::string calendar_end;

  Property uid{icalproperty_new_uid("")};
  Property summary{icalproperty_new_summary("")};
  Property description{icalproperty_new_description("")};
  Property alarm_text{icalproperty_new_description("")};
  Property trigger{icalproperty_new_trigger(icaltriggertype_from_int(0))};

  const std::string& rule_line(Rule rule, int32_t every) {
    if (every <= 1) return rules[rule];
    std::string& line = interval_rules[{rule, every}];
    if (line.empty()) {
      line = line_of(
          icalproperty_new_rrule(icalrecurrencetype_from_string(rule_text(rule, every).c_str())));
    }
    return line;
  }
};

Writer::Writer(std::time_t now, size_t expected_records) {
  utc_zone();
  lines_ = std::make_unique<Lines>();
  Lines& l = *lines_;
  l.event = frame_of(icalcomponent_new_vevent());
  l.alarm = frame_of(icalcomponent_new_valarm());
  l.stamp = line_of(icalproperty_new_dtstamp(utc_time(now)));
  // A billing day does not make its owner busy.
  l.transparent = line_of(icalproperty_new_transp(ICAL_TRANSP_TRANSPARENT));
  l.display = line_of(icalproperty_new_action(ICAL_ACTION_DISPLAY));
  for (size_t i = 0; i < std::size(kRules); ++i) {
    l.rules[i] = line_of(icalproperty_new_rrule(icalrecurrencetype_from_string(kRules[i])));
  }

  Component cal(icalcomponent_new_vcalendar());
  icalcomponent_add_property(cal.get(), icalproperty_new_version("2.0"));
  icalcomponent_add_property(cal.get(), icalproperty_new_prodid(kProductId));
  icalcomponent_add_property(cal.get(), icalproperty_new_calscale("GREGORIAN"));
  icalcomponent_add_property(cal.get(), icalproperty_new_method(ICAL_METHOD_PUBLISH));
  // The events go between the calendar's properties and its END line.
  out_ = serialize(cal.get());
  const size_t end = out_.rfind(kCalendarEnd);
  if (end != std::string::npos) {
    l.calendar_end = out_.substr(end);
    out_.resize(end);
  }
  out_.reserve(out_.size() + expected_records * kBytesPerEvent + l.calendar_end.size());
}

Writer::~Writer() = default;

namespace {

// The days before a date that its alarms ring: remind_days and the extra
// leads, largest first, without repeats; a lead of 0 or less rings no alarm
// (the event itself is on the day).
std::vector<int32_t> alarm_leads(const Subscription& s) {
  std::vector<int32_t> out;
  if (s.remind_days > 0) out.push_back(s.remind_days);
  for (int32_t lead : s.extra_reminders) {
    if (lead > 0) out.push_back(lead);
  }
  if (!s.extra_reminders.empty()) {
    std::sort(out.rbegin(), out.rend());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }
  return out;
}

}  // namespace

void Writer::add_event(const Event& e) {
  Lines& l = *lines_;
  out_ += l.event.first;
  icalproperty_set_uid(l.uid.get(), clean_text(e.uid).c_str());
  append(out_, l.uid.get());
  out_ += l.stamp;
  out_ += start_line(e.date);
  if (e.rule != nullptr) out_ += *e.rule;
  icalproperty_set_summary(l.summary.get(), clean_text(e.summary).c_str());
  append(out_, l.summary.get());
  if (const std::string notes = clean_text(e.description); !notes.empty()) {
    icalproperty_set_description(l.description.get(), notes.c_str());
    append(out_, l.description.get());
  }
  out_ += l.transparent;

  if (!e.leads.empty()) {
    icalproperty_set_description(l.alarm_text.get(), clean_text(e.alarm).c_str());
  }
  for (int32_t lead : e.leads) {
    out_ += l.alarm.first;
    out_ += l.display;
    append(out_, l.alarm_text.get());
    icaltriggertype trigger;
    trigger.time = icaltime_null_time();
    trigger.duration = icaldurationtype_null_duration();
    trigger.duration.is_neg = 1;
    trigger.duration.days = static_cast<unsigned>(lead);
    icalproperty_set_trigger(l.trigger.get(), trigger);
    append(out_, l.trigger.get());
    out_ += l.alarm.second;
  }
  out_ += l.event.second;
}

bool Writer::add(const Subscription& s, std::span<const TermsFrom> changes) {
  const auto date = dates::parse(s.next_billing_date);
  const auto cycle = dates::parse_cycle(s.cycle);
  if (!date || !cycle) return false;
  const Rule rule = rule_for(*date, *cycle, s.billing_day);
  const std::vector<int32_t> leads = alarm_leads(s);

  if (changes.empty() || cycle->once()) {
    add_event({.uid = s.id + kUidDomain,
               .date = *date,
               .rule = rule == kNoRule ? nullptr : &lines_->rule_line(rule, cycle->every),
               .summary = s.name + " " + reminders::money_text(s),
               .description = s.notes,
               .alarm = reminders::headline(s.name, reminders::Deadline::kRenewal),
               .leads = leads});
  } else {
    add_changing(s, *date, *cycle, changes, leads);
  }
  if (const auto trial = dates::parse(s.trial_ends)) {
    add_event({.uid = s.id + kTrialUidDomain,
               .date = *trial,
               .summary = "试用结束: " + s.name,
               .description = "之后按 " + reminders::price_per_cycle(s) + " 扣费",
               .alarm = reminders::headline(s.name, reminders::Deadline::kTrialEnd),
               .leads = leads});
  }
  if (s.notice_days >= 1 && s.notice_days <= reminders::kMostLead && !cycle->once()) {
    if (const auto cancel_by = dates::add_days(*date, -int64_t{s.notice_days})) {
      add_event({.uid = s.id + kCancelUidDomain,
                 .date = *cancel_by,
                 .summary = "取消截止: " + s.name,
                 .description = "否则将于 " + s.next_billing_date + " 续费",
                 .alarm = reminders::headline(s.name, reminders::Deadline::kCancelBy),
                 .leads = leads});
    }
  }
  return true;
}

void Writer::add_changing(const Subscription& s, const dates::Date& date, dates::Cycle cycle,
                          std::span<const TermsFrom> changes, const std::vector<int32_t>& leads) {
  // The bills by the cycle in effect, counted from the bill where it began
  // (as renewing steps them); a new event starts at the first bill of new
  // terms.
  struct Run {
    dates::Date start;
    dates::Cycle cycle;
    int anchor;
    Subscription terms;
  };
  std::vector<Run> runs;
  int anchor = s.billing_day != 0 ? s.billing_day : static_cast<int>(date.day);
  runs.push_back({date, cycle, anchor, s});
  size_t next_change = 0;
  std::optional<dates::Date> bill = date;
  for (int64_t k = 0; bill && next_change < changes.size();
       bill = dates::add_cycles(runs.back().start, runs.back().cycle, ++k, runs.back().anchor)) {
    if (changes[next_change].from > *bill) continue;
    Run run = runs.back();
    while (next_change < changes.size() && changes[next_change].from <= *bill) {
      const TermsFrom& t = changes[next_change++];
      run.terms.price = t.price;
      run.terms.currency = t.currency;
      if (!t.cycle.once()) {
        if (!run.cycle.by_months()) run.anchor = static_cast<int>(bill->day);
        run.cycle = t.cycle;
        run.terms.cycle = dates::format_cycle(t.cycle);
      }
    }
    run.start = *bill;
    if (run.start == runs.back().start) {
      runs.back() = std::move(run);
    } else {
      runs.push_back(std::move(run));
    }
    k = 0;
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    const Run& run = runs[i];
    const Rule rule = rule_for(run.start, run.cycle, run.anchor);
    std::string rule_line;
    if (rule != kNoRule) {
      std::string text = rule_text(rule, run.cycle.every);
      if (i + 1 < runs.size()) {
        if (const auto last = dates::add_days(runs[i + 1].start, -1)) {
          char until[16];
          std::snprintf(until, sizeof until, ";UNTIL=%04d%02u%02u", last->year, last->month,
                        last->day);
          text += until;
        }
      }
      rule_line = line_of(icalproperty_new_rrule(icalrecurrencetype_from_string(text.c_str())));
    }
    std::string uid = s.id;
    if (i > 0) uid += "-" + dates::format(run.start);
    add_event({.uid = uid + kUidDomain,
               .date = run.start,
               .rule = rule == kNoRule ? nullptr : &rule_line,
               .summary = s.name + " " + reminders::money_text(run.terms),
               .description = s.notes,
               .alarm = reminders::headline(s.name, reminders::Deadline::kRenewal),
               .leads = leads});
  }
}

std::string Writer::finish() {
  out_ += lines_->calendar_end;
  return std::move(out_);
}

}  // namespace quillory::calendar
