#include "support/loopback_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <stdexcept>

namespace test_support {

namespace {

// A socket bound to 127.0.0.1:`port` (0: a port the kernel picks), or -1
// when that port is taken; `*bound` is the port it got. The caller owns it.
int BindLoopback(int port, int* bound) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return -1;
  }
  *bound = ntohs(addr.sin_port);
  return fd;
}

// The first port above the range the kernel hands out for connections and
// binds to port 0, or 0 where that range reaches the top.
int FirstPortAboveEphemeralRange() {
  int low = 32768;
  int high = 60999;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
  return high < 65000 ? high + 1 : 0;
}

// A socket bound and listening on a random free loopback port above the
// ephemeral range, -1 when none was found. The caller owns the socket.
int BindQuietPort(int* port) {
  const int first = FirstPortAboveEphemeralRange();
  if (first == 0) return -1;
  std::mt19937 random(std::random_device{}());
  for (int tries = 0; tries < 1000; ++tries) {
    const int fd = BindLoopback(first + static_cast<int>(random() % (65536 - first)), port);
    if (fd >= 0 && ::listen(fd, 1) == 0) return fd;
    if (fd >= 0) ::close(fd);
  }
  return -1;
}

}  // namespace

RefusingLoopbackPort::RefusingLoopbackPort() {
  fd_ = BindLoopback(0, &port_);
  if (fd_ < 0) throw std::runtime_error("no free loopback port");
}

RefusingLoopbackPort::~RefusingLoopbackPort() { ::close(fd_); }

std::vector<int> FreeLoopbackPorts(size_t count) {
  // Each pick stays bound until all are made, so they differ. Quiet ports
  // first: no connection of any test running beside this one takes one as
  // its own port once it is freed for the server under test.
  std::vector<int> held;
  std::vector<int> ports;
  for (size_t i = 0; i < count; ++i) {
    int port = 0;
    int fd = BindQuietPort(&port);
    if (fd < 0) fd = BindLoopback(0, &port);
    if (fd < 0) throw std::runtime_error("no free loopback port");
    held.push_back(fd);
    ports.push_back(port);
  }
  for (int fd : held) ::close(fd);
  return ports;
}

int QuietLoopbackPort() {
  int port = 0;
  const int fd = BindQuietPort(&port);
  if (fd < 0) return 0;
  ::close(fd);
  return port;
}

LoopbackListener::LoopbackListener(std::function<void(int fd)> serve) : serve_(std::move(serve)) {
  listen_fd_ = BindLoopback(0, &port_);
  if (listen_fd_ < 0 || ::listen(listen_fd_, 64) != 0 || ::pipe2(wake_pipe_, O_CLOEXEC) != 0) {
    throw std::runtime_error("loopback listener: cannot listen");
  }
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

LoopbackListener::~LoopbackListener() {
  stopping_ = true;
  (void)!::write(wake_pipe_[1], "x", 1);
  accept_thread_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : threads_) t.join();
  ::close(listen_fd_);
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
}

void LoopbackListener::AcceptLoop() {
  while (!stopping_) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    open_fds_.push_back(fd);
    threads_.emplace_back([this, fd] {
      serve_(fd);
      std::lock_guard<std::mutex> lock(mutex_);
      open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
      ::close(fd);
    });
  }
}

}  // namespace test_support
