// One character typed into the subscriptions page's search on 10,000 records
// → the filtered list drawn, in the real window (WebKitGTK) on a private X
// server, driven by WebKitWebDriver. Timed inside the page from the input
// event to the frame after, as bench/ui_search_bench.mjs does in Chromium on
// the same records, beside a keystroke that changes nothing. Goal: within
// 50 ms.
//
//   quillory_bench_search_window [RUNS]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"
#include "bench_util.h"

namespace {

using qtest::Json;

// Must stay a multiple of kBatch: seeding steps by whole batches, so 10500 would seed 11000
// records and the wait for the drawn list, which looks for exactly this count, would fail.
constexpr int kRecords = 10000;
constexpr int kBatch = 1000;

// Creates the given records through the page's own bridge.
constexpr char kSeed[] = R"(
  const [records] = arguments;
  const done = arguments[arguments.length - 1];
  const post = (command, args) => window.webkit.messageHandlers.quillory.postMessage({ command, args });
  window.dispatchEvent(new Event('keydown')); // activity, for the auto-lock
  (async () => {
    for (const subscription of records) await post('create_subscription', { subscription });
    done(true);
  })().catch((e) => done(String(e)));)";

// Records [from, to) of every interface benchmark (bench/bench_util.mjs).
Json bench_records(int from, int to) {
  // With from = 1000 and to = 2000 the script builds records 1000 to 1999, so neighbouring batches
  // neither overlap nor leave a gap. QUILLORY_BENCH_DIR has to be a string literal, as it is
  // joined to its neighbours at compile time.
  const std::string script = "import { benchRecord } from '" QUILLORY_BENCH_DIR "/bench_util.mjs';"
                             "const now = new Date();"
                             "const records = [];"
                             "for (let i = " + std::to_string(from) + "; i < " + std::to_string(to) +
                             "; i++) records.push(benchRecord(i, now));"
                             "process.stdout.write(JSON.stringify(records));";
  const char* path = std::getenv("PATH");
  qtest::Output out = qtest::run({"node", "--input-type=module", "-e", script},
                                 {{"PATH", path ? path : "/usr/bin:/bin"}});
  // A null value here and the discarded value that parse gives for malformed output both fail the
  // caller's is_array() check, so one test there covers both failures.
  if (out.status != 0) return nullptr;
  return Json::parse(out.out, nullptr, /*allow_exceptions=*/false);
}

// The same measurement as the Chromium benchmark's.
constexpr char kType[] = R"(
  const [a, b] = arguments;
  const done = arguments[arguments.length - 1];
  // Counts as activity for the auto-lock, which the seeding outlasts.
  window.dispatchEvent(new Event('keydown'));
  (async () => {
    const input = document.querySelector('input[aria-label="搜索订阅"]');
    const afterFrame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    const set = (text) => {
      input.value = text;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    };
    set(a);
    await afterFrame();
    await afterFrame();
    const t0 = performance.now();
    set(b);
    await afterFrame();
    done(performance.now() - t0);
  })().catch((e) => done(String(e)));)";

// XPath for a button whose whole trimmed text equals `text`, so "订阅" does not also match "添加订阅".
// The text sits between single quotes and must not contain one.
std::string button(const std::string& text) { return "//button[normalize-space(.)='" + text + "']"; }

}  // namespace

int main(int argc, char** argv) {
  // At least one run, because the median and min_element below need a non-empty list; atoi turns a
  // non-numeric argument into 0, which becomes 1.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  qtest::Desktop desktop;
  // Declared after the desktop it uses, so it is destroyed first.
  qtest::Driver driver(desktop, desktop.env());
  if (!driver.ok()) {
    std::fprintf(stderr, "%s\n", driver.error().c_str());
    return 1;
  }
  // The && chain keeps the order: each step starts only once the one before succeeded, and the add
  // button shows that the main view has replaced the password form.
  const bool ready = qtest::eventually([&] { return !driver.find(button("设置密码")).empty(); }) &&
                     driver.type("//input[@type='password']", "bench") && driver.click(button("设置密码")) &&
                     qtest::eventually([&] { return !driver.find(button("添加订阅")).empty(); });
  if (!ready) {
    std::fprintf(stderr, "the page did not open\n");
    return 1;
  }
  for (int from = 0; from < kRecords; from += kBatch) {
    Json records = bench_records(from, from + kBatch);
    if (!records.is_array()) {
      std::fprintf(stderr, "no records from bench_util.mjs\n");
      return 1;
    }
    // The outer array is the argument list, so the script receives the whole batch as its first
    // argument.
    Json seeded = driver.execute_async(kSeed, Json::array({records}));
    // The script answers true or an error string, hence the comparison with true itself.
    if (seeded != true) {
      std::fprintf(stderr, "seeding failed: %s\n", seeded.dump().c_str());
      return 1;
    }
  }
  // The page loads its list each time it is shown.
  driver.click(button("仪表盘"));
  driver.click(button("订阅"));
  // The first row's aria-setsize gives the length of the whole list; before any row exists the
  // script yields null, which never equals "10000".
  const bool drawn = qtest::eventually(
      [&] { return driver.execute("return document.querySelector('.row')?.getAttribute('aria-setsize');") ==
             std::to_string(kRecords); });
  if (!drawn) {
    std::fprintf(stderr, "the rows were not drawn\n");
    return 1;
  }

  struct Case {
    const char* what;
    const char* from;
    const char* to;
  };
  // The case that changes nothing must stay last: the summary takes the last median as its
  // baseline and leaves it out of the slowest.
  const Case cases[] = {
      {"\"n\" into an empty search", "", "n"},
      {"\"e\" after \"n\"", "n", "ne"},
      {"\"9\" into an empty search", "", "9"},
      {"\"q\" into an empty search (nothing left)", "", "q"},
      {"backspace from \"n\" (everything back)", "n", ""},
      {"\"z\" after \"q\" (nothing changes)", "q", "qz"},
  };
  std::printf("one character typed into the search on %d records -> the list drawn (the window), median of %d\n",
              kRecords, runs);
  std::vector<double> medians;
  for (const Case& c : cases) {
    std::vector<double> times;
    // Runs once more than asked: with 9 runs, i goes from 0 to 9 and nine times are kept.
    for (int i = 0; i <= runs; i++) {
      Json ms = driver.execute_async(kType, Json::array({c.from, c.to}));
      if (!ms.is_number()) {
        std::fprintf(stderr, "%s: %s\n", c.what, ms.dump().c_str());
        return 1;
      }
      if (i > 0) times.push_back(ms.get<double>());  // the first run warms up
    }
    medians.push_back(quillory::bench::median(times));
    std::printf("  %s: %.1f ms, fastest %.1f ms\n", c.what, medians.back(),
                *std::min_element(times.begin(), times.end()));
  }
  // Stops one short of the end to skip the baseline case.
  const double slowest = *std::max_element(medians.begin(), medians.end() - 1);
  char measure[96];
  std::snprintf(measure, sizeof measure, "search keystroke on %d records (window), %.1f ms", kRecords, slowest);
  // A slowest median of 40 ms gives 40 / 50 = 0.8, within the goal; above 50 ms the ratio passes
  // 1.
  quillory::bench::summary_row(measure, slowest / 50.0, "50 ms", "<= 1");
  quillory::bench::summary_row("search keystroke in the window, slowest case", slowest / medians.back(),
                               "a keystroke that changes nothing", "near 1");
  return 0;
}
