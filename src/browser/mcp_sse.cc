/*
 * Keeps a bounded list of open event streams and moves queued events from posting threads to each
 * client's socket. A stream is listed by Open, then its connection thread runs Serve, which sends
 * the greeting and drains the outbox until the stream stops. Posting threads find a stream under
 * the list lock, release it, then append under the stream's own lock and signal its eventfd. The
 * two locks are never held together. BeginRequest and FinishRequest bracket a request, and their
 * count keeps Open from evicting a stream that still owes an answer.
 */
#include "browser/mcp_sse.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <utility>

#include "browser/mcp_http.h"
#include "platform/tcp_socket.h"

namespace quorl {
namespace {

// How often a serving thread looks at the stopping flag.
constexpr int kPollSliceMs = 100;
// A stream with events waiting whose client takes no byte for this long is
// ended: the client is gone or stuck, and its outbox would only grow.
constexpr auto kStallLimit = std::chrono::seconds(30);
// The greeting is a few hundred bytes into an empty socket buffer.
constexpr int kGreetingTimeoutMs = 10000;

void EndSession(SseSession& session) {
  {
    std::lock_guard<std::mutex> lock(session.mutex);
    session.ended = true;
  }
  // Signalled after the lock is released, so the woken thread does not run straight into a held
  // mutex.
  session.Wake();
}

}  // namespace

// If eventfd fails, wakeFd is -1: Wake does nothing and Serve polls the socket alone, noticing new
// events at its next 100 ms slice.
SseSession::SseSession(std::string sessionId, int socket)
    : sessionId(std::move(sessionId)), socket(socket), wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

// Runs when the last shared_ptr goes, so no holder can write to a closed descriptor. The socket is
// left to Serve's caller.
SseSession::~SseSession() {
  if (wakeFd != -1) ::close(wakeFd);
}

void SseSession::Wake() {
  if (wakeFd == -1) return;
  const uint64_t one = 1;
  // The result can be ignored: the write only fails to add when the counter is full, and then the
  // descriptor is already readable. Several wakes add up and one read clears them.
  [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof(one));
}

std::string SseSessions::OpeningBytes(const std::string& session_id) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
         "Connection: keep-alive\r\n\r\nevent: endpoint\ndata: /messages?sessionId=" +
         session_id + "\n\n";
}

bool SseSessions::Open(const std::shared_ptr<SseSession>& session) {
  std::shared_ptr<SseSession> unused;
  {
    std::lock_guard<std::mutex> lock(sessionMutex);
    if (sessions.size() >= kMaxStreams) {
      const auto now = std::chrono::steady_clock::now();
      auto pick = sessions.end();
      for (auto it = sessions.begin(); it != sessions.end(); ++it) {
        const SseSession& s = **it;
        if (s.requestsInFlight > 0) continue;
        // With 16 listed, a stream never posted to and opened 3 s ago is unused, while one posted
        // to 3 s ago is not. If another had its last request 6 minutes ago, that one is picked,
        // having the older lastUse.
        const bool isUnused = s.everPosted ? now - s.lastUse >= kUnusedAfterLastRequest
                                           : now - s.lastUse >= kUnusedAfterOpen;
        if (isUnused && (pick == sessions.end() || s.lastUse < (*pick)->lastUse)) pick = it;
      }
      if (pick == sessions.end()) return false;
      unused = *pick;
      // Unlisted here rather than by its serving thread, so the list never exceeds the bound. That
      // thread's later Remove finds nothing.
      sessions.erase(pick);
    }
    sessions.push_back(session);
  }
  if (unused) EndSession(*unused);
  return true;
}

void SseSessions::Remove(const SseSession* session) {
  std::lock_guard<std::mutex> lock(sessionMutex);
  for (auto it = sessions.begin(); it != sessions.end(); ++it) {
    if (it->get() == session) {
      sessions.erase(it);
      return;
    }
  }
}

bool SseSessions::IsLive(const std::string& session_id) const {
  if (session_id.empty()) return false;
  std::lock_guard<std::mutex> lock(sessionMutex);
  bool live = false;
  // Compares against every entry without stopping at a match, so the time taken does not tell
  // where the id sits.
  for (const auto& session : sessions) live |= ConstantTimeEquals(session->sessionId, session_id);
  return live;
}

namespace {

// Appends one event to the session's outbox; false when the stream has
// ended. An outbox past its bound ends the stream.
bool QueueEvent(SseSession& target, const std::string& text) {
  // The text becomes a single data line, so it must hold no raw line feed. Framing adds 23 bytes,
  // which count towards the bound.
  const std::string frame = "event: message\ndata: " + text + "\n\n";
  {
    std::lock_guard<std::mutex> lock(target.mutex);
    if (target.ended) return false;
    if (target.outbox.size() + frame.size() > SseSessions::kMaxOutbox) {
      target.ended = true;
      target.outbox.clear();
    } else {
      target.outbox += frame;
    }
  }
  target.Wake();
  return true;
}

}  // namespace

