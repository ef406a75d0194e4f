// quillory-devserver: the core on loopback HTTP, for developing the interface
// in a browser and for testing every command from outside the program.
//
//   quillory-devserver --data-dir DIR [--port N]
//
// POST /invoke/<command> with the argument object as body answers 200 and the
// compact JSON result, or 400 and the failure text as a JSON string; any GET
// answers the embedded interface as the window does. Calls are
// served one at a time, as the window serves them on its worker (update_rates
// and import_rates beside the others); their arguments are
// decoded before that, outside the lock.
//
// Each connection carries one request (the answer says Connection: close),
// which must arrive within 10 s and fit 1 MiB of body (413 above it; an
// import_data call may carry a whole file, up to its own limit, and only two
// such bodies are received at once) and
// 64 KiB of request line and headers (431 above it; 414 for a request line
// over 8 KiB). Compressed bodies are refused (415). Every refusal, the
// library's own included, answers its reason as a JSON string.
//
// Only the server's own user is served: a connection from a process of
// another user is refused (403), whatever it asks.

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include <httplib.h>

#include "quillory/assets.h"
#include "quillory/commands.h"
#include "quillory/crypto.h"
#include "quillory/db.h"
#include "quillory/identity.h"
#include "quillory/json.h"

namespace {

constexpr char kHost[] = "127.0.0.1";
constexpr char kInvoke[] = "/invoke/";
constexpr char kJsonType[] = "application/json; charset=utf-8";
// What one request may cost. The body is held to the core's cap on argument
// text (refused with a clear text above it); the request line and headers
// get a budget of their own; the whole request must arrive within the
// deadline, so a client that trickles cannot hold a worker for long.
constexpr size_t kMaxBody = quillory::kMaxArgumentBytes;
// The one command whose argument may be larger: import_data, with a file.
constexpr char kImportCommand[] = "import_data";
// How many bodies above kMaxBody are received at once; a request that finds
// none free waits for one until its deadline.
constexpr std::ptrdiff_t kLargeBodies = 2;
constexpr size_t kMaxHead = 64 * 1024;
// The library's own limits on one line of the head, line end included.
constexpr size_t kMaxRequestLine = CPPHTTPLIB_REQUEST_URI_MAX_LENGTH;
constexpr size_t kMaxHeaderLine = CPPHTTPLIB_HEADER_MAX_LENGTH;
// What a request may read in all for a body limit: chunked framing is
// counted too; it adds a few bytes per chunk.
constexpr size_t request_budget(size_t body_limit) { return body_limit + kMaxHead + body_limit / 8; }

// The body limit of a request to `path`.
size_t body_limit(std::string_view path) {
  if (path.starts_with(kInvoke) && path.substr(std::string_view(kInvoke).size()) == kImportCommand) {
    return quillory::max_argument_bytes(kImportCommand);
  }
  return kMaxBody;
}

std::counting_semaphore<kLargeBodies> g_large_bodies(kLargeBodies);
constexpr auto kRequestDeadline = std::chrono::seconds(10);
constexpr auto kWriteDeadline = std::chrono::seconds(10);
constexpr size_t kMaxDrainBytes = 64 * 1024 * 1024;
// Enough workers that a handful of slow clients leave plenty for the rest.
constexpr size_t kWorkers = 64;
// Reading a large argument text costs up to some 40 MiB while it lasts (a
// megabyte of tiny values); only this many are read at once, and the memory
// is handed back to the system afterwards.
constexpr size_t kLargeBody = 64 * 1024;
constexpr std::ptrdiff_t kLargeDecodes = 2;
// How often a waiting worker looks whether the server is stopping.
constexpr auto kStopPoll = std::chrono::milliseconds(50);

constexpr int kExitUsage = 2;
constexpr int kExitStartup = 101;

struct Options {
  std::string data_dir;
  int port = 0;
};

void print_usage(std::ostream& out) {
  out << "usage: quillory-devserver --data-dir DIR [--port N]\n"
         "  Serves the commands on http://127.0.0.1:N (a free port when N is 0 or absent).\n";
}

std::optional<int> parse_port(std::string_view text) {
  int port = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) {
    return std::nullopt;
  }
  return port;
}

