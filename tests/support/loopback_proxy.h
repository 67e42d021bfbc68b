// Real loopback proxies for tests: an HTTP proxy (CONNECT tunnels and
// absolute-form requests) and a SOCKS5 proxy (CONNECT; IPv4, IPv6 and domain
// addresses), each optionally asking for a user name and password. They only
// ever connect to loopback destinations: a host name resolves through the
// test's host map or must be "localhost"; anything else is refused. Every
// destination asked for is recorded, so a test can tell that traffic took
// the proxy.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/loopback_listener.h"

namespace test_support {

class LoopbackProxy {
 public:
  enum class Kind { kHttp, kSocks5 };

  // Empty user means no credentials are asked for.
  LoopbackProxy(Kind kind, std::string user = "", std::string password = "");
  ~LoopbackProxy();
  LoopbackProxy(const LoopbackProxy&) = delete;
  LoopbackProxy& operator=(const LoopbackProxy&) = delete;

  int port() const { return listener_.port(); }
  // "http://127.0.0.1:<port>" or "socks5://127.0.0.1:<port>"
  std::string Url() const;
  // Maps a host name to a loopback port ("origin.test" -> 8123).
  void MapHost(const std::string& host, int port);

  // "host:port" of every connection made for a client, in order.
  std::vector<std::string> destinations() const;
  int auth_failures() const { return auth_failures_.load(); }

 private:
  void Serve(int fd);
  void ServeHttp(int fd);
  void ServeSocks5(int fd);
  // A connected socket to host:port on loopback, or -1.
  int Dial(const std::string& host, int port);

  Kind kind_;
  std::string user_;
  std::string password_;
  std::atomic<int> auth_failures_{0};
  mutable std::mutex mutex_;
  std::map<std::string, int> host_map_;
  std::vector<std::string> destinations_;
  LoopbackListener listener_;  // last: joined before the members above go
};

// Copies bytes both ways until either side ends. Shared with tests that relay.
void RelayBothWays(int a, int b);

}  // namespace test_support
