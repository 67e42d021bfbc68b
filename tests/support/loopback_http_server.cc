/*
 * Serves one HTTP request per accepted socket. The listener passes each descriptor to Serve, which
 * parses the request, logs it and lets the handler reply through an HttpConnection that borrows
 * the descriptor. Serve then ends its sending side and reads until the peer is done. The log is
 * shared between connection threads and test code, so a mutex guards it.
 */
#include "support/loopback_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace test_support {
namespace {

constexpr size_t kMaxHead = 64 * 1024;
constexpr size_t kMaxBody = 64 * 1024 * 1024;
constexpr int kReadTimeoutMs = 10000;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// Reads some bytes with a bound on the wait; 0 on end or time-out.
ssize_t ReadSome(int fd, char* buf, size_t size) {
  pollfd p{fd, POLLIN, 0};
  // The limit applies to each wait, not to the whole request, so a peer that keeps trickling bytes
  // can take longer than ten seconds in total.
  if (::poll(&p, 1, kReadTimeoutMs) <= 0) return 0;
  ssize_t n;
  do {
    n = ::recv(fd, buf, size, 0);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? 0 : n;
}

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 407: return "Proxy Authentication Required";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    default: return "Status";
  }
}

}  // namespace

std::string HttpRequest::Header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

std::string HttpRequest::Path() const { return target.substr(0, target.find('?')); }

// Bytes are gathered until the blank line, then split into head and body. On false the request may
// already be partly filled, so callers should use it only after true.
bool ReadHttpRequest(int fd, HttpRequest* request, std::string* leftover) {
  std::string data;
  char buf[8192];
  size_t head_end;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > kMaxHead) return false;
    const ssize_t n = ReadSome(fd, buf, sizeof buf);
    if (n <= 0) return false;
    data.append(buf, static_cast<size_t>(n));
  }
  const std::string head = data.substr(0, head_end);
  std::string rest = data.substr(head_end + 4);
  size_t line_end = head.find("\r\n");
  const std::string request_line = head.substr(0, line_end);
  const size_t sp1 = request_line.find(' ');
  const size_t sp2 = request_line.rfind(' ');
  // The target lies between the first and last space. For "GET /a HTTP/1.1" these are at 3 and 6,
  // giving two characters, "/a". A line with fewer than two spaces is rejected.
  if (sp1 == std::string::npos || sp2 == sp1) return false;
  request->method = request_line.substr(0, sp1);
  request->target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  request->headers.clear();
  // line_end stands on the CRLF before the next header. The head was cut before its final CRLF, so
  // the last header finds none and ends the loop.
  while (line_end != std::string::npos && line_end < head.size()) {
    const size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    const size_t colon = line.find(':');
    // A repeated header keeps its last value, and a line without a colon is skipped.
    if (colon != std::string::npos) request->headers[Lower(Trim(line.substr(0, colon)))] = Trim(line.substr(colon + 1));
  }
  // Without Content-Length the body stays empty. Chunked bodies are not decoded; their bytes count
  // as leftover.
  size_t length = 0;
  const std::string cl = request->Header("content-length");
  if (!cl.empty()) {
    length = std::strtoull(cl.c_str(), nullptr, 10);
    if (length > kMaxBody) return false;
  }
  while (rest.size() < length) {
    const ssize_t n = ReadSome(fd, buf, sizeof buf);
    if (n <= 0) return false;
    rest.append(buf, static_cast<size_t>(n));
  }
  request->body = rest.substr(0, length);
  // One read may run past the body: with a length of 5 and 8 bytes received, the last 3 go here.
  if (leftover) *leftover = rest.substr(length);
  return true;
}

bool HttpConnection::Write(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that could
    // end the test process. A send may take only part, hence the loop.
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool HttpConnection::Respond(int status, const std::string& body, const std::string& content_type,
                             const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
  head += "Content-Type: " + content_type + "\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  head += "Connection: close\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  head += "\r\n";
  return Write(head + body);
}

void HttpConnection::Abort() {
  linger l{1, 0};  // reset rather than a clean end
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::shutdown(fd_, SHUT_RDWR);
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler)
    : handler_(std::move(handler)), listener_([this](int fd) { Serve(fd); }) {}

LoopbackHttpServer::~LoopbackHttpServer() = default;

std::string LoopbackHttpServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + path;
}

std::vector<HttpRequest> LoopbackHttpServer::requests() const {
  // Returns a copy made under the lock, so callers can walk it while other connections append.
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

void LoopbackHttpServer::Serve(int fd) {
  HttpRequest request;
  if (ReadHttpRequest(fd, &request)) {
    // Counted and logged before the handler runs, so a client holding its reply finds its request
    // in both. Malformed requests appear in neither.
    requests_++;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      log_.push_back(request);
    }
    HttpConnection connection(fd);
    handler_(request, connection);
  }
  ::shutdown(fd, SHUT_WR);
  // Drain what the peer still sends, so closing does not reset the reply.
  char drain[4096];
  // Ends when the peer closes, stays silent for one read time-out, or the listener is stopping.
  while (!listener_.stopping() && ReadSome(fd, drain, sizeof drain) > 0) {
  }
}

}  // namespace test_support
