// The open Server-Sent-Events streams of the MCP endpoint. Each stream is
// served by its own connection thread (`Serve`), which alone writes to and
// closes the stream's socket: a push only appends the event to the stream's
// outbox and wakes that thread, so a client that reads slowly holds up no
// other client, no posting thread and never the UI thread. A stream whose
// outbox grows past a bound, or that takes no bytes for a long while, is
// ended. The list is bounded too: opening one stream more than the bound
// ends the oldest, so held streams never lock a new client out.
// Thread-safe: a mutex guards the list and is never held during a send or a
// wait; each stream has its own small lock for its outbox.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorl {

// One open stream, shared by the list and the thread serving it.
struct SseSession {
  SseSession(std::string sessionId, int socket);
  ~SseSession();
  SseSession(const SseSession&) = delete;
  SseSession& operator=(const SseSession&) = delete;

  const std::string sessionId;  // 32 lower-case hexadecimal digits
  const int socket;
  const int wakeFd;  // eventfd: written when the outbox grows or the stream ends

  std::mutex mutex;    // guards outbox and ended
  std::string outbox;  // events not yet handed to the socket
  bool ended = false;  // set by other threads to end the stream

  void Wake();
};

class SseSessions {
 public:
  // Streams listed at once; opening one more ends the oldest.
  static constexpr size_t kMaxStreams = 16;
  // Bytes a stream may have waiting; a push beyond it ends the stream.
  static constexpr size_t kMaxOutbox = 32u * 1024 * 1024;

  // The bytes that open a stream: status line, headers and the "endpoint"
  // event naming "/messages?sessionId=<id>".
  static std::string OpeningBytes(const std::string& session_id);

  // Lists `session` (ending the oldest when the list is full) and serves it
  // on the calling thread until the client goes, the stream is ended, or
  // `stopping` turns true; then unlists it and closes its socket.
  void Serve(const std::shared_ptr<SseSession>& session, const std::atomic<bool>& stopping);
  // true when a listed session has exactly this id (constant-time compare).
  bool IsLive(const std::string& session_id) const;
  // Queues "event: message" with `text` for the session `session_id` only.
  // false when no such session is listed (an empty id names none).
  bool Push(const std::string& session_id, const std::string& text);
  // Ends every stream and empties the list.
  void EndAll();
  size_t Count() const;

 private:
  void Add(const std::shared_ptr<SseSession>& session);
  void Remove(const SseSession* session);

  mutable std::mutex sessionMutex;
  std::vector<std::shared_ptr<SseSession>> sessions;  // in the order the streams opened
};

}  // namespace quorl
