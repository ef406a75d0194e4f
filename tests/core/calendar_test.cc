// export_calendar through the dispatcher, its text read back by two parsers:
// libical itself and python3-icalendar with dateutil expanding the rules
// (calendar_check.py), which shares no code with the writer.

#include <libical/ical.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "calendar.h"
#include "quillory/commands.h"
#include "quillory/json.h"
#include "quillory/spending.h"
#include "test_util.h"
#include "utf8.h"

namespace quillory {

// Writes subscriptions to a store, exports them as calendar text and checks that text both
// literally and as parsers understand it. read_with_libical and read_with_python each turn the
// text into Events by UID, and read_back demands that the two agree before a test looks at the
// result. The expected dates come from dates::add_cycles counted from the stored date, and each
// rule has to match them date by date. Tests move now_ to change the day the store sees; the
// writer and recurrence_rule are also called directly.
void PrintTo(const Reply& r, std::ostream* os);

namespace {

using nlohmann::json;
using testing::exec_sql;
using testing::make_subscription;
using testing::TempDir;
using testing::kNoonMarch10;

// Enough for a weekly rule to reach past the twelve months of the spending.
constexpr int kOccurrences = 60;

// What one parser found for one event.
struct Event {
  std::string summary;
  std::optional<std::string> description;
  std::string dtstart;
  std::string trigger;  // one duration per alarm, "none" without
  // Written YYYY-MM-DD in the order of the rule and cut at kOccurrences, so text order is date
  // order.
  std::vector<std::string> occurrences;
};

std::string ymd(const icaltimetype& t) {
  return dates::format({t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)});
}

// The events by UID as libical reads the text, each rule expanded.
std::map<std::string, Event> read_with_libical(const std::string& text) {
  std::map<std::string, Event> out;
  icalcomponent* cal = icalcomponent_new_from_string(text.c_str());
  EXPECT_NE(cal, nullptr);
  // A failed expectation does not stop the function, so it has to return here before the calls
  // below use a null component.
  if (cal == nullptr) return out;
  EXPECT_EQ(icalcomponent_isa(cal), ICAL_VCALENDAR_COMPONENT);
  // The component keeps the position of this walk itself. The alarms are walked on ev, which has
  // its own position, so the inner loop does not disturb the outer one.
  for (icalcomponent* ev = icalcomponent_get_first_component(cal, ICAL_VEVENT_COMPONENT);
       ev != nullptr; ev = icalcomponent_get_next_component(cal, ICAL_VEVENT_COMPONENT)) {
    Event e;
    icaltimetype start = icalcomponent_get_dtstart(ev);
    // The start has to be a plain date without a time of day, so no time zone can move it to
    // another day.
    EXPECT_TRUE(start.is_date);
    e.dtstart = ymd(start);
    e.summary = icalcomponent_get_summary(ev);
    if (icalproperty* d = icalcomponent_get_first_property(ev, ICAL_DESCRIPTION_PROPERTY)) {
      e.description = icalproperty_get_description(d);
    }
    std::vector<std::string> triggers;
    for (icalcomponent* alarm = icalcomponent_get_first_component(ev, ICAL_VALARM_COMPONENT);
         alarm != nullptr; alarm = icalcomponent_get_next_component(ev, ICAL_VALARM_COMPONENT)) {
      icalproperty* action = icalcomponent_get_first_property(alarm, ICAL_ACTION_PROPERTY);
      EXPECT_TRUE(action != nullptr && icalproperty_get_action(action) == ICAL_ACTION_DISPLAY);
      icalproperty* trigger = icalcomponent_get_first_property(alarm, ICAL_TRIGGER_PROPERTY);
      EXPECT_NE(trigger, nullptr);
      if (trigger != nullptr) {
        // The _r call hands over a buffer that the caller frees, so the text is copied into
        // triggers first.
        char* d = icaldurationtype_as_ical_string_r(icalproperty_get_trigger(trigger).duration);
        triggers.push_back(d);
        icalmemory_free_buffer(d);
      }
    }
    e.trigger = triggers.empty() ? "none" : "";
    for (const std::string& t : triggers) e.trigger += (e.trigger.empty() ? "" : " ") + t;
    // An event without a rule (a purchase made once, a trial's end) happens
    // on its start alone.
    icalproperty* rrule = icalcomponent_get_first_property(ev, ICAL_RRULE_PROPERTY);
    if (rrule == nullptr) e.occurrences.push_back(e.dtstart);
    // libical expands no rule from a start after the year 2582 or so.
    icalrecur_iterator* it =
        rrule != nullptr ? icalrecur_iterator_new(icalproperty_get_rrule(rrule), start) : nullptr;
    if (it != nullptr) {
      // The rules have no end of their own, so the count bounds the loop; a null time means that
      // libical has no further date.
      for (int i = 0; i < kOccurrences; ++i) {
        icaltimetype next = icalrecur_iterator_next(it);
        if (icaltime_is_null_time(next)) break;
        e.occurrences.push_back(ymd(next));
      }
      icalrecur_iterator_free(it);
    }
    // Two events with one UID would fall into one slot here, which the tests that compare the
    // number of events would notice.
    out[icalcomponent_get_uid(ev)] = e;
  }
  icalcomponent_free(cal);
  return out;
}

// The events by UID as python3-icalendar reads the text.
std::map<std::string, Event> read_with_python(const std::string& text) {
  std::map<std::string, Event> out;
  TempDir dir;
  {
    // Binary mode keeps the CRLF line ends as they are. The block closes the file before Python
    // starts, so nothing is left in the stream's buffer.
    std::ofstream f(dir.file("renewals.ics"), std::ios::binary);
    f << text;
  }
  const std::string command = "/usr/bin/python3 " QUILLORY_CALENDAR_CHECK " " +
                              dir.file("renewals.ics") + " " + std::to_string(kOccurrences);
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  if (pipe == nullptr) return out;
  std::string report;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) report.append(buf, n);
  // Closing the pipe waits for the script and returns its exit status, so a script that fails
  // halfway fails the test even when part of the report has arrived.
  EXPECT_EQ(pclose(pipe), 0) << "calendar_check.py failed on:\n" << text;

