// get_history (the store's sums and their JSON text) over ten years of
// monthly payments of 10,000 records, 1.2 M payments in ¥ and $, each record
// with a price change, beside a bare SQL sum of the same rows per sign and
// month on the same file (goal <= 1.3). Both run side by side in one run.
//
//   build/bench/quillory_bench_history [--benchmark_repetitions=5 ...]

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "bench_util.h"
#include "quillory/dates.h"
#include "quillory/db.h"
#include "quillory/history.h"

namespace {

using quillory::Database;
using quillory::bench::die;

constexpr int kRecords = 10'000;
constexpr int kRepetitions = 5;
// 2026-03-10 12:00:00 UTC: the ten years of bills end the month before.
constexpr std::time_t kNow = 1773144000;
constexpr char kFrom[] = "2016-03-01";
constexpr char kTo[] = "2026-02-28";
// The dashboard's twelve months (but for this one): a tenth of the bills.
constexpr char kYearFrom[] = "2025-03-01";

// One bill a month per record from March 2016 to February 2026 on the day of
// its row number (1..28), paid at its price in its sign, one in fifty
// skipped; and a change of price a year ago, up for three records in four.
// One transaction of bare statements: the fixture is not what is measured.
constexpr char kPayments[] =
    "BEGIN;"
    "WITH RECURSIVE k(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM k WHERE n < 119) "
    "INSERT INTO payments (subscription_id, due_date, paid_on, amount, currency, status, note, "
    "created_at, updated_at) "
    "SELECT s.id, date('2016-03-01', '+' || k.n || ' months', '+' || (s.rowid % 28) || ' days'), "
    "date('2016-03-01', '+' || k.n || ' months', '+' || (s.rowid % 28) || ' days'), s.price, "
    "s.currency, CASE WHEN (s.rowid + k.n) % 50 = 0 THEN 'skipped' ELSE 'paid' END, '', "
    "'2026-03-01T08:00:00.000Z', '2026-03-01T08:00:00.000Z' FROM subscriptions s, k;"
    "INSERT INTO price_changes SELECT id, '2025-03-01', price, currency, cycle, "
    "CASE WHEN rowid % 4 = 0 THEN price + 1 ELSE price - 1 END, currency, cycle "
    "FROM subscriptions;"
    "COMMIT;";

// The baseline: the same rows summed per sign and month by SQLite alone.
constexpr char kBareSum[] =
    "SELECT currency, substr(due_date, 1, 7), sum(amount) FROM payments "
    "WHERE status = 'paid' AND due_date >= ?1 AND due_date <= ?2 GROUP BY currency, "
    "substr(due_date, 1, 7)";

std::filesystem::path& work_dir() {
  static std::filesystem::path dir = quillory::bench::make_temp_dir();
  return dir;
}

std::string path() { return (work_dir() / "history.db").string(); }

Database& store() {
  static std::unique_ptr<Database> db;
  if (db) return *db;
  auto opened = Database::open(path(), [] { return kNow; });
  if (!opened.ok()) die(opened.error());
  quillory::bench::fill(path(), kRecords);
  sqlite3* conn = nullptr;
  if (sqlite3_open(path().c_str(), &conn) != SQLITE_OK ||
      sqlite3_exec(conn, kPayments, nullptr, nullptr, nullptr) != SQLITE_OK) {
    die("cannot write the payments: " + std::string(sqlite3_errmsg(conn)));
  }
  // As a store in use has it: the bills moved from the log into the file.
  if (sqlite3_exec(conn, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr) !=
      SQLITE_OK) {
    die("cannot checkpoint: " + std::string(sqlite3_errmsg(conn)));
  }
  sqlite3_close(conn);
  db = std::move(opened).value();
  return *db;
}

void BM_History(benchmark::State& state, const char* first, size_t months) {
  Database& db = store();
  const auto from = quillory::dates::parse(first);
  const auto to = quillory::dates::parse(kTo);
  for (auto _ : state) {
    auto history = db.get_history(*from, *to);
    if (!history.ok() || history->months.size() != months) die("the history went wrong");
    std::string text = quillory::to_json(history.value());
    benchmark::DoNotOptimize(text);
  }
}

void BM_BareSum(benchmark::State& state, const char* first, int groups_expected) {
  store();
  sqlite3* conn = nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_open_v2(path().c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(conn, kBareSum, -1, &stmt, nullptr) != SQLITE_OK) {
    die("cannot prepare the bare sum");
  }
  sqlite3_bind_text(stmt, 1, first, -1, SQLITE_STATIC);
  sqlite3_bind_text(stmt, 2, kTo, -1, SQLITE_STATIC);
  for (auto _ : state) {
    int groups = 0;
    double total = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      total += sqlite3_column_double(stmt, 2);
      ++groups;
    }
    sqlite3_reset(stmt);
    if (groups != groups_expected) die("the bare sum went wrong");
    benchmark::DoNotOptimize(total);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(conn);
}

}  // namespace

int main(int argc, char** argv) {
  // The months are local; fix the zone so runs compare.
  setenv("TZ", "UTC", 1);
  tzset();

  // Each beside its baseline, one after the other, so both see the machine
  // alike: the ten years, then the last twelve months of them.
  for (const auto& [name, first, months] :
       {std::tuple{"ten_years", kFrom, size_t{120}}, std::tuple{"twelve_months", kYearFrom, size_t{12}}}) {
    benchmark::RegisterBenchmark((std::string("history/bare_sql/") + name).c_str(), BM_BareSum, first,
                                 static_cast<int>(2 * months))
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(kRepetitions)
        ->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark((std::string("history/get_history/") + name).c_str(), BM_History, first,
                                 months)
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
  std::printf("\n%-30s %12s %14s %8s %6s\n", "operation", "bare SQL ms", "get_history ms",
              "ratio", "goal");
  for (const auto& [name, measure] :
       {std::pair{"ten_years", "get_history, 1.2 M payments of 10000 records over ten years"},
        std::pair{"twelve_months", "get_history, the last twelve months of those payments"}}) {
    auto bare = reporter.cpu.find(std::string("history/bare_sql/") + name + repeats);
    auto history = reporter.cpu.find(std::string("history/get_history/") + name + repeats);
    if (bare == reporter.cpu.end() || history == reporter.cpu.end()) continue;
    const double ratio = history->second / bare->second;
    std::printf("%-30s %12.1f %14.1f %7.3fx %6s\n", (std::string("get_history ") + name).c_str(),
                bare->second, history->second, ratio, "1.3x");
    quillory::bench::summary_row(measure, ratio, "a bare SQL sum of the same rows", "<= 1.3");
  }

  std::error_code ec;
  std::filesystem::remove_all(work_dir(), ec);
  return 0;
}
