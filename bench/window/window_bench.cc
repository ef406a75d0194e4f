// Start time and memory of the real window beside a bare WebKitGTK window
// (bare_window), measured side by side in one run on a private X server and
// D-Bus:
//
//   start:  exec → the document has loaded ("loaded" on standard output)
//   memory: resident set of the program and all its processes (UI, web,
//           network) once loaded and settled
//
//   quillory_bench_window PROBE BARE [ROUNDS]
//
// Rounds alternate which program goes first; one warm-up round is not counted.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "private_bus.h"
#include "bench_util.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kSettle = 1500ms;  // after load, before the memory is read
constexpr auto kPatience = 60s;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "quillory_bench_window: %s\n", what.c_str());
  std::exit(1);
}

struct Spawned {
  pid_t pid = -1;
  int out = -1;  // read end of its standard output
};

// Starts argv in a process group of its own, with `env`, its standard output
// on a pipe and the write end of `fd3` (if any) as descriptor 3.
Spawned spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int fd3 = -1) {
  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0) die("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (fd3 >= 0) posix_spawn_file_actions_adddup2(&actions, fd3, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<std::string> a = argv, e = env;
  std::vector<char*> args, envp;
  for (auto& s : a) args.push_back(s.data());
  args.push_back(nullptr);
  for (auto& s : e) envp.push_back(s.data());
  envp.push_back(nullptr);
  Spawned s;
  if (posix_spawnp(&s.pid, args[0], &actions, &attr, args.data(), envp.data()) != 0) {
    die("cannot start " + argv[0]);
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  close(pipefd[1]);
  s.out = pipefd[0];
  return s;
}

void stop(Spawned& s) {
  if (s.pid <= 0) return;
  kill(-s.pid, SIGKILL);
  waitpid(s.pid, nullptr, 0);
  close(s.out);
  s.pid = -1;
}

// One line from fd, or nothing after the patience.
std::optional<std::string> read_line(int fd) {
  std::string line;
  const auto deadline = Clock::now() + kPatience;
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char c;
    if (read(fd, &c, 1) != 1) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
  return std::nullopt;
}

// A daemon that reports its address (or display number) on descriptor 3.
Spawned start_reporting(const std::vector<std::string>& argv, std::string& report) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) die("pipe");
  Spawned s = spawn(argv, {"PATH=" + std::string(std::getenv("PATH"))}, fds[1]);
  close(fds[1]);
  auto line = read_line(fds[0]);
  close(fds[0]);
  if (!line || line->empty()) die(argv[0] + " did not start");
  report = *line;
  return s;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The resident set (KiB) of `root` and of every process below it, by name.
std::map<std::string, long> resident_tree(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_text(entry.path() / "stat");
    auto close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream rest(stat.substr(close_paren + 2));
    char state;
    pid_t ppid;
    rest >> state >> ppid;
    parent[std::stoi(name)] = ppid;
  }
  auto below_root = [&](pid_t pid) {
    for (int depth = 0; depth < 64 && pid > 1; ++depth) {
      if (pid == root) return true;
      pid = parent.count(pid) ? parent[pid] : 0;
    }
    return false;
  };
  std::map<std::string, long> by_name;
  for (const auto& [pid, ppid] : parent) {
    if (!below_root(pid)) continue;
    const fs::path dir = fs::path("/proc") / std::to_string(pid);
    std::string comm = read_text(dir / "comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    // The engine's helpers by their part; the program (or the bare window)
    // itself is the UI process.
    if (comm.rfind("WebKitWebProces", 0) == 0) {
      comm = "web";
    } else if (comm.rfind("WebKitNetworkPr", 0) == 0) {
      comm = "network";
    } else if (comm.rfind("WebKitGPUProces", 0) == 0) {
      comm = "gpu";
    } else if (pid == root) {
      comm = "UI";
    }
    std::istringstream status(read_text(dir / "status"));
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmRSS:", 0) == 0) by_name[comm] += std::atol(line.c_str() + 6);
    }
  }
  return by_name;
}

struct Sample {
  double start_ms = 0;
  std::map<std::string, long> rss_kib;
  long total_kib() const {
    long t = 0;
    for (const auto& [_, v] : rss_kib) t += v;
    return t;
  }
};

Sample measure(const std::string& binary, const std::vector<std::string>& env) {
  const auto t0 = Clock::now();
  Spawned s = spawn({binary}, env);
  auto line = read_line(s.out);
  const auto t1 = Clock::now();
  if (!line || *line != "loaded") {
    stop(s);
    die(binary + " did not report its page loaded");
  }
  Sample sample;
  sample.start_ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
  std::this_thread::sleep_for(kSettle);
  sample.rss_kib = resident_tree(s.pid);
  stop(s);
  return sample;
}

