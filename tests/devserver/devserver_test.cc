// Black-box tests of quillory-devserver: the real binary on a temporary data
// directory, driven over HTTP the way a browser or a script drives it.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <random>
#include <set>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>
#include <zlib.h>
#include <nlohmann/json.hpp>

#include "temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// Generous: the machine is shared, and a stuck child must not hang the suite.
constexpr auto kPatience = 30s;

using quillory::testing::TempDir;

// The binary under test: QUILLORY_DEVSERVER from the environment (a
// sanitizer build, say), else the one built beside these tests.
std::string devserver_binary() {
  const char* env = getenv("QUILLORY_DEVSERVER");
  return env != nullptr && *env != '\0' ? env : QUILLORY_DEVSERVER;
}

// The dev server as a child process, its standard output and error captured.
class Process {
 public:
  explicit Process(const std::vector<std::string>& args) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<std::string> argv_text{devserver_binary()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
    EXPECT_GT(pid_, 0) << "could not start " << devserver_binary();
  }

  ~Process() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
  }

  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // The first line of standard output without its newline; what came before
  // end of file or the deadline if no newline came.
  std::string first_line() {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char c;
      if (read(out_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    ADD_FAILURE() << "no complete first line; got '" << line << "'";
    return line;
  }

  // Never kill(-1, ...): that would signal every process of the user.
  void signal(int sig) {
    if (pid_ > 0) kill(pid_, sig);
  }
  pid_t pid() const { return pid_; }

  // The exit status, or 128 + the signal that ended it; -1 (after killing
  // it) if it has not ended in time.
  int wait_exit() {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "the dev server did not exit";
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return -1;
  }

  // All of standard error; call after wait_exit().
  std::string error_text() {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(err_, buf, sizeof buf)) > 0;) text.append(buf, n);
    return text;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
};

struct Answer {
  int status = -1;  // -1: no answer at all
  std::string content_type;
  std::string body;
};

// A running dev server on `data_dir` (port chosen by the system) and a client.
class DevServer {
 public:
  explicit DevServer(const fs::path& data_dir)
      : process_({"--data-dir", data_dir.string(), "--port", "0"}) {
    line_ = process_.first_line();
    std::smatch m;
    if (std::regex_match(line_, m, std::regex(R"(listening on http://127\.0\.0\.1:([1-9][0-9]*))"))) {
      port_ = std::stoi(m[1]);
    } else {
      ADD_FAILURE() << "unexpected first line '" << line_ << "'";
    }
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    client_->set_read_timeout(kPatience);
  }

  int port() const { return port_; }
  const std::string& first_line() const { return line_; }