  std::istringstream in(report);
  std::string line;
  // Points at the event the lines belong to. Entries of a std::map stay where they are when others
  // are added, so the pointer stays good until the next uid line moves it.
  Event* e = nullptr;
  while (std::getline(in, line)) {
    // Each line is a key, a space and a value; a key alone gives an empty value. For "dtstart
    // 2026-03-20" the space is at 7 and the value starts at 8.
    const size_t space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    if (key == "uid") {
      e = &out[value];
    } else if (e == nullptr) {
      ADD_FAILURE() << line;
    } else if (key == "summary") {
      // Texts come as JSON strings, so a line break in a summary or description cannot split a
      // report line.
      e->summary = json::parse(value).get<std::string>();
    } else if (key == "description") {
      json d = json::parse(value);
      if (!d.is_null()) e->description = d.get<std::string>();
    } else if (key == "dtstart") {
      e->dtstart = value;
    } else if (key == "trigger") {
      e->trigger = value;
    } else if (key == "occurrences") {
      std::istringstream days(value);
      for (std::string d; days >> d;) e->occurrences.push_back(d);
    }
  }
  return out;
}

class CalendarTest : public ::testing::Test {
 protected:
  // Setting a data key unlocks the store without going through a master password, which none of
  // these tests need.
  CalendarTest() { state_.set_data_key(crypto::Key{}); }

  void add(const Subscription& s) { ASSERT_TRUE(state_.database().create_subscription(s).ok()); }

  std::string export_text() {
    const Reply r = dispatch(state_, "export_calendar", "{}");
    EXPECT_TRUE(r.ok) << r.body;
    return r.ok ? json::parse(r.body).get<std::string>() : "";
  }

  // Both parsers find the same events.
  std::map<std::string, Event> read_back(const std::string& text) {
    auto ical = read_with_libical(text);
    auto python = read_with_python(text);
    EXPECT_EQ(ical.size(), python.size());
    for (const auto& [uid, e] : ical) {
      SCOPED_TRACE(uid);
      if (!python.count(uid)) {
        ADD_FAILURE() << "python3-icalendar lacks " << uid;
        continue;
      }
      const Event& p = python.at(uid);
      EXPECT_EQ(p.summary, e.summary);
      // python3-icalendar 4.0.3 turns an escaped backslash followed by "n"
      // into a line break (it unescapes \n before \\); libical, and RFC 5545,
      // keep the backslash and the letter.
      const bool backslash_n = e.description && (e.description->find("\\n") != std::string::npos ||
                                                 e.description->find("\\N") != std::string::npos);
      if (!backslash_n) {
        EXPECT_EQ(p.description, e.description);
      }
      EXPECT_EQ(p.dtstart, e.dtstart);
      EXPECT_EQ(p.trigger, e.trigger);
      EXPECT_EQ(p.occurrences, e.occurrences);
    }
    return ical;
  }

  std::string path() const { return dir_.file("quorvel.db"); }

