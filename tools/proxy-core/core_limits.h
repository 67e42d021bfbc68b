// The bounds every connection of the core lives within, and the deadline
// arithmetic the handshakes share. A connection over a limit is closed at
// once; a wait that runs out ends its connection.
#pragma once

#include <chrono>
#include <cstddef>

namespace proxy_core {

// Clients served at the same time over all inbounds, and on the control API.
constexpr int kMaxClientConnections = 512;
constexpr int kMaxControlConnections = 32;
// A client must finish its SOCKS5 or HTTP handshake within this time.
constexpr int kHandshakeTimeoutMs = 30000;
// Opening a connection to a destination or an upstream proxy, handshake included.
constexpr int kDialTimeoutMs = 10000;
// A relayed connection with no traffic either way for this long is closed.
constexpr int kRelayIdleTimeoutMs = 300000;
// Largest HTTP request or response head read from a peer.
constexpr size_t kMaxHeadBytes = 16384;
// Bytes held per direction of a relayed connection.
constexpr size_t kRelayBufferBytes = 65536;
// Replies are small; a peer that does not read them within this is dropped.
constexpr int kReplySendTimeoutMs = 5000;
// The delay test's time-out is clamped to this range.
constexpr int kMinDelayTimeoutMs = 1;
constexpr int kMaxDelayTimeoutMs = 60000;

using Deadline = std::chrono::steady_clock::time_point;

inline Deadline DeadlineIn(int ms) { return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms); }

// Milliseconds until the deadline, rounded up; 0 only once it has passed, so
// a wait of MsLeft() that ran out always leaves MsLeft() == 0 behind it.
inline int MsLeft(Deadline deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now()).count();
  return left > 0 ? static_cast<int>((left + 999) / 1000) : 0;
}

}  // namespace proxy_core