  // The peak resident set size so far, in KiB (VmHWM); -1 if unknown.
  long peak_rss_kib() const {
    std::ifstream status("/proc/" + std::to_string(process_.pid()) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return -1;
  }

  Answer request(const std::string& method, const std::string& path, const std::string& body = "",
                 const httplib::Headers& headers = {}) {
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.body = body;
    req.headers = headers;
    auto res = client_->send(req);
    if (!res) return {};
    return {res->status, res->get_header_value("Content-Type"), res->body};
  }

  Answer call(const std::string& command, const std::string& args = "") {
    return request("POST", "/invoke/" + command, args);
  }

  // Sends `sig` and returns the exit status.
  int stop(int sig = SIGTERM) {
    client_.reset();
    process_.signal(sig);
    return process_.wait_exit();
  }

 private:
  Process process_;
  std::string line_;
  int port_ = 0;
  std::unique_ptr<httplib::Client> client_;
};

// The answer has `status`, the JSON content type and a body that parses to
// `value` (for a failure: the text as a JSON string).
testing::AssertionResult Answers(const Answer& a, int status, const Json& value) {
  auto failure = [&] {
    return testing::AssertionFailure() << "got " << a.status << " [" << a.content_type << "] "
                                       << a.body << "; expected " << status << " " << value.dump();
  };
  if (a.status != status || a.content_type != "application/json; charset=utf-8") return failure();
  Json got = Json::parse(a.body, nullptr, false);
  if (got.is_discarded() || got != value) return failure();
  return testing::AssertionSuccess();
}

testing::AssertionResult Refused(const Answer& a, const std::string& text) {
  return Answers(a, 400, text);
}

std::string args(const Json& object) { return object.dump(); }

const Json kSubscription = {
    {"id", "2b1f6a52-4c2e-4c44-9a0e-7d3c2f0e9a11"},
    {"name", "影音会员"},
    {"category", "流媒体"},
    {"price", 15.0},
    {"cycle", "monthly"},
    {"currency", "¥"},
    {"next_billing_date", "2099-01-15"},
    {"remind_days", 3},
    {"status", "active"},
    {"notes", "family plan"},
    {"created_at", "2026-01-02T03:04:05.678Z"},
    {"updated_at", "2026-01-02T03:04:05.678Z"},
};

constexpr char kLocked[] = "应用已锁定";

// One whole use of the program, across two starts on the same data directory.
TEST(DevServer, WholeSessionOverHttp) {
  TempDir tmp;
  const fs::path data_dir = tmp.path() / "nested" / "com.vantora.quillory";
  {
    DevServer server(data_dir);
    EXPECT_TRUE(fs::exists(data_dir / "quorvel.db"));

    // First start: locked, nothing set up.
    EXPECT_TRUE(Refused(server.call("get_settings"), kLocked));
    EXPECT_TRUE(Answers(server.call("check_has_master_password"), 200, false));

    EXPECT_TRUE(Answers(server.call("setup_master_password", args({{"password", "开门 sesame"}})),
                        200, nullptr));
    EXPECT_TRUE(Answers(server.call("check_has_master_password"), 200, true));
    EXPECT_TRUE(Answers(server.call("get_settings"), 200,
                        {{"auto_lock_minutes", 5}, {"default_currency", "¥"}, {"remind_days", 3}}));

    EXPECT_TRUE(Answers(server.call("create_subscription", args({{"subscription", kSubscription}})),
                        200, nullptr));
    EXPECT_TRUE(Answers(server.call("get_all_subscriptions"), 200, Json::array({kSubscription})));
    EXPECT_TRUE(Answers(server.call("get_dashboard"), 200,
                        {{"total_subscriptions", 1},
                         {"active_count", 1},
                         {"monthly_total", 15.0},
                         {"yearly_total", 180.0},
                         {"upcoming_renewals", Json::array()},
                         {"category_stats", Json::array({{{"category", "流媒体"},
                                                          {"count", 1},
                                                          {"monthly_cost", 15.0}}})}}));

    Answer exported = server.call("export_data");
    ASSERT_EQ(exported.status, 200) << exported.body;
    Json export_text = Json::parse(exported.body);
    ASSERT_TRUE(export_text.is_string());
    EXPECT_EQ(Json::parse(export_text.get<std::string>()), Json::array({kSubscription}));

    EXPECT_TRUE(Answers(server.call("lock"), 200, nullptr));
    EXPECT_TRUE(Refused(server.call("get_all_subscriptions"), kLocked));
    EXPECT_TRUE(Refused(server.call("unlock", args({{"password", "wrong"}})), "密码错误"));
    EXPECT_TRUE(Answers(server.call("unlock", args({{"password", "开门 sesame"}})), 200, nullptr));
    EXPECT_TRUE(Answers(server.call("get_all_subscriptions"), 200, Json::array({kSubscription})));

    EXPECT_EQ(server.stop(SIGTERM), 0);
  }
  {
    // A later start is locked again and finds everything kept.
    DevServer server(data_dir);
    EXPECT_TRUE(Answers(server.call("check_has_master_password"), 200, true));
    EXPECT_TRUE(Refused(server.call("export_data"), kLocked));
    EXPECT_TRUE(Refused(server.call("wipe_all_data"), kLocked));
    EXPECT_TRUE(Answers(server.call("unlock", args({{"password", "开门 sesame"}})), 200, nullptr));
    EXPECT_TRUE(Answers(server.call("get_all_subscriptions"), 200, Json::array({kSubscription})));

    // The wipe leaves the state of a first start: the setup screen.
    EXPECT_TRUE(Answers(server.call("wipe_all_data"), 200, nullptr));
    EXPECT_TRUE(Answers(server.call("check_has_master_password"), 200, false));
    EXPECT_TRUE(Refused(server.call("get_settings"), kLocked));
    EXPECT_TRUE(Refused(server.call("unlock", args({{"password", "开门 sesame"}})), "未设置主密码"));

    EXPECT_EQ(server.stop(SIGINT), 0);
  }
}

// Sends `request` on a fresh connection and returns everything that comes
// back until the server closes it.
std::string raw_exchange(int port, const std::string& request) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval timeout{static_cast<time_t>(kPatience.count()), 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buf[4096];
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, n);
  }
  close(fd);
  return reply;
}

bool can_connect(const char* ipv4, int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  inet_pton(AF_INET, ipv4, &addr.sin_addr);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// GET answers the embedded interface as the window's private scheme does: any
// path that names no file gets the document, under its policy.
TEST(DevServer, ServesTheEmbeddedInterface) {
  TempDir tmp;
  DevServer server(tmp.path());
  for (const std::string path : {"/", "/index.html", "/invoke/lock", "/no/such/page?x=1"}) {
    SCOPED_TRACE(path);
    Answer a = server.request("GET", path);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.content_type, "text/html");
    EXPECT_NE(a.body.find("<div id=\"root\">"), std::string::npos) << a.body;
  }
  httplib::Client client("127.0.0.1", server.port());
  auto doc = client.Get("/");
  ASSERT_TRUE(doc);
  EXPECT_NE(doc->get_header_value("Content-Security-Policy").find("script-src 'self' 'sha256-"),
            std::string::npos);
  std::smatch style;
  ASSERT_TRUE(std::regex_search(doc->body, style, std::regex("href=\"(/assets/[^\"]+\\.css)\"")));
  auto css = client.Get(style[1].str());
  ASSERT_TRUE(css);
  EXPECT_EQ(css->status, 200);
  EXPECT_EQ(css->get_header_value("Content-Type"), "text/css");
  EXPECT_FALSE(css->has_header("Content-Security-Policy"));
}

