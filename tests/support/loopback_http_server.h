// A real HTTP/1.1 server on 127.0.0.1 for tests. Each connection is served on
// a thread of its own and closed after one reply ("Connection: close"); the
// handler either answers with Respond() or writes raw bytes (chunked bodies,
// slow bodies, a disconnect halfway) through the connection. The destructor
// closes every connection and joins every thread.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/loopback_listener.h"

namespace test_support {

struct HttpRequest {
  std::string method;
  std::string target;  // as sent: "/path?q" or an absolute URL through a proxy
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;

  std::string Header(const std::string& lower_name) const;
  std::string Path() const;  // target without the query
};

class HttpConnection {
 public:
  explicit HttpConnection(int fd) : fd_(fd) {}
  // false once the peer has gone.
  bool Write(const std::string& bytes);
  // A whole reply with Content-Length.
  bool Respond(int status, const std::string& body, const std::string& content_type = "text/plain",
               const std::vector<std::pair<std::string, std::string>>& headers = {});
  // Ends the connection at once (the peer sees the body cut off).
  void Abort();
  int fd() const { return fd_; }

 private:
  int fd_;
};

class LoopbackHttpServer {
 public:
  using Handler = std::function<void(const HttpRequest&, HttpConnection&)>;

  explicit LoopbackHttpServer(Handler handler);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  int port() const { return listener_.port(); }
  // "http://127.0.0.1:<port><path>"
  std::string Url(const std::string& path = "/") const;
  int request_count() const { return requests_.load(); }
  // The requests served so far, in arrival order.
  std::vector<HttpRequest> requests() const;

 private:
  void Serve(int fd);

  Handler handler_;
  std::atomic<int> requests_{0};
  mutable std::mutex mutex_;
  std::vector<HttpRequest> log_;
  LoopbackListener listener_;  // last: joined before the members above go
};

// Reads one request head and its Content-Length body from a socket; false on
// a malformed or cut-off request. Shared with the proxies.
bool ReadHttpRequest(int fd, HttpRequest* request, std::string* leftover = nullptr);

}  // namespace test_support
