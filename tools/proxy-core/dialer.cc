/*
 * Turns a destination and an outbound into a connected TCP socket, or into a failure kind with a
 * message. Dial wraps DialOutbound and logs the outcome; DialOutbound checks the destination and
 * then goes through Connect, with a SOCKS5 or HTTP CONNECT handshake on the same socket for an
 * upstream, or through DialEngine. One deadline runs through all of it, and MsLeft is read again
 * for the socket steps, so time spent early shortens what later steps get. A handshake never
 * closes the socket it is given: CloseOnFailure does that for both kinds.
 */
#include "dialer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "http_text.h"
#include "platform/host_names.h"
#include "platform/tcp_socket.h"

namespace proxy_core {
namespace {

// Leaves fd at -1, so ok() is false whatever failure kind is passed.
DialResult Fail(DialFailure failure, std::string message) {
  DialResult result;
  result.failure = failure;
  result.message = std::move(message);
  return result;
}

// Closes `fd` when the handshake on it failed.
DialResult CloseOnFailure(int fd, DialResult result) {
  // A failed handshake returns fd -1, so the open descriptor has to be passed in separately. On
  // success result.fd is this same descriptor and must stay open.
  if (!result.ok()) ::close(fd);
  return result;
}

DialFailure FailureForErrno(int code) {
  switch (code) {
    case ECONNREFUSED:
    case ECONNRESET:
      return DialFailure::kRefused;
    case ETIMEDOUT:
      return DialFailure::kTimedOut;
    default:
      return DialFailure::kUnreachable;
  }
}

// What a SOCKS5 reply code says about the upstream's attempt.
DialFailure FailureForSocksReply(int code) {
  switch (code) {
    case 2:
      return DialFailure::kNotAllowed;
    case 3:
    case 4:
      return DialFailure::kUnreachable;
    case 5:
      return DialFailure::kRefused;
    // Reply 6 is an expired TTL, the nearest thing SOCKS5 has to a timeout.
    case 6:
      return DialFailure::kTimedOut;
    // Codes such as 1 (general failure) and 7 (command not supported) say nothing certain about
    // the destination, so they count against the upstream.
    default:
      return DialFailure::kUpstream;
  }
}

}  // namespace

bool IsDestinationHost(const std::string& host) {
  return platform::IsIpAddressText(host) || platform::IsDnsHostName(host);
}

std::string JoinHostPort(const std::string& host, int port) {
  // Of the hosts that pass IsDestinationHost, a colon occurs in IPv6 literals alone: "::1" with
  // 443 gives "[::1]:443", while "localhost" gives "localhost:443".
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// The log entry is written after the attempt has ended, so it carries the outcome, and one dial
// gives one entry even when Connect went through several addresses.
DialResult Dialer::Dial(const Outbound& outbound, const std::string& host, int port, Deadline deadline,
                        const std::string& source) const {
  DialResult result = DialOutbound(outbound, host, port, deadline);
  // The log shows a refused destination's length, never its bytes.
  const std::string shown = IsDestinationHost(host) ? JoinHostPort(host, port)
                                                    : "(a destination of " + std::to_string(host.size()) + " bytes)";
  hooks_.LogConnection(source, outbound.tag, shown, result.ok(), result.message);
  return result;
}

DialResult Dialer::DialOutbound(const Outbound& outbound, const std::string& host, int port,
                                Deadline deadline) const {
  // These limits are what the SOCKS5 request relies on: a host of at most 255 bytes fits its one
  // length byte, and a port of 1 to 65535 fits its two.
  if (host.size() > 255 || port < 1 || port > 65535 || !IsDestinationHost(host)) {
    return Fail(DialFailure::kUnreachable, "invalid destination");
  }
  switch (outbound.kind) {
    case Outbound::Kind::kDirect:
      return Connect(host, port, deadline);
    case Outbound::Kind::kUnsupported:
      return Fail(DialFailure::kUnsupported, outbound.unsupported_reason);
    case Outbound::Kind::kEngine:
      return DialEngine(outbound, host, port, deadline);
    case Outbound::Kind::kSocks:
    case Outbound::Kind::kHttp:
      break;
  }
  // An upstream resolves the destination itself; the guard can still refuse
  // an address literal that is not loopback before anything is sent.
  if (hooks_.loopback_only() && !hooks_.MappedHost(host)) {
    const auto literal = platform::NumericAddress(host, port);
    if (literal && !platform::IsLoopbackAddress(*literal)) {
      return Fail(DialFailure::kNotAllowed, "destination " + JoinHostPort(host, port) + " is not loopback");
    }
  }
  // The host map and the guard apply to the upstream's own address as well, so with the guard on
  // an unmapped remote proxy fails here with kNotAllowed.
  DialResult upstream = Connect(outbound.server, outbound.server_port, deadline);
  if (!upstream.ok()) {
    // The prefix tells a proxy that could not be reached from a destination that could not; the
    // failure kind stays as Connect set it.
    upstream.message = "upstream proxy " + upstream.message;
    return upstream;
  }
  if (outbound.kind == Outbound::Kind::kSocks) {
    return CloseOnFailure(upstream.fd, SocksHandshake(upstream.fd, outbound, host, port, deadline));
  }
  return CloseOnFailure(upstream.fd, HttpConnectHandshake(upstream.fd, outbound, host, port, deadline));
}

DialResult Dialer::DialEngine(const Outbound& outbound, const std::string& host, int port,
                              Deadline deadline) const {
  if (!outbound.engine_address) return Fail(DialFailure::kUnsupported, "the proxy engine is not running");
  std::string destination = host;
  int destination_port = port;
  if (const platform::SocketAddress* mapped = hooks_.MappedHost(host)) {
    // The engine's server resolves names itself: hand it the address.
    char text[INET6_ADDRSTRLEN] = {};
    // The two address structs hold the raw address at different offsets, so the family decides the
    // cast and also how inet_ntop reads the bytes.
    const void* raw = mapped->family() == AF_INET6
                          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(mapped->get())->sin6_addr)
                          : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(mapped->get())->sin_addr);
    ::inet_ntop(mapped->family(), raw, text, sizeof text);
    destination = text;
    // The mapping brings its own port, which replaces the one the caller asked for. It is stored
    // in network byte order, hence ntohs.
    destination_port = ntohs(mapped->family() == AF_INET6
                                 ? reinterpret_cast<const sockaddr_in6*>(mapped->get())->sin6_port
                                 : reinterpret_cast<const sockaddr_in*>(mapped->get())->sin_port);
  } else if (hooks_.loopback_only()) {
    const auto literal = platform::NumericAddress(host, port);
    // A name gives no literal and is refused too: the engine's side would resolve it, so nothing
    // here could show that it leads to loopback.
    if (!literal || !platform::IsLoopbackAddress(*literal)) {
      return Fail(DialFailure::kNotAllowed, "destination " + JoinHostPort(host, port) + " is not loopback");
    }
  }
  if (hooks_.loopback_only()) {
    const auto server = platform::NumericAddress(outbound.server, outbound.server_port);
    // The engine opens the connection to the node, so Connect never sees this server and the guard
    // has to be applied here. "localhost" is compared as text because it is no numeric address.
    if (outbound.server != "localhost" && (!server || !platform::IsLoopbackAddress(*server))) {
      return Fail(DialFailure::kNotAllowed, "proxy server " + outbound.server + " is not loopback");
    }
  }
  int code = 0;
  DialResult engine;
  engine.fd = platform::ConnectTcp(*outbound.engine_address, MsLeft(deadline), &code);
  if (!engine.ok()) {
    return Fail(FailureForErrno(code),
                "proxy engine " + platform::AddressToString(*outbound.engine_address) + ": " + std::strerror(code));
  }
  // The engine's listener takes no credentials; the node's own are in its
  // configuration.
  const Outbound no_credentials;
  // With no user name and no password the handshake offers the no-authentication method alone.
  return CloseOnFailure(engine.fd, SocksHandshake(engine.fd, no_credentials, destination, destination_port, deadline));
}

