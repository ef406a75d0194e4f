// The reminder check's wall time beside opening the store and listing it,
// each as a process of its own on the same store of 10,000 records:
//
//   checker:  quillory --check-reminders, with every due record newly due
//             (what was announced is cleared before each round, outside the
//             timing), sending its one notification to a small notification
//             service on a private session bus; and again with nothing new
//   baseline: this program started with --list: Database::open and the
//             listing as JSON (get_all_subscriptions_json)
//
//   quillory_bench_checker QUILLORY [ROUNDS]
//
// Rounds alternate which goes first; one warm-up round is not counted. The
// billing dates spread over the year from today, so a few dozen records are
// due whatever day the benchmark runs.

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "quillory/dates.h"
#include "quillory/db.h"
#include "private_bus.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using quillory::Database;
using quillory::bench::die;

constexpr int kRows = 10'000;

constexpr char kNotificationsXml[] = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  </interface>
</node>)";

// A notification service that answers at once and shows no actions, so the
// checker ends as soon as it has sent and recorded.
class Service {
 public:
  explicit Service(const std::string& address) {
    GError* error = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (bus_ == nullptr) die(std::string("bus: ") + error->message);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kNotificationsXml, nullptr);
    static const GDBusInterfaceVTable vtable = {on_method, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications", node->interfaces[0],
                                      &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply == nullptr) die("cannot own org.freedesktop.Notifications");
    g_variant_unref(reply);
    // The calls are dispatched in the default main context, served by a
    // thread of its own while the benchmark waits on its children.
    thread_ = std::thread([this] { g_main_loop_run(loop_); });
  }
  ~Service() {
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_object_unref(bus_);
  }
  int notified() const { return notified_.load(); }

 private:
  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                        gpointer self) {
    if (g_strcmp0(method, "GetCapabilities") == 0) {
      const gchar* caps[] = {"body", nullptr};
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(^as)", const_cast<gchar**>(caps)));
      return;
    }
    const int n = ++static_cast<Service*>(self)->notified_;
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", static_cast<guint32>(n)));
  }

  GDBusConnection* bus_ = nullptr;
  GMainLoop* loop_ = g_main_loop_new(nullptr, FALSE);
  std::thread thread_;
  std::atomic<int> notified_{0};
};

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            int fd3 = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (fd3 >= 0) posix_spawn_file_actions_adddup2(&actions, fd3, 3);
  std::vector<std::string> a = argv, e = env;
  std::vector<char*> args, envp;
  for (auto& s : a) args.push_back(s.data());
  args.push_back(nullptr);
  for (auto& s : e) envp.push_back(s.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
    die("cannot start " + argv[0]);
  }
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Runs argv to its end; the wall time in milliseconds.
double timed(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  const auto start = Clock::now();
  const pid_t pid = spawn(argv, env);
  int status = 0;
  waitpid(pid, &status, 0);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die(argv[0] + " failed");
  return ms;
}

void exec_sql(const std::string& path, const char* sql) {
  sqlite3* conn = nullptr;
  if (sqlite3_open(path.c_str(), &conn) != SQLITE_OK) die("cannot open " + path);
  sqlite3_busy_timeout(conn, 5000);
  char* error = nullptr;
  if (sqlite3_exec(conn, sql, nullptr, nullptr, &error) != SQLITE_OK) die(error);
  sqlite3_close(conn);
}

// The baseline's process: open the store and list it.
int list(const char* path) {
  auto db = Database::open(path);
  if (!db.ok()) die(db.error());
  auto json = db.value()->get_all_subscriptions_json(false);
  if (!json.ok() || json.value().size() < kRows) die("listing failed");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--list") return list(argv[2]);
  if (argc < 2) die("usage: quillory_bench_checker QUILLORY [ROUNDS]");
  const std::string quillory = argv[1];
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
  const std::string self = fs::read_symlink("/proc/self/exe").string();

  const fs::path tmp = quillory::bench::make_temp_dir();
  const fs::path data_dir = tmp / "data" / "com.vantora.quillory";
  const std::string store = (data_dir / "quorvel.db").string();
  {
    auto db = Database::open(store);
    if (!db.ok()) die(db.error());
  }
  quillory::bench::fill(store, kRows);
  exec_sql(store,
           "UPDATE subscriptions SET next_billing_date = "
           "date('now', 'localtime', '+' || ((rowid * 7919) % 365) || ' days')");
  size_t due = 0;
  {
    auto db = Database::open(store);
    const auto today = quillory::dates::local_date(std::time(nullptr));
    due = db.value()->unannounced_due_reminders(*today).value().size();
  }

  std::ofstream(tmp / "bus.conf") << quillory::testing::private_bus_config(tmp.string());
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) die("pipe");
  const pid_t bus = spawn({"dbus-daemon", "--nofork", "--nopidfile", "--print-address=3",
                           "--config-file=" + (tmp / "bus.conf").string()},
                          {"PATH=" + std::string(std::getenv("PATH"))}, fds[1]);
  close(fds[1]);
  std::string address;
  for (char c; read(fds[0], &c, 1) == 1 && c != '\n';) address += c;
  close(fds[0]);
  if (address.empty()) die("dbus-daemon did not start");

  {
    Service service(address);
    const std::vector<std::string> env = {
        "PATH=" + std::string(std::getenv("PATH")), "LANG=C.UTF-8",
        "HOME=" + tmp.string(), "XDG_DATA_HOME=" + (tmp / "data").string(),
        "DBUS_SESSION_BUS_ADDRESS=" + address};
    const std::vector<std::string> check = {quillory, "--check-reminders"};
    const std::vector<std::string> baseline = {self, "--list", store};

    auto check_all_due = [&] {
      exec_sql(store, "DELETE FROM announced_reminders");
      const int before = service.notified();
      const double ms = timed(check, env);
      if (due > 0 && service.notified() != before + 1) die("the checker sent no notification");
      return ms;
    };
    auto check_nothing_new = [&] {
      const int before = service.notified();
      const double ms = timed(check, env);
      if (service.notified() != before) die("the checker announced twice");
      return ms;
    };

    // Warm-up: the libraries and the file in the page cache.
    check_all_due();
    timed(baseline, env);
    std::vector<double> all_due, nothing_new, base;
    for (int i = 0; i < rounds; ++i) {
      if (i % 2 == 0) {
        all_due.push_back(check_all_due());
        nothing_new.push_back(check_nothing_new());
        base.push_back(timed(baseline, env));
      } else {
        base.push_back(timed(baseline, env));
        all_due.push_back(check_all_due());
        nothing_new.push_back(check_nothing_new());
      }
    }
    using quillory::bench::median;
    const double b = median(base), a = median(all_due), n = median(nothing_new);
    std::printf("%d records, %zu due, %d rounds (median wall time)\n", kRows, due, rounds);
    std::printf("  open store + list (own process)  %8.1f ms\n", b);
    std::printf("  checker, %3zu newly due            %8.1f ms  %5.2fx\n", due, a, a / b);
    std::printf("  checker, nothing new              %8.1f ms  %5.2fx\n", n, n / b);
    const std::string size = std::to_string(kRows / 1000) + "k records";
    quillory::bench::summary_row("checker, " + size + ", " + std::to_string(due) + " newly due",
                                 a / b, "open store + list, own process", "<= 1.5");
    quillory::bench::summary_row("checker, " + size + ", nothing new", n / b,
                                 "open store + list, own process", "<= 1.5");
  }
  kill(bus, SIGTERM);
  waitpid(bus, nullptr, 0);
  fs::remove_all(tmp);
  return 0;
}
