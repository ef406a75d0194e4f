/*
 * Gives the window tests a private desktop and the means to act on it. Child starts each process
 * in its own process group and kills that group when destroyed; the X server, the message buses,
 * the program under test and WebKitWebDriver all run through it. Desktop::env puts the display,
 * both bus addresses and folders below one root into the environment a test hands to App or
 * Driver. Driver then speaks WebDriver over loopback HTTP, and its calls go through command, which
 * needs the session its constructor opened. A test checks ok() first, since a failed start leaves
 * only an error text.
 */
#include "harness.h"

#include "private_bus.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace qtest {

namespace {

// The key under which a WebDriver answer holds an element's id; find takes the id from it.
constexpr char kElement[] = "element-6066-11e4-a52e-4f735466cecf";

// One line from `fd`, or "" after `patience` or end of file.
std::string read_line(int fd, std::chrono::milliseconds patience) {
  // Read byte by byte, so nothing past the newline is taken from the pipe. The poll waits at most
  // 100 ms at a time, which lets the deadline be checked even when the other end stays silent.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char c;
    if (read(fd, &c, 1) != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  return line;
}

// Children see only the environment they are handed, so the search path has to be passed on
// explicitly.
std::string path_env() {
  const char* path = std::getenv("PATH");
  return path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
}

}  // namespace

// Binding to port 0 makes the kernel choose an unused port, and getsockname reads back which. The
// socket is closed again so that the caller's server can bind the number itself. Gives -1 if
// binding fails.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

// True when something accepts a connection on the loopback port; the connection is closed at once,
// with nothing sent.
bool listening(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return connected;
}

// The condition is tested before the clock, so it runs at least once even with no patience left. A
// slow condition is not interrupted and can overrun the limit.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

Child::Child(const std::vector<std::string>& argv, const Env& env, const fs::path& out,
             const fs::path& err, const std::vector<int>& keep_fds) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // An existing file is truncated, so two children given the same path would lose the first one's
  // output.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.empty() ? "/dev/null" : out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.empty() ? "/dev/null" : err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Passed on under the number 3, 4, …: dup2 clears close-on-exec.
  for (size_t i = 0; i < keep_fds.size(); ++i) {
    posix_spawn_file_actions_adddup2(&actions, keep_fds[i], 3 + static_cast<int>(i));
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  // Group 0 makes the child the leader of a new group whose id is its own pid; kill_group relies
  // on this when it signals -pid_. The empty signal mask keeps the child from inheriting signals
  // the calling thread has blocked.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);

  std::vector<std::string> argv_text = argv;
  std::vector<char*> args;
  for (auto& a : argv_text) args.push_back(a.data());
  args.push_back(nullptr);
  // All the strings are in place before pointers to them are taken: a later push_back could move
  // them and leave the pointers dangling.
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  // With pid_ at -1, wait_exit and kill_group do nothing, so a child that failed to start can
  // still be destroyed normally.
  if (posix_spawnp(&pid_, args[0], &actions, &attr, args.data(), envp.data()) != 0) pid_ = -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // EXPECT rather than ASSERT, because a fatal assertion returns from the function and cannot be
  // used in a constructor.
  EXPECT_GT(pid_, 0) << "could not start " << argv[0];
}

Child::~Child() { kill_group(); }

// The status is kept because a process can be reaped only once; later calls return the stored
// value. A death by signal counts as 128 plus its number, so SIGKILL (9) gives 137. Nothing is
// returned if the child is still running at the deadline, and it is left running.
std::optional<int> Child::wait_exit(std::chrono::milliseconds patience) {
  if (status_ || pid_ <= 0) return status_;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

void Child::kill_group() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);  // the group: the web processes and helpers too
  // Only the direct child can be reaped here, and only if wait_exit has not done so already.
  // Setting pid_ to -1 afterwards makes a second call harmless.
  if (!status_) {
    int status = 0;
    waitpid(pid_, &status, 0);
    status_ = 128 + SIGKILL;
  }
  pid_ = -1;
}

// The child is declared after the folder, so it is killed before the folder holding its output
// goes. On a timeout the status is left as Output initialises it, and the text is whatever had
// been written by then.
Output run(const std::vector<std::string>& argv, const Env& env, std::chrono::milliseconds patience) {
  TempDir dir;
  const fs::path out = dir.path() / "out";
  Child child(argv, env, out);
  Output result;
  if (auto status = child.wait_exit(patience)) result.status = *status;
  result.out = read_file(out);
  return result;
}

