// How long the main loop stalls while an unlock and the export of 100 000
// subscriptions run: through the program's call queue (worker thread), beside
// the same two calls dispatched on the main thread.
//
// A 1 ms timer on the main loop records the longest gap between its ticks
// from the first call's submission until the export's answer arrives. The
// delivery of that answer (here: freeing it; in the program: turning it into
// a value of the page) is measured apart.
//
//   quillory_bench_responsiveness [ROWS] [ROUNDS]

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"
#include "command_queue.h"
#include "quillory/commands.h"
#include "quillory/db.h"

namespace {

using Clock = std::chrono::steady_clock;
using quillory::AppState;
using quillory::Reply;

constexpr char kPassword[] = R"({"password":"correct horse battery staple"})";

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Watches the default main context for stalls while it runs.
class StallMeter {
 public:
  StallMeter() {
    last_ = Clock::now();
    id_ = g_timeout_add(1, &StallMeter::tick, this);
  }
  ~StallMeter() { g_source_remove(id_); }
  double longest_ms() const { return ms(longest_); }

 private:
  static gboolean tick(gpointer self) {
    auto* m = static_cast<StallMeter*>(self);
    const auto now = Clock::now();
    m->longest_ = std::max(m->longest_, now - m->last_);
    m->last_ = now;
    return G_SOURCE_CONTINUE;
  }
  guint id_;
  Clock::time_point last_;
  Clock::duration longest_{};
};

struct Round {
  double stall_ms = 0;
  double total_ms = 0;
  double delivery_ms = 0;  // from the export's answer until the loop runs again
  size_t export_bytes = 0;
};

// Unlock, then export, through the worker queue.
Round through_queue(AppState& state, quillory::app::CommandQueue& queue) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  Round r;
  Clock::time_point answered;
  const auto t0 = Clock::now();
  StallMeter meter;
  queue.submit("unlock", kPassword, [](const Reply& reply) {
    if (!reply.ok) quillory::bench::die("unlock: " + reply.body);
  });
  queue.submit("export_data", "{}", [&](const Reply& reply) {
    answered = Clock::now();
    r.stall_ms = meter.longest_ms();
    if (!reply.ok) quillory::bench::die("export: " + reply.body);
    r.export_bytes = reply.body.size();
    g_main_loop_quit(loop);
  });
  g_main_loop_run(loop);
  r.delivery_ms = ms(Clock::now() - answered);
  r.total_ms = ms(answered - t0);
  g_main_loop_unref(loop);
  quillory::lock(state);
  return r;
}

// The same two calls dispatched on the main thread, as a shell without a
// worker would.
Round on_main_thread(AppState& state) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  Round r;
  struct Ctx {
    AppState* state;
    GMainLoop* loop;
    Round* round;
  } ctx{&state, loop, &r};
  const auto t0 = Clock::now();
  StallMeter meter;
  g_idle_add(
      [](gpointer p) {
        auto* c = static_cast<Ctx*>(p);
        Reply unlock = quillory::dispatch(*c->state, "unlock", kPassword);
        if (!unlock.ok) quillory::bench::die("unlock: " + unlock.body);
        Reply exported = quillory::dispatch(*c->state, "export_data", "{}");
        c->round->export_bytes = exported.body.size();
        g_main_loop_quit(c->loop);
        return G_SOURCE_REMOVE;
      },
      &ctx);
  g_main_loop_run(loop);
  // The stall ends when the loop runs again: let the meter tick once more.
  GMainContext* main = g_main_context_default();
  const auto until = Clock::now() + std::chrono::milliseconds(3);
  while (Clock::now() < until) g_main_context_iteration(main, FALSE);
  r.stall_ms = meter.longest_ms();
  r.total_ms = ms(Clock::now() - t0);
  g_main_loop_unref(loop);
  quillory::lock(state);
  return r;
}

// The loop with nothing to do for `duration`: what the machine alone costs.
Round idle(Clock::duration duration) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  Round r;
  const auto t0 = Clock::now();
  StallMeter meter;
  const guint stop = g_timeout_add(
      static_cast<guint>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()),
      [](gpointer l) {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  (void)stop;
  r.stall_ms = meter.longest_ms();
  r.total_ms = ms(Clock::now() - t0);
  g_main_loop_unref(loop);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;

  const std::filesystem::path dir = quillory::bench::make_temp_dir();
  const std::string path = (dir / "quorvel.db").string();
  auto db = quillory::Database::open(path);
  if (!db.ok()) quillory::bench::die(db.error());
  quillory::bench::fill(path, rows);
  AppState state(std::move(db).value());
  if (Reply r = quillory::dispatch(state, "setup_master_password", kPassword); !r.ok) {
    quillory::bench::die("setup: " + r.body);
  }
  quillory::lock(state);

  quillory::app::CommandQueue queue;
  queue.start(state);
  std::vector<Round> queued, direct, quiet;
  for (int i = 0; i < rounds; ++i) {
    queued.push_back(through_queue(state, queue));
    quiet.push_back(idle(std::chrono::milliseconds(static_cast<long>(queued.back().total_ms))));
    direct.push_back(on_main_thread(state));
  }
  std::filesystem::remove_all(dir);

  auto worst = [](const std::vector<Round>& v) {
    return std::max_element(v.begin(), v.end(),
                            [](const Round& a, const Round& b) { return a.stall_ms < b.stall_ms; })
        ->stall_ms;
  };
  auto median_total = [](const std::vector<Round>& v) {
    std::vector<double> totals;
    for (const Round& r : v) totals.push_back(r.total_ms);
    return quillory::bench::median(std::move(totals));
  };
  std::printf("Main-loop stalls during unlock + export of %d rows (%.1f MB), %d rounds each\n", rows,
              queued.front().export_bytes / 1e6, rounds);
  double delivery = 0;
  for (const Round& r : queued) delivery = std::max(delivery, r.delivery_ms);
  std::printf("  through the worker queue: longest stall %6.1f ms   (calls took %.0f ms; goal <= 16 ms)\n",
              worst(queued), median_total(queued));
  std::printf("    then delivering the answer (freeing it): up to %.1f ms\n", delivery);
  std::printf("  on the main thread:       longest stall %6.1f ms   (calls took %.0f ms)\n", worst(direct),
              median_total(direct));
  std::printf("  an idle loop, as long:    longest stall %6.1f ms   (the machine's own noise)\n",
              worst(quiet));
  std::printf("  ratio queue / main thread %8.3f\n", worst(queued) / worst(direct));
  quillory::bench::summary_row("longest main-loop stall, unlock + " + std::to_string(rows / 1000) +
                                   "k-row export",
                               worst(queued) / worst(quiet), "an idle main loop as long",
                               "stall <= 16 ms");
  return 0;
}
