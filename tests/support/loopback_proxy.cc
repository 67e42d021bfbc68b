/*
 * Takes one client per call of Serve, which listener_ runs on a thread for that client, and speaks
 * either the HTTP or the SOCKS5 handshake with it. Both handshakes end in Dial, which records the
 * destination and connects to loopback only, and then in RelayBothWays until one side ends. The
 * handler closes the upstream socket; the client socket belongs to the listener, so an early
 * return is how a handler hangs up. Client threads and the test share host_map_ and destinations_
 * under mutex_, while auth_failures_ is atomic.
 */
#include "support/loopback_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/loopback_http_server.h"

namespace test_support {
namespace {

constexpr int kIoTimeoutMs = 10000;

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a write to a closed peer
// into a false result instead of a SIGPIPE that would end the test process.
bool SendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Takes exactly `size` bytes, so whatever a client sends after its handshake stays in the socket
// for the relay. The timeout applies to each wait, not to the whole read. Size 0 succeeds without
// touching the socket, as an empty SOCKS5 field needs.
bool ReadExact(int fd, void* out, size_t size) {
  char* p = static_cast<char*>(out);
  while (size > 0) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, kIoTimeoutMs) <= 0) return false;
    const ssize_t n = ::recv(fd, p, size, 0);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// "Basic base64(user:password)" check without a base64 library.
std::string Base64Encode(const std::string& in) {
  static const char kTable[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  while (i + 2 < in.size()) {
    // The uint8_t casts keep a byte of 0x80 or more from sign-extending over its neighbours' bits.
    const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    out += kTable[(v >> 18) & 63];
    out += kTable[(v >> 12) & 63];
    out += kTable[(v >> 6) & 63];
    out += kTable[v & 63];
    i += 3;
  }
  // One byte left gives two characters and "==", two bytes give three and "=": "a" (0x61) splits
  // into 24 and 16, so "YQ==".
  if (i + 1 == in.size()) {
    const uint32_t v = uint8_t(in[i]) << 16;
    out += kTable[(v >> 18) & 63];
    out += kTable[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
    out += kTable[(v >> 18) & 63];
    out += kTable[(v >> 12) & 63];
    out += kTable[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Splits "host:port" / "[v6]:port"; port 0 on failure.
void SplitHostPort(const std::string& text, int default_port, std::string* host, int* port) {
  std::string rest = text;
  *port = default_port;
  // In "[::1]:8080" the bracket closes at 4, so the host is the 3 characters from 1 and the port
  // text starts at 6. Without a port the default stays.
  if (!rest.empty() && rest[0] == '[') {
    const size_t close = rest.find(']');
    if (close == std::string::npos) {
      *port = 0;
      return;
    }
    *host = rest.substr(1, close - 1);
    if (close + 1 < rest.size() && rest[close + 1] == ':') *port = std::atoi(rest.c_str() + close + 2);
    return;
  }
  const size_t colon = rest.rfind(':');
  if (colon == std::string::npos) {
    *host = rest;
  } else {
    *host = rest.substr(0, colon);
    *port = std::atoi(rest.c_str() + colon + 1);
  }
}

}  // namespace

// Runs on the caller's thread and closes neither socket. End of stream on one side ends both
// directions, and so do 30 seconds without a byte from either.
void RelayBothWays(int a, int b) {
  char buf[16384];
  while (true) {
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    if (::poll(fds, 2, 30000) <= 0) return;
    for (int i = 0; i < 2; ++i) {
      // Hang-ups and errors go to recv too: it hands over bytes still buffered, then reports the
      // end. Skipping them would make poll return at once, over and over.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const int from = i == 0 ? a : b;
      const int to = i == 0 ? b : a;
      const ssize_t n = ::recv(from, buf, sizeof buf, 0);
      if (n <= 0) return;
      if (!SendAll(to, std::string(buf, static_cast<size_t>(n)))) return;
    }
  }
}

// A client can be served before this constructor returns, so listener_ must be initialized after
// every member that Serve uses.
LoopbackProxy::LoopbackProxy(Kind kind, std::string user, std::string password)
    : kind_(kind),
      user_(std::move(user)),
      password_(std::move(password)),
      listener_([this](int fd) { Serve(fd); }) {}

LoopbackProxy::~LoopbackProxy() = default;

std::string LoopbackProxy::Url() const {
  return std::string(kind_ == Kind::kHttp ? "http" : "socks5") + "://127.0.0.1:" + std::to_string(port());
}

void LoopbackProxy::MapHost(const std::string& host, int port) {
  std::lock_guard<std::mutex> lock(mutex_);
  host_map_[host] = port;
}

std::vector<std::string> LoopbackProxy::destinations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return destinations_;
}

void LoopbackProxy::Serve(int fd) {
  if (kind_ == Kind::kHttp) {
    ServeHttp(fd);
  } else {
    ServeSocks5(fd);
  }
}

int LoopbackProxy::Dial(const std::string& host_in, int port) {
  std::string host = host_in;
  {
    // The lock ends before connect, so a slow connection doesn't hold up other clients or the
    // test.
    std::lock_guard<std::mutex> lock(mutex_);
    destinations_.push_back((host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                            std::to_string(port));
    auto mapped = host_map_.find(host);
    if (mapped != host_map_.end()) {
      host = "127.0.0.1";
      port = mapped->second;
    }
  }
  if (host == "localhost") host = "127.0.0.1";
  // Checked after mapping, so mapped ports are covered too. The 16-bit cast below would otherwise
  // turn 70000 into 4464.
  if (port <= 0 || port > 65535) return -1;
  sockaddr_storage storage{};
  socklen_t len = 0;
  in_addr v4{};
  in6_addr v6{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    if ((ntohl(v4.s_addr) >> 24) != 127) return -1;  // loopback only
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_addr = v4;
    a->sin_port = htons(static_cast<uint16_t>(port));
    len = sizeof(sockaddr_in);
  } else if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (!IN6_IS_ADDR_LOOPBACK(&v6)) return -1;
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_addr = v6;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    len = sizeof(sockaddr_in6);
  } else {
    return -1;  // unknown names are never looked up
  }
  const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), len) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Handles one request per connection: credentials first, then either a CONNECT tunnel or a
// forwarded absolute-form request.
void LoopbackProxy::ServeHttp(int fd) {
  HttpRequest request;
  std::string leftover;
  if (!ReadHttpRequest(fd, &request, &leftover)) return;
  if (!user_.empty()) {
    const std::string expected = "Basic " + Base64Encode(user_ + ":" + password_);
    if (request.Header("proxy-authorization") != expected) {
      auth_failures_++;
      SendAll(fd,
              "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"test\"\r\n"
              "Content-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
  }
  std::string host;
  int port = 0;
  if (request.method == "CONNECT") {
    SplitHostPort(request.target, 443, &host, &port);
    const int upstream = Dial(host, port);
    if (upstream < 0) {
      SendAll(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    SendAll(fd, "HTTP/1.1 200 Connection Established\r\n\r\n");
    // These bytes have already left the client's socket, so the relay won't see them; they must go
    // upstream before anything it copies.
    if (!leftover.empty()) SendAll(upstream, leftover);
    RelayBothWays(fd, upstream);
    ::close(upstream);
    return;
  }
  // Absolute form: "http://host:port/path".
  const std::string& target = request.target;
  const size_t scheme_end = target.find("://");
  if (scheme_end == std::string::npos) {
    SendAll(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  const size_t path_start = target.find('/', scheme_end + 3);
  const std::string authority = target.substr(scheme_end + 3, path_start - scheme_end - 3);
  const std::string path = path_start == std::string::npos ? "/" : target.substr(path_start);
  SplitHostPort(authority, 80, &host, &port);
  const int upstream = Dial(host, port);
  if (upstream < 0) {
    SendAll(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  std::string forwarded = request.method + " " + path + " HTTP/1.1\r\n";
  for (const auto& [name, value] : request.headers) {
    // The proxy headers concern this hop only, and "connection" is replaced by the one added
    // below.
    if (name == "proxy-authorization" || name == "proxy-connection" || name == "connection") continue;
    forwarded += name + ": " + value + "\r\n";
  }
  // Asks the origin to close after its response, which is what ends the relay promptly.
  forwarded += "connection: close\r\n\r\n" + request.body;
  if (SendAll(upstream, forwarded)) RelayBothWays(fd, upstream);
  ::close(upstream);
}

// Reads the greeting, the optional password exchange and the request in that order. Malformed or
// unsupported input mostly ends the connection without a reply.
void LoopbackProxy::ServeSocks5(int fd) {
  unsigned char greeting[2];
  if (!ReadExact(fd, greeting, 2) || greeting[0] != 5) return;
  std::string methods(greeting[1], '\0');
  if (!ReadExact(fd, methods.data(), methods.size())) return;
  // Method 0 is no authentication, 2 is user name and password. Only the configured one is
  // accepted, so a client not offering it gets 0xff.
  const unsigned char wanted = user_.empty() ? 0x00 : 0x02;
  if (methods.find(static_cast<char>(wanted)) == std::string::npos) {
    SendAll(fd, std::string("\x05\xff", 2));
    if (wanted == 0x02) auth_failures_++;
    return;
  }
  SendAll(fd, std::string{'\x05', static_cast<char>(wanted)});
  if (wanted == 0x02) {
    unsigned char ver_len[2];
    if (!ReadExact(fd, ver_len, 2)) return;
    std::string user(ver_len[1], '\0');
    if (!ReadExact(fd, user.data(), user.size())) return;
    unsigned char plen;
    if (!ReadExact(fd, &plen, 1)) return;
    std::string password(plen, '\0');
    if (!ReadExact(fd, password.data(), password.size())) return;
    const bool ok = user == user_ && password == password_;
    SendAll(fd, std::string{'\x01', static_cast<char>(ok ? 0 : 1)});
    if (!ok) {
      auth_failures_++;
      return;
    }
  }
  unsigned char head[4];
  // The four bytes are version, command, a reserved byte and the address type; command 1 is
  // CONNECT.
  if (!ReadExact(fd, head, 4) || head[0] != 5 || head[1] != 1) return;
  std::string host;
  if (head[3] == 1) {
    unsigned char a[4];
    if (!ReadExact(fd, a, 4)) return;
    char text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, a, text, sizeof text);
    host = text;
  } else if (head[3] == 4) {
    unsigned char a[16];
    if (!ReadExact(fd, a, 16)) return;
    char text[INET6_ADDRSTRLEN];
    ::inet_ntop(AF_INET6, a, text, sizeof text);
    host = text;
  } else if (head[3] == 3) {
    unsigned char len;
    if (!ReadExact(fd, &len, 1)) return;
    host.assign(len, '\0');
    if (!ReadExact(fd, host.data(), len)) return;
  } else {
    return;
  }
  unsigned char port_bytes[2];
  if (!ReadExact(fd, port_bytes, 2)) return;
  // Network byte order: 0x1f 0x90 gives 31 * 256 + 144 = 8080.
  const int port = (port_bytes[0] << 8) | port_bytes[1];
  const int upstream = Dial(host, port);
  // The explicit length keeps the zero bytes, which would otherwise end the string at once. They
  // are the reserved byte, type IPv4, and address and port zero.
  const std::string reply_tail("\x00\x01\x00\x00\x00\x00\x00\x00", 8);
  if (upstream < 0) {
    // Every Dial failure gets this same code, whether the destination was refused or the connect
    // failed.
    SendAll(fd, std::string("\x05\x05", 2) + reply_tail);
    return;
  }
  SendAll(fd, std::string("\x05\x00", 2) + reply_tail);
  RelayBothWays(fd, upstream);
  ::close(upstream);
}

}  // namespace test_support
