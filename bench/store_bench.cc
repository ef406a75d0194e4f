// The store's listing, export and dashboard against bare SQLite loops over
// the same file, at 1k, 10k and 100k rows. After the runs a table gives each
// store operation's time as a multiple of its bare loop, and the cost per row.
//
//   build/bench/quillory_bench_store [--benchmark_repetitions=5 ...]

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"
#include "quillory/db.h"
#include "store/subscription_sql.h"

namespace {

using quillory::Database;
using quillory::bench::date_of;
using quillory::bench::die;
using quillory::bench::fill;
using quillory::bench::make_temp_dir;

// Times the store's operations and plain SQLite loops on one shared database file per size, then
// prints how they compare. A benchmark asks fixture() for its size, which builds and fills the
// file on first request and hands back the same store and raw connection afterwards. main
// registers the benchmarks under names made of operation, side and row count, and the reporter's
// CPU times are looked up again by those same names. The time zone has to be set before the
// benchmarks run, and the fixtures closed before their directory is removed.
constexpr int kSizes[] = {1000, 10000, 100000};

// 2026-03-10 12:00:00 UTC; the dates below spread over 2026, so about one
// row in fifty falls in the renewal window.
constexpr std::time_t kNow = 1773144000;

// The bare loops run the store's own statements.
const quillory::store::SubscriptionStatements& statements =
    quillory::store::subscription_statements();
using quillory::store::kCountActive;
using quillory::store::kCountSubscriptions;

// The function-local static makes the directory on the first call; later calls, including the
// removal at the end of main, get the same path.
std::filesystem::path& work_dir() {
  static std::filesystem::path dir = make_temp_dir();
  return dir;
}

// One file per size, read by the store and by a bare connection opened with
// the store's flags.
struct Fixture {
  std::unique_ptr<Database> store;
  // Null until fixture() opens it; sqlite3_close accepts null, so a half-built entry can still be
  // destroyed.
  sqlite3* bare = nullptr;

  ~Fixture() { sqlite3_close(bare); }
};

// Keyed by row count. Map nodes stay put when others are added, so a Fixture& held by a benchmark
// remains valid as further sizes are built.
std::map<int, Fixture> fixtures;

// Builds the entry for a size once. Benchmarks call it ahead of their timed loop, so opening and
// filling do not count towards the results.
Fixture& fixture(int rows) {
  auto it = fixtures.find(rows);
  if (it != fixtures.end()) return it->second;
  std::string path = (work_dir() / ("quorvel-" + std::to_string(rows) + ".db")).string();
  // The clock handed to the store stands still at kNow, the instant from which BM_DashboardBare
  // derives its own window, so both sides look for renewals from the same day.
  auto opened = Database::open(path, [] { return kNow; });
  if (!opened.ok()) die(opened.error());
  fill(path, rows);
  Fixture& f = fixtures[rows];
  f.store = std::move(opened).value();
  if (sqlite3_open_v2(path.c_str(), &f.bare,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                          SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    die("cannot open " + path);
  }
  // Wait up to 5000 ms for a lock held by another connection instead of failing at once with
  // SQLITE_BUSY.
  sqlite3_busy_timeout(f.bare, 5000);
  return f;
}

// The caller owns the statement and must finalize it. The bare loops call this inside the timed
// region, so compiling the SQL is part of their cost.
sqlite3_stmt* prepare(sqlite3* conn, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(conn, sql, -1, &stmt, nullptr) != SQLITE_OK) die(sqlite3_errmsg(conn));
  return stmt;
}

// The columns the listing selects, read the plain way: into reused strings,
// no checks.
struct BareRow {
  std::string text[10];
  double price = 0;
  int remind_days = 0;
  int billing_day = 0;
};

// Used for both the listing and the upcoming renewals, so the two statements must return the same
// 13 columns in the same order. Columns 3, 7 and 12 are numbers, so the text slots skip them:
// text[3] comes from column 4 and text[6] from column 8.
void read_row(sqlite3_stmt* stmt, BareRow& row) {
  static const int kTextColumns[] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 11};
  for (int k = 0; k < 10; ++k) {
    const unsigned char* p = sqlite3_column_text(stmt, kTextColumns[k]);
    // Ask for the bytes after the text: sqlite3_column_text may convert the value, and the length
    // must be that of the converted form.
    row.text[k].assign(reinterpret_cast<const char*>(p), sqlite3_column_bytes(stmt, kTextColumns[k]));
  }
  row.price = sqlite3_column_double(stmt, 3);
  row.remind_days = sqlite3_column_int(stmt, 7);
  row.billing_day = sqlite3_column_int(stmt, 12);
}

