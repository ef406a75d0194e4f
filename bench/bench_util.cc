/*
 * Shared helpers for the benchmark programs: they make a scratch directory, load a store with
 * generated rows, and collect timings for the ratio tables. A program makes the directory, creates
 * the store's schema in it, then calls the filler, which inserts through raw SQLite. Failures
 * there end the process through one exit helper, so callers get no error to check. After the runs,
 * a program reads the reporter's maps, divides two times and appends the ratio to the summary
 * file.
 */
#include "bench_util.h"

#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace quillory::bench {

void die(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::exit(1);
}

std::filesystem::path make_temp_dir() {
  // mkdtemp overwrites the six X's in place, so this string must be writable and afterwards holds
  // the real path.
  std::string tmpl = (std::filesystem::temp_directory_path() / "quillory-bench-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) die("mkdtemp failed");
  return tmpl;
}

std::string date_of(std::time_t t) {
  std::tm tm{};
  // UTC, not local time, so the machine's time zone can't shift the generated dates.
  gmtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

void fill(const std::string& path, int n) {
  static const char* const kCategoriesText[] = {"流媒体", "云存储", "AI工具", "音乐",
                                                "健身",   "办公",   "游戏",   "其他"};
  static const char* const kCycles[] = {"monthly", "yearly", "weekly"};
  static const char* const kStatuses[] = {"active", "active", "active",  "active", "active",
                                          "active", "active", "paused", "cancelled", "active"};
  sqlite3* conn = nullptr;
  if (sqlite3_open(path.c_str(), &conn) != SQLITE_OK) die("cannot open " + path);
  sqlite3_exec(conn, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(conn,
                     "INSERT INTO subscriptions (id, name, category, price, cycle, currency, "
                     "next_billing_date, remind_days, status, notes, created_at, updated_at) "
                     "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)",
                     -1, &stmt, nullptr);
  const std::time_t jan1 = 1767225600;  // 2026-01-01 00:00:00 UTC
  unsigned long long seed = 88172645463325252ULL;
  for (int i = 0; i < n; ++i) {
    // Xorshift from a fixed nonzero start: the same `n` gives the same rows on every run.
    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
    char id[40];
    // Laid out 8-4-4-4-12 like a version 4 UUID: 36 characters and the terminator fit the 40
    // bytes.
    std::snprintf(id, sizeof id, "%08llx-%04llx-4%03llx-a%03llx-%012llx", seed & 0xffffffffULL,
                  (seed >> 32) & 0xffff, (seed >> 48) & 0xfff, (seed >> 20) & 0xfff,
                  (seed * 31 + i) & 0xffffffffffffULL);
    std::string name = (i % 4 == 0 ? "网盘 Pro " : "Service ") + std::to_string(i);
    // The remainder is 0 to 364, so dates run from 2026-01-01 to 2026-12-31.
    std::string date = date_of(jan1 + static_cast<std::time_t>(seed % 365) * 86400);
    std::string notes = i % 3 == 0 ? "" : "家庭共享，每月自动续费 #" + std::to_string(i);
    // TRANSIENT makes SQLite copy text that lives for one pass of the loop; STATIC is enough for
    // literals.
    sqlite3_bind_text(stmt, 1, id, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 3, kCategoriesText[seed % 8], -1, SQLITE_STATIC);
    // Prices run from 0.99 to 500.98.
    sqlite3_bind_double(stmt, 4, static_cast<double>(seed % 50000) / 100.0 + 0.99);
    sqlite3_bind_text(stmt, 5, kCycles[i % 3], -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt, 6, i % 4 == 0 ? "$" : "¥", -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt, 7, date.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(stmt, 8, i % 10);
    // Row 17 gives index 7, paused; row 18 gives 8, cancelled.
    sqlite3_bind_text(stmt, 9, kStatuses[i % 10], -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt, 10, notes.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 11, "2025-12-01T08:00:00.000Z", -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt, 12, "2026-02-14T19:30:12.345Z", -1, SQLITE_STATIC);
    if (sqlite3_step(stmt) != SQLITE_DONE) die(sqlite3_errmsg(conn));
    // A stepped statement must be reset before it can be bound again.
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  if (sqlite3_exec(conn, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    die(sqlite3_errmsg(conn));
  }
  sqlite3_close(conn);
}

void summary_row(std::string_view measure, double ratio, std::string_view baseline,
                 std::string_view goal) {
  const char* path = std::getenv("QUILLORY_BENCH_SUMMARY");
  if (path == nullptr || *path == '\0') return;
  if (std::FILE* f = std::fopen(path, "a")) {
    // A string_view need not end in a null byte, hence the explicit lengths.
    std::fprintf(f, "%.*s\t%.3f\t%.*s\t%.*s\n", static_cast<int>(measure.size()), measure.data(),
                 ratio, static_cast<int>(baseline.size()), baseline.data(),
                 static_cast<int>(goal.size()), goal.data());
    std::fclose(f);
  }
}

void TimesReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& r : runs) {
    if (r.error_occurred) continue;
    // An unrepeated benchmark has no median, so its one iteration run is taken; with repetitions,
    // the individual runs are passed over. Runs with an error leave no entry, so callers must
    // check the lookup.
    const bool single = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
    const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
    if (!single && !median) continue;
    cpu[r.run_name.str()] = r.GetAdjustedCPUTime();
    real[r.run_name.str()] = r.GetAdjustedRealTime();
  }
}

}  // namespace quillory::bench
