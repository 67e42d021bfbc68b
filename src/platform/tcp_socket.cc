/*
 * Opens, describes and drives stream sockets through plain system calls, with a time limit on
 * connecting, sending and receiving. A numeric address is parsed into a SocketAddress, which the
 * listening and connecting functions take, and both hand back a close-on-exec descriptor that the
 * caller must close. The transfer functions turn their timeout into one steady-clock deadline, try
 * the system call first and poll for the remaining time only when it would block. RecvExact is
 * built on RecvSome and passes it what is left of its own deadline.
 */
#include "platform/tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <chrono>
#include <cstring>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Rounded up, so a wait given this many milliseconds never ends before the
// deadline and callers that check the clock afterwards see it passed.
int RemainingMs(Clock::time_point deadline) {
  // For example, 1500 microseconds left give 2 ms, and a deadline already passed gives 0, which
  // makes poll check once without waiting.
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>((left + 999) / 1000) : 0;
}

// Waits for `events` on fd; the revents, 0 on time-out, -1 on error.
int WaitFor(int fd, short events, int timeout_ms) {
  while (true) {
    pollfd pfd{fd, events, 0};
    const int r = ::poll(&pfd, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return r;
    return pfd.revents;
  }
}

}  // namespace

// Parses numeric addresses only and never looks up a name, so it cannot block on DNS. No value
// comes back for a host name or a port outside 0 to 65535.
std::optional<SocketAddress> NumericAddress(const std::string& ip_in, int port) {
  if (port < 0 || port > 65535) return std::nullopt;
  std::string ip = ip_in;
  // Brackets as in a URL are dropped, "[::1]" becoming "::1", because inet_pton does not accept
  // them.
  if (ip.size() >= 2 && ip.front() == '[' && ip.back() == ']') ip = ip.substr(1, ip.size() - 2);
  SocketAddress address;
  in_addr v4{};
  in6_addr v6{};
  if (::inet_pton(AF_INET, ip.c_str(), &v4) == 1) {
    auto* a = reinterpret_cast<sockaddr_in*>(&address.storage);
    a->sin_family = AF_INET;
    a->sin_addr = v4;
    a->sin_port = htons(static_cast<uint16_t>(port));
    address.length = sizeof(sockaddr_in);
    return address;
  }
  if (::inet_pton(AF_INET6, ip.c_str(), &v6) == 1) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&address.storage);
    a->sin6_family = AF_INET6;
    a->sin6_addr = v6;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    address.length = sizeof(sockaddr_in6);
    return address;
  }
  return std::nullopt;
}

bool IsLoopbackAddress(const SocketAddress& address) {
  if (address.family() == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&address.storage);
    return (ntohl(a->sin_addr.s_addr) >> 24) == 127;
  }
  if (address.family() == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&address.storage);
    if (IN6_IS_ADDR_LOOPBACK(&a->sin6_addr)) return true;
    return IN6_IS_ADDR_V4MAPPED(&a->sin6_addr) && a->sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

std::string AddressToString(const SocketAddress& address) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (address.family() == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&address.storage);
    ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(a->sin_port));
  }
  if (address.family() == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&address.storage);
    ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]:" + std::to_string(ntohs(a->sin6_port));
  }
  // An abstract name follows a leading zero byte and has no terminator, so its end comes from the
  // address length; an unnamed socket is too short to pass this test.
  if (address.family() == AF_UNIX && address.length > offsetof(sockaddr_un, sun_path) + 1) {
    const auto* un = reinterpret_cast<const sockaddr_un*>(&address.storage);
    return "@" + std::string(un->sun_path + 1, address.length - offsetof(sockaddr_un, sun_path) - 1);
  }
  return "";
}

int ListenTcp(const SocketAddress& address, int backlog, std::string* error) {
  const int fd = ::socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = std::strerror(errno);
    return -1;
  }
  // Set before bind, where it takes effect: the port can be bound again while old connections on
  // it are still in TIME_WAIT.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Keeps an IPv6 wildcard listener from also claiming IPv4, so a separate IPv4 listener can use
  // the same port.
  if (address.family() == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  if (::bind(fd, address.get(), address.length) != 0 || ::listen(fd, backlog) != 0) {
    // Read before close, which may change errno.
    if (error) *error = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

// Useful after binding to port 0, when the kernel picks the port; 0 means failure or a socket that
// is not IP.
int LocalPort(int fd) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return 0;
  if (storage.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  if (storage.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
  return 0;
}

int ConnectTcp(const SocketAddress& address, int timeout_ms, int* error_code) {
  int unused;
  int& code = error_code ? *error_code : unused;
  code = 0;
  // Non-blocking so that connect returns at once and the wait is bounded by poll instead of the
  // kernel's much longer limit.
  const int fd = ::socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    code = errno;
    return -1;
  }
  int r;
  do {
    r = ::connect(fd, address.get(), address.length);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    if (errno != EINPROGRESS) {
      code = errno;
      ::close(fd);
      return -1;
    }
    const int events = WaitFor(fd, POLLOUT, timeout_ms);
    if (events <= 0) {
      code = events == 0 ? ETIMEDOUT : errno;
      ::close(fd);
      return -1;
    }
    // Writable only means that the attempt has ended. SO_ERROR tells how: 0 when connected,
    // otherwise a code such as ECONNREFUSED.
    int so_error = 0;
    socklen_t len = sizeof so_error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0 || so_error != 0) {
      code = so_error != 0 ? so_error : errno;
      ::close(fd);
      return -1;
    }
  }
  // The caller gets a blocking socket; the transfer functions here pass MSG_DONTWAIT on each call
  // and so keep their limits regardless.
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

bool SendAll(int fd, const void* data, size_t size, int timeout_ms) {
  // Fixed once for the whole buffer, so a peer that drains it slowly cannot renew the limit with
  // each partial send.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // With MSG_NOSIGNAL a closed peer yields EPIPE here rather than a SIGPIPE, whose default
    // action ends the process.
    const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      p += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    const int events = WaitFor(fd, POLLOUT, RemainingMs(deadline));
    if (events <= 0 || (events & (POLLERR | POLLNVAL))) return false;
  }
  return true;
}

bool SendAll(int fd, const std::string& bytes, int timeout_ms) {
  return SendAll(fd, bytes.data(), bytes.size(), timeout_ms);
}

ssize_t RecvSome(int fd, void* buffer, size_t size, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    const ssize_t n = ::recv(fd, buffer, size, MSG_DONTWAIT);
    // 0 means the peer closed its side in order (or size was 0); a time-out is reported as -1,
    // like an error.
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    const int events = WaitFor(fd, POLLIN, RemainingMs(deadline));
    // POLLERR and POLLHUP are not treated as final: the next recv delivers bytes still queued or
    // reports the error itself.
    if (events <= 0 || (events & POLLNVAL)) return -1;
  }
}

// False covers an early close as well as errors and time-outs; the buffer may then be partly
// filled, with no count of how far.
bool RecvExact(int fd, void* buffer, size_t size, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  char* p = static_cast<char*>(buffer);
  while (size > 0) {
    const ssize_t n = RecvSome(fd, p, size, RemainingMs(deadline));
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace platform