  // The store's clock reads this member each time it is called, so a test changes the time by
  // assigning to it. It stands before state_ so that it has a value when the store opens.
  std::time_t now_ = kNoonMarch10;
  TempDir dir_;
  AppState state_{testing::open_store(dir_, [this] { return now_; })};
};

// Each rule repeats the date exactly as renewing moves it: the month-end clamp
// is computed from the stored date in one step, never from a clamped month.
TEST_F(CalendarTest, OccurrencesFollowTheCycles) {
  const struct {
    const char* date;
    const char* cycle;
  } cases[] = {
      {"2027-01-31", "monthly"}, {"2027-01-30", "monthly"}, {"2027-01-29", "monthly"},
      {"2027-01-28", "monthly"}, {"2026-03-15", "monthly"}, {"2026-08-31", "monthly"},
      {"2028-02-29", "yearly"},  {"2027-02-28", "yearly"},  {"2026-12-31", "yearly"},
      {"2026-12-29", "weekly"},  {"2026-03-10", "weekly"},
  };
  for (const auto& c : cases) {
    // The id is date and cycle together, and the UID is the id with @quillory behind it, which is
    // how the checks find their event.
    Subscription s = make_subscription(std::string(c.date) + "-" + c.cycle, c.date);
    s.cycle = c.cycle;
    add(s);
  }
  const auto events = read_back(export_text());
  ASSERT_EQ(events.size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.date) + " " + c.cycle);
    const std::string uid = std::string(c.date) + "-" + c.cycle + "@quillory";
    ASSERT_TRUE(events.count(uid));
    std::vector<std::string> expected;
    const auto start = dates::parse(c.date);
    for (int n = 0; n < kOccurrences; ++n) {
      // Counting n cycles from the start keeps the day: 2027-01-31 monthly gives 2027-02-28 for n
      // = 1 and 2027-03-31 for n = 2. Stepping from the clamped February date would give
      // 2027-03-28. Sixty yearly steps stay far below year 9999, so the result always has a value
      // here.
      expected.push_back(dates::format(*dates::add_cycles(*start, *dates::parse_cycle(c.cycle), n)));
    }
    EXPECT_EQ(events.at(uid).dtstart, c.date);
    EXPECT_EQ(events.at(uid).occurrences, expected);
  }
}