// Candidates come from the first source that fits: the host map, a literal, localhost under the
// guard, or a name lookup. They are then tried in order until one connects.
DialResult Dialer::Connect(const std::string& host, int port, Deadline deadline) const {
  std::vector<platform::SocketAddress> addresses;
  if (const platform::SocketAddress* mapped = hooks_.MappedHost(host)) {
    // The mapped address is used with its own port; the port argument plays no part.
    addresses.push_back(*mapped);
  } else if (const auto literal = platform::NumericAddress(host, port)) {
    addresses.push_back(*literal);
  } else if (hooks_.loopback_only()) {
    // No name lookups at all under the guard: only the host map and localhost.
    if (host != "localhost") return Fail(DialFailure::kNotAllowed, "name \"" + host + "\" is not in the host map");
    addresses.push_back(*platform::NumericAddress("127.0.0.1", port));
  } else {
    addrinfo hints{};
    // Both address families are wanted. Naming the socket type keeps the resolver from listing the
    // same address once for each type.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
    if (rc != 0 || !list) {
      if (list) ::freeaddrinfo(list);
      return Fail(DialFailure::kUnreachable, "cannot resolve \"" + host + "\": " + ::gai_strerror(rc));
    }
    // At most eight addresses are kept, in the resolver's order. The size test keeps the copy
    // within address.storage.
    for (addrinfo* a = list; a && addresses.size() < 8; a = a->ai_next) {
      if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
      platform::SocketAddress address;
      std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
      address.length = a->ai_addrlen;
      addresses.push_back(address);
    }
    ::freeaddrinfo(list);
  }
  // This message survives only when there was no candidate to try; otherwise the failure of the
  // last address replaces it.
  DialResult last = Fail(DialFailure::kUnreachable, "no address for \"" + host + "\"");
  for (const auto& address : addresses) {
    // Mapped addresses and literals arrive here unchecked, so this is where the guard stops them.
    if (hooks_.loopback_only() && !platform::IsLoopbackAddress(address)) {
      last = Fail(DialFailure::kNotAllowed, platform::AddressToString(address) + " is not loopback");
      continue;
    }
    // Tested before each address, so a deadline used up by the lookup or by earlier addresses is
    // reported as a timeout.
    if (MsLeft(deadline) == 0) return Fail(DialFailure::kTimedOut, "timed out");
    int code = 0;
    const int fd = platform::ConnectTcp(address, MsLeft(deadline), &code);
    if (fd >= 0) {
      // Turns off Nagle's algorithm, so short handshake messages and small client writes are not
      // held back.
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      DialResult result;
      result.fd = fd;
      return result;
    }
    last = Fail(FailureForErrno(code), platform::AddressToString(address) + ": " + std::strerror(code));
  }
  return last;
}