void BM_ListStore(benchmark::State& state, int rows) {
  Fixture& f = fixture(rows);
  for (auto _ : state) {
    auto list = f.store->get_all_subscriptions();
    if (!list.ok() || list->size() != static_cast<size_t>(rows)) die("listing lost rows");
    benchmark::DoNotOptimize(list);
  }
  state.SetItemsProcessed(state.iterations() * rows);
}

void BM_ExportStore(benchmark::State& state, int rows) {
  Fixture& f = fixture(rows);
  for (auto _ : state) {
    auto text = f.store->export_data();
    if (!text.ok()) die("export failed");
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations() * rows);
}

void BM_ScanBare(benchmark::State& state, int rows) {
  Fixture& f = fixture(rows);
  for (auto _ : state) {
    sqlite3_stmt* stmt = prepare(f.bare, statements.list.c_str());
    // Declared outside the row loop so its strings keep their capacity from one row to the next.
    BareRow row;
    int n = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      read_row(stmt, row);
      benchmark::DoNotOptimize(row);
      ++n;
    }
    sqlite3_finalize(stmt);
    // The loop ends on anything but SQLITE_ROW, an error included; the count tells a broken scan
    // from a complete one.
    if (n != rows) die("bare scan lost rows");
  }
  state.SetItemsProcessed(state.iterations() * rows);
}

void BM_DashboardStore(benchmark::State& state, int rows) {
  Fixture& f = fixture(rows);
  for (auto _ : state) {
    auto stats = f.store->get_dashboard();
    if (!stats.ok() || stats->total_subscriptions != rows) die("dashboard miscounted");
    benchmark::DoNotOptimize(stats);
  }
  state.SetItemsProcessed(state.iterations() * rows);
}

// Runs five statements: two counts, the monthly total, the upcoming renewals and the category
// figures. The window is 604800 seconds, seven days, so it goes from 2026-03-10 to 2026-03-17.
void BM_DashboardBare(benchmark::State& state, int rows) {
  Fixture& f = fixture(rows);
  const std::string start = date_of(kNow), end = date_of(kNow + 604800);
  for (auto _ : state) {
    // counts and total add up unrelated figures. They exist to give the values read a use, and
    // DoNotOptimize keeps the compiler from dropping them.
    long long counts = 0;
    double total = 0;
    for (const char* count : {kCountSubscriptions, kCountActive}) {
      sqlite3_stmt* stmt = prepare(f.bare, count);
      if (sqlite3_step(stmt) == SQLITE_ROW) counts += sqlite3_column_int(stmt, 0);
      sqlite3_finalize(stmt);
    }
    sqlite3_stmt* stmt = prepare(f.bare, statements.monthly_total.c_str());
    if (sqlite3_step(stmt) == SQLITE_ROW) total = sqlite3_column_double(stmt, 0);
    sqlite3_finalize(stmt);

    stmt = prepare(f.bare, statements.upcoming.c_str());
    // SQLITE_STATIC makes SQLite keep the pointer without copying, so start and end must outlive
    // the statement; they are declared outside the loop.
    sqlite3_bind_text(stmt, 1, start.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt, 2, end.c_str(), -1, SQLITE_STATIC);
    BareRow row;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      read_row(stmt, row);
      benchmark::DoNotOptimize(row);
    }
    sqlite3_finalize(stmt);

    stmt = prepare(f.bare, statements.category_stats.c_str());
    std::string category;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      category.assign(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                      sqlite3_column_bytes(stmt, 0));
      counts += sqlite3_column_int(stmt, 1);
      total += sqlite3_column_double(stmt, 2);
      benchmark::DoNotOptimize(category);
    }
    sqlite3_finalize(stmt);
    benchmark::DoNotOptimize(counts);
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * rows);
}