// Every n units repeats with INTERVAL=n, the month-end and leap-day rules
// kept; both parsers expand each rule to exactly the dates add_cycles gives,
// up to year 9999. A purchase made once is one event without a rule.
TEST_F(CalendarTest, EveryNCyclesAndOnce) {
  const struct {
    const char* date;
    const char* cycle;
    // The exported line has BYMONTHDAY before BYMONTH, while recurrence_rule itself returns them
    // the other way round, so the two tests expect different texts for the same leap-day rule.
    const char* rule;  // the RRULE line, empty for none
  } cases[] = {
      {"2027-01-31", "P3M", "RRULE:FREQ=MONTHLY;INTERVAL=3;BYMONTHDAY=-1"},
      {"2026-08-31", "P6M", "RRULE:FREQ=MONTHLY;INTERVAL=6;BYMONTHDAY=-1"},
      {"2026-11-30", "P3M", "RRULE:FREQ=MONTHLY;INTERVAL=3;BYMONTHDAY=28,29,30;BYSETPOS=-1"},
      {"2027-11-29", "P3M", "RRULE:FREQ=MONTHLY;INTERVAL=3;BYMONTHDAY=28,29;BYSETPOS=-1"},
      {"2026-03-15", "P2M", "RRULE:FREQ=MONTHLY;INTERVAL=2"},
      {"2028-02-29", "P2Y",
       "RRULE:FREQ=YEARLY;INTERVAL=2;BYMONTHDAY=28,29;BYMONTH=2;BYSETPOS=-1"},
      {"2028-02-29", "P4Y",
       "RRULE:FREQ=YEARLY;INTERVAL=4;BYMONTHDAY=28,29;BYMONTH=2;BYSETPOS=-1"},
      {"2026-12-31", "P2Y", "RRULE:FREQ=YEARLY;INTERVAL=2"},
      {"2026-12-20", "P28D", "RRULE:FREQ=DAILY;INTERVAL=28"},
      {"2026-12-25", "P2W", "RRULE:FREQ=WEEKLY;INTERVAL=2"},
      {"2028-02-28", "P1D", "RRULE:FREQ=DAILY"},
      {"2026-03-10", "P999D", "RRULE:FREQ=DAILY;INTERVAL=999"},
      {"2026-03-10", "P999W", "RRULE:FREQ=WEEKLY;INTERVAL=999"},
      {"2026-01-31", "P999M", "RRULE:FREQ=MONTHLY;INTERVAL=999;BYMONTHDAY=-1"},
      {"2028-02-29", "P999Y",
       "RRULE:FREQ=YEARLY;INTERVAL=999;BYMONTHDAY=28,29;BYMONTH=2;BYSETPOS=-1"},
      {"2026-03-10", "once", ""},
      {"2028-02-29", "once", ""},
  };
  for (const auto& c : cases) {
    Subscription s = make_subscription(std::string(c.date) + "-" + c.cycle, c.date);
    s.cycle = c.cycle;
    add(s);
  }
  const std::string text = export_text();
  // read_back is not used here, because it wants equal occurrences and libical stops earlier than
  // Python on rules that run far ahead, such as P999Y.
  const auto libical = read_with_libical(text);
  const auto python = read_with_python(text);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.date) + " " + c.cycle);
    const std::string uid = std::string(c.date) + "-" + c.cycle + "@quillory";
    ASSERT_TRUE(libical.count(uid) && python.count(uid));
    const size_t at = text.find("UID:" + uid);
    const size_t end = text.find("END:VEVENT", at);
    // Cut down to this one event, so a matching rule of another event cannot make the check pass.
    const std::string event = text.substr(at, end - at);
    if (*c.rule != '\0') {
      // The line breaks on both sides pin the whole line: without them FREQ=DAILY would also be
      // found in FREQ=DAILY;INTERVAL=28.
      EXPECT_NE(event.find(std::string("\r\n") + c.rule + "\r\n"), std::string::npos) << event;
    } else {
      EXPECT_EQ(event.find("RRULE"), std::string::npos) << event;
    }
    const auto start = dates::parse(c.date);
    std::vector<std::string> expected;
    for (int n = 0; n < kOccurrences; ++n) {
      auto next = dates::add_cycles(*start, *dates::parse_cycle(c.cycle), n);
      // No value means that the date passes year 9999 or, for once, that there is no next date.
      // P999Y from 2028-02-29 yields 8 dates, the last in 9021, as the next would be in 10020.
      if (!next) break;
      expected.push_back(dates::format(*next));
    }
    EXPECT_EQ(python.at(uid).occurrences, expected);
    // libical gives up on years past 2582 or so: what it expands is a start
    // of the same dates.
    const auto& found = libical.at(uid).occurrences;
    // std::equal reads as many entries of expected as found has, so a longer found has to stop the
    // test first.
    ASSERT_LE(found.size(), expected.size());
    EXPECT_TRUE(std::equal(found.begin(), found.end(), expected.begin()));
    // Dates with four-digit years compare correctly as text. Below 2500 libical can reach them
    // all, so there its list must be complete.
    if (expected.back() < "2500") {
      EXPECT_EQ(found.size(), expected.size());
    }
  }
}

