// A TCP listener on 127.0.0.1 with an ephemeral port that serves each
// connection on a thread of its own. The serve function gets the socket and
// returns when done; the listener closes it. The destructor stops accepting,
// shuts every open connection down and joins every thread, so owners declare
// it last (destroyed first) and their serve functions never outlive them.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace test_support {

// Loopback ports that were free a moment ago, all distinct, for a server
// under test that binds a configured port itself: above the kernel's
// ephemeral range where it leaves room (as QuietLoopbackPort), else handed
// out by the kernel. A test that needs a port to be taken takes it itself
// and keeps it.
std::vector<int> FreeLoopbackPorts(size_t count);

// A loopback port above the kernel's ephemeral range that was free a moment
// ago, 0 when none was found: no port the kernel hands out for a connection
// or a bind to port 0 lands there, so one test's churn cannot take it.
int QuietLoopbackPort();

// A loopback port that refuses every connection for as long as this lives:
// the port is bound and never listened on, so no other socket can take it
// and the kernel never hands it out as a connection's own port (which would
// let a connect to it succeed by connecting to itself). A port freed after a
// pick gives neither promise while other tests run beside this one.
class RefusingLoopbackPort {
 public:
  RefusingLoopbackPort();
  ~RefusingLoopbackPort();
  RefusingLoopbackPort(const RefusingLoopbackPort&) = delete;
  RefusingLoopbackPort& operator=(const RefusingLoopbackPort&) = delete;

  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class LoopbackListener {
 public:
  explicit LoopbackListener(std::function<void(int fd)> serve);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int port() const { return port_; }
  // True once the destructor has begun: long serve loops should end.
  bool stopping() const { return stopping_.load(); }

 private:
  void AcceptLoop();

  std::function<void(int fd)> serve_;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<int> open_fds_;
  std::vector<std::thread> threads_;
  std::thread accept_thread_;
};

}  // namespace test_support