TEST(DevServer, AnswersEveryKindOfRequest) {
  TempDir tmp;
  DevServer server(tmp.path());
  const std::string own_origin = "http://127.0.0.1:" + std::to_string(server.port());

  struct Case {
    std::string method;
    std::string path;
    std::string body;
    httplib::Headers headers;
    int status;
    Json value;  // the JSON answer; ignored for statuses other than 200 and 400
  };
  const Case cases[] = {
      {"POST", "/invoke/x", "{}", {}, 400, "Command x not found"},
      {"POST", "/invoke/Lock", "", {}, 400, "Command Lock not found"},
      {"POST", "/invoke/delete_subscription", "", {}, 400,
       "invalid args `id` for command `delete_subscription`: command delete_subscription missing "
       "required key id"},
      // Decoding comes before the gate: a malformed record is reported as such.
      {"POST", "/invoke/create_subscription", args({{"subscription", {{"id", "a"}}}}), {}, 400,
       "invalid args `subscription` for command `create_subscription`: missing field `name`"},
      {"POST", "/invoke/lock", "", {}, 200, nullptr},
      {"POST", "/invoke/lock", args({{"stray", 1}}), {}, 200, nullptr},
      {"POST", "/invoke/check%5Fhas_master_password", "", {}, 200, false},
      {"POST", "/invoke/check_has_master_password", "", {{"Origin", own_origin}}, 200, false},
      {"POST", "/elsewhere", "{}", {}, 404, {}},
      {"PUT", "/invoke/lock", "{}", {}, 405, {}},
      {"DELETE", "/invoke/lock", "", {}, 405, {}},
      // Pages of other sites and rebound host names are not served.
      {"POST", "/invoke/lock", "", {{"Origin", "http://example.com"}}, 403, {}},
      {"POST", "/invoke/lock", "", {{"Origin", "null"}}, 403, {}},
      {"POST", "/invoke/lock", "", {{"Host", "attacker.example:80"}}, 403, {}},
      // The part after the last colon must be this server's port.
      {"POST", "/invoke/lock", "", {{"Host", "127.0.0.1:evil.example"}}, 403, {}},
      {"POST", "/invoke/lock", "", {{"Host", "localhost:1"}}, 403, {}},
      {"POST", "/invoke/lock", "", {{"Host", "localhost:" + std::to_string(server.port())}}, 200,
       nullptr},
      {"POST", "/invoke/lock", "", {{"Host", "127.0.0.1"}}, 200, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.body);
    Answer a = server.request(c.method, c.path, c.body, c.headers);
    if (c.status == 200 || c.status == 400) {
      EXPECT_TRUE(Answers(a, c.status, c.value));
    } else {
      EXPECT_EQ(a.status, c.status) << a.body;
    }
  }

  // Texts that carry the decoder's own wording: only their fixed part is ours.
  for (const auto& [command, body, prefix] : std::vector<std::array<std::string, 3>>{
           {"unlock", args({{"password", 1}}), "invalid args `password` for command `unlock`: "},
           {"unlock", "not json", "invalid args `password` for command `unlock`: "},
           {"lock", "[]", "invalid args for command `lock`: "},
       }) {
    SCOPED_TRACE(command + " " + body);
    Answer a = server.call(command, body);
    EXPECT_EQ(a.status, 400);
    Json text = Json::parse(a.body, nullptr, false);
    ASSERT_TRUE(text.is_string()) << a.body;
    EXPECT_TRUE(text.get<std::string>().starts_with(prefix)) << text;
  }

  // A POST without any length has an empty body, as much as one with length 0.
  std::string raw = raw_exchange(server.port(),
                                 "POST /invoke/check_has_master_password HTTP/1.1\r\n"
                                 "Host: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(raw.starts_with("HTTP/1.1 200")) << raw;
  EXPECT_TRUE(raw.ends_with("\r\n\r\nfalse")) << raw;

  EXPECT_EQ(server.request("POST", "/invoke/lock", std::string(17 << 20, ' ')).status, 413);

  // Bound to 127.0.0.1 alone: the rest of 127/8 reaches this machine too, but
  // not this socket.
  EXPECT_TRUE(can_connect("127.0.0.1", server.port()));
  EXPECT_FALSE(can_connect("127.0.0.2", server.port()));

  // Bad requests did not unsettle it.
  EXPECT_TRUE(Answers(server.call("check_has_master_password"), 200, false));
  EXPECT_EQ(server.stop(SIGTERM), 0);
}

// A free port on 127.0.0.1 at the time of asking.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

TEST(DevServer, ListensOnTheGivenPortAndReportsABusyOne) {
  TempDir tmp;
  const std::string port = std::to_string(free_port());
  Process first({"--data-dir", (tmp.path() / "a").string(), "--port", port});
  EXPECT_EQ(first.first_line(), "listening on http://127.0.0.1:" + port);

  Process second({"--data-dir", (tmp.path() / "b").string(), "--port", port});
  EXPECT_EQ(second.wait_exit(), 1);
  EXPECT_NE(second.error_text().find("cannot listen on 127.0.0.1:" + port), std::string::npos);

  first.signal(SIGTERM);
  EXPECT_EQ(first.wait_exit(), 0);
}

TEST(DevServer, StartupFailures) {
  TempDir tmp;
  const fs::path file = tmp.path() / "plain-file";
  std::ofstream(file) << "not a directory";
  const std::string unused = (tmp.path() / "unused").string();

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const Case cases[] = {
      // A data directory that cannot be made or holds no usable store.
      {{"--data-dir", file.string()}, 101, "Failed to open database"},
      {{"--data-dir", (file / "sub").string(), "--port", "0"}, 101, "Failed to open database"},
      // Usage errors stop before anything is touched.
      {{}, 2, "usage: quillory-devserver"},
      {{"--port", "0"}, 2, "--data-dir is required"},
      {{"--data-dir"}, 2, "--data-dir needs a value"},
      {{"--data-dir="}, 2, "--data-dir must not be empty"},
      {{"--data-dir", unused, "--port", "http"}, 2, "--port takes a number"},
      {{"--data-dir", unused, "--port", "65536"}, 2, "--port takes a number"},
      {{"--data-dir", unused, "--port", "-1"}, 2, "--port takes a number"},
      {{"--data-dir", unused, "--verbose"}, 2, "unknown argument '--verbose'"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    Process p(c.args);
    EXPECT_EQ(p.wait_exit(), c.status);
    EXPECT_NE(p.error_text().find(c.message), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(unused));
}

// A connected socket to the dev server, or -1.
int connect_to(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval timeout{static_cast<time_t>(kPatience.count()), 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Sends `head`, then `next_piece()` until it returns empty or the server
// stops taking bytes; returns all that comes back and how many bytes were
// sent.
std::pair<std::string, size_t> send_pieces(int port, const std::string& head,
                                           const std::function<std::string()>& next_piece) {
  int fd = connect_to(port);
  if (fd < 0) return {"", 0};
  size_t sent = 0;
  if (send_all(fd, head)) {
    sent = head.size();
    for (std::string piece; !(piece = next_piece()).empty();) {
      if (!send_all(fd, piece)) break;
      sent += piece.size();
    }
  }
  std::string reply;
  char buf[4096];
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, n);
  close(fd);
  return {reply, sent};
}

// As send_pieces, with only the status line of the reply ("" if none came).
std::pair<std::string, size_t> flood(int port, const std::string& head,
                                     const std::function<std::string()>& next_piece) {
  auto [reply, sent] = send_pieces(port, head, next_piece);
  return {reply.substr(0, reply.find("\r\n")), sent};
}

// A raw reply read to the end of the connection, as an Answer.
Answer parse_reply(const std::string& reply) {
  Answer a;
  std::smatch m;
  if (!std::regex_search(reply, m, std::regex(R"(^HTTP/1\.1 (\d{3}) )"))) return a;
  a.status = std::stoi(m[1]);
  const size_t head_end = reply.find("\r\n\r\n");
  if (head_end == std::string::npos) return a;
  const std::string head = reply.substr(0, head_end + 2);
  if (std::regex_search(head, m, std::regex("\r\nContent-Type: ([^\r]*)\r\n", std::regex::icase))) {
    a.content_type = m[1];
  }
  a.body = reply.substr(head_end + 4);
  return a;
}

// Requests built to cost the server memory, accepted or refused: none may
// lift its peak resident size past 256 MiB, and it keeps serving.
TEST(DevServer, RequestSizeIsBounded) {
  TempDir tmp;
  DevServer server(tmp.path());
  const std::string host = "Host: 127.0.0.1\r\n";

  // A gzip body that inflates to 256 MiB of zeros.
  {
    std::string bomb;
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 16 + 15, 9, Z_DEFAULT_STRATEGY), Z_OK);
    const std::string zeros(1 << 20, '\0');
    char out[1 << 16];
    for (int i = 0; i < 256; ++i) {
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
      z.avail_in = zeros.size();
      do {
        z.next_out = reinterpret_cast<Bytef*>(out);
        z.avail_out = sizeof out;
        deflate(&z, i == 255 ? Z_FINISH : Z_NO_FLUSH);
        bomb.append(out, sizeof out - z.avail_out);
      } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    Answer a = server.request("POST", "/invoke/lock", bomb, {{"Content-Encoding", "gzip"}});
    EXPECT_TRUE(Answers(a, 415, "compressed request bodies are not accepted"));
  }

  // 100 MB in chunks: the server stops reading long before.
  {
    size_t chunks = 0;
    const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
    auto [status, sent] = flood(
        server.port(),
        "POST /invoke/lock HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n",
        [&] { return ++chunks <= 1600 ? chunk : std::string(); });
    EXPECT_FALSE(status.starts_with("HTTP/1.1 200")) << status << " after " << sent << " bytes";
  }

  // Header lines without end.
  {
    size_t lines = 0;
    auto [status, sent] = flood(server.port(), "POST /invoke/lock HTTP/1.1\r\n" + host, [&] {
      return ++lines <= 100000 ? "X-Pad-" + std::to_string(lines) + ": " + std::string(100, 'v') +
                                     "\r\n"
                               : std::string();
    });
    EXPECT_TRUE(status.starts_with("HTTP/1.1 4")) << status << " after " << sent << " bytes";
  }

  // The largest argument text accepted, made of as many tiny values as fit,
  // and one byte more.
  std::string many = R"({"x":[{})";
  while (many.size() + 5 <= (1 << 20)) many += ",{}";
  many += "]}";
  EXPECT_TRUE(Answers(server.call("lock", many), 200, nullptr));
  // Eight of them at once.
  {
    std::vector<std::thread> clients;
    std::atomic<int> served = 0;
    for (int i = 0; i < 8; ++i) {
      clients.emplace_back([&] {
        httplib::Client c("127.0.0.1", server.port());
        c.set_read_timeout(kPatience);
        auto res = c.Post("/invoke/lock", many, "application/json");
        if (res && res->status == 200) ++served;
      });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(served, 8);
  }
  many.insert(1, " ");
  Answer over = server.call("lock", many);
  EXPECT_EQ(over.status, 413) << over.body;

  // A sanitizer build keeps freed memory in quarantine and adds its shadow:
  // its resident size says nothing about the server's own.
  if (getenv("QUILLORY_DEVSERVER_SANITIZED") == nullptr) {
    const long peak = server.peak_rss_kib();
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 256 * 1024) << "peak RSS " << peak << " KiB";
  }
  EXPECT_TRUE(Answers(server.call("check_has_master_password"), 200, false));
  EXPECT_EQ(server.stop(SIGTERM), 0);
}

// Requests the library refuses before they reach a handler, because they
// cannot be read within their limits or cannot be parsed, answer a text like
// every other refusal. All run at once: one of them waits out the deadline.
TEST(DevServer, RefusedRequestsSayWhy) {
  TempDir tmp;
  DevServer server(tmp.path());
  const std::string post = "POST /invoke/lock HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const std::string chunked = post + "Transfer-Encoding: chunked\r\n\r\n";
  const std::string body_limit = "the request body is larger than the limit of 1048576 bytes";
  const std::string line_limit = "the request line is longer than the limit of 8192 bytes";
  const std::string malformed = "the request is malformed or incomplete";

  struct Case {
    std::string name;
    std::string head;
    std::string piece;  // sent `times` times after the head
    int times;
    int status;
    std::string text;
  };
  const Case cases[] = {
      {"chunked body past the limit", chunked, "10000\r\n" + std::string(0x10000, ' ') + "\r\n", 40,
       413, body_limit},
      // The same limit declared up front is refused before the body is read.
      {"declared body past the limit", post + "Content-Length: 1048577\r\n\r\n", "", 0, 413,
       body_limit},
      {"header flood", post, "X-Pad: " + std::string(100, 'v') + "\r\n", 1000, 431,
       "the request line and headers are larger than the limit of 65536 bytes"},
      {"one header line too long", post + "X-Long: " + std::string(9000, 'v') + "\r\n\r\n", "", 0,
       400, "a header line is longer than the limit of 8192 bytes"},
      {"request line too long", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", "", 0, 414,
       line_limit},
      // Past the whole budget for the head, with no line end in sight.
      {"endless request line", "GET /", std::string(1024, 'a'), 100, 414, line_limit},
      {"deadline", post + "Content-Length: 10\r\n\r\n{", "", 0, 400,
       "the request did not arrive within 10 seconds"},
      {"malformed request line", "BLAH\r\nHost: 127.0.0.1\r\n\r\n", "", 0, 400, malformed},
      {"malformed chunk", chunked + "zz\r\n", "", 0, 400, malformed},
  };
  std::vector<Answer> answers(std::size(cases));
  std::vector<std::thread> clients;
  for (size_t i = 0; i < std::size(cases); ++i) {
    clients.emplace_back([&, i] {
      const Case& c = cases[i];
      int sent = 0;
      answers[i] = parse_reply(send_pieces(server.port(), c.head, [&] {
                                 return sent++ < c.times ? c.piece : std::string();
                               }).first);
    });
  }
  for (auto& t : clients) t.join();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_TRUE(Answers(answers[i], cases[i].status, cases[i].text));
  }
  EXPECT_TRUE(Answers(server.call("check_has_master_password"), 200, false));
  EXPECT_EQ(server.stop(SIGTERM), 0);
}

// The reply to `request` sent to the port by a process of the user nobody
// (bash's /dev/tcp under setpriv).
std::string reply_to_nobody(int port, const std::string& request) {
  const std::string command =
      "setpriv --reuid=nobody --regid=nogroup --clear-groups bash -c "
      "'exec 3<>/dev/tcp/127.0.0.1/$0 && printf %s \"$1\" >&3 && cat <&3' " +
      std::to_string(port) + " '" + request + "' 2>&1";
  std::string reply;
  if (FILE* out = popen(command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, out)) > 0;) reply.append(buf, n);
    pclose(out);
  }
  return reply;
}