// Accepts "--name value" and "--name=value". Returns nothing (after printing
// the reason) when the command line is not usable.
std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  bool have_dir = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view name = arg;
    std::optional<std::string_view> value;
    if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    if (name == "--help" || name == "-h") {
      print_usage(std::cout);
      std::exit(0);
    }
    if (name != "--data-dir" && name != "--port") {
      std::cerr << "quillory-devserver: unknown argument '" << arg << "'\n";
      return std::nullopt;
    }
    if (!value) {
      if (i + 1 >= argc) {
        std::cerr << "quillory-devserver: " << name << " needs a value\n";
        return std::nullopt;
      }
      value = argv[++i];
    }
    if (name == "--data-dir") {
      if (value->empty()) {
        std::cerr << "quillory-devserver: --data-dir must not be empty\n";
        return std::nullopt;
      }
      options.data_dir = std::string(*value);
      have_dir = true;
    } else {
      auto port = parse_port(*value);
      if (!port) {
        std::cerr << "quillory-devserver: --port takes a number from 0 to 65535, not '" << *value
                  << "'\n";
        return std::nullopt;
      }
      options.port = *port;
    }
  }
  if (!have_dir) {
    std::cerr << "quillory-devserver: --data-dir is required\n";
    return std::nullopt;
  }
  return options;
}

// Set once the server is asked to stop: every worker waiting on a client
// gives up at once instead of at its deadline.
std::atomic<bool> g_stopping = false;

using Clock = std::chrono::steady_clock;

// A client connection with the request's limits: reads fail once the
// deadline has passed, the byte budget is spent or the server is stopping.
// Until the head (request line and headers) has been read the budget is
// kMaxHead, then request_budget() of the path's body limit for the whole
// request. The stream keeps
// why reading stopped, for the text of the library's refusals. Received bytes
// (argument text, a password among them) are wiped from its buffer when it
// is destroyed.
class GuardedStream final : public httplib::Stream {
 public:
  enum class Stop { none, budget, deadline, closed };

  GuardedStream(int sock, Clock::time_point deadline) : sock_(sock), deadline_(deadline) {}
  ~GuardedStream() override {
    quillory::crypto::wipe(buf_, sizeof buf_);
    if (holds_large_body_) g_large_bodies.release();
  }

  // The head has been read; the budget for a body of up to `limit` bytes
  // applies from here. A limit above kMaxBody needs one of the few places
  // for large bodies; without one (none came free before the deadline) the
  // request keeps kMaxBody.
  void end_head(size_t limit) {
    in_head_ = false;
    if (limit > kMaxBody) {
      holds_large_body_ = g_large_bodies.try_acquire_until(deadline_);
      if (!holds_large_body_) limit = kMaxBody;
    }
    body_limit_ = limit;
  }
  size_t body_limit() const { return body_limit_; }
  bool in_head() const { return in_head_; }
  // Whether the other end belongs to another user (or could not be found).
  bool foreign = false;
  // Why the last read gave no bytes, if one did.
  Stop stop() const { return stop_; }
  // The longest whole line of the head handed out so far, its line end
  // included.
  size_t longest_head_line() const { return longest_line_; }

  bool is_readable() const override { return begin_ < end_ || wait(POLLIN, deadline_); }
  bool is_writable() const override { return wait(POLLOUT, Clock::now() + kWriteDeadline); }