// A file that is missing or cannot be opened reads as empty text, which lets tests poll for a file
// that is still to be saved.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The mask drops the file type, so the result compares directly with a value such as 0600. A
// missing file gives 0.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// With -displayfd the server picks a free display number itself and writes it to descriptor 3,
// where Child has put the pipe's write end; "7" becomes ":7". -noreset keeps the server from
// resetting whenever its last client leaves, as short-lived tools like xdotool do.
XServer::XServer() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
  child_ = std::make_unique<Child>(
      std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0", "1280x900x24",
                               "-nolisten", "tcp", "-noreset"},
      Env{{"PATH", path_env()}}, fs::path{}, dir_.path() / "xvfb.log", std::vector<int>{fds[1]});
  // Our copy of the write end must go, or a server that dies early would never show as end of file
  // and read_line would wait out its full patience.
  close(fds[1]);
  std::string number = read_line(fds[0], kPatience);
  close(fds[0]);
  EXPECT_FALSE(number.empty()) << "Xvfb did not start: " << read_file(dir_.path() / "xvfb.log");
  display_ = ":" + number;
}

Bus::Bus() {
  const std::string config = quillory::testing::private_bus_config(dir_.path().string());
  const fs::path config_file = dir_.path() / "bus.conf";
  // The temporary stream is closed at the end of this statement, so the configuration is on disk
  // before the daemon starts.
  std::ofstream(config_file) << config;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
  child_ = std::make_unique<Child>(
      std::vector<std::string>{"dbus-daemon", "--nofork", "--nopidfile", "--print-address=3",
                               "--config-file=" + config_file.string()},
      Env{{"PATH", path_env()}}, fs::path{}, dir_.path() / "bus.log", std::vector<int>{fds[1]});
  close(fds[1]);
  address_ = read_line(fds[0], kPatience);
  close(fds[0]);
  EXPECT_FALSE(address_.empty()) << "dbus-daemon did not start: "
                                 << read_file(dir_.path() / "bus.log");
}

Desktop::Desktop() {
  for (const char* d : {"home", "config", "cache", "run"}) {
    fs::create_directories(root() / d);
  }
  // The runtime directory must be accessible to its owner alone, whatever the umask left on it.
  chmod((root() / "run").c_str(), 0700);
}

// This is the whole environment, with only PATH taken from the test's own. The memory backend
// keeps GSettings from reading or writing the user's stored settings.
Env Desktop::env() const {
  return {
      {"PATH", path_env()},
      {"LANG", "C.UTF-8"},
      {"HOME", home().string()},
      {"XDG_DATA_HOME", data_home().string()},
      {"XDG_CONFIG_HOME", (root() / "config").string()},
      {"XDG_CACHE_HOME", (root() / "cache").string()},
      {"XDG_RUNTIME_DIR", (root() / "run").string()},
      {"DISPLAY", display()},
      {"DBUS_SESSION_BUS_ADDRESS", session_.address()},
      {"DBUS_SYSTEM_BUS_ADDRESS", system_.address()},
      {"NO_AT_BRIDGE", "1"},
      {"GSETTINGS_BACKEND", "memory"},
  };
}

Output Desktop::x(const std::vector<std::string>& argv) const {
  return run(argv, {{"PATH", path_env()}, {"DISPLAY", display()}});
}

std::optional<std::string> Desktop::find_window(std::chrono::milliseconds patience) const {
  std::string id;
  // The wait's result is not needed: getline clears the id on each try, so an empty id afterwards
  // means no window was found. If several match, the first is taken.
  eventually(
      [&] {
        Output o = x({"xdotool", "search", "--onlyvisible", "--name", "^Quillory$"});
        std::istringstream lines(o.out);
        std::getline(lines, id);
        return o.status == 0 && !id.empty();
      },
      patience);
  if (id.empty()) return std::nullopt;
  return id;
}

// Counts distinct colours, a cheap sign that the page has been drawn: a blank view has very few.
// Gives 0 if either tool fails.
int Desktop::snapshot_colours(const std::string& window, const fs::path& png) const {
  if (x({"import", "-window", window, png.string()}).status != 0) return 0;
  // Below the menu bar: the web view alone.
  Output o = x({"convert", png.string(), "-crop", "+0+40", "+repage", "-format", "%k", "info:"});
  return o.status == 0 ? std::atoi(o.out.c_str()) : 0;
}