// What touching fresh memory costs here, per 4 KiB page. The store's lists
// and the export text are new memory on every call, which the bare loops do
// not need; on virtual machines a page fault can cost more than the work.
double fresh_page_micros() {
  // 32 MiB, which is 8192 pages of 4 KiB.
  constexpr size_t kBytes = size_t{32} << 20;
  double best = 1e9;
  for (int round = 0; round < 3; ++round) {
    auto start = std::chrono::steady_clock::now();
    // new char[] leaves the bytes unset, so the writes below are the first touch; a zeroing
    // allocation would do that work here instead. The clock is already running, so the allocation
    // itself counts too.
    std::unique_ptr<char[]> block(new char[kBytes]);
    for (size_t i = 0; i < kBytes; i += 4096) block[i] = static_cast<char>(i);
    benchmark::DoNotOptimize(block.get());
    std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    // Keep the fastest of three rounds, the one least disturbed by other work. A round of 4096 us
    // would give 4096 / 8192 = 0.5 us per page.
    best = std::min(best, took.count() / (kBytes / 4096));
  }
  return best;
}


}  // namespace

int main(int argc, char** argv) {
  // The renewal window is computed in local time; fix it so runs compare.
  setenv("TZ", "UTC", 1);
  tzset();

  // The names must match the prefixes in pairs below plus the row count, such as
  // "list/store/1000", or the table cannot find the times.
  for (int rows : kSizes) {
    const std::string n = std::to_string(rows);
    // Store and bare side by side at each size.
    benchmark::RegisterBenchmark(("list/store/" + n).c_str(), BM_ListStore, rows);
    benchmark::RegisterBenchmark(("export/store/" + n).c_str(), BM_ExportStore, rows);
    benchmark::RegisterBenchmark(("scan/bare/" + n).c_str(), BM_ScanBare, rows);
    benchmark::RegisterBenchmark(("dashboard/store/" + n).c_str(), BM_DashboardStore, rows);
    benchmark::RegisterBenchmark(("dashboard/bare/" + n).c_str(), BM_DashboardBare, rows);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  quillory::bench::TimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\n%-10s %8s %14s %14s %8s %10s\n", "operation", "rows", "store ns/row",
              "bare ns/row", "ratio", "goal");
  // store and bare are name prefixes to which the row count is appended; goal is the highest ratio
  // aimed for.
  struct Pair {
    const char* op;
    const char* store;
    const char* bare;
    double goal;
  };
  // The listing and the export share one baseline, the bare scan.
  const Pair pairs[] = {{"list", "list/store/", "scan/bare/", 2.0},
                        {"export", "export/store/", "scan/bare/", 2.0},
                        {"dashboard", "dashboard/store/", "dashboard/bare/", 1.5}};
  for (const Pair& p : pairs) {
    for (int rows : kSizes) {
      auto s = reporter.cpu.find(p.store + std::to_string(rows));
      auto b = reporter.cpu.find(p.bare + std::to_string(rows));
      // A benchmark left out by --benchmark_filter has no time, so its row is skipped.
      if (s == reporter.cpu.end() || b == reporter.cpu.end()) continue;
      // 4,000,000 ns against 2,500,000 ns at 10,000 rows prints 400.0 and 250.0 ns per row and a
      // ratio of 1.60x.
      std::printf("%-10s %8d %14.1f %14.1f %7.2fx %9.1fx\n", p.op, rows, s->second / rows,
                  b->second / rows, s->second / b->second, p.goal);
      char goal[16];
      std::snprintf(goal, sizeof goal, "<= %.1f", p.goal);
      quillory::bench::summary_row(std::string("store ") + p.op + ", " + std::to_string(rows) + " rows",
                                   s->second / b->second,
                                   std::string("bare SQLite ") +
                                       (std::string(p.op) == "dashboard" ? "aggregates" : "scan"),
                                   goal);
    }
  }

  std::printf("fresh memory: %.2f us per 4 KiB page\n", fresh_page_micros());

  // Close the stores and bare connections while their files still exist; left to static
  // destruction, that would happen after the directory is gone.
  fixtures.clear();
  std::error_code ec;
  std::filesystem::remove_all(work_dir(), ec);
  return 0;
}
