// get_spending (the store's report and its JSON text) on 100,000 records in
// ¥, $ and ₩, with the rates to convert them into the main currency beside
// the same records with no rate, where nothing converts (goal <= 1.2). The
// two stores are filled alike and measured side by side in one run.
//
//   build/bench/quillory_bench_spending [--benchmark_repetitions=5 ...]

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_util.h"
#include "quillory/db.h"
#include "quillory/spending.h"

namespace {

using quillory::Database;
using quillory::bench::die;

constexpr int kRecords = 100'000;
constexpr int kRepetitions = 5;
// 2026-03-10 12:00:00 UTC, inside the dates fill() spreads over 2026.
constexpr std::time_t kNow = 1773144000;

// A tenth of the rows in a third sign, so the conversion has three to add.
constexpr char kThirdSign[] = "UPDATE subscriptions SET currency = '₩' WHERE rowid % 10 = 1";

std::filesystem::path& work_dir() {
  static std::filesystem::path dir = quillory::bench::make_temp_dir();
  return dir;
}

Database& store(bool rates) {
  static std::unique_ptr<Database> stores[2];
  std::unique_ptr<Database>& db = stores[rates];
  if (db) return *db;
  const std::string path = (work_dir() / (rates ? "rates.db" : "plain.db")).string();
  auto opened = Database::open(path, [] { return kNow; });
  if (!opened.ok()) die(opened.error());
  quillory::bench::fill(path, kRecords);
  sqlite3* conn = nullptr;
  if (sqlite3_open(path.c_str(), &conn) != SQLITE_OK ||
      sqlite3_exec(conn, kThirdSign, nullptr, nullptr, nullptr) != SQLITE_OK) {
    die("cannot set the third sign: " + std::string(sqlite3_errmsg(conn)));
  }
  sqlite3_close(conn);
  db = std::move(opened).value();
  if (rates) {
    auto saved = db->save_reference_rates(
        {"2026-03-09",
         {{"CNY", 7.81, "2026-03-09", "ECB"}, {"KRW", 1521.3, "2026-03-09", "ECB"},
          {"USD", 1.0437, "2026-03-09", "ECB"}}});
    if (!saved.ok()) die("cannot save the rates");
  }
  return *db;
}

void BM_Spending(benchmark::State& state, bool rates) {
  Database& db = store(rates);
  for (auto _ : state) {
    auto spending = db.get_spending();
    if (!spending.ok() || spending->converted.has_value() != rates) die("spending went wrong");
    std::string text = quillory::to_json(spending.value());
    benchmark::DoNotOptimize(text);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The months are local; fix the zone so runs compare.
  setenv("TZ", "UTC", 1);
  tzset();

  // With and without the rates one after the other, so both see the machine
  // alike.
  for (bool rates : {false, true}) {
    benchmark::RegisterBenchmark(rates ? "spending/converted" : "spending/plain", BM_Spending,
                                 rates)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(kRepetitions)
        ->ReportAggregatesOnly(true);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  quillory::bench::TimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  // CPU time, the median of five: the work is on this thread, and the
  // machine is shared.
  const std::string repeats = "/repeats:" + std::to_string(kRepetitions);
  auto plain = reporter.cpu.find("spending/plain" + repeats);
  auto converted = reporter.cpu.find("spending/converted" + repeats);
  if (plain != reporter.cpu.end() && converted != reporter.cpu.end()) {
    const double ratio = converted->second / plain->second;
    std::printf("\n%-14s %12s %14s %8s %6s\n", "operation", "plain ms", "converted ms", "ratio",
                "goal");
    std::printf("%-14s %12.1f %14.1f %7.3fx %6s\n", "get_spending", plain->second,
                converted->second, ratio, "1.2x");
    quillory::bench::summary_row("get_spending, 100000 records in three signs, converted", ratio,
                                 "the same records without rates", "<= 1.2");
  }

  std::error_code ec;
  std::filesystem::remove_all(work_dir(), ec);
  return 0;
}