// The store is its user's alone: a process of another user is refused
// whatever it asks, and what it asks for is not done.
TEST(DevServer, ServesOnlyItsOwnUser) {
  if (geteuid() != 0) GTEST_SKIP() << "connecting as another user needs root";
  TempDir tmp;
  DevServer server(tmp.path());
  ASSERT_TRUE(Answers(server.call("setup_master_password", R"({"password":"pw"})"), 200, nullptr));
  ASSERT_TRUE(Answers(server.call("create_subscription", args({{"subscription", kSubscription}})),
                      200, nullptr));
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  for (const std::string request :
       {"POST /invoke/get_all_subscriptions HTTP/1.1\r\n" + host + "Content-Length: 2\r\n\r\n{}",
        "POST /invoke/wipe_all_data HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n",
        "GET / HTTP/1.1\r\n" + host + "\r\n"}) {
    SCOPED_TRACE(request);
    EXPECT_TRUE(Answers(parse_reply(reply_to_nobody(server.port(), request)), 403,
                        "connection from another user refused"));
  }
  EXPECT_TRUE(Answers(server.call("get_all_subscriptions"), 200, Json::array({kSubscription})));
  EXPECT_EQ(server.stop(SIGTERM), 0);
}

// import_data carries a whole file: its body may pass the 1 MiB of every
// other command, up to its own limit, which is declared and enforced alike.
TEST(DevServer, ImportTakesAFileOfManyMegabytes) {
  TempDir tmp;
  DevServer server(tmp.path());
  ASSERT_TRUE(Answers(server.call("setup_master_password", R"({"password":"pw"})"), 200, nullptr));
  std::string file = "[";
  for (int i = 0; i < 12000; ++i) {
    if (i > 0) file += ",";
    file += R"({"id":"r)" + std::to_string(i) +
            R"(","name":"Service","category":"其他","price":1.5,"cycle":"monthly","currency":"¥",)"
            R"("next_billing_date":"2026-01-01","remind_days":3,"status":"active","notes":"",)"
            R"("created_at":"2026-01-01T00:00:00.000Z","updated_at":"2026-01-01T00:00:00.000Z"})";
  }
  file += "]";
  const std::string args = Json{{"mode", "replace"}, {"text", file}}.dump();
  ASSERT_GT(args.size(), 3u << 20);
  const Json counts = {{"added", 12000}, {"updated", 0}};
  EXPECT_TRUE(Answers(server.call("import_data", args), 200, counts));
  // Replaced again: the same counts.
  EXPECT_TRUE(Answers(server.call("import_data", args), 200, counts));
  // The same size is still too much for any other command.
  EXPECT_TRUE(Answers(server.call("create_subscription", args), 413,
                      "the request body is larger than the limit of 1048576 bytes"));

  // 64 MiB of file text with room for its JSON escaping.
  const size_t import_limit = 2 * (size_t{64} << 20) + 64 * 1024;
  const std::string limit = std::to_string(import_limit);
  const std::string over = std::to_string(import_limit + 1);
  Answer declared = parse_reply(
      send_pieces(server.port(),
                  "POST /invoke/import_data HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                      over + "\r\n\r\n",
                  [] { return std::string(); })
          .first);
  EXPECT_TRUE(Answers(declared, 413,
                      "the request body is larger than the limit of " + limit + " bytes"));
  EXPECT_TRUE(Answers(server.call("check_has_master_password"), 200, true));
  EXPECT_EQ(server.stop(SIGTERM), 0);
}