// Renewing a record again and again walks the dates its calendar event
// repeats on, the day the owner gave it coming back after short months;
// every later export repeats from the renewed date along the same dates, and
// the spending months count the charges on those dates.
TEST_F(CalendarTest, RenewingWalksTheEventsDates) {
  // The time zone decides which day the clock's time falls on, so a fixed one keeps noon on the
  // intended date.
  testing::ScopedTz tz("UTC");
  const struct {
    const char* date;
    const char* cycle;
    bool paid_early;  // renewed before each date comes (else on the day)
    std::vector<std::string> renewals;
  } cases[] = {
      {"2027-01-31", "monthly", false, {"2027-02-28", "2027-03-31", "2027-04-30", "2027-05-31"}},
      {"2027-01-30", "monthly", false, {"2027-02-28", "2027-03-30", "2027-04-30", "2027-05-30"}},
      {"2027-01-29", "monthly", false, {"2027-02-28", "2027-03-29", "2027-04-29"}},
      {"2028-01-31", "monthly", false, {"2028-02-29", "2028-03-31"}},
      {"2028-02-29", "yearly", false, {"2029-02-28", "2030-02-28", "2031-02-28", "2032-02-29"}},
      {"2026-12-29", "weekly", false, {"2027-01-05", "2027-01-12"}},
      {"2026-08-31", "monthly", true,
       {"2026-09-30", "2026-10-31", "2026-11-30", "2026-12-31", "2027-01-31", "2027-02-28",
        "2027-03-31"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.date) + " " + c.cycle);
    const std::string id = std::string(c.date) + c.cycle;
    Subscription s = make_subscription(id, c.date);
    s.cycle = c.cycle;
    // With a price of 1 a month's total equals the number of charges in it, which whole doubles
    // hold exactly.
    s.price = 1;
    s.currency = id;  // a sign of its own in the spending
    add(s);
    now_ = kNoonMarch10;
    const auto events = read_back(export_text()).at(id + "@quillory").occurrences;
    ASSERT_GT(events.size(), c.renewals.size());
    // events[0] is the stored date, so the first renewal is compared with events[1].
    EXPECT_EQ(std::vector<std::string>(events.begin() + 1, events.begin() + 1 + c.renewals.size()),
              c.renewals);

    std::string date = c.date;
    for (size_t i = 0; i < c.renewals.size(); ++i) {
      // Noon UTC on the date now due: whole days since 1970 times 86400 seconds, plus 12 hours. In
      // the case paid early the clock stays at 2026-03-10 throughout.
      if (!c.paid_early) now_ = dates::to_days(*dates::parse(date)) * 86400 + 12 * 3600;
      const Reply r = dispatch(state_, "renew_subscription", R"({"id":")" + id + R"("})");
      ASSERT_TRUE(r.ok) << r.body;
      date = json::parse(r.body).at("next_billing_date").get<std::string>();
      EXPECT_EQ(date, c.renewals[i]);

      const auto again = read_back(export_text()).at(id + "@quillory").occurrences;
      ASSERT_EQ(again.size(), events.size());
      // After i + 1 renewals the export starts i + 1 places later but is again cut at 60. For i =
      // 0, again[0] to again[58] must equal events[1] to events[59]; again[59] lies beyond the
      // first export and has no partner.
      EXPECT_TRUE(std::equal(again.begin(), again.end() - i - 1, events.begin() + i + 1));

      // The months from the clock's: one charge on every event's date in them.
      const Reply spent = dispatch(state_, "get_spending", "{}");
      ASSERT_TRUE(spent.ok);
      std::map<std::string, double> expected, got;
      const json months = json::parse(spent.body).at("months");
      for (const auto& m : months) {
        // Records of the earlier cases are still in the store, and their charges show under their
        // own currency.
        if (m.at("currency") != id) continue;
        const std::string month = m.at("month").get<std::string>();
        got[month] = m.at("total").get<double>();
        // Only months that the spending lists get a slot, starting at 0. Dates outside its range
        // are therefore left out of the count below, and a listed month without a charge must
        // total 0.
        expected[month] = 0;
      }
      for (const std::string& e : again) {
        // The first 7 characters are the month: a weekly record next due 2027-01-05 charges on the
        // 5th, 12th, 19th and 26th, so 2027-01 must total 4.
        if (expected.count(e.substr(0, 7))) expected[e.substr(0, 7)] += 1;
      }
      EXPECT_EQ(got, expected);
    }
  }
}

// Every date the records can hold is written as an all-day start both
// parsers read, up to the last day of year 9999.
TEST_F(CalendarTest, TheCalendarsFirstAndLastDates) {
  // The first years need zero padding to four digits. At the other end 9999-12-31 yearly and
  // 9999-12-25 weekly have just one occurrence, as the next would fall in year 10000.
  const struct {
    const char* date;
    const char* cycle;
    const char* line;
  } cases[] = {
      {"0001-01-01", "monthly", "DTSTART;VALUE=DATE:00010101"},
      {"0001-02-28", "yearly", "DTSTART;VALUE=DATE:00010228"},
      {"3001-01-01", "monthly", "DTSTART;VALUE=DATE:30010101"},
      {"3026-01-31", "monthly", "DTSTART;VALUE=DATE:30260131"},
      {"9999-12-31", "yearly", "DTSTART;VALUE=DATE:99991231"},
      {"9999-12-25", "weekly", "DTSTART;VALUE=DATE:99991225"},
  };
  for (const auto& c : cases) {
    Subscription s = make_subscription(c.date, c.date);
    s.cycle = c.cycle;
    add(s);
  }
  const std::string text = export_text();
  const auto ical = read_with_libical(text);
  const auto python = read_with_python(text);
  ASSERT_EQ(ical.size(), std::size(cases));
  ASSERT_EQ(python.size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    const std::string uid = std::string(c.date) + "@quillory";
    EXPECT_NE(text.find(std::string("\r\n") + c.line + "\r\n"), std::string::npos);
    EXPECT_EQ(ical.at(uid).dtstart, c.date);
    EXPECT_EQ(python.at(uid).dtstart, c.date);
    // The rule repeats the date as renewing would, up to year 9999.
    const auto start = dates::parse(c.date);
    std::vector<std::string> expected;
    for (int n = 0; n < kOccurrences; ++n) {
      auto next = dates::add_cycles(*start, *dates::parse_cycle(c.cycle), n);
      if (!next) break;
      expected.push_back(dates::format(*next));
    }
    // Only Python's dates are compared, since libical expands no rule for the starts in 3001 and
    // later.
    EXPECT_EQ(python.at(uid).occurrences, expected);
  }
}

