#include "platform/held_port.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/tcp_socket.h"

namespace platform {
namespace {

// A socket bound to 127.0.0.1:port (0: any free port), or -1 with `error`
// set. `shared` sets SO_REUSEADDR before the bind.
int BindLoopback(int port, bool shared, int* error) {
  const auto address = NumericAddress("127.0.0.1", port);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  const int on = 1;
  if ((shared && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) ||
      ::bind(fd, address->get(), address->length) != 0) {
    *error = errno;
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

HeldPort HoldLoopbackPort(int port, int* error) {
  int unused = 0;
  int& code = error ? *error : unused;
  code = 0;
  // Exclusive first: a port another socket has bound (shared or not) fails.
  const int fd = BindLoopback(port, false, &code);
  if (fd < 0) return {};
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  return HeldPort(UniqueFd(fd), port == 0 ? LocalPort(fd) : port);
}

bool IsLoopbackPortListenedOn(int port) {
  int ignored = 0;
  const int fd = BindLoopback(port, true, &ignored);
  if (fd >= 0) ::close(fd);
  return fd < 0;
}

}  // namespace platform
