// A small DNS client: asks one DNS server, over UDP (falling back to TCP for
// an answer too long for a datagram) or over TCP, for the addresses of a
// name, IPv4 first. Enough for the plain DNS servers subscriptions name for
// their nodes; DNS over TLS, HTTPS and QUIC are not spoken. Blocking; any
// thread; no state.
#pragma once

#include <string>

#include "core_limits.h"
#include "platform/tcp_socket.h"

namespace proxy_core {

enum class DnsTransport { kUdp, kTcp };

// The first address (IPv4 if there is one, else IPv6) the server gives for
// `name`, as text; "" with `error` set when it gives none by the deadline,
// and at once, with nothing sent, when `name` is not a host name.
std::string LookUpAddress(const platform::SocketAddress& server, DnsTransport transport, const std::string& name,
                          Deadline deadline, std::string* error);

}  // namespace proxy_core
