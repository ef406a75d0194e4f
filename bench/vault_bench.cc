// setup_master_password and unlock, each beside the two raw Argon2id
// computations (same parameters) that dominate them, run one after the other,
// in one run. The two run at once inside the commands, so the goal is close
// to one computation. Also prints how far each raises the peak resident size.
#include <argon2.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench_util.h"
#include "quillory/commands.h"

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

// VmRSS or VmHWM of this process from /proc/self/status, in KiB.
long status_kib(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long value = -1;
  const size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') value = std::atol(line + n + 1);
  }
  std::fclose(f);
  return value;
}

// How far `f` lifts the peak resident size above the resident size before it,
// in MiB, measured in a child process: a fresh process's peak starts at its
// resident size, and the parent's heap keeps no freed blocks to reuse as long
// as this runs before the benchmarks. -1 on failure.
template <typename F>
double peak_growth_mib(F f) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const long before = status_kib("VmRSS");
    f();
    long grown = status_kib("VmHWM") - before;
    (void)!write(fds[1], &grown, sizeof grown);
    _exit(0);
  }
  close(fds[1]);
  long grown = -1024;
  if (pid < 0 || read(fds[0], &grown, sizeof grown) != sizeof grown) grown = -1024;
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return grown / 1024.0;
}

void print_peak_memory() {
  auto dir = make_temp_dir();
  auto app = open_state(dir);
  const std::string password = "correct horse battery staple";
  uint8_t salt[16] = {};
  uint8_t out[32];
  std::printf("peak resident size added by one call (MiB):\n");
  std::printf("  %-24s %.1f\n", "one raw Argon2id", peak_growth_mib([&] {
                argon2id_hash_raw(quillory::crypto::kTimeCost, quillory::crypto::kMemoryCostKiB,
                                  quillory::crypto::kParallelism, password.data(), password.size(),
                                  salt, sizeof salt, out, sizeof out);
              }));
  std::printf("  %-24s %.1f\n", "setup_master_password",
              peak_growth_mib([&] { (void)quillory::setup_master_password(*app, password); }));
  std::printf("  %-24s %.1f\n", "unlock",
              peak_growth_mib([&] { (void)quillory::unlock(*app, password); }));
  app.reset();
  std::filesystem::remove_all(dir);
  std::printf("\n");
}

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  print_peak_memory();
  quillory::bench::TimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  // Wall-clock time, so the store's write in setup counts in full.
  const double base = reporter.real["BM_TwoRawArgon2id/min_time:2.000"];
  std::printf("\nratio to two raw Argon2id computations one after the other (goal <= 0.6):\n");
  for (const char* name : {"BM_SetupMasterPassword", "BM_Unlock"}) {
    const double t = reporter.real[std::string(name) + "/min_time:2.000"];
    std::printf("  %-24s %.3f\n", name, base > 0 ? t / base : 0.0);
    quillory::bench::summary_row(std::string_view(name) == "BM_Unlock" ? "unlock" : "setup_master_password",
                                 base > 0 ? t / base : 0.0, "two raw Argon2id in sequence", "<= 0.6");
  }
  return 0;
}
