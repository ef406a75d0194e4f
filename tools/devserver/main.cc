// quillory-devserver: the core on loopback HTTP, for developing the interface
// in a browser and for testing every command from outside the program.
//
//   quillory-devserver --data-dir DIR [--port N]
//
// POST /invoke/<command> with the argument object as body answers 200 and the
// compact JSON result, or 400 and the failure text as a JSON string; any GET
// answers the embedded interface as the window does. Calls are
// served one at a time, as the desktop shell serves them on its main thread.

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include <httplib.h>

#include "assets.h"
#include "commands.h"
#include "db.h"
#include "models.h"

namespace {

constexpr char kHost[] = "127.0.0.1";
constexpr char kInvoke[] = "/invoke/";
constexpr char kJsonType[] = "application/json; charset=utf-8";
// Far above any real argument object; keeps a stray upload out of memory.
constexpr size_t kMaxBody = 16 * 1024 * 1024;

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

std::string json_string(std::string_view text) {
  std::string out;
  quillory::json_text::append_string(out, text);
  return out;
}

// A page elsewhere in the user's browser can send "simple" POSTs here without
// a preflight, and a rebound DNS name can reach this port under a foreign
// Host. Both would let any site run commands (a wipe, say) on the user's
// store, so only requests addressed to this server, from its own origin or
// from no browser page at all, are served.
bool addressed_to_us(const httplib::Request& req, int port) {
  if (req.has_header("Host")) {
    std::string_view host = req.get_header_value("Host");
    host = host.substr(0, host.rfind(':'));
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

  auto database = quillory::Database::open((dir / "quorvel.db").string());
  if (!database) {
    std::cerr << database.error() << "\n";
    return kExitStartup;
  }
  quillory::AppState state(std::move(database).value());

  httplib::Server server;
  server.set_payload_max_length(kMaxBody);
  // The library's default adds SO_REUSEPORT, which lets a second server take
  // the same port and share its connections. A busy port must be an error.
  server.set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  std::mutex dispatch_mu;
  int port = 0;

  auto invoke = [&](const std::string& command, std::string_view body, httplib::Response& res) {
    // Decoded before the lock: a large argument text must not hold up the
    // other clients' calls while it is parsed.
    quillory::DecodedCall call(command, body);
    quillory::Reply reply;
    {
      std::lock_guard lock(dispatch_mu);
      reply = call.run(state);
    }
    res.status = reply.ok ? 200 : 400;
    res.set_content(reply.ok ? std::move(reply.body) : json_string(reply.body), kJsonType);
  };

  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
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
