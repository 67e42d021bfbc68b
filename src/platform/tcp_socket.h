// TCP over POSIX sockets with bounded waits: numeric addresses, listening and
// connecting sockets, and sends and receives that wait with poll() for at
// most a given time (and never end before it when they run out). Sends never
// raise SIGPIPE. Sockets stay in blocking mode between calls, so callers may
// also use them directly. Any thread; nothing here keeps state. Failures are
// values: -1 / false / no value, and errno style codes where a caller wants
// to tell refusal from time-out.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

namespace platform {

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  int family() const { return storage.ss_family; }
};

// An IPv4 or IPv6 literal ("127.0.0.1", "::1", also "[::1]") and a port in
// 0..65535; no value for anything else. Never looks a name up.
std::optional<SocketAddress> NumericAddress(const std::string& ip, int port);
// True for 127.0.0.0/8, ::1 and IPv4-mapped 127.0.0.0/8.
bool IsLoopbackAddress(const SocketAddress& address);
// "127.0.0.1:80" or "[::1]:80".
std::string AddressToString(const SocketAddress& address);

// A listening socket (close-on-exec, SO_REUSEADDR) or -1 with `error` set.
int ListenTcp(const SocketAddress& address, int backlog, std::string* error);
// The local port of a bound socket, 0 on failure.
int LocalPort(int fd);

// A connected socket within timeout_ms, or -1 with *error_code set to the
// errno of the failure (ETIMEDOUT when the time ran out).
int ConnectTcp(const SocketAddress& address, int timeout_ms, int* error_code = nullptr);

// Writes every byte within timeout_ms in all. false when the peer is gone or
// the time ran out (part of the bytes may have been sent).
bool SendAll(int fd, const void* data, size_t size, int timeout_ms);
bool SendAll(int fd, const std::string& bytes, int timeout_ms);
// Waits at most timeout_ms for data: >0 bytes read, 0 when the peer closed,
// -1 on an error or when the wait ran out.
ssize_t RecvSome(int fd, void* buffer, size_t size, int timeout_ms);
// Exactly `size` bytes within timeout_ms in all; false otherwise.
bool RecvExact(int fd, void* buffer, size_t size, int timeout_ms);

}  // namespace platform
