#include "browser/mcp_sse.h"

#include <sys/socket.h>

#include "browser/mcp_http.h"
#include "platform/tcp_socket.h"

namespace quorl {
namespace {

// A stream client that does not read for this long is dropped rather than
// stalling every other push behind the session lock.
constexpr int kPushTimeoutMs = 5000;

}  // namespace

std::string SseSessions::OpeningBytes(const std::string& session_id) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
         "Connection: keep-alive\r\n\r\nevent: endpoint\ndata: /messages?sessionId=" +
         session_id + "\n\n";
}

void SseSessions::Add(const SseSession& session) {
  std::lock_guard<std::mutex> lock(sessionMutex);
  sessions.push_back(session);
}

bool SseSessions::Remove(const std::string& session_id) {
  std::lock_guard<std::mutex> lock(sessionMutex);
  for (auto it = sessions.begin(); it != sessions.end(); ++it) {
    if (it->sessionId == session_id) {
      sessions.erase(it);
      return true;
    }
  }
  return false;
}

bool SseSessions::IsLive(const std::string& session_id) const {
  if (session_id.empty()) return false;
  std::lock_guard<std::mutex> lock(sessionMutex);
  bool live = false;
  for (const SseSession& session : sessions) live |= ConstantTimeEquals(session.sessionId, session_id);
  return live;
}

void SseSessions::Broadcast(const std::string& session_id, const std::string& text) {
  const std::string frame = "event: message\ndata: " + text + "\n\n";
  std::lock_guard<std::mutex> lock(sessionMutex);
  for (auto it = sessions.begin(); it != sessions.end();) {
    if (!session_id.empty() && !ConstantTimeEquals(it->sessionId, session_id)) {
      ++it;
      continue;
    }
    if (platform::SendAll(it->socket, frame, kPushTimeoutMs)) {
      ++it;
      continue;
    }
    ::shutdown(it->socket, SHUT_RDWR);  // the stream's own thread closes it
    it = sessions.erase(it);
  }
}

void SseSessions::EndAll() {
  std::lock_guard<std::mutex> lock(sessionMutex);
  for (const SseSession& session : sessions) {
    if (session.socket != -1) ::shutdown(session.socket, SHUT_RDWR);
  }
  sessions.clear();
}

size_t SseSessions::Count() const {
  std::lock_guard<std::mutex> lock(sessionMutex);
  return sessions.size();
}

}  // namespace quorl