TEST_F(CalendarTest, TextsAreEscapedAndFolded) {
  const struct {
    const char* id;
    std::string name;
    // The notes of controls contain a zero byte, so they are built with a length of 11; from a
    // plain C string they would end after "nul".
    std::string notes;
  } cases[] = {
      {"punct", "Video, Music; and more", "a,b;c:d \\ e \\n not a break"},
      {"lines", "Cloud", "first line\nsecond line\r\nthird\rfourth"},
      {"emoji", "音乐 🎵 Premium", "家庭套餐 👨‍👩‍👧 共享,6 人;每月"},
      {"long", std::string(30, 'N') + "名称很长很长很长很长很长很长很长很长很长很长很长",
       std::string(50, 'x') + "，" + std::string(100, 'y') + "😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀"},
      {"controls", std::string("Bell\x07Tab\tEnd", 12), std::string("nul\0inside\x7f", 11)},
      {"empty", "Plain", ""},
  };
  for (const auto& c : cases) {
    Subscription s = make_subscription(c.id, "2026-04-01");
    s.name = c.name;
    s.notes = c.notes;
    add(s);
  }
  const std::string text = export_text();

  // CRLF after every line and nowhere else; no line longer than 75 octets;
  // a continuation starts with one space.
  ASSERT_TRUE(text.ends_with("END:VCALENDAR\r\n"));
  size_t at = 0;
  bool folded = false;
  while (at < text.size()) {
    const size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    const std::string line = text.substr(at, end - at);
    // The line is measured in bytes, without its CRLF but with the leading space of a
    // continuation.
    EXPECT_LE(line.size(), 75u) << line;
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    // Folding never cuts a character in two.
    EXPECT_TRUE(utf8::is_valid(line)) << line;
    folded = folded || line.starts_with(" ");
    at = end + 2;
  }
  EXPECT_TRUE(folded);
  EXPECT_NE(text.find("SUMMARY:Video\\, Music\\; and more ¥15\r\n"), std::string::npos) << text;
  // Commas, semicolons and backslashes get a backslash in front, and the colon does not. The notes
  // hold a real backslash before the n, which is doubled, so it is not read back as a line break.
  EXPECT_NE(text.find("DESCRIPTION:a\\,b\\;c:d \\\\ e \\\\n not a break\r\n"), std::string::npos)
      << text;

  const auto events = read_back(text);
  // CRLF and a lone CR in the notes both come back as one LF, and empty notes give no description
  // at all. The long texts are taken from cases[3], so the place of that case in the list matters.
  const std::map<std::string, std::pair<std::string, std::optional<std::string>>> expected = {
      {"punct", {"Video, Music; and more ¥15", "a,b;c:d \\ e \\n not a break"}},
      {"lines", {"Cloud ¥15", "first line\nsecond line\nthird\nfourth"}},
      {"emoji", {"音乐 🎵 Premium ¥15", "家庭套餐 👨‍👩‍👧 共享,6 人;每月"}},
      {"long", {cases[3].name + " ¥15", cases[3].notes}},
      // Control characters other than tab and line breaks are left out.
      {"controls", {"BellTab\tEnd ¥15", "nulinside"}},
      {"empty", {"Plain ¥15", std::nullopt}},
  };
  for (const auto& [id, texts] : expected) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(events.count(id + "@quillory"));
    EXPECT_EQ(events.at(id + "@quillory").summary, texts.first);
    EXPECT_EQ(events.at(id + "@quillory").description, texts.second);
  }
}

