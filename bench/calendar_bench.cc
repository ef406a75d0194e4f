// The calendar export beside the JSON export: `export_calendar` and
// `export_data` through `dispatch` on one store of 10k rows (about nine in
// ten active, so about 9k events). After the runs the ratio goes to the table
// that `make bench` prints; the goal is at most 2x.
//
//   build/bench/quillory_bench_calendar [--benchmark_repetitions=5 ...]

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_util.h"
#include "quillory/commands.h"
#include "quillory/crypto.h"
#include "quillory/db.h"

namespace {

using quillory::AppState;
using quillory::Database;
using quillory::bench::die;

constexpr int kRows = 10000;

// 2026-03-10 12:00:00 UTC, the events' stamp.
constexpr std::time_t kNow = 1773144000;

struct Fixture {
  std::filesystem::path dir;
  std::unique_ptr<AppState> state;

  Fixture() {
    dir = quillory::bench::make_temp_dir();
    const std::string path = (dir / "quorvel.db").string();
    auto opened = Database::open(path, [] { return kNow; });
    if (!opened.ok()) die(opened.error());
    quillory::bench::fill(path, kRows);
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

void run(benchmark::State& st, const char* command) {
  AppState& state = *fixture().state;
  size_t bytes = 0;
  for (auto _ : st) {
    auto reply = quillory::dispatch(state, command, "{}");
    if (!reply.ok) die(reply.body);
    bytes = reply.body.size();
    benchmark::DoNotOptimize(reply);
  }
  st.SetItemsProcessed(st.iterations() * kRows);
  st.counters["answer_bytes"] = static_cast<double>(bytes);
}

void BM_ExportCalendar(benchmark::State& st) { run(st, "export_calendar"); }
void BM_ExportData(benchmark::State& st) { run(st, "export_data"); }

}  // namespace

int main(int argc, char** argv) {
  const std::string rows = std::to_string(kRows);
  const std::string calendar = "export_calendar/" + rows;
  const std::string data = "export_data/" + rows;
  benchmark::RegisterBenchmark(calendar.c_str(), BM_ExportCalendar)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(data.c_str(), BM_ExportData)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  quillory::bench::TimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  auto over = reporter.cpu.find(calendar);
  auto base = reporter.cpu.find(data);
  if (over != reporter.cpu.end() && base != reporter.cpu.end()) {
    const double ratio = over->second / base->second;
    std::printf("\n%-36s %9.2fx\n", ("export_calendar over export_data, " + rows + " rows").c_str(),
                ratio);
    quillory::bench::summary_row("export_calendar, " + rows + " rows", ratio,
                                 "export_data on the same store", "<= 2");
  }
  return 0;
}
