// The first unlock of a process beside the unlocks after it, in fresh child
// processes, one after the other: the program is usually unlocked once, right
// after it starts, when none of the memory Argon2id needs has been touched
// yet. Also the page faults and the system time of each, which show what the
// fresh memory costs apart from the hashing itself.
//
//   build/bench/quillory_bench_first_unlock [rounds]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.h"
#include "quillory/commands.h"

namespace {

constexpr char kPassword[] = "correct horse battery staple";
constexpr int kUnlocksPerProcess = 3;

struct Sample {
  double wall_ms = 0;
  double sys_ms = 0;
  long faults = 0;
};

double ms(const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; }

// Both threads of the unlock count: RUSAGE_SELF covers the whole process.
Sample timed_unlock(quillory::AppState& app) {
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const auto t0 = std::chrono::steady_clock::now();
  auto r = quillory::unlock(app, kPassword);
  const auto t1 = std::chrono::steady_clock::now();
  getrusage(RUSAGE_SELF, &after);
  if (!r) quillory::bench::die(r.error());
  return {std::chrono::duration<double, std::milli>(t1 - t0).count(),
          ms(after.ru_stime) - ms(before.ru_stime), after.ru_minflt - before.ru_minflt};
}

// Opens the store in a new process and unlocks it kUnlocksPerProcess times.
std::vector<Sample> one_process(const std::filesystem::path& db) {
  int fds[2];
  if (pipe(fds) != 0) quillory::bench::die("pipe failed");
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    auto store = quillory::Database::open(db.string());
    if (!store.ok()) _exit(1);
    quillory::AppState app(std::move(store).value());
    Sample samples[kUnlocksPerProcess];
    for (auto& s : samples) {
      s = timed_unlock(app);
      quillory::lock(app);
    }
    (void)!write(fds[1], samples, sizeof samples);
    _exit(0);
  }
  close(fds[1]);
  std::vector<Sample> out(kUnlocksPerProcess);
  bool ok = pid > 0 && read(fds[0], out.data(), sizeof(Sample) * out.size()) ==
                           static_cast<ssize_t>(sizeof(Sample) * out.size());
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  if (!ok) quillory::bench::die("a child process failed");
  return out;
}

template <typename F>
double median(const std::vector<Sample>& xs, F field) {
  std::vector<double> v;
  for (const Sample& s : xs) v.push_back(field(s));
  return quillory::bench::median(std::move(v));
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  const auto dir = quillory::bench::make_temp_dir();
  const auto db = dir / "quorvel.db";
  {
    auto store = quillory::Database::open(db.string());
    if (!store.ok()) quillory::bench::die(store.error());
    quillory::AppState app(std::move(store).value());
    if (!quillory::setup_master_password(app, kPassword)) quillory::bench::die("setup failed");
  }

  std::vector<Sample> first, later;
  for (int i = 0; i < rounds; ++i) {
    auto samples = one_process(db);
    first.push_back(samples[0]);
    later.insert(later.end(), samples.begin() + 1, samples.end());
  }
  std::filesystem::remove_all(dir);

  auto wall = [](const Sample& s) { return s.wall_ms; };
  auto sys = [](const Sample& s) { return s.sys_ms; };
  auto faults = [](const Sample& s) { return static_cast<double>(s.faults); };
  std::printf("unlock in a fresh process, median of %d processes:\n", rounds);
  std::printf("  %-22s %7.1f ms wall  %6.1f ms system  %6.0f page faults\n", "first unlock",
              median(first, wall), median(first, sys), median(first, faults));
  std::printf("  %-22s %7.1f ms wall  %6.1f ms system  %6.0f page faults\n", "second and third",
              median(later, wall), median(later, sys), median(later, faults));
  const double ratio = median(first, wall) / median(later, wall);
  std::printf("ratio first / later: %.3f\n", ratio);
  quillory::bench::summary_row("first unlock of a process", ratio, "the unlocks after it",
                               "<= 1.1");
  return 0;
}
