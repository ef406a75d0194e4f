"""Reads an iCalendar file with python3-icalendar (an independent parser) and
prints what it found, one event per block, for calendar_test.cc to compare:

    uid <text>
    summary <text as JSON>
    description <text as JSON, or null>
    dtstart <YYYY-MM-DD>
    trigger <duration> ... (one per alarm, or none)
    occurrences <YYYY-MM-DD> ... (the first N by the RRULE, dateutil expanding;
                                  the start alone without one)

Usage: calendar_check.py FILE N
"""

import json
import sys

from dateutil.rrule import rrulestr
import datetime
import icalendar


def main():
    path, count = sys.argv[1], int(sys.argv[2])
    with open(path, "rb") as f:
        cal = icalendar.Calendar.from_ical(f.read())
    for ev in cal.walk("VEVENT"):
        start = ev.decoded("DTSTART")
        assert isinstance(start, datetime.date) and not isinstance(start, datetime.datetime)
        print("uid", str(ev["UID"]))
        print("summary", json.dumps(str(ev["SUMMARY"]), ensure_ascii=False))
        desc = ev.get("DESCRIPTION")
        print("description", json.dumps(None if desc is None else str(desc), ensure_ascii=False))
        print("dtstart", start.isoformat())
        alarms = [a for a in ev.walk("VALARM")]
        for a in alarms:
            assert str(a["ACTION"]) == "DISPLAY"
        triggers = [a["TRIGGER"].to_ical().decode() for a in alarms]
        print("trigger", " ".join(triggers) if triggers else "none")
        if "RRULE" not in ev:
            print("occurrences", start.isoformat())
            continue
        rule = ev["RRULE"].to_ical().decode()
        dtstart = datetime.datetime.combine(start, datetime.time())
        it = rrulestr(rule, dtstart=dtstart)
        days = []
        try:
            for d in it:
                days.append(d.date().isoformat())
                if len(days) == count:
                    break
        except ValueError:
            pass  # dateutil steps past year 9999, where Python's dates end
        print("occurrences", " ".join(days))


if __name__ == "__main__":
    main()
