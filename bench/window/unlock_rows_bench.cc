// Unlock → the subscriptions page's list drawn (the rows in view, standing for
// every record), in the real program (WebKitGTK) under a private X server,
// driven by WebKitWebDriver. Timed inside the page, from the unlock button's
// click to the first frame after the rows are in the document, split into: the unlock answered over the
// bridge, the list answered, the rows in the document, the frame. Each
// process is unlocked once after its start and then again after each of
// `cycles` locks the way the auto-lock locks (in the same page), each
// followed by a garbage collection that takes the bridge's handler object, as
// the hours between a lock and the next unlock bring. Prints medians; the ratio rows compare the first unlock
// with the unlock answer alone (as the Chromium benchmark does), and the later
// unlocks with the first.
//
// With QUILLORY_BENCH_BASELINE naming another build's `quillory`, that
// program is measured beside this build's, process for process, in turn.
//
//   build/bench/window/quillory_bench_unlock_rows [rows] [processes] [cycles]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "harness.h"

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
    // The marks come from a wrapper of the page's bridge, kept on the window
    // while it is in place (a handler object nothing refers to is made anew
    // after a garbage collection) and taken away at the end.
    const bridge = window.webkit.messageHandlers.quillory;
    const own = Object.getOwnPropertyDescriptor(bridge, 'postMessage');
    const post = bridge.postMessage.bind(bridge);
    window.benchBridge = bridge;
    bridge.postMessage = (message) => {
      const answer = post(message);
      Promise.resolve(answer).finally(() => { marks[message.command] ??= performance.now() - t0; });
      return answer;
    };
    const restore = () => {
      if (own) Object.defineProperty(bridge, 'postMessage', own);
      else delete bridge.postMessage;
      delete window.benchBridge;
    };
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
        restore();
        clearTimeout(stuck);
        done({ total: performance.now() - t0, unlock: marks.unlock ?? -1,
               list: marks.get_all_subscriptions ?? -1, dom });
      }, 0));
    };
    requestAnimationFrame(check);
    // Nothing of this run is kept once it is done: the timer's closure holds
    // the bridge.
    const stuck = setTimeout(() => done({ stuck: document.getElementsByClassName('row').length, marks,
                                          text: document.body.innerText.slice(0, 200) }), 50000);
  });)";

// Locks as the page's auto-lock does: the core is told, the unlock screen
// replaces the main view.
constexpr char kLockInPage[] = R"(
  window.webkit.messageHandlers.quillory.postMessage({ command: 'lock', args: {} });
  window.dispatchEvent(new CustomEvent('app-locked'));)";

// Marks the bridge's handler object, to which nothing in the page refers.
constexpr char kMark[] = "window.webkit.messageHandlers.quillory.benchMark = true;";

// Makes garbage until the marked handler object is gone: a garbage
// collection took it, as one does in the hours between a lock and the next
// unlock. Answers the rounds of garbage it took.
constexpr char kCollectGarbage[] = R"(
  const done = arguments[arguments.length - 1];
  const marked = () => 'benchMark' in window.webkit.messageHandlers.quillory;
  // The objects made are kept until then, so the heap grows until a
  // collection comes.
  let kept = [];
  const t0 = performance.now();
  const churn = () => {
    if (!marked()) {
      const rounds = kept.length;
      kept = null;
      return done(rounds);
    }
    if (performance.now() - t0 > 50000) return done('the handler object is still there');
    const more = [];
    for (let i = 0; i < 100000; i++) more.push({ i, text: 'x' + i });
    kept.push(more);
    setTimeout(churn, 0);
  };
  churn();)";

struct Run {
  double total, unlock, list, dom;
};

Run measure(Driver& driver, int rows) {
  Json r = driver.execute_async(kUnlockToRows, Json::array({rows, kPassword}));
  if (!r.is_object() || !r.contains("total")) quillory::bench::die("no measure: " + r.dump());
  return {r["total"], r["unlock"], r["list"], r["dom"]};
}

