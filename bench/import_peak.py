#!/usr/bin/env python3
"""The dev server's peak memory while it imports texts of 63 MiB, each beside
a valid import of the same size measured in the same run.

    bench/import_peak.py DEVSERVER [DEVSERVER...]

Every text is posted to import_data (replace) of a fresh dev server on an empty
data directory with a master password; the figure is the server's peak
resident size (VmHWM) after the answer. A valid JSON export of 63 MiB is the
baseline: every other text, valid or refused, should peak within 1.5 times
it. With several servers (say, an older build beside this one) each gets its
own column. With QUILLORY_BENCH_SUMMARY set, the worst ratio of the first
server goes to the `make bench` table.
"""

import http.client
import json
import os
import re
import subprocess
import sys
import tempfile

MIB = 1 << 20
SIZE = 63 * MIB
GOAL = 1.5


def record(i):
    return {
        "id": "r%08d" % i, "name": "Service %d" % i, "category": "其他", "price": 1.5,
        "cycle": "monthly", "currency": "¥", "next_billing_date": "2026-01-01",
        "remind_days": 3, "status": "active", "notes": "", "created_at": "2026-01-01T00:00:00.000Z",
        "updated_at": "2026-01-01T00:00:00.000Z",
    }


def fill(head, piece, tail=""):
    """`head`, then `piece` repeated up to SIZE, then `tail`."""
    n = max(0, (SIZE - len(head.encode()) - len(tail.encode())) // len(piece.encode()))
    return head + piece * n + tail


def valid_json():
    out, size, i = [], 2, 0
    while size < SIZE:
        text = json.dumps(record(i), ensure_ascii=False, indent=2)
        out.append(text)
        size += len(text.encode()) + 4
        i += 1
    return "[\n" + ",\n".join(out) + "\n]"


def valid_csv():
    head = "\ufeffid,name,category,price,cycle,currency,next_billing_date,remind_days,status," \
           "notes,created_at,updated_at\r\n"
    rows, size, i = [head], len(head.encode()), 0
    while size < SIZE:
        row = "r%08d,Service %d,其他,1.5,monthly,¥,2026-01-01,3,active,\"\"," \
              "2026-01-01T00:00:00.000Z,2026-01-01T00:00:00.000Z\r\n" % (i, i)
        rows.append(row)
        size += len(row.encode())
        i += 1
    return "".join(rows)


HEADER = "name,price,cycle,next_billing_date\r\n"
ONE = json.dumps(record(0), ensure_ascii=False)[:-1]

CASES = [
    ("valid JSON export", valid_json),
    ("valid CSV export", valid_csv),
    ("commas after a CSV header", lambda: fill(HEADER, ",")),
    ("commas in a CSV header", lambda: fill("name", ",")),
    ("semicolons after a CSV header", lambda: fill(HEADER, ";")),
    ("line ends after a CSV header", lambda: fill(HEADER, "\r\n")),
    ("JSON nested arrays", lambda: fill("", "[")),
    ("JSON nested objects", lambda: fill("[", '{"a":')),
    ("JSON record of empty arrays", lambda: fill("[" + ONE + ',"x":[', "[],", "[]]}]")),
    ("JSON record of keys", lambda: "[" + ONE + "".join(
        ',"k%07d":0' % i for i in range((SIZE - 400) // 13)) + "}]"),
    ("JSON array record of texts", lambda: fill('[["', '","', '"]]')),
    ("CSV cell of notes", lambda: fill("name,price,cycle,next_billing_date,notes\r\nA,1,monthly,"
                                       "2027-01-01,", "n")),
    ("CSV cell of reminder leads", lambda: fill("name,price,cycle,next_billing_date,extra_reminders"
                                                "\r\nA,1,monthly,2027-01-01,", "1 ")),
]


def peak_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return -1


def measure(server, args_body):
    with tempfile.TemporaryDirectory() as data:
        proc = subprocess.Popen([server, "--data-dir", data, "--port", "0"],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            port = int(re.search(r":(\d+)$", proc.stdout.readline().strip()).group(1))

            def call(command, body):
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
                conn.request("POST", "/invoke/" + command, body)
                res = conn.getresponse()
                return res.status, res.read().decode("utf-8", "replace")

            call("setup_master_password", '{"password":"pw"}')
            status, answer = call("import_data", args_body)
            return peak_kib(proc.pid), status, answer
        finally:
            proc.kill()
            proc.wait()


def main():
    servers = sys.argv[1:]
    if not servers:
        sys.exit(__doc__)
    print("peak RSS (MiB) of the dev server importing each text; ratio to the valid JSON import")
    for k, server in enumerate(servers):
        print("  [%d] %s" % (k, server))
    base, worst = [], 0.0
    for name, make in CASES:
        text = make()
        body = json.dumps({"mode": "replace", "text": text}, ensure_ascii=False).encode()
        size = len(text.encode())
        del text
        cells = []
        for k, server in enumerate(servers):
            kib, status, answer = measure(server, body)
            if not base or len(base) <= k:
                base.append(kib)
            ratio = kib / base[k]
            if k == 0 and name != CASES[0][0]:
                worst = max(worst, ratio)
            cells.append("[%d] %7.1f MiB %5.2fx %d %s" % (k, kib / 1024, ratio, status,
                                                       answer[:50].replace("\n", " ")))
        print("%-30s %5.1f MiB  %s" % (name, size / MIB, "   ".join(cells)), flush=True)
    print("worst ratio of [0]: %.2f (goal <= %.1f)" % (worst, GOAL))
    summary = os.environ.get("QUILLORY_BENCH_SUMMARY")
    if summary:
        with open(summary, "a") as f:
            f.write("import peak RSS, worst 63 MiB text\t%.3f\tvalid 63 MiB JSON import\t<= %.1f\n"
                    % (worst, GOAL))


if __name__ == "__main__":
    main()
