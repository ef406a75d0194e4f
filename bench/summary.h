#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace quillory::bench {

// Adds one row to the table that `make bench` prints after every benchmark has
// run: what was measured, its ratio to the baseline measured beside it in the
// same run, the baseline and the goal. The rows go to the file named by
// QUILLORY_BENCH_SUMMARY, one per line, tab-separated; without it, nowhere.
inline void summary_row(std::string_view measure, double ratio, std::string_view baseline,
                        std::string_view goal) {
  const char* path = std::getenv("QUILLORY_BENCH_SUMMARY");
  if (path == nullptr || *path == '\0') return;
  if (std::FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%.*s\t%.3f\t%.*s\t%.*s\n", static_cast<int>(measure.size()), measure.data(),
                 ratio, static_cast<int>(baseline.size()), baseline.data(),
                 static_cast<int>(goal.size()), goal.data());
    std::fclose(f);
  }
}

}  // namespace quillory::bench
