// OneTimeWebSocketEndpoint: a WebSocket server (RFC 6455, text messages)
// on 127.0.0.1 that lets exactly one peer in. The path is a fresh 128-bit
// random token, and the opening handshake must also carry the expected
// Origin and a Host naming this endpoint; anything else is refused with an
// HTTP error and does not use up the one place. Once a peer is in, the
// listening socket is closed, so no second connection can even be made.
//
// Used by the DevTools window: the frontend page connects here and the
// owner relays its messages to a page session. No extension is negotiated
// (frames are never compressed); client frames must be masked; a message
// larger than the limit closes the connection with 1009; binary messages
// are refused with 1003.
//
// Threads: one thread of the endpoint accepts and reads, another writes.
// The callbacks run on the reading thread, in order; on_closed runs once,
// when the peer closed or failed after it was let in. Nothing runs after
// Close() returns. Close() must not be called from a callback; every other
// method may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace cef_engine {

class OneTimeWebSocketEndpoint {
 public:
  using MessageCallback = std::function<void(std::string text)>;
  using ClosedCallback = std::function<void()>;

  struct Options {
    // The exact Origin header the peer must send ("devtools://devtools").
    std::string allowed_origin;
    // The largest message taken, whole or put together from fragments.
    size_t max_message_bytes = 64u << 20;
    // How long a connecting peer may take to send its handshake.
    int handshake_timeout_ms = 5000;
  };

  explicit OneTimeWebSocketEndpoint(Options options);
  ~OneTimeWebSocketEndpoint();
  OneTimeWebSocketEndpoint(const OneTimeWebSocketEndpoint&) = delete;
  OneTimeWebSocketEndpoint& operator=(const OneTimeWebSocketEndpoint&) = delete;

  // Listens on a free loopback port under a new random path. false when no
  // socket or no random token could be had, or when already started.
  bool Start(MessageCallback on_message, ClosedCallback on_closed);
  int port() const { return port_; }
  // "/" and 32 hex digits; empty before Start.
  const std::string& path() const { return path_; }
  // "127.0.0.1:PORT/TOKEN", the form a ws= query parameter takes.
  std::string Address() const;

  // Queues a text message for the peer. false when no peer is in (yet or
  // any more).
  bool Send(const std::string& text);
  // A peer was let in and has not gone.
  bool connected() const;
  // Says goodbye (close frame 1001) to a peer that is in, stops listening
  // and joins the threads. Idempotent.
  void Close();

 private:
  struct Outgoing {
    std::string frame;
    bool last = false;  // a close frame: nothing is written after it
  };

  void ReadLoop();
  void WriteLoop();
  // Accepts until one peer passes the handshake; false when stopped first.
  bool AcceptPeer();
  // Reads and checks one handshake and answers it. true when the peer is
  // in; `leftover` gets what it sent after the handshake.
  bool Handshake(int fd, std::string* leftover);
  // Reads frames until the peer or the endpoint ends the connection.
  void ReadFrames(std::string pending);
  void Enqueue(std::string frame, bool last);
  // Waits for `fd` to be readable or the endpoint to stop: 1 readable, 0
  // time out, -1 stopped or failed. timeout_ms < 0 waits without end.
  int WaitReadable(int fd, int timeout_ms) const;

  const Options options_;
  MessageCallback on_message_;
  ClosedCallback on_closed_;
  int listen_fd_ = -1;
  int peer_fd_ = -1;
  int wake_read_fd_ = -1;
  int wake_write_fd_ = -1;
  int port_ = 0;
  std::string path_;
  std::string leftover_;  // what the peer sent right after its handshake
  std::thread reader_;
  std::thread writer_;

  mutable std::mutex mutex_;
  std::condition_variable wake_writer_;
  std::deque<Outgoing> queue_;
  bool connected_ = false;
  bool peer_gone_ = false;
  bool stopping_ = false;
  bool closed_ = false;
};

// One server-to-client frame (never masked) carrying `payload`.
std::string WebSocketFrame(int opcode, const std::string& payload);
// The Sec-WebSocket-Accept value for a client's Sec-WebSocket-Key.
std::string WebSocketAcceptKey(const std::string& client_key);

}  // namespace cef_engine