// Texts that once took the server down or made it swell: arguments nested
// 200,000 deep (their wiper recursed once per level), even while locked, and
// an import of megabytes of commas after a CSV header (each comma became a
// cell before the record's width was checked) or of nested arrays.
TEST(DevServer, DeepOrWideTextsAreRefusedEarly) {
  TempDir tmp;
  DevServer server(tmp.path());
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  EXPECT_TRUE(Refused(server.call("lock", R"({"x":)" + deep + "}"),
                      "invalid args for command `lock`: nesting deeper than 8 levels"));
  EXPECT_TRUE(Refused(server.call("create_subscription", R"({"subscription":)" + deep + "}"),
                      "invalid args `subscription` for command `create_subscription`: nesting "
                      "deeper than 8 levels"));
  ASSERT_TRUE(Answers(server.call("setup_master_password", R"({"password":"pw"})"), 200, nullptr));
  const std::string commas =
      "name,price,cycle,next_billing_date\r\n" + std::string(size_t{63} << 20, ',');
  EXPECT_TRUE(Refused(server.call("import_data", Json{{"mode", "replace"}, {"text", commas}}.dump()),
                      "第 1 条记录无效（第 2 行）: 字段比表头的 4 个多"));
  const std::string nested(size_t{63} << 20, '[');
  EXPECT_TRUE(Refused(server.call("import_data", Json{{"mode", "merge"}, {"text", nested}}.dump()),
                      "导入的 JSON 无效: element 1 is nested deeper than 8 levels"));
  // Well under what a valid import of that size takes; the commas alone once
  // took 2.8 GB. A sanitizer build's resident size says nothing of its own.
  if (getenv("QUILLORY_DEVSERVER_SANITIZED") == nullptr) {
    const long peak = server.peak_rss_kib();
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 512 * 1024) << "peak RSS " << peak << " KiB";
  }
  EXPECT_TRUE(Answers(server.call("get_all_subscriptions"), 200, Json::array()));
  EXPECT_EQ(server.stop(SIGTERM), 0);
}

