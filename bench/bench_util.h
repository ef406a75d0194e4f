#pragma once

#include <benchmark/benchmark.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <string>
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

// The console report, plus each run's time per iteration (the median when
// repeated), keyed by run name, for the ratio tables printed after the runs.
class TimesReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override;

  std::map<std::string, double> cpu;   // in the run's time unit
  std::map<std::string, double> real;  // likewise, wall-clock
};

}  // namespace quillory::bench
