// The contract's terms (a trial's end, a notice period, extra reminder leads)
// against a list without them: the listing, the dashboard, export_data and
// export_csv of 100,000 records, a third of which set every term, beside the
// same records with none (goal <= 1.1). The two stores are filled alike and
// measured side by side in one run.
//
//   build/bench/quillory_bench_terms [--benchmark_repetitions=5 ...]

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "bench_util.h"
#include "quillory/db.h"

namespace {

using quillory::Database;
using quillory::bench::die;

constexpr int kRecords = 100'000;
constexpr int kRepetitions = 5;
// 2026-03-10 12:00:00 UTC, inside the dates fill() spreads over 2026.
constexpr std::time_t kNow = 1773144000;

// A third of the rows: a trial ending before the billing date, thirty days'
// notice and three more leads.
constexpr char kSetTerms[] =
    "UPDATE subscriptions SET trial_ends = date(next_billing_date, '-1 day'), notice_days = 30, "
    "extra_reminders = '30,7,1' WHERE rowid % 3 = 0";

std::filesystem::path& work_dir() {
  static std::filesystem::path dir = quillory::bench::make_temp_dir();
  return dir;
}

// The store of 100,000 records with the terms (`terms`) or without.
Database& store(bool terms) {
  static std::unique_ptr<Database> stores[2];
  std::unique_ptr<Database>& db = stores[terms];
  if (db) return *db;
  const std::string path = (work_dir() / (terms ? "terms.db" : "plain.db")).string();
  auto opened = Database::open(path, [] { return kNow; });
  if (!opened.ok()) die(opened.error());
  quillory::bench::fill(path, kRecords);
  if (terms) {
    sqlite3* conn = nullptr;
    if (sqlite3_open(path.c_str(), &conn) != SQLITE_OK ||
        sqlite3_exec(conn, kSetTerms, nullptr, nullptr, nullptr) != SQLITE_OK) {
      die("cannot set the terms: " + std::string(sqlite3_errmsg(conn)));
    }
    sqlite3_close(conn);
  }
  db = std::move(opened).value();
  return *db;
}

void BM_List(benchmark::State& state, bool terms) {
  Database& db = store(terms);
  for (auto _ : state) {
    auto list = db.get_all_subscriptions();
    if (!list.ok() || list->size() != static_cast<size_t>(kRecords)) die("listing lost rows");
    benchmark::DoNotOptimize(list);
  }
}

void BM_Dashboard(benchmark::State& state, bool terms) {
  Database& db = store(terms);
  for (auto _ : state) {
    auto stats = db.get_dashboard();
    if (!stats.ok() || stats->total_subscriptions != kRecords) die("dashboard miscounted");
    benchmark::DoNotOptimize(stats);
  }
}

void BM_Export(benchmark::State& state, bool terms) {
  Database& db = store(terms);
  for (auto _ : state) {
    auto text = db.export_data();
    if (!text.ok()) die("export failed");
    benchmark::DoNotOptimize(text);
  }
}

void BM_ExportCsv(benchmark::State& state, bool terms) {
  Database& db = store(terms);
  for (auto _ : state) {
    auto text = db.export_csv();
    if (!text.ok()) die("CSV export failed");
    benchmark::DoNotOptimize(text);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The dashboard's dates are local; fix the zone so runs compare.
  setenv("TZ", "UTC", 1);
  tzset();

  const struct {
    const char* name;
    void (*run)(benchmark::State&, bool);
  } measures[] = {{"list", BM_List},
                  {"dashboard", BM_Dashboard},
                  {"export_data", BM_Export},
                  {"export_csv", BM_ExportCsv}};
  // Each measure with and without the terms one after the other, so both see
  // the machine alike.
  for (const auto& m : measures) {
    for (bool terms : {false, true}) {
      benchmark::RegisterBenchmark((std::string(m.name) + (terms ? "/terms" : "/plain")).c_str(),
                                   m.run, terms)
          ->Unit(benchmark::kMillisecond)
          ->Repetitions(kRepetitions)
          ->ReportAggregatesOnly(true);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  quillory::bench::TimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  // CPU time, the median of five: the work is on this thread, and the
  // machine is shared.
  std::printf("\n%-12s %12s %12s %8s %6s\n", "operation", "plain ms", "terms ms", "ratio", "goal");
  for (const auto& m : measures) {
    const std::string repeats = "/repeats:" + std::to_string(kRepetitions);
    auto plain = reporter.cpu.find(m.name + std::string("/plain") + repeats);
    auto terms = reporter.cpu.find(m.name + std::string("/terms") + repeats);
    if (plain == reporter.cpu.end() || terms == reporter.cpu.end()) continue;
    const double ratio = terms->second / plain->second;
    std::printf("%-12s %12.1f %12.1f %7.3fx %6s\n", m.name, plain->second, terms->second, ratio,
                "1.1x");
    quillory::bench::summary_row(std::string(m.name) + ", 100000 records, a third with terms",
                                 ratio, "the same records without terms", "<= 1.1");
  }

  std::error_code ec;
  std::filesystem::remove_all(work_dir(), ec);
  return 0;
}