  ssize_t read(char* ptr, size_t size) override {
    if (begin_ == end_) {
      const size_t budget = in_head_ ? kMaxHead : request_budget(body_limit_);
      if (received_ >= budget) {
        stop_ = Stop::budget;
        // Within the request line the end of the budget reads as the end of
        // the input: the library then refuses the line as too long (414)
        // instead of dropping the connection unanswered.
        return in_head_ && seen_lines_ == 0 ? 0 : -1;
      }
      if (!wait(POLLIN, deadline_)) {
        stop_ = Clock::now() >= deadline_ ? Stop::deadline : Stop::closed;
        return -1;
      }
      size_t want = std::min(sizeof buf_, budget - received_);
      ssize_t n = ::recv(sock_, buf_, want, 0);
      if (n <= 0) {
        stop_ = Stop::closed;
        return n;
      }
      received_ += static_cast<size_t>(n);
      begin_ = 0;
      end_ = static_cast<size_t>(n);
    }
    size_t n = std::min(size, end_ - begin_);
    std::memcpy(ptr, buf_ + begin_, n);
    if (in_head_) count_lines(ptr, n);
    begin_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    return ::send(sock_, ptr, size, MSG_NOSIGNAL);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address(::getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address(::getsockname, ip, port);
  }
  socket_t socket() const override { return sock_; }

  // Reads and drops what the client still sends (the rest of a refused
  // body) until it closes, up to the deadline and kMaxDrainBytes: closing
  // with unread bytes would reset the connection before the client reads the
  // answer.
  void drain() {
    size_t dropped = 0;
    char scratch[16 * 1024];
    while (dropped < kMaxDrainBytes && wait(POLLIN, deadline_)) {
      ssize_t n = ::recv(sock_, scratch, sizeof scratch, 0);
      if (n <= 0) break;
      dropped += static_cast<size_t>(n);
    }
  }

 private:
  // Waits until the socket is ready for `events`; false past `deadline` or
  // once the server is stopping.
  bool wait(short events, Clock::time_point deadline) const {
    while (!g_stopping) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left <= std::chrono::milliseconds::zero()) return false;
      pollfd p{sock_, events, 0};
      int rc = ::poll(&p, 1, static_cast<int>(std::min(left, kStopPoll).count()));
      if (rc > 0) return true;
      if (rc < 0 && errno != EINTR) return false;
    }
    return false;
  }

  void address(int (*query)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    char text[INET_ADDRSTRLEN] = "";
    if (query(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0 && addr.sin_family == AF_INET) {
      inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
      port = ntohs(addr.sin_port);
    }
    ip = text;
  }

  void count_lines(const char* p, size_t n) {
    for (const char* end = p + n; p < end;) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
      if (nl == nullptr) {
        line_ += end - p;
        return;
      }
      longest_line_ = std::max(longest_line_, line_ + (nl + 1 - p));
      line_ = 0;
      ++seen_lines_;
      p = nl + 1;
    }
  }

  int sock_;
  Clock::time_point deadline_;
  char buf_[16 * 1024];
  size_t begin_ = 0;
  size_t end_ = 0;
  size_t received_ = 0;
  bool in_head_ = true;
  Stop stop_ = Stop::none;
  size_t line_ = 0;  // bytes of the head's current line
  size_t longest_line_ = 0;
  size_t seen_lines_ = 0;
  size_t body_limit_ = kMaxBody;
  bool holds_large_body_ = false;
};

// What the kernel's socket table says of one TCP socket, found by its two
// ends.
struct TableRow {
  bool asked = false;  // false: the table could not be read this way
  bool found = false;
  // The socket's owner; nothing for a closed socket waiting out its time,
  // which the table shows as owned by root.
  std::optional<uid_t> owner;
};

// An IPv4 address as a socket of either family holds it (::ffff:a.b.c.d for
// an IPv6 socket that reached an IPv4 one).
void put_address(__be32 (&words)[4], in_addr address, bool mapped_v6) {
  if (mapped_v6) {
    words[2] = htonl(0xffffu);
    words[3] = address.s_addr;
  } else {
    words[0] = address.s_addr;
  }
}

// The socket with these ends, asked of the kernel's socket diagnostics: one
// exact lookup, however many sockets (closed ones included) the table holds.
TableRow diagnostics_row(const sockaddr_in& local, const sockaddr_in& remote, bool mapped_v6) {
  const int nl = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (nl < 0) return {};
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  inet_diag_req_v2& r = message.request;
  r.sdiag_family = mapped_v6 ? AF_INET6 : AF_INET;
  r.sdiag_protocol = IPPROTO_TCP;
  r.idiag_states = ~0u;
  r.id.idiag_sport = local.sin_port;
  r.id.idiag_dport = remote.sin_port;
  put_address(r.id.idiag_src, local.sin_addr, mapped_v6);
  put_address(r.id.idiag_dst, remote.sin_addr, mapped_v6);
  r.id.idiag_cookie[0] = r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;

  TableRow row;
  alignas(nlmsghdr) char reply[1024];
  if (sendto(nl, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof message)) {
    const ssize_t n = recv(nl, reply, sizeof reply, 0);
    const auto* h = reinterpret_cast<const nlmsghdr*>(reply);
    if (n > 0 && NLMSG_OK(h, static_cast<size_t>(n))) {
      if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        row = {true, true, std::nullopt};
        if (m->idiag_state != TCP_TIME_WAIT) row.owner = m->idiag_uid;
      } else if (h->nlmsg_type == NLMSG_ERROR &&
                 static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error == -ENOENT) {
        row.asked = true;  // no such socket
      }
    }
  }
  close(nl);
  return row;
}