using quillory::bench::median;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) die("usage: quillory_bench_window PROBE BARE [ROUNDS]");
  const std::string probe = argv[1], bare = argv[2];
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 9;

  const fs::path tmp = quillory::bench::make_temp_dir();
  for (const char* d : {"home", "data", "config", "cache", "run"}) fs::create_directories(tmp / d);
  chmod((tmp / "run").c_str(), 0700);

  std::string display, bus_address;
  Spawned x = start_reporting({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x900x24", "-nolisten",
                               "tcp", "-noreset"},
                              display);
  const std::string config = quillory::testing::private_bus_config(tmp.string());
  std::ofstream(tmp / "bus.conf") << config;
  Spawned bus = start_reporting(
      {"dbus-daemon", "--nofork", "--nopidfile", "--print-address=3", "--config-file=" + (tmp / "bus.conf").string()},
      bus_address);

  const std::vector<std::string> env = {
      "PATH=" + std::string(std::getenv("PATH")),
      "LANG=C.UTF-8",
      "DISPLAY=:" + display,
      "HOME=" + (tmp / "home").string(),
      "XDG_DATA_HOME=" + (tmp / "data").string(),
      "XDG_CONFIG_HOME=" + (tmp / "config").string(),
      "XDG_CACHE_HOME=" + (tmp / "cache").string(),
      "XDG_RUNTIME_DIR=" + (tmp / "run").string(),
      "DBUS_SESSION_BUS_ADDRESS=" + bus_address,
      "DBUS_SYSTEM_BUS_ADDRESS=" + bus_address,
      "NO_AT_BRIDGE=1",
      "GSETTINGS_BACKEND=memory",
  };

  // Warm-up: the store is created and the libraries are in the page cache.
  measure(probe, env);
  measure(bare, env);

  std::vector<Sample> app, base;
  for (int i = 0; i < rounds; ++i) {
    if (i % 2 == 0) {
      app.push_back(measure(probe, env));
      base.push_back(measure(bare, env));
    } else {
      base.push_back(measure(bare, env));
      app.push_back(measure(probe, env));
    }
  }
  stop(bus);
  stop(x);
  fs::remove_all(tmp);

  auto starts = [](const std::vector<Sample>& v) {
    std::vector<double> out;
    for (const auto& s : v) out.push_back(s.start_ms);
    return out;
  };
  auto totals = [](const std::vector<Sample>& v) {
    std::vector<long> out;
    for (const auto& s : v) out.push_back(s.total_kib());
    return out;
  };
  // The processes of the run whose total is nearest the median, for the
  // breakdown.
  auto median_run = [&](const std::vector<Sample>& v) {
    const double m = median(totals(v));
    return *std::min_element(v.begin(), v.end(), [&](const Sample& a, const Sample& b) {
      return std::abs(a.total_kib() - m) < std::abs(b.total_kib() - m);
    });
  };
  auto breakdown = [](const Sample& s) {
    std::string out;
    for (const auto& [name, kib] : s.rss_kib) {
      char buf[96];
      std::snprintf(buf, sizeof buf, "%s%s %.1f", out.empty() ? "" : ", ", name.c_str(), kib / 1024.0);
      out += buf;
    }
    return out;
  };

  const double app_start = median(starts(app)), base_start = median(starts(base));
  const double app_mib = median(totals(app)) / 1024.0, base_mib = median(totals(base)) / 1024.0;
  std::printf("Window start, exec -> document loaded (median of %d runs each, alternating)\n", rounds);
  std::printf("  quillory     %8.1f ms\n", app_start);
  std::printf("  bare window  %8.1f ms\n", base_start);
  std::printf("  ratio        %8.2f    (goal <= 1.3)\n\n", app_start / base_start);
  quillory::bench::summary_row("window start, exec -> document loaded", app_start / base_start,
                               "bare WebKitGTK window", "<= 1.3");
  std::printf("Memory after load, resident set of all the program's processes (median)\n");
  std::printf("  quillory     %8.1f MiB  (%s)\n", app_mib, breakdown(median_run(app)).c_str());
  std::printf("  bare window  %8.1f MiB  (%s)\n", base_mib, breakdown(median_run(base)).c_str());
  std::printf("  ratio        %8.2f    (goal <= 1.2)\n", app_mib / base_mib);
  quillory::bench::summary_row("memory after load, all processes", app_mib / base_mib,
                               "bare WebKitGTK window", "<= 1.2");
  return 0;
}