// A CSV cell of reminder leads is refused as soon as it holds more numbers
// than any list can: a cell of 30 million once took 1.6 GB before it was
// refused. Its peak stays near that of a notes cell of the same size.
TEST(DevServer, ALongCellOfLeadsCostsNoMoreThanNotes) {
  if (getenv("QUILLORY_DEVSERVER_SANITIZED") != nullptr) GTEST_SKIP() << "no resident size of its own";
  const size_t cell = size_t{60} << 20;
  std::string leads;
  leads.reserve(cell);
  while (leads.size() < cell) leads += "1 ";
  struct Case {
    std::string column, cell;
    long peak = -1;
  } cases[] = {{"notes", std::string(cell, 'n')}, {"extra_reminders", std::move(leads)}};
  for (Case& c : cases) {
    TempDir tmp;
    DevServer server(tmp.path());
    ASSERT_TRUE(Answers(server.call("setup_master_password", R"({"password":"pw"})"), 200, nullptr));
    const std::string text =
        "name,price,cycle,next_billing_date," + c.column + "\r\nA,1,monthly,2027-01-01," + c.cell;
    const Answer answer = server.call("import_data", Json{{"mode", "merge"}, {"text", text}}.dump());
    if (c.column == "extra_reminders") {
      EXPECT_TRUE(Refused(answer, "第 1 条记录无效（第 2 行）: extra_reminders 含有多于 366 个数"));
    }
    c.peak = server.peak_rss_kib();
    EXPECT_EQ(server.stop(SIGTERM), 0);
  }
  EXPECT_GT(cases[0].peak, 0);
  EXPECT_LT(cases[1].peak, cases[0].peak * 3 / 2)
      << "leads " << cases[1].peak << " KiB, notes " << cases[0].peak << " KiB";
}