DialResult Dialer::SocksHandshake(int fd, const Outbound& outbound, const std::string& host, int port,
                                  Deadline deadline) const {
  const bool with_password = !outbound.username.empty() || !outbound.password.empty();
  // The lengths are given because the greetings contain zero bytes, where a plain C string would
  // end. With credentials both methods are offered, so the upstream may still choose to go
  // without.
  const std::string greeting = with_password ? std::string("\x05\x02\x00\x02", 4) : std::string("\x05\x01\x00", 3);
  unsigned char choice[2];
  // The two calls report only success or failure, so the time left decides between a timeout and a
  // fault of the upstream.
  if (!platform::SendAll(fd, greeting, MsLeft(deadline)) || !platform::RecvExact(fd, choice, 2, MsLeft(deadline))) {
    return Fail(MsLeft(deadline) == 0 ? DialFailure::kTimedOut : DialFailure::kUpstream,
                "upstream SOCKS5 greeting failed");
  }
  if (choice[0] != 5) return Fail(DialFailure::kUpstream, "upstream does not speak SOCKS5");
  // Method 2 counts only if it was offered. The message is a version byte, then each text behind
  // its length: "bob" and "pw" give 01, 03, "bob", 02, "pw".
  if (choice[1] == 0x02 && with_password) {
    std::string auth = "\x01";
    auth += static_cast<char>(outbound.username.size());
    auth += outbound.username;
    auth += static_cast<char>(outbound.password.size());
    auth += outbound.password;
    unsigned char status[2];
    if (!platform::SendAll(fd, auth, MsLeft(deadline)) || !platform::RecvExact(fd, status, 2, MsLeft(deadline))) {
      return Fail(DialFailure::kUpstream, "upstream SOCKS5 closed during authentication");
    }
    if (status[1] != 0) return Fail(DialFailure::kUpstream, "upstream SOCKS5 refused the user name and password");
  } else if (choice[1] != 0x00) {
    return Fail(DialFailure::kUpstream, with_password ? "upstream SOCKS5 accepts none of the offered methods"
                                                      : "upstream SOCKS5 wants credentials");
  }
  std::string request("\x05\x01\x00", 3);
  unsigned char raw[16];
  // Literals travel as raw bytes, 4 or 16 of them, and whatever neither inet_pton call accepts is
  // sent as a name for the upstream to resolve.
  if (::inet_pton(AF_INET, host.c_str(), raw) == 1) {
    request += '\x01';
    request.append(reinterpret_cast<char*>(raw), 4);
  } else if (::inet_pton(AF_INET6, host.c_str(), raw) == 1) {
    request += '\x04';
    request.append(reinterpret_cast<char*>(raw), 16);
  } else {
    request += '\x03';
    request += static_cast<char>(host.size());
    request += host;
  }
  // The high byte goes first: port 8080 is 0x1f90 and is sent as 1f, 90.
  request += static_cast<char>((port >> 8) & 0xff);
  request += static_cast<char>(port & 0xff);
  unsigned char reply[4];
  // Only the four fixed bytes are read at first, because the last of them, the address type,
  // decides how many follow.
  if (!platform::SendAll(fd, request, MsLeft(deadline)) || !platform::RecvExact(fd, reply, 4, MsLeft(deadline))) {
    return Fail(MsLeft(deadline) == 0 ? DialFailure::kTimedOut : DialFailure::kUpstream,
                "upstream SOCKS5 closed before answering CONNECT");
  }
  if (reply[0] != 5) return Fail(DialFailure::kUpstream, "upstream SOCKS5 answered with a bad version");
  if (reply[1] != 0) {
    return Fail(FailureForSocksReply(reply[1]), "upstream SOCKS5 refused the connection (reply " +
                                                    std::to_string(reply[1]) + ")");
  }
  // The bound address that follows is of no use here; read past it.
  size_t skip = 0;
  // The 2 added in each case is the port behind the address. Any byte left unread would reach the
  // client as if the destination had sent it.
  if (reply[3] == 1) {
    skip = 4 + 2;
  } else if (reply[3] == 4) {
    skip = 16 + 2;
  } else if (reply[3] == 3) {
    unsigned char length;
    if (!platform::RecvExact(fd, &length, 1, MsLeft(deadline))) return Fail(DialFailure::kUpstream, "cut off");
    skip = length + 2u;
  } else {
    return Fail(DialFailure::kUpstream, "upstream SOCKS5 answered with a bad address type");
  }
  // The longest case is a name of 255 bytes with its port, 257 bytes, which fits.
  char bound[258];
  if (!platform::RecvExact(fd, bound, skip, MsLeft(deadline))) {
    return Fail(DialFailure::kUpstream, "upstream SOCKS5 reply cut off");
  }
  DialResult result;
  result.fd = fd;
  return result;
}

