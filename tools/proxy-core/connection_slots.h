// The slots one kind of client is served in (the mixed inbounds' clients,
// the control API's), and what each connection last did. A full core does
// not turn the next client away while a slot is held by a connection that
// has moved nothing for a while (a handshake that never finishes, a tunnel
// left open and idle): the one idle longest is ended early and the new
// client served, so a few idle connections cannot lock the browser's own
// requests and delay probes out. A client is only refused when every slot
// moved bytes within kIdleWhenFullMs.
// Thread-safe: the accept thread takes slots, connection threads give them
// back; the activity is touched without a lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace proxy_core {

// How long a connection may sit idle in a full core before a new client
// ends it.
constexpr int kIdleWhenFullMs = 2000;

// One connection's slot: its client socket, when it last moved a byte (or
// was accepted), and whether it was ended to make room.
class ConnectionActivity {
 public:
  explicit ConnectionActivity(int fd) : fd_(fd) { Touch(); }

  int fd() const { return fd_; }
  // Bytes moved now.
  void Touch() { at_ms_.store(NowMs(), std::memory_order_relaxed); }
  int64_t IdleMs() const { return NowMs() - at_ms_.load(std::memory_order_relaxed); }
  // Set once the slot was given to another client: the connection ends at
  // its next look (its socket is shut down as well).
  bool ended() const { return ended_.load(std::memory_order_relaxed); }

 private:
  friend class ConnectionSlots;
  static int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  const int fd_;
  std::atomic<int64_t> at_ms_{0};
  std::atomic<bool> ended_{false};
};

class ConnectionSlots {
 public:
  explicit ConnectionSlots(int capacity) : capacity_(capacity) {}
  ConnectionSlots(const ConnectionSlots&) = delete;
  ConnectionSlots& operator=(const ConnectionSlots&) = delete;

  // A slot for the connection on `fd`: a free one, or the slot of the
  // connection idle longest when that one was idle kIdleWhenFullMs or more
  // (it is ended: its socket shut down both ways). Null when every slot is
  // busy.
  std::shared_ptr<ConnectionActivity> Take(int fd);
  // Gives the slot back; the caller closes the socket only after this, so
  // an ending never reaches a socket number used again.
  void Give(const std::shared_ptr<ConnectionActivity>& slot);

 private:
  const size_t capacity_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<ConnectionActivity>> taken_;  // guarded by mutex_
};

}  // namespace proxy_core
