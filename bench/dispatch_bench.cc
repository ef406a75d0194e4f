// What the command dispatch adds to a store call: `get_settings` (a small
// command) and `get_all_subscriptions` at 10k rows, each through `dispatch`
// (argument parsing, the gate, the store call and the JSON answer) beside the
// store call alone. After the runs a table gives each dispatched call's time
// as a multiple of the store call.
//
//   build/bench/quillory_bench_dispatch [--benchmark_repetitions=5 ...]
//
// At 10k rows the list and its JSON text are several MiB of fresh memory per
// call: glibc maps and unmaps blocks that large each time, and on a virtual
// machine the page faults can outweigh the work. To see the work alone, keep
// the memory mapped:
//   GLIBC_TUNABLES=glibc.malloc.mmap_threshold=2000000000:glibc.malloc.trim_threshold=2000000000

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"
#include "quillory/commands.h"
#include "quillory/crypto.h"
#include "quillory/db.h"
#include "quillory/json.h"

namespace {

using quillory::AppState;
using quillory::Database;
using quillory::bench::die;
using quillory::bench::fill;

constexpr int kRows = 10000;

// One unlocked state on a store of kRows rows, made on first use.
struct Fixture {
  std::filesystem::path dir;
  std::unique_ptr<AppState> state;

  Fixture() {
    dir = quillory::bench::make_temp_dir();
    const std::string path = (dir / "quorvel.db").string();
    auto opened = Database::open(path);
    if (!opened.ok()) die(opened.error());
    fill(path, kRows);
    state = std::make_unique<AppState>(std::move(opened).value());
    // Any held key unlocks: the key is never read by these commands.
    state->set_data_key(quillory::crypto::Key{});
  }
  ~Fixture() {
    state.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_SettingsDispatch(benchmark::State& st) {
  AppState& state = *fixture().state;
  for (auto _ : st) {
    auto reply = quillory::dispatch(state, "get_settings", "{}");
    if (!reply.ok) die(reply.body);
    benchmark::DoNotOptimize(reply);
  }
}

void BM_SettingsStore(benchmark::State& st) {
  Database& db = fixture().state->database();
  for (auto _ : st) {
    auto settings = db.get_settings();
    benchmark::DoNotOptimize(settings);
  }
}

void BM_ListDispatch(benchmark::State& st) {
  AppState& state = *fixture().state;
  for (auto _ : st) {
    auto reply = quillory::dispatch(state, "get_all_subscriptions", "{}");
    if (!reply.ok) die(reply.body);
    benchmark::DoNotOptimize(reply);
  }
  st.SetItemsProcessed(st.iterations() * kRows);
}

void BM_ListStore(benchmark::State& st) {
  Database& db = fixture().state->database();
  for (auto _ : st) {
    auto list = db.get_all_subscriptions();
    if (!list.ok() || list->size() != static_cast<size_t>(kRows)) die("listing lost rows");
    benchmark::DoNotOptimize(list);
  }
  st.SetItemsProcessed(st.iterations() * kRows);
}

// The JSON answer alone, to show how much of the dispatch's extra time it is.
void BM_ListEncode(benchmark::State& st) {
  auto list = fixture().state->database().get_all_subscriptions();
  if (!list.ok()) die("listing failed");
  for (auto _ : st) {
    std::string text = quillory::to_json(list.value());
    benchmark::DoNotOptimize(text);
  }
  st.SetItemsProcessed(st.iterations() * kRows);
}


}  // namespace

int main(int argc, char** argv) {
  const std::string rows = std::to_string(kRows);
  benchmark::RegisterBenchmark("get_settings/dispatch", BM_SettingsDispatch)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("get_settings/store", BM_SettingsStore)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(("get_all_subscriptions/dispatch/" + rows).c_str(), BM_ListDispatch)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("get_all_subscriptions/store/" + rows).c_str(), BM_ListStore)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("get_all_subscriptions/encode/" + rows).c_str(), BM_ListEncode)
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  quillory::bench::TimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  struct Pair {
    std::string label, over, base;
  };
  const Pair pairs[] = {
      {"get_settings", "get_settings/dispatch", "get_settings/store"},
      {"get_all_subscriptions " + rows, "get_all_subscriptions/dispatch/" + rows,
       "get_all_subscriptions/store/" + rows},
      {"  its JSON encoding alone", "get_all_subscriptions/encode/" + rows,
       "get_all_subscriptions/store/" + rows},
  };
  std::printf("\n%-30s %10s\n", "dispatch over store call", "ratio");
  for (const Pair& p : pairs) {
    auto over = reporter.cpu.find(p.over);
    auto base = reporter.cpu.find(p.base);
    if (over == reporter.cpu.end() || base == reporter.cpu.end()) continue;
    std::printf("%-30s %9.2fx\n", p.label.c_str(), over->second / base->second);
    if (!p.label.starts_with(" ")) {
      quillory::bench::summary_row("dispatch " + p.label, over->second / base->second,
                                   "the store call alone", "");
    }
  }
  return 0;
}