// Form data is just another body: whatever its Content-Type, a POST is served
// as the argument text, also beyond the 8 KiB the library allows for forms.
TEST(DevServer, EveryPostIsServedWhateverItsContentType) {
  TempDir tmp;
  DevServer server(tmp.path());
  ASSERT_TRUE(Answers(server.call("setup_master_password", args({{"password", "pw"}})), 200,
                      nullptr));
  Json sub = kSubscription;
  sub["notes"] = std::string(10000, 'n');
  for (const std::string type : {"application/x-www-form-urlencoded", "multipart/form-data; boundary=x",
                                 "text/plain", "application/json"}) {
    SCOPED_TRACE(type);
    sub["id"] = type;
    EXPECT_TRUE(Answers(server.request("POST", "/invoke/create_subscription",
                                       args({{"subscription", sub}}), {{"Content-Type", type}}),
                        200, nullptr));
  }
  Answer list = server.call("get_all_subscriptions");
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(Json::parse(list.body).size(), 4u);
  EXPECT_EQ(server.stop(SIGTERM), 0);
}

// Clients that send a byte now and then hold a worker each, up to the
// request deadline: the rest are still answered at once, and SIGTERM does
// not wait for them.
TEST(DevServer, SlowClientsStallNobody) {
  TempDir tmp;
  DevServer server(tmp.path());
  std::vector<int> slow;
  for (int i = 0; i < 8; ++i) {
    int fd = connect_to(server.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, "POST /invoke/lock HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "));
    slow.push_back(fd);
  }
  std::atomic<bool> done = false;
  std::thread trickle([&] {
    while (!done) {
      for (int fd : slow) send(fd, "z", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(500ms);
    }
  });

  std::this_thread::sleep_for(1s);
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(Answers(server.call("check_has_master_password"), 200, false));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(server.stop(SIGTERM), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

  done = true;
  trickle.join();
  for (int fd : slow) close(fd);
}

// --- Outside interference --------------------------------------------------
// Other programs and the user's own hands on the data directory while the
// dev server runs. None may crash it, hang it or lose an acknowledged row.

// Runs `sql` on a connection of this (other) process to the store file.
void exec_sql(const fs::path& db, const std::string& sql) {
  sqlite3* conn = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &conn), SQLITE_OK);
  sqlite3_busy_timeout(conn, 5000);
  EXPECT_EQ(sqlite3_exec(conn, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(conn);
  sqlite3_close(conn);
}

std::string integrity(const fs::path& db) {
  sqlite3* conn = nullptr;
  std::string result = "cannot open";
  if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(conn, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      result = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(conn);
  return result;
}

std::string create_args(const std::string& id, size_t notes = 0) {
  Json sub = kSubscription;
  sub["id"] = id;
  sub["notes"] = std::string(notes, 'n');
  return args({{"subscription", sub}});
}

std::set<std::string> listed_ids(DevServer& server) {
  std::set<std::string> ids;
  Answer a = server.call("get_all_subscriptions");
  EXPECT_EQ(a.status, 200) << a.body;
  if (a.status != 200) return ids;
  for (const auto& s : Json::parse(a.body)) ids.insert(s.at("id").get<std::string>());
  return ids;
}

const std::string kUnlock = args({{"password", "pw"}});

// The busy timeout is 5 s: a write lock held 6 s by another program makes a
// write fail with SQLite's own text, and the next call after it is released
// goes through.
TEST(DevServerInterference, AnotherProgramHoldsTheWriteLock) {
  TempDir tmp;
  DevServer server(tmp.path());
  ASSERT_TRUE(Answers(server.call("setup_master_password", kUnlock), 200, nullptr));

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((tmp.path() / "quorvel.db").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::thread holder([other] {
    std::this_thread::sleep_for(6s);
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(Refused(server.call("create_subscription", create_args("a")),
                      "数据库错误: database is locked"));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 4500ms);
  holder.join();
  sqlite3_close(other);

  EXPECT_TRUE(Answers(server.call("create_subscription", create_args("a")), 200, nullptr));
  EXPECT_EQ(listed_ids(server), std::set<std::string>{"a"});
  EXPECT_EQ(server.stop(SIGTERM), 0);
}

// The file and its directory made read-only while the server runs. (As
// root, or with the file already open, the writes may still go through;
// either way every answer is a clean one and nothing acknowledged is lost.)
TEST(DevServerInterference, StoreMadeReadOnly) {
  TempDir tmp;
  const fs::path db = tmp.path() / "quorvel.db";
  std::set<std::string> acknowledged;
  {
    DevServer server(tmp.path());
    ASSERT_TRUE(Answers(server.call("setup_master_password", kUnlock), 200, nullptr));
    ASSERT_TRUE(Answers(server.call("create_subscription", create_args("before")), 200, nullptr));
    acknowledged.insert("before");
    fs::permissions(db, fs::perms::owner_read);
    fs::permissions(tmp.path(), fs::perms::owner_read | fs::perms::owner_exec);
    for (const std::string id : {"ro-1", "ro-2"}) {
      Answer a = server.call("create_subscription", create_args(id));
      if (a.status == 200) {
        acknowledged.insert(id);
      } else {
        ASSERT_EQ(a.status, 400) << a.body;
        EXPECT_TRUE(Json::parse(a.body).get<std::string>().starts_with("数据库错误: ")) << a.body;
      }
    }
    EXPECT_EQ(listed_ids(server), acknowledged);
    EXPECT_EQ(server.stop(SIGTERM), 0);
    fs::permissions(tmp.path(), fs::perms::owner_all);
    fs::permissions(db, fs::perms::owner_read | fs::perms::owner_write);
  }
  DevServer server(tmp.path());
  ASSERT_TRUE(Answers(server.call("unlock", kUnlock), 200, nullptr));
  EXPECT_EQ(listed_ids(server), acknowledged);
  EXPECT_EQ(integrity(db), "ok");
}

// The data directory removed while the server runs: writes are refused with
// a clear text instead of going into files no directory names any more.
TEST(DevServerInterference, DataDirectoryRemoved) {
  TempDir tmp;
  const fs::path data = tmp.path() / "data";
  DevServer server(data);
  ASSERT_TRUE(Answers(server.call("setup_master_password", kUnlock), 200, nullptr));
  ASSERT_TRUE(Answers(server.call("create_subscription", create_args("a")), 200, nullptr));

  fs::remove_all(data);
  const std::string gone =
      "数据库错误: the database file is no longer at " + (data / "quorvel.db").string();
  EXPECT_TRUE(Refused(server.call("create_subscription", create_args("b")), gone));
  EXPECT_TRUE(Refused(server.call("save_settings", args({{"settings", {1, "$", 1}}})), gone));
  EXPECT_TRUE(Refused(server.call("wipe_all_data"), gone));
  // Reads still answer from the open file; the lock state is untouched.
  EXPECT_EQ(listed_ids(server), std::set<std::string>{"a"});
  EXPECT_TRUE(Answers(server.call("lock"), 200, nullptr));
  EXPECT_TRUE(Answers(server.call("unlock", kUnlock), 200, nullptr));
  EXPECT_EQ(server.stop(SIGTERM), 0);
}

// A tmpfs of 1 MiB for the data directory; unmounted (and removed) on the
// way out. Skips the test where mounting is not allowed.
class SmallDisk {
 public:
  explicit SmallDisk(const fs::path& dir) : dir_(dir) {
    fs::create_directories(dir_);
    mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=1m,mode=0700") == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  bool grow() { return ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT, "size=8m") == 0; }

 private:
  fs::path dir_;
  bool mounted_ = false;
};

TEST(DevServerInterference, FullDisk) {
  TempDir tmp;
  const fs::path data = tmp.path() / "small";
  SmallDisk disk(data);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);

  std::set<std::string> acknowledged;
  {
    DevServer server(data);
    ASSERT_TRUE(Answers(server.call("setup_master_password", kUnlock), 200, nullptr));
    int refused = 0;
    for (int i = 0; i < 400 && refused < 5; ++i) {
      const std::string id = "row-" + std::to_string(i);
      Answer a = server.call("create_subscription", create_args(id, 8000));
      if (a.status == 200) {
        acknowledged.insert(id);
        continue;
      }
      ++refused;
      ASSERT_EQ(a.status, 400) << a.body;
      EXPECT_TRUE(Json::parse(a.body).get<std::string>().starts_with("数据库错误: ")) << a.body;
    }
    EXPECT_EQ(refused, 5) << "the disk never filled";
    EXPECT_GT(acknowledged.size(), 10u);
    EXPECT_EQ(listed_ids(server), acknowledged);
    Answer settings = server.call("save_settings", args({{"settings", {1, "$", 1}}}));
    EXPECT_TRUE(settings.status == 200 || settings.status == 400) << settings.body;
    EXPECT_EQ(server.stop(SIGTERM), 0);
  }
  ASSERT_TRUE(disk.grow());
  EXPECT_EQ(integrity(data / "quorvel.db"), "ok");
  DevServer server(data);
  ASSERT_TRUE(Answers(server.call("unlock", kUnlock), 200, nullptr));
  EXPECT_EQ(listed_ids(server), acknowledged);
  EXPECT_EQ(server.stop(SIGTERM), 0);
}

// kill -9 at random moments while a client streams creates: after every
// restart each acknowledged row is there and the file is intact.
TEST(DevServerInterference, KillNineLosesNothingAcknowledged) {
  TempDir tmp;
  std::mt19937 random(std::random_device{}());
  std::set<std::string> acknowledged;
  constexpr int kRounds = 6;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    DevServer server(tmp.path());
    if (round == 0) {
      ASSERT_TRUE(Answers(server.call("setup_master_password", kUnlock), 200, nullptr));
    } else {
      ASSERT_TRUE(Answers(server.call("unlock", kUnlock), 200, nullptr));
      const std::set<std::string> found = listed_ids(server);
      for (const auto& id : acknowledged) EXPECT_TRUE(found.count(id)) << id << " was lost";
    }
    std::atomic<bool> stop = false;
    std::thread client([&, round] {
      httplib::Client c("127.0.0.1", server.port());
      c.set_read_timeout(kPatience);
      for (int i = 0; !stop; ++i) {
        const std::string id = "r" + std::to_string(round) + "-" + std::to_string(i);
        auto res = c.Post("/invoke/create_subscription", create_args(id), "application/json");
        if (!res) break;
        if (res->status == 200) acknowledged.insert(id);
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(
        std::uniform_int_distribution<int>(150, 700)(random)));
    EXPECT_EQ(server.stop(SIGKILL), 128 + SIGKILL);
    stop = true;
    client.join();
    EXPECT_EQ(integrity(tmp.path() / "quorvel.db"), "ok");
  }
  DevServer server(tmp.path());
  ASSERT_TRUE(Answers(server.call("unlock", kUnlock), 200, nullptr));
  const std::set<std::string> found = listed_ids(server);
  size_t kept = 0;
  for (const auto& id : acknowledged) kept += found.count(id);
  EXPECT_EQ(kept, acknowledged.size());
  std::cout << "kill -9 over " << kRounds << " rounds: " << acknowledged.size()
            << " creates acknowledged, " << kept << " of them found, " << found.size()
            << " rows in all\n";
  RecordProperty("acknowledged", static_cast<int>(acknowledged.size()));
  RecordProperty("found", static_cast<int>(found.size()));
}

}  // namespace
