#pragma once

// What the tests of the real program need around it: a private X server, a
// private D-Bus, the program itself or WebKitWebDriver driving it, and the
// small X tools. Every child runs in its own process group, which is killed
// when the test is done; every wait has a deadline.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "temp_dir.h"

namespace qtest {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Env = std::map<std::string, std::string>;
using namespace std::chrono_literals;

// Generous: the machine is shared and a web process takes a while to start
// under a software renderer. Only a hang ever waits this long.
inline constexpr auto kPatience = 60s;

// Polls `done` every 50 ms until it holds or `patience` has passed.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds patience = kPatience);

using TempDir = quillory::testing::TempDir;

// A child process in a process group of its own, with exactly `env` as its
// environment; standard output and error go to the given files (or nowhere).
class Child {
 public:
  Child(const std::vector<std::string>& argv, const Env& env, const fs::path& out = {},
        const fs::path& err = {}, const std::vector<int>& keep_fds = {});
  ~Child();  // kills the whole group
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // The exit status (128 + signal when killed by one), or nothing if it is
  // still running after `patience`.
  std::optional<int> wait_exit(std::chrono::milliseconds patience = kPatience);
  void kill_group();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

struct Output {
  int status = -1;  // -1: did not finish in time (and was killed)
  std::string out;
};

// Runs a short command to the end and returns its status and standard output.
Output run(const std::vector<std::string>& argv, const Env& env,
           std::chrono::milliseconds patience = 30s);

std::string read_file(const fs::path& path);
// A loopback TCP port that was free a moment ago.
int free_port();
// Whether something accepts connections on the loopback port.
bool listening(int port);

// The permission bits of a file (0 when there is none).
mode_t mode_of(const fs::path& path);

// Xvfb on a display number of its own choosing.
class XServer {
 public:
  XServer();
  const std::string& display() const { return display_; }

 private:
  TempDir dir_;
  std::unique_ptr<Child> child_;
  std::string display_;
};

// A private dbus-daemon with the session bus's configuration; the tests use
// one as the session bus and one as the system bus.
class Bus {
 public:
  Bus();
  const std::string& address() const { return address_; }

 private:
  TempDir dir_;
  std::unique_ptr<Child> child_;
  std::string address_;
};

// A temporary home with its own X server and buses: everything the program
// reads from its environment is under the test's control.
class Desktop {
 public:
  Desktop();

  const fs::path& root() const { return tmp_.path(); }
  fs::path home() const { return root() / "home"; }
  fs::path data_home() const { return root() / "data"; }
  fs::path data_dir() const { return data_home() / "com.vantora.quillory"; }
  const std::string& display() const { return x_.display(); }
  const Bus& system_bus() const { return system_; }
  const Bus& session_bus() const { return session_; }

  // The environment of the program: the paths above, the buses, no
  // accessibility bus and GSettings in memory.
  Env env() const;

  // X tools on this display.
  Output x(const std::vector<std::string>& argv) const;
  // The id of the mapped window titled "Quillory", once there is one.
  std::optional<std::string> find_window(std::chrono::milliseconds patience = kPatience) const;
  // Saves the window's picture to `png` and returns the number of distinct
  // colours in it below the menu bar (1 for a blank page).
  int snapshot_colours(const std::string& window, const fs::path& png) const;

 private:
  TempDir tmp_;
  XServer x_;
  Bus system_;
  Bus session_;
};

// The program started directly, its standard error kept.
class App {
 public:
  App(const Desktop& desktop, const Env& env, const std::vector<std::string>& args = {});
  Child& process() { return *child_; }
  std::string error_text() const { return read_file(err_); }

 private:
  fs::path err_;
  std::unique_ptr<Child> child_;
};

// WebKitWebDriver with one session: the program (this build's, or `binary`)
// started with --automation.
class Driver {
 public:
  Driver(const Desktop& desktop, const Env& env, const std::string& binary = QUILLORY_BINARY);
  ~Driver();

  bool ok() const { return !session_.empty(); }
  const std::string& error() const { return error_; }

  // Runs `script` in the page (a function body; `arguments` holds `args`).
  Json execute(const std::string& script, const Json& args = Json::array());
  // The same with a callback as last argument, whose value is the result.
  Json execute_async(const std::string& script, const Json& args = Json::array());
  // One bridge call from the page: {"ok": true, "value": …} or
  // {"ok": false, "error": "<text>"}. `message` is posted as it is.
  Json post(const Json& message);
  Json call(const std::string& command, const Json& args = Json::object());

  // Raw WebDriver commands on the session: {"status": http, "value": …}.
  Json command(const std::string& method, const std::string& path, const Json& body = nullptr);

  // The first element matching the XPath, or "" when there is none.
  std::string find(const std::string& xpath);
  bool click(const std::string& xpath);
  bool type(const std::string& xpath, const std::string& text);

 private:
  std::unique_ptr<Child> child_;
  std::unique_ptr<httplib::Client> http_;
  std::string session_;
  std::string error_;
};

}  // namespace qtest