using quillory::bench::median;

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
  const int cycles = argc > 3 ? std::max(1, std::atoi(argv[3])) : 2;
  struct Program {
    std::string name, binary;
    std::vector<Run> first, later;
  };
  std::vector<Program> programs{{"this build", QUILLORY_BINARY, {}, {}}};
  if (const char* baseline = std::getenv("QUILLORY_BENCH_BASELINE"); baseline && *baseline) {
    programs.push_back({"baseline", baseline, {}, {}});
  }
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
  for (int i = 0; i < processes; ++i) {
    for (size_t k = 0; k < programs.size(); ++k) {
      Program& p = programs[(i + k) % programs.size()];  // each goes first in turn
      Driver driver(desktop, desktop.env(), p.binary);
      if (!driver.ok()) quillory::bench::die("WebDriver: " + driver.error());
      // A person types the password after the page appears; by then the
      // start's own work (the web process's first layout, fonts) is over.
      std::this_thread::sleep_for(std::chrono::seconds(2));
      driver.execute(kMark);
      p.first.push_back(measure(driver, rows));
      for (int c = 0; c < cycles; ++c) {
        driver.execute(kLockInPage);
        Json rounds = driver.execute_async(kCollectGarbage);
        if (!rounds.is_number()) quillory::bench::die("no garbage collection: " + rounds.dump());
        std::this_thread::sleep_for(std::chrono::seconds(1));
        p.later.push_back(measure(driver, rows));
        driver.execute(kMark);
      }
    }
  }
  // The listing answered as text, which the interface asks for, beside the
  // same answer as values, from the page, unlocked.
  Driver driver(desktop, desktop.env());
  driver.call("unlock", {{"password", kPassword}});
  Json calls = driver.execute_async(R"(
    const done = arguments[arguments.length - 1];
    const bridge = window.webkit.messageHandlers.quillory;
    const time = async (message, parse) => {
      const t = [];
      for (let i = 0; i < 3; i++) {
        const t0 = performance.now();
        parse(await bridge.postMessage(message));
        t.push(performance.now() - t0);
      }
      return t.sort((a, b) => a - b)[1];
    };
    const command = 'get_all_subscriptions';
    (async () => done({ text: await time({ command, args: {}, reply: 'text' }, JSON.parse),
                        values: await time({ command, args: {} }, (v) => v) }))();)");
  std::printf("get_all_subscriptions over the bridge, median of 3: as text and parsed in the page "
              "%.1f ms, as values %.1f ms\n",
              calls.value("text", -1.0), calls.value("values", -1.0));
  const std::string n = std::to_string(rows);
  std::printf("unlock -> %d rows drawn in the real window (WebKitGTK), medians of %d processes, "
              "%d later unlocks each:\n",
              rows, processes, cycles);
  for (const Program& p : programs) {
    std::printf(" %s (%s)\n", p.name.c_str(), p.binary.c_str());
    print("first unlock", p.first);
    print("later unlocks", p.later);
  }
  auto totals = [](const std::vector<Run>& runs) {
    std::vector<double> v;
    for (const Run& r : runs) v.push_back(r.total);
    return median(v);
  };
  const Program& self = programs[0];
  std::vector<double> unlock;
  for (const Run& r : self.first) unlock.push_back(r.unlock);
  quillory::bench::summary_row("unlock -> " + n + " rows drawn (window)",
                               totals(self.first) / median(unlock), "the unlock answer alone",
                               rows > 1000 ? "all within 2 s" : "all within 0.2 s");
  quillory::bench::summary_row("later unlock -> " + n + " rows drawn (window)",
                               totals(self.later) / totals(self.first),
                               "the first unlock of the process", "<= 1");
  if (programs.size() > 1) {
    quillory::bench::summary_row("later unlock -> " + n + " rows drawn (window)",
                                 totals(self.later) / totals(programs[1].later),
                                 "the baseline build's", "");
  }
  return 0;
}
