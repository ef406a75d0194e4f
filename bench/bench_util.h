#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quillory::bench {

// Prints the reason and ends the benchmark program.
[[noreturn]] void die(const std::string& what);

// A new directory under the system's temp dir.
std::filesystem::path make_temp_dir();

// The UTC calendar date of `t` as YYYY-MM-DD.
std::string date_of(std::time_t t);

// Writes `n` varied but repeatable subscriptions into the store file at `path`
// (its schema already made) in one transaction, on a connection of its own.
// Dates spread over 2026; about one row in ten is paused or cancelled.
void fill(const std::string& path, int n);

// The middle value of `v`; for an even count, the mean of the two middle ones.
// REQUIRES: !v.empty()
template <typename T>
double median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? static_cast<double>(v[n / 2]) : (static_cast<double>(v[n / 2 - 1]) + v[n / 2]) / 2;
}

// Adds one row to the table that `make bench` prints after every benchmark has
// run: what was measured, its ratio to the baseline measured beside it in the
// same run, the baseline and the goal. The rows go to the file named by
// QUILLORY_BENCH_SUMMARY, one per line, tab-separated; without it, nowhere.
void summary_row(std::string_view measure, double ratio, std::string_view baseline,
                 std::string_view goal);

// The console report, plus each run's time per iteration (the median when
// repeated), keyed by run name, for the ratio tables printed after the runs.
class TimesReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override;

  std::map<std::string, double> cpu;   // in the run's time unit
  std::map<std::string, double> real;  // likewise, wall-clock
};

}  // namespace quillory::bench