bool SseSessions::Push(const std::string& session_id, const std::string& text) {
  if (session_id.empty()) return false;
  std::shared_ptr<SseSession> target;
  {
    std::lock_guard<std::mutex> lock(sessionMutex);
    for (const auto& session : sessions) {
      if (ConstantTimeEquals(session->sessionId, session_id)) target = session;
    }
  }
  return target && QueueEvent(*target, text);
}

std::shared_ptr<SseSession> SseSessions::BeginRequest(const std::string& session_id) {
  if (session_id.empty()) return nullptr;
  std::lock_guard<std::mutex> lock(sessionMutex);
  std::shared_ptr<SseSession> target;
  for (const auto& session : sessions) {
    if (ConstantTimeEquals(session->sessionId, session_id)) target = session;
  }
  if (target) {
    // Counted under the same lock as the search, so Open cannot evict the stream in between.
    ++target->requestsInFlight;
    target->everPosted = true;
    target->lastUse = std::chrono::steady_clock::now();
  }
  return target;
}

void SseSessions::FinishRequest(const std::shared_ptr<SseSession>& session, const std::string& text) {
  // Queued before the count drops, so the stream stays protected from eviction until its answer is
  // in the outbox.
  if (!text.empty()) QueueEvent(*session, text);
  std::lock_guard<std::mutex> lock(sessionMutex);
  --session->requestsInFlight;
  session->lastUse = std::chrono::steady_clock::now();
}

void SseSessions::EndAll() {
  std::vector<std::shared_ptr<SseSession>> ended;
  {
    std::lock_guard<std::mutex> lock(sessionMutex);
    ended.swap(sessions);
  }
  for (const auto& session : ended) EndSession(*session);
}

size_t SseSessions::Count() const {
  std::lock_guard<std::mutex> lock(sessionMutex);
  return sessions.size();
}

void SseSessions::Serve(const std::shared_ptr<SseSession>& session, const std::string& greeting,
                        const std::atomic<bool>& stopping) {
  // Nothing can be pushed before the greeting: no client knows the id yet.
  if (!platform::SendAll(session->socket, greeting, kGreetingTimeoutMs)) {
    Remove(session.get());
    return;
  }
  std::string pending;  // taken from the outbox, being written without the lock
  auto last_progress = std::chrono::steady_clock::now();
  while (!stopping.load()) {
    {
      std::lock_guard<std::mutex> lock(session->mutex);
      if (session->ended) break;
      if (pending.empty() && !session->outbox.empty()) {
        // Swapped only when pending is empty, which keeps events in order. A stream can thus hold
        // up to twice kMaxOutbox, one part here and one in the outbox.
        pending.swap(session->outbox);
        // The stall clock restarts here, so time spent idle is not held against the client.
        last_progress = std::chrono::steady_clock::now();
      }
    }
    if (!pending.empty() && std::chrono::steady_clock::now() - last_progress > kStallLimit) break;
    // POLLOUT is asked for only with bytes to write; an idle socket is nearly always writable and
    // the loop would spin.
    pollfd fds[2] = {{session->socket, static_cast<short>(POLLIN | (pending.empty() ? 0 : POLLOUT)), 0},
                     {session->wakeFd, POLLIN, 0}};
    const int n = ::poll(fds, session->wakeFd == -1 ? 1 : 2, kPollSliceMs);
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    if (fds[1].revents & POLLIN) {
      uint64_t count;
      // Drained before the loop looks at the outbox again, so a later push signals anew and is not
      // missed.
      [[maybe_unused]] const ssize_t r = ::read(session->wakeFd, &count, sizeof(count));
    }
    if (fds[0].revents & (POLLERR | POLLNVAL)) break;
    if ((fds[0].revents & POLLOUT) && !pending.empty()) {
      const ssize_t sent = ::send(session->socket, pending.data(), pending.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
      if (sent > 0) {
        // A partial send keeps the rest: 1000 bytes with 400 taken leaves 600 for the next round.
        pending.erase(0, static_cast<size_t>(sent));
        last_progress = std::chrono::steady_clock::now();
      }
    }
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      // The client sends nothing on a stream; a read of 0 means it is gone.
      char discard[16];
      const ssize_t r = ::recv(session->socket, discard, sizeof(discard), MSG_DONTWAIT);
      if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
    }
  }
  Remove(session.get());
}

}  // namespace quorl
