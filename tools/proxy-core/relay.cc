#include "relay.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "core_limits.h"

namespace proxy_core {
namespace {

// One direction: bytes read from `from` and not yet written to `to`.
struct Pipe {
  int from;
  int to;
  std::unique_ptr<char[]> buffer{new char[kRelayBufferBytes]};
  size_t begin = 0;
  size_t end = 0;
  bool read_closed = false;  // `from` has ended its stream
  bool done = false;         // everything passed on and the end forwarded

  bool Pending() const { return end > begin; }
};

// Reads what is there; false on a broken socket.
bool FillFrom(Pipe& pipe) {
  const ssize_t n = ::recv(pipe.from, pipe.buffer.get(), kRelayBufferBytes, MSG_DONTWAIT);
  if (n > 0) {
    pipe.begin = 0;
    pipe.end = static_cast<size_t>(n);
    return true;
  }
  if (n == 0) {
    pipe.read_closed = true;
    return true;
  }
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

// Writes what it can; false on a broken socket.
bool DrainTo(Pipe& pipe) {
  const ssize_t n = ::send(pipe.to, pipe.buffer.get() + pipe.begin, pipe.end - pipe.begin,
                           MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n > 0) {
    pipe.begin += static_cast<size_t>(n);
    return true;
  }
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

}  // namespace

void RelayBothWays(int a, int b, int idle_timeout_ms, ConnectionActivity* activity) {
  // Waits are cut into rounds of at most this, so that a relay whose slot
  // was given away notices within one even when neither side moves.
  constexpr int kRoundMs = 1000;
  Pipe pipes[2] = {{a, b}, {b, a}};
  int idle_ms = 0;
  while (!pipes[0].done || !pipes[1].done) {
    if (activity && activity->ended()) return;
    pollfd fds[2] = {{a, 0, 0}, {b, 0, 0}};
    for (Pipe& pipe : pipes) {
      if (pipe.done) continue;
      if (pipe.Pending()) {
        (pipe.to == a ? fds[0] : fds[1]).events |= POLLOUT;
      } else if (!pipe.read_closed) {
        (pipe.from == a ? fds[0] : fds[1]).events |= POLLIN;
      }
    }
    // A socket nobody waits on is left out: a closed one would otherwise
    // report a hang-up on every round while the other direction still runs.
    for (pollfd& fd : fds) {
      if (fd.events == 0) fd.fd = -1;
    }
    const int round_ms = std::min(kRoundMs, idle_timeout_ms - idle_ms);
    const int ready = ::poll(fds, 2, round_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return;
    if (ready == 0) {
      idle_ms += round_ms;
      if (idle_ms >= idle_timeout_ms) return;  // idle too long
      continue;
    }
    idle_ms = 0;
    if (activity) activity->Touch();
    if ((fds[0].revents | fds[1].revents) & POLLNVAL) return;
    for (Pipe& pipe : pipes) {
      if (pipe.done) continue;
      const pollfd& in = pipe.from == a ? fds[0] : fds[1];
      const pollfd& out = pipe.to == a ? fds[0] : fds[1];
      if (pipe.Pending()) {
        if ((out.revents & (POLLOUT | POLLERR | POLLHUP)) && !DrainTo(pipe)) return;
      } else if (in.revents & (POLLIN | POLLHUP | POLLERR)) {
        if (!FillFrom(pipe)) return;
        if (pipe.Pending() && !DrainTo(pipe)) return;  // usually room: saves a poll round
      }
      if (!pipe.Pending() && pipe.read_closed) {
        ::shutdown(pipe.to, SHUT_WR);
        pipe.done = true;
      }
    }
  }
}

}  // namespace proxy_core
