// setup_master_password and unlock, each beside the two raw Argon2id
// computations (same parameters) that dominate them, in one run.
#include <argon2.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_util.h"
#include "commands.h"

namespace {

using quillory::AppState;
using quillory::Database;

using quillory::bench::make_temp_dir;

std::unique_ptr<AppState> open_state(const std::filesystem::path& dir) {
  auto db = Database::open((dir / "quorvel.db").string());
  if (!db.ok()) quillory::bench::die(db.error());
  return std::make_unique<AppState>(std::move(db).value());
}

void BM_TwoRawArgon2id(benchmark::State& state) {
  const std::string password = "correct horse battery staple";
  uint8_t salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  uint8_t out[32];
  for (auto _ : state) {
    for (int i = 0; i < 2; ++i) {
      int rc = argon2id_hash_raw(quillory::crypto::kTimeCost, quillory::crypto::kMemoryCostKiB,
                                 quillory::crypto::kParallelism, password.data(), password.size(),
                                 salt, sizeof salt, out, sizeof out);
      if (rc != ARGON2_OK) state.SkipWithError("argon2 failed");
      benchmark::DoNotOptimize(out);
    }
  }
}
BENCHMARK(BM_TwoRawArgon2id)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_SetupMasterPassword(benchmark::State& state) {
  auto dir = make_temp_dir();
  auto app = open_state(dir);
  for (auto _ : state) {
    auto r = quillory::setup_master_password(*app, "correct horse battery staple");
    if (!r) state.SkipWithError(r.error().c_str());
  }
  app.reset();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SetupMasterPassword)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Unlock(benchmark::State& state) {
  auto dir = make_temp_dir();
  auto app = open_state(dir);
  if (!quillory::setup_master_password(*app, "correct horse battery staple")) std::abort();
  for (auto _ : state) {
    auto r = quillory::unlock(*app, "correct horse battery staple");
    if (!r) state.SkipWithError(r.error().c_str());
  }
  app.reset();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Unlock)->Unit(benchmark::kMillisecond)->MinTime(2.0);


}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  quillory::bench::TimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  // Wall-clock time, so the store's write in setup counts in full.
  const double base = reporter.real["BM_TwoRawArgon2id/min_time:2.000"];
  std::printf("\nratio to two raw Argon2id computations (goal <= 1.15):\n");
  for (const char* name : {"BM_SetupMasterPassword", "BM_Unlock"}) {
    const double t = reporter.real[std::string(name) + "/min_time:2.000"];
    std::printf("  %-24s %.3f\n", name, base > 0 ? t / base : 0.0);
  }
  return 0;
}