App::App(const Desktop& desktop, const Env& env, const std::vector<std::string>& args) {
  // Numbered across the whole test process, so starting the program again on the same desktop does
  // not truncate the earlier run's log.
  static int count = 0;
  err_ = desktop.root() / ("app-" + std::to_string(++count) + ".err");
  std::vector<std::string> argv{QUILLORY_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  child_ = std::make_unique<Child>(argv, env, fs::path{}, err_);
}

Driver::Driver(const Desktop& desktop, const Env& env, const std::string& binary) {
  const int port = free_port();
  child_ = std::make_unique<Child>(
      std::vector<std::string>{"WebKitWebDriver", "--port=" + std::to_string(port)}, env,
      fs::path{}, desktop.root() / "webdriver.log");
  http_ = std::make_unique<httplib::Client>("127.0.0.1", port);
  http_->set_connection_timeout(5s);
  http_->set_read_timeout(kPatience);
  http_->set_write_timeout(kPatience);
  if (!eventually([&] { return static_cast<bool>(http_->Get("/status")); })) {
    error_ = "WebKitWebDriver did not answer: " + read_file(desktop.root() / "webdriver.log");
    return;
  }
  const Json caps = {
      {"capabilities",
       {{"alwaysMatch",
         {{"webkitgtk:browserOptions",
           {{"binary", binary}, {"args", Json::array({"--automation"})}}}}}}}};
  auto res = http_->Post("/session", caps.dump(), "application/json");
  if (!res) {
    error_ = "no answer to the new session";
    return;
  }
  // Parsing without exceptions: a body that is not JSON becomes a discarded value, for which
  // contains is false, so it ends in the refusal below.
  Json body = Json::parse(res->body, nullptr, false);
  if (res->status != 200 || !body.contains("value") || !body["value"].contains("sessionId")) {
    error_ = "new session refused: " + res->body;
    return;
  }
  session_ = body["value"]["sessionId"];
  // Scripts get 60 seconds, which execute_async needs for long-running ones. Element lookups do
  // not wait at all; waiting is left to eventually.
  command("POST", "/timeouts", {{"script", 60000}, {"implicit", 0}});
  // The interface has drawn itself.
  if (!eventually([&] {
        Json v = execute(
            "return document.readyState === 'complete' && location.href.startsWith('quillory:') "
            "&& document.getElementById('root') !== null "
            "&& document.getElementById('root').children.length > 0;");
        return v == true;
      })) {
    error_ = "the interface did not load";
    // Without a session id the destructor sends no DELETE and goes straight to killing the
    // driver's process group.
    session_.clear();
  }
}

// The session is ended through the driver first, with the wait for its answer cut to ten seconds,
// and only then is the process group killed.
Driver::~Driver() {
  if (!session_.empty()) {
    http_->set_read_timeout(10s);
    http_->Delete("/session/" + session_);
  }
  http_.reset();
  child_.reset();
}

// No answer at all gives status -1, so a comparison with 200 fails as it does for a refusal. A
// null body is sent as an empty object, which WebDriver expects of a POST, and a reply that is not
// JSON is kept as plain text.
Json Driver::command(const std::string& method, const std::string& path, const Json& body) {
  const std::string url = "/session/" + session_ + path;
  httplib::Result res = method == "GET"      ? http_->Get(url)
                        : method == "DELETE" ? http_->Delete(url)
                                             : http_->Post(url, (body.is_null() ? Json::object() : body).dump(),
                                                           "application/json");
  if (!res) return {{"status", -1}, {"value", nullptr}};
  Json parsed = Json::parse(res->body, nullptr, false);
  return {{"status", res->status}, {"value", parsed.is_discarded() ? Json(res->body) : parsed["value"]}};
}

// The status is dropped here: if the script throws, the value is the driver's error object, so
// callers check the type or value they get.
Json Driver::execute(const std::string& script, const Json& args) {
  return command("POST", "/execute/sync", {{"script", script}, {"args", args}})["value"];
}

// The driver appends a callback as the script's last argument, and the result is whatever the
// script passes to it.
Json Driver::execute_async(const std::string& script, const Json& args) {
  return command("POST", "/execute/async", {{"script", script}, {"args", args}})["value"];
}

// Three outcomes stay distinct: `value` when the promise resolves, `error` when it is rejected,
// and `thrown` when postMessage itself throws. An undefined value becomes null, since JSON would
// drop the key.
Json Driver::post(const Json& message) {
  return execute_async(R"(
    const done = arguments[arguments.length - 1];
    const text = (e) => (e instanceof Error ? e.message : String(e));
    try {
      window.webkit.messageHandlers.quillory.postMessage(arguments[0]).then(
          (value) => done({ ok: true, value: value === undefined ? null : value }),
          (e) => done({ ok: false, error: text(e) }));
    } catch (e) {
      done({ ok: false, thrown: text(e) });
    })",
                       Json::array({message}));
}

// No `reply` field is sent, so a list arrives as values and not as the JSON text that `reply:
// 'text'` asks for.
Json Driver::call(const std::string& command_name, const Json& args) {
  return post({{"command", command_name}, {"args", args}});
}

// Looks once, without waiting. When nothing matches, the driver answers with an error object that
// lacks the element key, which gives "".
std::string Driver::find(const std::string& xpath) {
  Json v = command("POST", "/element", {{"using", "xpath"}, {"value", xpath}})["value"];
  if (!v.is_object() || !v.contains(kElement)) return "";
  return v[kElement];
}

// The element is looked up anew on each call, as type does too, so an id from before a redraw or
// reload is never reused.
bool Driver::click(const std::string& xpath) {
  std::string id = find(xpath);
  return !id.empty() && command("POST", "/element/" + id + "/click")["status"] == 200;
}

bool Driver::type(const std::string& xpath, const std::string& text) {
  std::string id = find(xpath);
  return !id.empty() && command("POST", "/element/" + id + "/value", {{"text", text}})["status"] == 200;
}

}  // namespace qtest