// The same from /proc/net/tcp (or tcp6), for a kernel without socket
// diagnostics: rows of "sl local remote st … uid …", each address as the raw
// 32-bit words of the address in hex, then the port (127.0.0.1:8787 is
// 0100007F:2253 on a little-endian machine). Its cost grows with the table.
TableRow proc_row(const sockaddr_in& local, const sockaddr_in& remote, bool mapped_v6) {
  auto text = [mapped_v6](const sockaddr_in& a) {
    __be32 words[4] = {};
    put_address(words, a.sin_addr, mapped_v6);
    char out[48];
    if (mapped_v6) {
      std::snprintf(out, sizeof out, "%08X%08X%08X%08X:%04X", words[0], words[1], words[2], words[3],
                    ntohs(a.sin_port));
    } else {
      std::snprintf(out, sizeof out, "%08X:%04X", words[0], ntohs(a.sin_port));
    }
    return std::string(out);
  };
  std::ifstream table(mapped_v6 ? "/proc/net/tcp6" : "/proc/net/tcp");
  if (!table) return {};
  TableRow row{true, false, std::nullopt};
  const std::string want_local = text(local), want_remote = text(remote);
  std::string sl, row_local, row_remote, st, queues, timer, retransmits, uid, rest;
  std::getline(table, rest);  // the header
  while (table >> sl >> row_local >> row_remote) {
    if (row_local == want_local && row_remote == want_remote) {
      row.found = true;
      uid_t value = 0;
      if (table >> st >> queues >> timer >> retransmits >> uid && st != "06" /* TIME_WAIT */ &&
          std::from_chars(uid.data(), uid.data() + uid.size(), value).ec == std::errc()) {
        row.owner = value;
      }
      return row;
    }
    std::getline(table, rest);
  }
  return row;
}

// The user owning the other end of a loopback connection: the kernel's row
// for the client's socket, whose local end is our peer and whose remote end
// is us. It is there by the time the connection is accepted (the client's
// side is established first) and stays while the client keeps its socket.
// Nothing when there is none (the client has gone).
std::optional<uid_t> peer_uid(int sock) {
  sockaddr_in self{}, peer{};
  socklen_t self_len = sizeof self, peer_len = sizeof peer;
  if (getsockname(sock, reinterpret_cast<sockaddr*>(&self), &self_len) != 0 ||
      getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0 ||
      self.sin_family != AF_INET || peer.sin_family != AF_INET) {
    return std::nullopt;
  }
  for (bool mapped_v6 : {false, true}) {
    TableRow row = diagnostics_row(peer, self, mapped_v6);
    if (!row.asked) row = proc_row(peer, self, mapped_v6);
    if (row.found) return row.owner;
  }
  return std::nullopt;
}

// The connection this thread is serving, for the error handler.
thread_local const GuardedStream* t_stream = nullptr;

