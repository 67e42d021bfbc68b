// Knobs for tests, read once from the environment at start-up; all are off
// when their variable is unset, and the core then behaves as a plain proxy.
//
//   QUORL_PROXY_CORE_TEST_HOSTS     "name=127.0.0.1:port,other=[::1]:port": every
//                                   connection the core itself opens to such a
//                                   name goes to that loopback address instead
//                                   (the requested port is replaced too),
//                                   a DNS server named so at DNS's port
//                                   included.
//   QUORL_PROXY_CORE_TEST_CONN_LOG  a file that gets one JSON line per
//                                   connection attempt: {"source", "outbound",
//                                   "destination", "ok", "error"}.
//   QUORL_PROXY_CORE_TEST_LOOPBACK_ONLY=1
//                                   the core connects only to 127.0.0.0/8 and
//                                   ::1, never looks names up (a name must be in
//                                   the host map or be "localhost"), and refuses
//                                   non-loopback IP destinations it would hand
//                                   to an upstream proxy.
//
// Read-only after LoadTestHooks, except the log, which any connection thread
// appends to under its own lock.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/tcp_socket.h"

namespace proxy_core {

class TestHooks {
 public:
  TestHooks() = default;
  ~TestHooks();
  TestHooks(const TestHooks&) = delete;
  TestHooks& operator=(const TestHooks&) = delete;

  // Reads the variables. false with `error` set when one is malformed or the
  // log file cannot be opened: a test that sets a knob must get it.
  bool LoadFromEnvironment(std::string* error);

  // The loopback address a host name is mapped to, or null.
  const platform::SocketAddress* MappedHost(const std::string& host) const;
  bool loopback_only() const { return loopback_only_; }

  // Appends one line to the connection log, when there is one.
  void LogConnection(const std::string& source, const std::string& outbound, const std::string& destination,
                     bool ok, const std::string& error);

 private:
  std::map<std::string, platform::SocketAddress> host_map_;  // lower-cased names
  bool loopback_only_ = false;
  std::mutex log_mutex_;
  int log_fd_ = -1;  // guarded by log_mutex_ for writes
};

}  // namespace proxy_core