TEST_F(CalendarTest, ActiveRecordsWithAlarms) {
  auto with = [](const char* id, const char* date, int32_t remind_days, const char* status) {
    Subscription s = make_subscription(id, date);
    s.remind_days = remind_days;
    s.status = status;
    return s;
  };
  add(with("three", "2026-03-20", 3, "active"));
  add(with("week", "2026-03-21", 7, "active"));
  add(with("zero", "2026-03-22", 0, "active"));
  add(with("negative", "2026-03-23", -2, "active"));
  add(with("paused", "2026-03-24", 3, "paused"));
  add(with("cancelled", "2026-03-25", 3, "cancelled"));
  Subscription priced = with("priced", "2026-03-26", 1, "active");
  priced.currency = "$";
  priced.price = 9.9;
  add(priced);
  // Rows another program wrote that cannot be placed in a calendar.
  exec_sql(path(),
           "INSERT INTO subscriptions (id, name, cycle, next_billing_date, created_at, updated_at) "
           "VALUES ('feb30', 'A', 'monthly', '2026-02-30', 'c', 'u'), "
           "('cycle', 'B', 'daily', '2026-03-01', 'c', 'u')");

  const std::string text = export_text();
  EXPECT_TRUE(text.starts_with("BEGIN:VCALENDAR\r\n")) << text;
  EXPECT_NE(text.find("\r\nVERSION:2.0\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\nPRODID:"), std::string::npos);
  EXPECT_NE(text.find("\r\nDTSTAMP:20260310T120000Z\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nDTSTART;VALUE=DATE:20260320\r\n"), std::string::npos) << text;

  const auto events = read_back(text);
  std::map<std::string, std::string> triggers;
  for (const auto& [uid, e] : events) triggers[uid] = e.trigger;
  // The whole map is compared, so it also shows that the paused and cancelled records and the two
  // rows with an impossible date and an unknown cycle gave no event. Zero and negative remind_days
  // keep the event but drop its alarm.
  EXPECT_EQ(triggers, (std::map<std::string, std::string>{{"three@quillory", "-P3D"},
                                                           {"week@quillory", "-P7D"},
                                                           {"zero@quillory", "none"},
                                                           {"negative@quillory", "none"},
                                                           {"priced@quillory", "-P1D"}}));
  EXPECT_EQ(events.at("priced@quillory").summary, "Service priced $9.9");

  // The same records give the same text: UIDs and stamps do not drift.
  EXPECT_EQ(export_text(), text);
  // The clock stamps the export.
  now_ += 3600;
  EXPECT_NE(export_text().find("DTSTAMP:20260310T130000Z"), std::string::npos);
}

// A trial's end and a cancel-by date are single events of their own beside
// the renewals, each with the record's alarms; a record without them is
// written as it always was.
TEST(CalendarWriter, TrialAndCancelByEvents) {
  Subscription plain = make_subscription("plain", "2026-03-20");
  Subscription trial = make_subscription("trial", "2026-04-01");
  trial.name = "Music";
  trial.cycle = "P3M";
  trial.trial_ends = "2026-03-31";
  // remind_days is 3 unless set, so with 7, 3 and 0 added the alarms are -P7D and -P3D: the
  // repeated 3 counts once and 0 gives none.
  trial.extra_reminders = {7, 3, 0};
  Subscription notice = make_subscription("notice", "2026-05-31");
  notice.name = "Gym";
  notice.cycle = "yearly";
  // 30 days before 2026-05-31 is 2026-05-01, the start expected for the cancel-by event.
  notice.notice_days = 30;
  notice.remind_days = 0;
  notice.extra_reminders = {1};
  Subscription once = make_subscription("once", "2026-03-12");
  once.cycle = "once";
  once.notice_days = 30;  // nothing to cancel: it never renews

  calendar::Writer writer(kNoonMarch10);
  for (const Subscription* s : {&plain, &trial, &notice, &once}) ASSERT_TRUE(writer.add(*s));
  const std::string text = writer.finish();

  EXPECT_NE(text.find("BEGIN:VEVENT\r\nUID:plain@quillory\r\nDTSTAMP:20260310T120000Z\r\n"
                      "DTSTART;VALUE=DATE:20260320\r\nRRULE:FREQ=MONTHLY\r\n"
                      "SUMMARY:Service plain ¥15\r\nTRANSP:TRANSPARENT\r\nBEGIN:VALARM\r\n"
                      "ACTION:DISPLAY\r\nDESCRIPTION:Service plain 即将续费\r\nTRIGGER:-P3D\r\n"
                      "END:VALARM\r\nEND:VEVENT\r\n"),
            std::string::npos)
      << text;

  const auto libical = read_with_libical(text);
  const auto python = read_with_python(text);
  const struct {
    const char* uid;
    const char* summary;
    const char* description;
    const char* trigger;
    // Only the first few dates; a single one means that the event must happen exactly once.
    std::vector<std::string> first;
  } cases[] = {
      {"plain@quillory", "Service plain ¥15", nullptr, "-P3D",
       {"2026-03-20", "2026-04-20", "2026-05-20"}},
      {"trial@quillory", "Music ¥15", nullptr, "-P7D -P3D", {"2026-04-01", "2026-07-01"}},
      {"trial@trial.quillory", "试用结束: Music", "之后按 ¥15/3 个月 扣费", "-P7D -P3D",
       {"2026-03-31"}},
      {"notice@quillory", "Gym ¥15", nullptr, "-P1D", {"2026-05-31", "2027-05-31"}},
      {"notice@cancel.quillory", "取消截止: Gym", "否则将于 2026-05-31 续费", "-P1D",
       {"2026-05-01"}},
      {"once@quillory", "Service once ¥15", nullptr, "-P3D", {"2026-03-12"}},
  };
  // Four records give six events: one each, plus the trial's end and the cancel-by date. once has
  // notice_days too but gets no event for it.
  EXPECT_EQ(libical.size(), std::size(cases));
  EXPECT_EQ(python.size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uid);
    for (const auto* events : {&libical, &python}) {
      ASSERT_TRUE(events->count(c.uid));
      const Event& e = events->at(c.uid);
      EXPECT_EQ(e.summary, c.summary);
      EXPECT_EQ(e.description,
                c.description ? std::optional<std::string>(c.description) : std::nullopt);
      EXPECT_EQ(e.trigger, c.trigger);
      ASSERT_GE(e.occurrences.size(), c.first.size());
      EXPECT_EQ(std::vector<std::string>(e.occurrences.begin(),
                                         e.occurrences.begin() + c.first.size()),
                c.first);
      if (c.first.size() == 1) {
        EXPECT_EQ(e.occurrences.size(), 1u);
      }
    }
  }
}

