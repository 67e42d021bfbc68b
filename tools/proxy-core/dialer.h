// Opens connections to destinations through an outbound: straight to the
// destination ("direct"), through a SOCKS5 upstream (user name and password
// when configured) or through an HTTP upstream with CONNECT (Basic
// credentials when configured), or through the local SOCKS5 port of the
// engine that carries the outbound (engine_supervisor.h); engines answer a
// CONNECT before they reach the node, so a refused node shows as a
// connection that closes unanswered. Unsupported outbounds fail every dial.
// Every attempt is written to the test connection log. Thread-safe: the
// dialer only reads the configuration and the hooks.
#pragma once

#include <string>

#include "core_config.h"
#include "core_limits.h"
#include "test_hooks.h"

namespace proxy_core {

enum class DialFailure {
  kNone,
  kRefused,      // the destination (or upstream) refused the connection
  kTimedOut,     // the deadline passed
  kUnreachable,  // no address for the name, or the network said no route
  kNotAllowed,   // the loopback guard refused the destination
  kUnsupported,  // the outbound cannot carry traffic in this core
  kUpstream,     // the upstream proxy refused the credentials or answered badly
};

struct DialResult {
  int fd = -1;  // connected and ready for the client's bytes; the caller closes it
  DialFailure failure = DialFailure::kNone;
  std::string message;
  // Bytes the upstream sent past its CONNECT answer; they belong to the client.
  std::string early_data;

  bool ok() const { return fd >= 0; }
};

class Dialer {
 public:
  explicit Dialer(TestHooks& hooks) : hooks_(hooks) {}

  // Connects to host:port (a name or an IP literal, IPv6 without brackets)
  // through `outbound` by the deadline. `source` names who asked (an inbound
  // tag, or "api") for the connection log.
  DialResult Dial(const Outbound& outbound, const std::string& host, int port, Deadline deadline,
                  const std::string& source) const;

 private:
  DialResult DialOutbound(const Outbound& outbound, const std::string& host, int port, Deadline deadline) const;
  DialResult DialEngine(const Outbound& outbound, const std::string& host, int port, Deadline deadline) const;
  // A TCP connection to host:port, with the host map and the guard applied.
  DialResult Connect(const std::string& host, int port, Deadline deadline) const;
  DialResult SocksHandshake(int fd, const Outbound& outbound, const std::string& host, int port,
                            Deadline deadline) const;
  DialResult HttpConnectHandshake(int fd, const Outbound& outbound, const std::string& host, int port,
                                  Deadline deadline) const;

  TestHooks& hooks_;
};

// Whether a destination a client named may be dialled: a host name or an IP
// address. Anything else (CR and LF, blanks, a path) would go on into an
// upstream's CONNECT line or SOCKS5 request as it is.
bool IsDestinationHost(const std::string& host);

// "host:port", with IPv6 literals in brackets.
std::string JoinHostPort(const std::string& host, int port);

}  // namespace proxy_core
