// The open Server-Sent-Events streams of the MCP endpoint. Each stream is
// served by its own connection thread (`Serve`), which alone writes to the
// stream's socket (and closes it after Serve): a push only appends the event to the stream's
// outbox and wakes that thread, so a client that reads slowly holds up no
// other client, no posting thread and never the UI thread. A stream whose
// outbox grows past a bound, or that takes no bytes for a long while, is
// ended. The list is bounded too. A stream that waits for the answer to a
// request posted for it is never closed to make room, since that answer
// would reach nobody; at the bound a new stream ends the oldest stream that
// no client uses (none of its requests running, and either never posted to
// since it opened a while ago, or unused for minutes), and when there is
// none the new stream is refused, to be tried again later.
// Thread-safe: a mutex guards the list and is never held during a send or a
// wait; each stream has its own small lock for its outbox.
#pragma once

#include <atomic>
#include <chrono>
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

  // Guarded by the list's mutex: requests posted for this stream whose
  // answer has not been queued yet, and when the stream opened or last
  // had a request.
  int requestsInFlight = 0;
  bool everPosted = false;
  std::chrono::steady_clock::time_point lastUse = std::chrono::steady_clock::now();

  void Wake();
};

class SseSessions {
 public:
  // Streams listed at once; see Open for what happens at the bound.
  static constexpr size_t kMaxStreams = 16;
  // A stream never posted to counts as unused once it is this old (a
  // client posts its first message right after the greeting)...
  static constexpr std::chrono::seconds kUnusedAfterOpen{2};
  // ...and one that was posted to, once it has had no request this long.
  static constexpr std::chrono::minutes kUnusedAfterLastRequest{5};
  // What a refused stream's client is told to wait before trying again.
  static constexpr int kRetryAfterSeconds = 5;
  // Bytes a stream may have waiting; a push beyond it ends the stream.
  static constexpr size_t kMaxOutbox = 32u * 1024 * 1024;

  // The bytes that open a stream: status line, headers and the "endpoint"
  // event naming "/messages?sessionId=<id>".
  static std::string OpeningBytes(const std::string& session_id);

  // Lists `session`; when the list is full the oldest unused stream is
  // ended to make room. false, with nothing listed, when every listed
  // stream is in use: the caller refuses the new stream.
  bool Open(const std::shared_ptr<SseSession>& session);
  // Sends `greeting`, then serves a session listed by Open on the calling
  // thread until the client goes, the stream is ended, or `stopping` turns
  // true; then unlists it. The caller closes the socket.
  void Serve(const std::shared_ptr<SseSession>& session, const std::string& greeting,
             const std::atomic<bool>& stopping);
  // The listed session with exactly this id (constant-time compare), now
  // counted as waiting for one more answer; null when none is listed. Each
  // session returned must be given back to FinishRequest.
  std::shared_ptr<SseSession> BeginRequest(const std::string& session_id);
  // Queues the answer `text` on the session of BeginRequest (unless it has
  // ended or `text` is empty: a request without answer) and counts the
  // request out.
  void FinishRequest(const std::shared_ptr<SseSession>& session, const std::string& text);
  // true when a listed session has exactly this id (constant-time compare).
  bool IsLive(const std::string& session_id) const;
  // Queues "event: message" with `text` for the session `session_id` only.
  // false when no such session is listed (an empty id names none).
  bool Push(const std::string& session_id, const std::string& text);
  // Ends every stream and empties the list.
  void EndAll();
  size_t Count() const;

 private:
  void Remove(const SseSession* session);

  mutable std::mutex sessionMutex;
  std::vector<std::shared_ptr<SseSession>> sessions;  // in the order the streams opened
};

}  // namespace quorl
