#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace quillory::testing {

// What the server answers to one request.
struct Response {
  int status = 200;
  std::string body;
  // Send a Content-Length header (else the body ends when the connection
  // closes).
  bool declare_length = true;
  std::string extra_headers;  // whole lines, each ending in \r\n
  // Send the headers and the first bytes of the body, then nothing more
  // until the client closes the connection.
  bool stall = false;
};

// An HTTP/1.1 server on 127.0.0.1 at an ephemeral port, in a thread of its
// own, one connection at a time. `answer` maps the request's path to the
// response.
class LoopbackServer {
 public:
  using Answer = std::function<Response(const std::string& path)>;
  explicit LoopbackServer(Answer answer);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const;
  // How many requests have been read.
  int requests() const { return requests_; }

 private:
  void serve();
  void handle(int fd);

  Answer answer_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace quillory::testing