TEST_F(CalendarTest, EmptyAndLocked) {
  // An empty store must still give a calendar that both parsers accept, only without events.
  const auto events = read_back(export_text());
  EXPECT_TRUE(events.empty());
  lock(state_);
  EXPECT_EQ(dispatch(state_, "export_calendar", "{}"), (Reply{false, "应用已锁定"}));
}

TEST(RecurrenceRule, MonthEndsAndLeapDays) {
  using dates::Cycle;
  const struct {
    dates::Date start;
    Cycle cycle;
    // BYMONTHDAY=28,29,30 with BYSETPOS=-1 picks the last of those days that the month has: the
    // 30th in April, the 28th in February 2027. Days up to 28 exist in every month and need no
    // such list.
    const char* rule;
    // The day of the month to repeat on where the start has been clamped; 0 leaves the start's own
    // day to decide. With 31, a monthly start on 2027-02-28 repeats on each month's last day; with
    // 29 it repeats on the 29th, or on the 28th where February has no 29th.
    int anchor = 0;
  } cases[] = {
      {{2027, 1, 28}, Cycle::kMonthly, "FREQ=MONTHLY"},
      {{2027, 1, 29}, Cycle::kMonthly, "FREQ=MONTHLY;BYMONTHDAY=28,29;BYSETPOS=-1"},
      {{2027, 4, 30}, Cycle::kMonthly, "FREQ=MONTHLY;BYMONTHDAY=28,29,30;BYSETPOS=-1"},
      {{2027, 1, 31}, Cycle::kMonthly, "FREQ=MONTHLY;BYMONTHDAY=-1"},
      {{2028, 2, 29}, Cycle::kYearly, "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=28,29;BYSETPOS=-1"},
      {{2027, 2, 28}, Cycle::kYearly, "FREQ=YEARLY"},
      {{2027, 1, 31}, Cycle::kWeekly, "FREQ=WEEKLY"},
      // The rule follows the anchor, not a clamped start's day.
      {{2027, 2, 28}, Cycle::kMonthly, "FREQ=MONTHLY;BYMONTHDAY=-1", 31},
      {{2027, 4, 30}, Cycle::kMonthly, "FREQ=MONTHLY;BYMONTHDAY=-1", 31},
      {{2027, 2, 28}, Cycle::kMonthly, "FREQ=MONTHLY;BYMONTHDAY=28,29;BYSETPOS=-1", 29},
      {{2029, 2, 28}, Cycle::kYearly, "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=28,29;BYSETPOS=-1", 29},
      {{2027, 2, 28}, {Cycle::Unit::kMonth, 3}, "FREQ=MONTHLY;INTERVAL=3;BYMONTHDAY=-1", 31},
      {{2027, 1, 15}, {Cycle::Unit::kYear, 2}, "FREQ=YEARLY;INTERVAL=2"},
      {{2027, 1, 15}, {Cycle::Unit::kDay, 28}, "FREQ=DAILY;INTERVAL=28"},
      {{2027, 1, 15}, {Cycle::Unit::kWeek, 1}, "FREQ=WEEKLY"},
      {{2027, 1, 15}, Cycle::kOnce, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(calendar::recurrence_rule(c.start, c.cycle, c.anchor), c.rule);
  }
}

}  // namespace
}  // namespace quillory
