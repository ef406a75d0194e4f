// Unlock → the subscriptions page's list drawn (the rows in view, standing for
// every record), in the real program (WebKitGTK) under a private X server,
// driven by WebKitWebDriver. Timed inside the page, from the unlock button's
// click to the first frame after the rows are in the document, split into: the unlock answered over the
// bridge, the list answered, the rows in the document, the frame. The first
// unlock of each process is reported apart from a second one in the same
// process. Prints medians; the ratio row compares the whole with the unlock
// answer alone, as the Chromium benchmark does.
//
//   build/bench/window/quillory_bench_unlock_rows [rows] [processes]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "harness.h"
#include "summary.h"

namespace {

using namespace qtest;

constexpr char kPassword[] = "bench";

// Fills the password field, clicks the button and waits for `n` rows and
// the frame after them. Marks are milliseconds after the click.
constexpr char kUnlockToRows[] = R"(
  const done = arguments[arguments.length - 1];
  const n = arguments[0];
  const password = arguments[1];
  const wait = () => new Promise((resolve) => {
    const check = () => (document.querySelector('.auth-btn') ? resolve() : setTimeout(check, 20));
    check();
  });
  wait().then(() => {
    const input = document.querySelector('.auth-input');
    input.value = password;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    // The field's state is set on the next render, before the click.
    return new Promise((resolve) => setTimeout(resolve, 100));
  }).then(() => {
    const marks = {};
    const bridge = window.webkit.messageHandlers.quillory;
    const post = bridge.postMessage.bind(bridge);
    try {
      bridge.postMessage = (message) => {
        const answer = post(message);
        Promise.resolve(answer).finally(() => { marks[message.command] ??= performance.now() - t0; });
        return answer;
      };
    } catch (e) {}
    // The list stands for all n records once its first row says so.
    const drawn = () => document.querySelector('.row')?.getAttribute('aria-setsize') === String(n);
    let dom = 0;
    const observer = new MutationObserver(() => {
      if (!dom && drawn()) dom = performance.now() - t0;
    });
    observer.observe(document.body, { childList: true, subtree: true });
    const t0 = performance.now();
    document.querySelector('.auth-btn').click();
    const check = () => {
      if (!drawn()) return requestAnimationFrame(check);
      requestAnimationFrame(() => setTimeout(() => {
        observer.disconnect();
        done({ total: performance.now() - t0, unlock: marks.unlock ?? -1,
               list: marks.get_all_subscriptions ?? -1, dom });
      }, 0));
    };
    requestAnimationFrame(check);
    setTimeout(() => done({ stuck: document.getElementsByClassName('row').length, marks, text: document.body.innerText.slice(0, 200) }), 50000);
  });)";

struct Run {
  double total, unlock, list, dom;
};

Run measure(Driver& driver, int rows) {
  Json r = driver.execute_async(kUnlockToRows, Json::array({rows, kPassword}));
  if (!r.is_object() || !r.contains("total")) quillory::bench::die("no measure: " + r.dump());
  return {r["total"], r["unlock"], r["list"], r["dom"]};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void print(const char* what, const std::vector<Run>& runs) {
  auto pick = [&](double Run::*field) {
    std::vector<double> v;
    for (const Run& r : runs) v.push_back(r.*field);
    return median(v);
  };
  std::printf("  %-18s total %6.1f ms: unlock answered %6.1f, list answered %6.1f, rows in the "
              "document %6.1f, then the frame %5.1f ms later\n",
              what, pick(&Run::total), pick(&Run::unlock), pick(&Run::list), pick(&Run::dom),
              pick(&Run::total) - pick(&Run::dom));
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
  const int processes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  Desktop desktop;
  {
    Driver driver(desktop, desktop.env());
    if (!driver.ok()) quillory::bench::die("WebDriver: " + driver.error());
    if (!driver.call("setup_master_password", {{"password", kPassword}})["ok"].get<bool>()) {
      quillory::bench::die("setup failed");
    }
  }
  quillory::bench::fill((desktop.data_dir() / "quorvel.db").string(), rows);
  // Every row of the fill is shown under the default filter.
  std::vector<Run> first, second;
  for (int i = 0; i < processes; ++i) {
    Driver driver(desktop, desktop.env());
    if (!driver.ok()) quillory::bench::die("WebDriver: " + driver.error());
    // A person types the password after the page appears; by then the
    // start's own work (the web process's first layout, fonts) is over.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    first.push_back(measure(driver, rows));
    driver.call("lock");
    driver.execute("location.reload();");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    second.push_back(measure(driver, rows));
  }
  // The bridge's answer as objects (the listing) beside nearly the same bytes
  // as one string (the export), from the page, unlocked.
  Driver driver(desktop, desktop.env());
  driver.call("unlock", {{"password", kPassword}});
  Json calls = driver.execute_async(R"(
    const done = arguments[arguments.length - 1];
    const bridge = window.webkit.messageHandlers.quillory;
    const time = async (command) => {
      const t = [];
      for (let i = 0; i < 7; i++) {
        const t0 = performance.now();
        await bridge.postMessage({ command, args: {} });
        t.push(performance.now() - t0);
      }
      return t.sort((a, b) => a - b)[3];
    };
    (async () => done({ list: await time('get_all_subscriptions'), text: await time('export_data') }))();)");
  std::printf("bridge round trip, median of 7: the listing as objects %.1f ms, the export as one "
              "string %.1f ms\n",
              calls.value("list", -1.0), calls.value("text", -1.0));
  std::printf("unlock -> %d rows drawn in the real window (WebKitGTK), median of %d processes:\n",
              rows, processes);
  print("first unlock", first);
  print("second unlock", second);
  std::vector<double> total, unlock;
  for (const Run& r : first) total.push_back(r.total), unlock.push_back(r.unlock);
  quillory::bench::summary_row("unlock -> " + std::to_string(rows) + " rows drawn (window)",
                               median(total) / median(unlock), "the unlock answer alone",
                               "all within 0.2 s");
  return 0;
}
