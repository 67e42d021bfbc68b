// The open Server-Sent-Events streams of the MCP endpoint. Each stream is
// served by its own connection thread, which alone closes the stream's socket
// (so a socket is closed exactly once, and a reused descriptor number never
// removes a newer stream); other threads end a stream by shutting its socket
// down and dropping it from the list, which wakes the owner's receive.
// Thread-safe: one mutex guards the list and is held during pushes, so events
// reach a stream whole and in the order their pushes took the lock.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace quorl {

struct SseSession {
  std::string sessionId;  // 32 lower-case hexadecimal digits
  int socket = -1;
};

class SseSessions {
 public:
  // The bytes that open a stream: status line, headers and the "endpoint"
  // event naming "/messages?sessionId=<id>".
  static std::string OpeningBytes(const std::string& session_id);

  void Add(const SseSession& session);
  // Drops the session with this id; true when it was still listed (false
  // once another thread has ended it).
  bool Remove(const std::string& session_id);
  // true when a listed session has exactly this id (constant-time compare).
  bool IsLive(const std::string& session_id) const;
  // Sends "event: message" with `text` to the session `session_id`, or to
  // every session when it is empty. A stream whose send fails is ended.
  void Broadcast(const std::string& session_id, const std::string& text);
  // Ends every stream and empties the list.
  void EndAll();
  size_t Count() const;

 private:
  mutable std::mutex sessionMutex;
  std::vector<SseSession> sessions;  // in the order the streams opened
};

}  // namespace quorl