DialResult Dialer::HttpConnectHandshake(int fd, const Outbound& outbound, const std::string& host, int port,
                                        Deadline deadline) const {
  const std::string authority = JoinHostPort(host, port);
  std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  if (!outbound.username.empty() || !outbound.password.empty()) {
    request += "Proxy-Authorization: Basic " + Base64Encode(outbound.username + ":" + outbound.password) + "\r\n";
  }
  request += "\r\n";
  if (!platform::SendAll(fd, request, MsLeft(deadline))) {
    return Fail(DialFailure::kUpstream, "upstream HTTP proxy closed the connection");
  }
  std::string head, rest;
  // The read can run past the blank line that ends the head; the surplus lands in rest and is
  // handed on as early_data on success.
  const HeadRead read = ReadHttpHead(fd, deadline, &head, &rest);
  if (read == HeadRead::kTimedOut) return Fail(DialFailure::kTimedOut, "upstream HTTP proxy did not answer");
  HttpHead parsed;
  if (read != HeadRead::kOk || !ParseHttpHead(head, &parsed) || parsed.first.rfind("HTTP/", 0) != 0) {
    return Fail(DialFailure::kUpstream, "upstream HTTP proxy sent no valid answer");
  }
  // A status is three digits ("+200", " 200" or "2000" is none).
  const std::string& code = parsed.second;
  const bool three_digits = code.size() == 3 && code.find_first_not_of("0123456789") == std::string::npos;
  // Anything but three digits becomes 0, which lies outside the success range and matches no case
  // below, so it ends as kUpstream.
  const int status = three_digits ? std::atoi(code.c_str()) : 0;
  // Any 2xx status opens the tunnel, not 200 alone.
  if (status >= 200 && status <= 299) {
    DialResult result;
    result.fd = fd;
    result.early_data = std::move(rest);
    return result;
  }
  const std::string what = "upstream HTTP proxy answered " + parsed.second;
  switch (status) {
    case 407:
      return Fail(DialFailure::kUpstream, what + " (credentials refused)");
    case 403:
      return Fail(DialFailure::kNotAllowed, what);
    case 502:
      return Fail(DialFailure::kUnreachable, what);
    case 504:
      return Fail(DialFailure::kTimedOut, what);
    default:
      return Fail(DialFailure::kUpstream, what);
  }
}

}  // namespace proxy_core