// The library's server with one request per connection, read through a
// GuardedStream.
class DevHttpServer final : public httplib::Server {
 private:
  bool process_and_close_socket(socket_t sock) override {
    bool ok;
    {
      GuardedStream stream(sock, Clock::now() + kRequestDeadline);
      stream.foreign = peer_uid(sock) != geteuid();
      bool closed = false;
      t_stream = &stream;
      ok = process_request(stream, /*close_connection=*/true, closed,
                           [&stream](httplib::Request& req) {
                             stream.end_head(body_limit(req.path));
                             // Every POST is served the same whatever its
                             // Content-Type: without this the library would
                             // parse form data itself (and refuse more than
                             // 8 KiB of it) or split a multipart body.
                             req.headers.erase("Content-Type");
                           });
      t_stream = nullptr;
      ::shutdown(sock, SHUT_WR);
      stream.drain();
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
  }
};

std::string json_string(std::string_view text) {
  std::string out;
  quillory::json_text::append_string(out, text);
  return out;
}

std::string body_too_large(size_t limit) {
  return "the request body is larger than the limit of " + std::to_string(limit) + " bytes";
}

// The library refuses a request it cannot read with a bare status: 414 for
// a request line over its limit, 413 for a declared length over ours, 400
// for everything else it could not parse or read to the end. This gives
// each of those the text of its cause; where the cause is one of our own
// budgets, which the library sees only as a failed read, also its status.
// Answers that already carry a text (every refusal of ours) are left alone.
httplib::Server::HandlerResponse explain_refusal(const httplib::Request&, httplib::Response& res) {
  using Stop = GuardedStream::Stop;
  if (!res.body.empty() || (res.status != 400 && res.status != 413 && res.status != 414)) {
    return httplib::Server::HandlerResponse::Unhandled;
  }
  const GuardedStream* stream = t_stream;
  const Stop stop = stream != nullptr ? stream->stop() : Stop::none;
  std::string text = "the request is malformed or incomplete";
  if (res.status == 414) {
    text = "the request line is longer than the limit of " + std::to_string(kMaxRequestLine) +
           " bytes";
  } else if (res.status == 413) {
    text = body_too_large(stream != nullptr ? stream->body_limit() : kMaxBody);
  } else if (stop == Stop::budget && stream->in_head()) {
    res.status = 431;
    text = "the request line and headers are larger than the limit of " +
           std::to_string(kMaxHead) + " bytes";
  } else if (stop == Stop::budget) {
    // Only a chunked body gets this far: a declared length over the limit
    // is refused before it is read.
    res.status = 413;
    text = body_too_large(stream->body_limit());
  } else if (stop == Stop::deadline) {
    text = "the request did not arrive within " +
           std::to_string(kRequestDeadline.count()) + " seconds";
  } else if (stop == Stop::none && stream != nullptr && stream->in_head() &&
             stream->longest_head_line() > kMaxHeaderLine) {
    text = "a header line is longer than the limit of " + std::to_string(kMaxHeaderLine) +
           " bytes";
  }
  res.set_content(json_string(text), kJsonType);
  return httplib::Server::HandlerResponse::Handled;
}

// A page elsewhere in the user's browser can send "simple" POSTs here without
// a preflight, and a rebound DNS name can reach this port under a foreign
// Host. Both would let any site run commands (a wipe, say) on the user's
// store, so only requests addressed to this server, from its own origin or
// from no browser page at all, are served.
bool addressed_to_us(const httplib::Request& req, int port) {
  if (req.has_header("Host")) {
    // Kept in a local: the library returns the header by value.
    const std::string host_header = req.get_header_value("Host");
    std::string_view host = host_header;
    if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
      if (host.substr(colon + 1) != std::to_string(port)) return false;
      host = host.substr(0, colon);
    }
    if (host != kHost && host != "localhost") return false;
  }
  if (req.has_header("Origin")) {
    const std::string origin = req.get_header_value("Origin");
    const std::string suffix = ":" + std::to_string(port);
    if (origin != "http://" + std::string(kHost) + suffix && origin != "http://localhost" + suffix) {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  if (!options) {
    print_usage(std::cerr);
    return kExitUsage;
  }

  // Blocked before any thread starts, so every thread inherits the mask and
  // only the waiter below ever takes SIGINT or SIGTERM.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A client that hangs up mid-answer must not end the process.
  signal(SIGPIPE, SIG_IGN);

  // The store makes a missing directory itself (private to the user); one that
  // cannot be made shows as a failure to open the store.
  std::error_code ignored;
  std::filesystem::path dir = std::filesystem::absolute(options->data_dir, ignored);
  if (dir.empty()) dir = options->data_dir;

  auto database = quillory::Database::open((dir / quillory::kDatabaseFile).string());
  if (!database) {
    std::cerr << database.error() << "\n";
    return kExitStartup;
  }
  quillory::AppState state(std::move(database).value());

  DevHttpServer server;
  // The largest body any path takes; each request is held to its path's own
  // limit below.
  server.set_payload_max_length(std::max(kMaxBody, body_limit(std::string(kInvoke) + kImportCommand)));
  server.set_error_handler(httplib::Server::HandlerWithResponse(explain_refusal));
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  // The library's default adds SO_REUSEPORT, which lets a second server take
  // the same port and share its connections. A busy port must be an error.
  server.set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  std::mutex dispatch_mu;
  int port = 0;

  std::counting_semaphore<kLargeDecodes> large_decodes(kLargeDecodes);
  auto invoke = [&](const std::string& command, std::string_view body, httplib::Response& res) {
    const bool large = body.size() > kLargeBody;
    if (large) large_decodes.acquire();
    quillory::Reply reply;
    {
      // Decoded before the lock: a large argument text must not hold up the
      // other clients' calls while it is parsed.
      quillory::DecodedCall call(command, body);
      // A call that waits on the network or reads a rate file runs beside
      // the others, as the window serves it, so that it holds up no other call.
      std::unique_lock lock(dispatch_mu, std::defer_lock);
      if (!quillory::runs_beside(command)) lock.lock();
      reply = call.run(state);
    }
    if (large) {
      malloc_trim(0);
      large_decodes.release();
    }
    res.status = reply.ok ? 200 : 400;
    res.set_content(reply.ok ? std::move(reply.body) : json_string(reply.body), kJsonType);
  };

  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    // Another user's process: the store is this user's alone.
    if (t_stream == nullptr || t_stream->foreign) {
      res.status = 403;
      res.set_content(json_string("connection from another user refused"), kJsonType);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method != "GET" && req.method != "HEAD" && req.method != "POST") {
      res.status = 405;
      res.set_header("Allow", "GET, HEAD, POST");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!addressed_to_us(req, port)) {
      res.status = 403;
      res.set_content(json_string("cross-origin request refused"), kJsonType);
      return httplib::Server::HandlerResponse::Handled;
    }
    // A compressed body could grow without bound as it is inflated; no
    // browser compresses what it sends.
    if (req.has_header("Content-Encoding") && req.get_header_value("Content-Encoding") != "identity") {
      res.status = 415;
      res.set_content(json_string("compressed request bodies are not accepted"), kJsonType);
      return httplib::Server::HandlerResponse::Handled;
    }
    // The stream's limit: the path's own, or kMaxBody when no place for a
    // large body came free.
    const size_t limit = t_stream != nullptr ? t_stream->body_limit() : kMaxBody;
    if (req.has_header("Content-Length") &&
        req.get_header_value<uint64_t>("Content-Length") > limit) {
      res.status = 413;
      res.set_content(json_string(body_too_large(limit)), kJsonType);
      return httplib::Server::HandlerResponse::Handled;
    }
    // A POST without Content-Length or chunked coding has an empty body, which
    // the library would refuse with a bare 400 before routing.
    if (req.method == "POST" && !req.has_header("Content-Length") &&
        !req.has_header("Transfer-Encoding") && req.path.starts_with(kInvoke)) {
      invoke(req.path.substr(std::string_view(kInvoke).size()), {}, res);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  // The embedded interface, answered exactly as the window's private scheme
  // answers it.
  server.Get(".*", [](const httplib::Request& req, httplib::Response& res) {
    quillory::assets::Response answer =
        quillory::assets::serve(quillory::assets::embedded(), req.target);
    res.status = answer.status;
    std::string type;
    for (auto& [name, value] : answer.headers) {
      if (name == "Content-Type") {
        type = value;
      } else {
        res.set_header(name, value);
      }
    }
    res.set_content(std::move(answer.body), type);
  });

  server.Post(std::string(kInvoke) + "(.*)",
              [&](const httplib::Request& req, httplib::Response& res) {
                invoke(req.matches[1].str(), req.body, res);
                // The argument text may hold a password. The library made
                // the request for this handler and reads no more of it.
                quillory::crypto::wipe(const_cast<std::string&>(req.body));
              });

  if (options->port == 0) {
    port = server.bind_to_any_port(kHost);
  } else if (server.bind_to_port(kHost, options->port)) {
    port = options->port;
  } else {
    port = -1;
  }
  if (port <= 0) {
    std::cerr << "quillory-devserver: cannot listen on " << kHost << ":" << options->port << "\n";
    return 1;
  }

  std::cout << "listening on http://" << kHost << ":" << port << std::endl;

  std::atomic<bool> stop_requested = false;
  std::atomic<bool> serving_done = false;
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    if (serving_done) return;  // woken by the main thread below
    stop_requested = true;
    g_stopping = true;
    // stop() only acts on a running server; the signal may come before
    // listen_after_bind() has started its loop.
    while (!serving_done) {
      if (server.is_running()) {
        server.stop();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  bool served = server.listen_after_bind();
  serving_done = true;
  // Wakes the waiter when no signal came; directed at that thread only, and
  // harmless if it has already returned.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();

  if (!stop_requested) {
    std::cerr << "quillory-devserver: the server stopped unexpectedly"
              << (served ? "" : " (accept failed)") << "\n";
    return 1;
  }
  return 0;
}
