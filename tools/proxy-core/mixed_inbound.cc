/*
 * Takes one accepted client from its first byte to the end of the relay. ServeMixedClient peeks at
 * that byte and picks ServeSocks5 or ServeHttp; each reads its request under a handshake deadline,
 * checks the host and dials through the outbound routed for the inbound. A failure is answered in
 * the client's own protocol, or by just returning when no useful reply can be sent. After a
 * successful dial, Tunnel owns the remote socket: it first passes on bytes already read by either
 * side, then relays. The client socket stays open throughout, for the caller to close.
 */
#include "mixed_inbound.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core_limits.h"
#include "http_text.h"
#include "platform/tcp_socket.h"
#include "relay.h"

namespace proxy_core {
namespace {

constexpr char kSocksVersion = 0x05;

// SOCKS5 reply codes.
enum SocksReply : char {
  kSucceeded = 0x00,
  kGeneralFailure = 0x01,
  kNotAllowed = 0x02,
  kHostUnreachable = 0x04,
  kConnectionRefused = 0x05,
  kTtlExpired = 0x06,
  kCommandNotSupported = 0x07,
  kAddressTypeNotSupported = 0x08,
};

// SOCKS5 has no code for a time-out, so the TTL one stands in for it. The two failures without a
// close match become the general one, as does a value outside the enum.
char SocksReplyFor(DialFailure failure) {
  switch (failure) {
    case DialFailure::kNone:
      return kSucceeded;
    case DialFailure::kRefused:
      return kConnectionRefused;
    case DialFailure::kTimedOut:
      return kTtlExpired;
    case DialFailure::kUnreachable:
      return kHostUnreachable;
    case DialFailure::kNotAllowed:
      return kNotAllowed;
    case DialFailure::kUnsupported:
    case DialFailure::kUpstream:
      return kGeneralFailure;
  }
  return kGeneralFailure;
}

// The reply has the same ten bytes for success and failure: version, code, reserved, address type
// 1 (IPv4), four address bytes and two port bytes.
void SendSocksReply(int fd, char code) {
  // The bound address is of no use to clients on loopback: 0.0.0.0:0.
  const char reply[10] = {kSocksVersion, code, 0x00, 0x01, 0, 0, 0, 0, 0, 0};
  platform::SendAll(fd, reply, sizeof reply, kReplySendTimeoutMs);
}

// Passes the connected destination to the client and relays; closes `remote`.
void Tunnel(int client_fd, const DialResult& remote, const std::string& client_bytes,
            ConnectionActivity* activity) {
  // Both leftovers must go out before the relay starts, because it reads only from the sockets and
  // would never see them. If either send fails the relay is skipped, but the remote socket is
  // still closed.
  if ((client_bytes.empty() || platform::SendAll(remote.fd, client_bytes, kDialTimeoutMs)) &&
      (remote.early_data.empty() || platform::SendAll(client_fd, remote.early_data, kDialTimeoutMs))) {
    RelayBothWays(client_fd, remote.fd, kRelayIdleTimeoutMs, activity);
  }
  ::close(remote.fd);
}

void ServeSocks5(int fd, const Inbound& inbound, const CoreConfig& config, const Dialer& dialer,
                 ConnectionActivity* activity) {
  // One deadline covers all reads of the exchange, so a client sending a byte at a time cannot
  // stretch it.
  const Deadline deadline = DeadlineIn(kHandshakeTimeoutMs);
  unsigned char greeting[2];
  if (!platform::RecvExact(fd, greeting, 2, MsLeft(deadline))) return;
  // The second greeting byte counts the methods that follow, 0 to 255. The version byte was
  // already checked by the peek in ServeMixedClient.
  std::string methods(greeting[1], '\0');
  if (!platform::RecvExact(fd, methods.data(), methods.size(), MsLeft(deadline))) return;
  if (methods.find('\x00') == std::string::npos) {
    platform::SendAll(fd, std::string("\x05\xff", 2), kReplySendTimeoutMs);  // no acceptable method
    return;
  }
  // The explicit length matters: built from the literal alone, the string would stop at the zero
  // byte and send only 0x05.
  if (!platform::SendAll(fd, std::string("\x05\x00", 2), kReplySendTimeoutMs)) return;

  unsigned char head[4];
  if (!platform::RecvExact(fd, head, 4, MsLeft(deadline)) || head[0] != kSocksVersion) return;
  std::string host;
  // Binary addresses are turned into text so that all three address types reach the dialer as a
  // host string.
  if (head[3] == 0x01 || head[3] == 0x04) {
    const int family = head[3] == 0x01 ? AF_INET : AF_INET6;
    unsigned char raw[16];
    char text[INET6_ADDRSTRLEN];
    if (!platform::RecvExact(fd, raw, family == AF_INET ? 4 : 16, MsLeft(deadline))) return;
    ::inet_ntop(family, raw, text, sizeof text);
    host = text;
  } else if (head[3] == 0x03) {
    unsigned char length;
    if (!platform::RecvExact(fd, &length, 1, MsLeft(deadline))) return;
    host.assign(length, '\0');
    if (!platform::RecvExact(fd, host.data(), length, MsLeft(deadline))) return;
  } else {
    // The length of an unknown address type is unknown too, so the port behind it cannot be found
    // and reading stops here.
    SendSocksReply(fd, kAddressTypeNotSupported);
    return;
  }
  unsigned char port_bytes[2];
  if (!platform::RecvExact(fd, port_bytes, 2, MsLeft(deadline))) return;
  // Checked only once address and port are read: closing a TCP socket with unread bytes can reset
  // the connection and lose the reply.
  if (head[1] != 0x01) {  // only CONNECT; no BIND, no UDP ASSOCIATE
    SendSocksReply(fd, kCommandNotSupported);
    return;
  }
  // Network byte order: 0x01 0xBB gives 256 + 187 = 443.
  const int port = (port_bytes[0] << 8) | port_bytes[1];
  // A domain is a host name: CR and LF in one would start lines of their
  // own in an HTTP upstream's CONNECT.
  if (!IsDestinationHost(host)) {
    SendSocksReply(fd, kHostUnreachable);
    return;
  }
  const DialResult remote =
      dialer.Dial(config.RouteFor(inbound.tag), host, port, DeadlineIn(kDialTimeoutMs), inbound.tag);
  if (!remote.ok()) {
    SendSocksReply(fd, SocksReplyFor(remote.failure));
    return;
  }
  // Must precede Tunnel, which may send the remote's early data at once. No client bytes are
  // handed over, since the reads above took exact counts and anything further is still in the
  // socket.
  SendSocksReply(fd, kSucceeded);
  Tunnel(fd, remote, "", activity);
}

void SendHttpError(int fd, int status, const char* reason, const std::string& message) {
  const std::string body = message + "\n";
  const std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                            "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  platform::SendAll(fd, reply, kReplySendTimeoutMs);
}

void SendDialError(int fd, const DialResult& result) {
  switch (result.failure) {
    case DialFailure::kNotAllowed:
      return SendHttpError(fd, 403, "Forbidden", result.message);
    case DialFailure::kTimedOut:
      return SendHttpError(fd, 504, "Gateway Timeout", result.message);
    default:
      return SendHttpError(fd, 502, "Bad Gateway", result.message);
  }
}

// Hop-by-hop fields of the client's request that stop at this proxy.
bool IsProxyOnlyField(const std::string& name) {
  // Connection is dropped because ServeHttp appends its own; Proxy-Authorization is addressed to
  // this proxy, not to the destination.
  return EqualsIgnoreCase(name, "Proxy-Authorization") || EqualsIgnoreCase(name, "Proxy-Connection") ||
         EqualsIgnoreCase(name, "Connection") || EqualsIgnoreCase(name, "Keep-Alive");
}

void ServeHttp(int fd, const Inbound& inbound, const CoreConfig& config, const Dialer& dialer,
               ConnectionActivity* activity) {
  std::string head, rest;
  switch (ReadHttpHead(fd, DeadlineIn(kHandshakeTimeoutMs), &head, &rest)) {
    case HeadRead::kOk:
      break;
    case HeadRead::kTooLarge:
      return SendHttpError(fd, 431, "Request Header Fields Too Large", "request head too large");
    case HeadRead::kTimedOut:
      return SendHttpError(fd, 408, "Request Timeout", "request head not received in time");
    case HeadRead::kClosed:
      return;
  }
  HttpHead request;
  if (!ParseHttpHead(head, &request)) return SendHttpError(fd, 400, "Bad Request", "malformed request");
  // The route depends on the inbound's tag alone, so it can be picked before the target is parsed.
  const Outbound& outbound = config.RouteFor(inbound.tag);

  std::string host;
  int port = 0;
  if (request.first == "CONNECT") {
    if (!SplitAuthority(request.second, 443, &host, &port) || !IsDestinationHost(host)) {
      return SendHttpError(fd, 400, "Bad Request", "CONNECT needs host:port");
    }
    const DialResult remote = dialer.Dial(outbound, host, port, DeadlineIn(kDialTimeoutMs), inbound.tag);
    if (!remote.ok()) return SendDialError(fd, remote);
    // Tunnel is not reached when this send fails, so the remote socket has to be closed here.
    if (!platform::SendAll(fd, std::string("HTTP/1.1 200 Connection established\r\n\r\n"), kReplySendTimeoutMs)) {
      ::close(remote.fd);
      return;
    }
    return Tunnel(fd, remote, rest, activity);  // `rest` is the client's first tunnelled bytes
  }

  // Absolute form: "http://authority/path?query".
  const std::string& target = request.second;
  constexpr size_t kSchemeLength = 7;  // "http://"
  if (target.size() <= kSchemeLength || !EqualsIgnoreCase(target.substr(0, kSchemeLength), "http://")) {
    return SendHttpError(fd, 400, "Bad Request", "a proxy request needs an absolute http:// target");
  }
  const size_t path_start = target.find_first_of("/?#", kSchemeLength);
  const std::string authority = target.substr(kSchemeLength, path_start - kSchemeLength);
  std::string path = path_start == std::string::npos ? "/" : target.substr(path_start);
  if (path[0] != '/') path = "/" + path;
  // Fragments are not sent to servers. The leading slash is already in place, so "#top" became
  // "/#top" and is cut to "/".
  if (const size_t fragment = path.find('#'); fragment != std::string::npos) path.resize(fragment);
  if (!SplitAuthority(authority, 80, &host, &port) || !IsDestinationHost(host)) {
    return SendHttpError(fd, 400, "Bad Request", "bad host in the request target");
  }
  const DialResult remote = dialer.Dial(outbound, host, port, DeadlineIn(kDialTimeoutMs), inbound.tag);
  if (!remote.ok()) return SendDialError(fd, remote);

  std::string forwarded = request.first + " " + path + " " + (request.third.empty() ? "HTTP/1.1" : request.third) +
                          "\r\n";
  bool has_host = false;
  for (const auto& [name, value] : request.fields) {
    if (IsProxyOnlyField(name)) continue;
    has_host = has_host || EqualsIgnoreCase(name, "Host");
    forwarded += name + ": " + value + "\r\n";
  }
  // Uses the authority as written, which keeps an explicit port such as ":8080".
  if (!has_host) forwarded += "Host: " + authority + "\r\n";
  // One request per connection keeps the relay a plain byte copy.
  forwarded += "Connection: close\r\n\r\n";
  // The bytes in `rest` begin the request body and must follow the blank line directly; the relay
  // carries the remainder.
  Tunnel(fd, remote, forwarded + rest, activity);
}

}  // namespace

void ServeMixedClient(int client_fd, const Inbound& inbound, const CoreConfig& config, const Dialer& dialer,
                      ConnectionActivity* activity) {
  char first = 0;
  pollfd pfd{client_fd, POLLIN, 0};
  // Bounds the wait for a silent client. The chosen handler then starts its own deadline, so a
  // handshake can last about twice this time.
  if (::poll(&pfd, 1, kHandshakeTimeoutMs) <= 0) return;
  // Peeking leaves the byte in the socket, so either handler reads its protocol from the start.
  if (::recv(client_fd, &first, 1, MSG_PEEK) != 1) return;
  if (first == kSocksVersion) {
    ServeSocks5(client_fd, inbound, config, dialer, activity);
  } else if (first == 0x04) {
    return;  // SOCKS4 is not served; closing tells the client at once
  } else {
    ServeHttp(client_fd, inbound, config, dialer, activity);
  }
}

}  // namespace proxy_core
