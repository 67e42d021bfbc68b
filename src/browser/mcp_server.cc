#include "browser/mcp_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include "browser/mcp_catalogue.h"
#include "browser/mcp_http.h"
#include "browser/mcp_tool_result.h"
#include "browser/own_listener_ports.h"
#include "browser/task_util.h"
#include "browser/text_util.h"
#include "browser/update_manager.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"
#include "platform/tcp_socket.h"

namespace quorl {
namespace {

constexpr int kPortTries = 40;
constexpr int kListenBacklog = 32;
// Connections whose request head has not arrived yet. When the pool is full
// the oldest one that has had kEvictAfter makes room for the newcomer, so
// idle connections cannot keep real clients out for long.
constexpr size_t kMaxPending = 64;
constexpr auto kEvictAfter = std::chrono::milliseconds(500);
// The head of a request must arrive within this time of the accept.
constexpr auto kHeadDeadline = std::chrono::seconds(5);
// Admitted JSON-RPC requests at once (they wait up to 35 s for the UI).
constexpr int kMaxActiveRequests = 64;
// The body of an admitted request must arrive within this time of its head.
constexpr auto kBodyDeadline = std::chrono::seconds(30);
// Connection threads at once, whatever they do; beyond it a connection is
// closed without a thread (only a flood of connections gets there).
constexpr int kMaxThreads = 512;
// How long a finished connection may still send before it is closed.
constexpr int kLingerMs = 500;
// How often waiting threads look at the stopping flag.
constexpr int kPollSliceMs = 100;
// An accept that fails for want of descriptors or memory is retried after
// this pause instead of at once (the listening socket stays readable).
constexpr int kAcceptBackoffMs = 100;
// How long Stop lets connections finish their answers before it shuts their
// sockets.
constexpr auto kStopGrace = std::chrono::milliseconds(500);
// The longest a connection waits for the UI thread's answer.
constexpr auto kRpcWait = std::chrono::seconds(35);
constexpr int kServerError = -32000;
constexpr int kTimedOut = -32001;

// Waits up to timeout_ms for input: 1 readable (or hung up), 0 nothing yet,
// -1 failed.
int WaitReadable(int fd, int timeout_ms) {
  pollfd entry{fd, POLLIN, 0};
  const int n = ::poll(&entry, 1, timeout_ms);
  if (n < 0) return errno == EINTR ? 0 : -1;
  if (n == 0) return 0;
  return (entry.revents & POLLNVAL) ? -1 : 1;
}

// The block shared by a waiting connection thread, the UI task and the reply
// callback of one message; the first response stored wins.
struct RpcWaitState {
  std::mutex mutex;
  std::condition_variable condition;
  bool done = false;
  json result;

  void Store(json response) {
    std::lock_guard<std::mutex> lock(mutex);
    if (done) return;
    result = std::move(response);
    done = true;
    condition.notify_all();
  }
};

}  // namespace

// One connection whose request head is still awaited. The accept loop may
// evict it (when the pool is full); its thread then answers 503.
struct McpServer::PendingConnection {
  std::chrono::steady_clock::time_point accepted = std::chrono::steady_clock::now();
  std::atomic<bool> evicted{false};
};

McpServer::McpServer(BrowserController* controller, std::filesystem::path dataDir, std::function<void()> onChanged)
    : controller(controller),
      dataDir(std::move(dataDir)),
      configPath(this->dataDir / "mcp.json"),
      onChanged(std::move(onChanged)) {
  CEF_REQUIRE_UI_THREAD();
  LoadConfig();
}

McpServer::~McpServer() {
  CEF_REQUIRE_UI_THREAD();
  Stop();
  ownListenerPorts->Set("mcp", 0, 0);
}

json McpServer::ToolDefinitions() { return McpToolDefinitions(); }
json McpServer::ResourceDefinitions() { return McpResourceDefinitions(); }
json McpServer::PromptDefinitions() { return McpPromptDefinitions(); }

void McpServer::LoadConfig() {
  const McpSettings settings = LoadMcpSettings(configPath, std::getenv(kMcpPortEnv));
  enabled = settings.enabled;
  configuredPort = settings.configuredPort;
  ownListenerPorts->Set("mcp", configuredPort, kPortTries);
  configSpoiled = settings.fileSpoiled;
  configKeptAs = settings.keptAs;
  std::lock_guard<std::mutex> lock(tokenMutex);
  token = settings.token;
}

std::string McpServer::CurrentToken() const {
  std::lock_guard<std::mutex> lock(tokenMutex);
  return token;
}

int McpServer::AnnouncedPort() const {
  const int bound = boundPort.load();
  return bound >= 1 ? bound : configuredPort;
}

void McpServer::SaveConfig() {
  if (configSpoiled && configKeptAs.empty()) return;  // logged at start
  const McpSettings settings{enabled, configuredPort, CurrentToken()};
  SaveMcpSettings(configPath, McpSettingsDocument(settings, AnnouncedPort(), running.load()));
}

void McpServer::NotifyChanged() {
  if (onChanged) onChanged();
}

void McpServer::StartIfEnabled() {
  CEF_REQUIRE_UI_THREAD();
  if (enabled) {
    Start();
  } else {
    SaveConfig();
  }
}

void McpServer::Start() {
  CEF_REQUIRE_UI_THREAD();
  if (running.load()) return;
  stopping = false;
  for (int i = 0; i < kPortTries && configuredPort + i <= 65535; ++i) {
    const int port = configuredPort + i;
    std::string error;
    const int fd = platform::ListenTcp(*platform::NumericAddress("127.0.0.1", port), kListenBacklog, &error);
    if (fd < 0) continue;
    listenSocket = fd;
    boundPort = port;
    running = true;
    SaveConfig();
    try {
      listener = std::thread(&McpServer::AcceptLoop, this, fd);
    } catch (const std::system_error&) {
      LOG(WARNING) << "McpServer: could not start the listener thread";
      Stop();
      SaveConfig();
    }
    return;
  }
  LOG(WARNING) << "McpServer: could not bind local port starting at " << configuredPort;
  SaveConfig();
}

void McpServer::Stop() {
  CEF_REQUIRE_UI_THREAD();
  stopping = true;
  running = false;
  sessions.EndAll();
  {
    // Waiting connections see `stopping` within a slice and answer "shutting
    // down". A thread blocked in a send to a client that does not read would
    // hold this call for its whole send time-out: after the grace its socket
    // is shut, which fails the send at once. Sockets leave the set before
    // they are closed, so none of these numbers can name a newer connection.
    std::unique_lock<std::mutex> lock(workersMutex);
    if (!workersDone.wait_for(lock, kStopGrace, [this] { return liveWorkers == 0; })) {
      for (int fd : liveSockets) ::shutdown(fd, SHUT_RDWR);
    }
  }
  if (listener.joinable()) listener.join();
  if (listenSocket != -1) {
    ::close(listenSocket);
    listenSocket = -1;
  }
  {
    // Every connection thread looks at stopping at least every slice, so
    // this wait is short; after it no thread can touch the server.
    std::unique_lock<std::mutex> lock(workersMutex);
    workersDone.wait(lock, [this] { return liveWorkers == 0; });
  }
  boundPort = 0;
}

void McpServer::Shutdown() {
  CEF_REQUIRE_UI_THREAD();
  Stop();
}

bool McpServer::SetEnabled(bool on) {
  CEF_REQUIRE_UI_THREAD();
  if (on == enabled) return true;
  enabled = on;
  if (on) {
    Start();
  } else {
    Stop();
    SaveConfig();
  }
  NotifyChanged();
  return true;
}

bool McpServer::SetPort(int port) {
  CEF_REQUIRE_UI_THREAD();
  if (!IsValidMcpPort(port)) return false;
  if (port == configuredPort) return true;
  configuredPort = port;
  ownListenerPorts->Set("mcp", configuredPort, kPortTries);
  if (enabled) {
    Stop();
    Start();
  } else {
    SaveConfig();
  }
  NotifyChanged();
  return true;
}

void McpServer::RegenerateToken() {
  CEF_REQUIRE_UI_THREAD();
  {
    std::lock_guard<std::mutex> lock(tokenMutex);
    token = SecureRandomHex(32);
  }
  sessions.EndAll();
  SaveConfig();
  NotifyChanged();
}

json McpServer::StatusJson() const {
  CEF_REQUIRE_UI_THREAD();
  const json file = McpSettingsDocument({enabled, configuredPort, CurrentToken()}, AnnouncedPort(), running.load());
  json status = json::object();
  for (const char* key : {"enabled", "running", "port", "configuredPort", "httpUrl", "sseUrl", "executablePath",
                          "token"}) {
    status[key] = file[key];
  }
  status["toolCount"] = McpToolCount();
  if (configSpoiled) status["configKeptAs"] = configKeptAs.string();
  return status;
}

void McpServer::HandleRpcOnUiThread(const json& request, RpcReply reply) {
  CEF_REQUIRE_UI_THREAD();
  HandleMcpRpc(request, std::move(reply), [this](const std::string& name, const json& args, ToolDone done) {
    CallToolOnUiThread(name, args, std::move(done));
  });
}

void McpServer::CallToolOnUiThread(const std::string& name, const json& args, ToolDone done) {
  CEF_REQUIRE_UI_THREAD();
  // Refusals below and runners that answer at once would otherwise call back
  // into a caller that is still inside this call: those answers are posted.
  // An answer that comes later (a page script, a load) is already outside
  // it and goes straight on, without another turn of the UI queue.
  auto dispatching = std::make_shared<bool>(true);
  // The first of the tool's answer and the deadline answers the call; the
  // other finds `done` gone. Resetting it frees what the caller bound to
  // the call even while a call that never answers (a DevTools call that
  // never settles) still holds this small record.
  struct Call {
    ToolDone done;
    void Finish(const json& tool_result) {
      if (!done) return;
      ToolDone once = std::move(done);
      done = nullptr;
      once(tool_result);
    }
  };
  auto call = std::make_shared<Call>(Call{std::move(done)});
  PostUiTask([call] { call->Finish(MakeToolError("MCP tool execution timed out")); }, toolCallDeadlineMs);
  ToolDone counted = [call](const json& tool_result) { call->Finish(tool_result); };
  ToolDone later = [done = std::move(counted), dispatching](const json& tool_result) {
    if (!*dispatching) return done(tool_result);
    PostUiTask([done, tool_result] { done(tool_result); });
  };
  if (!controller) return later(MakeToolError("Browser controller is not running"));
  if (!IsMcpToolName(name)) return later(MakeToolError("Unknown MCP tool: " + name));
  if (!toolRunner) return later(MakeToolError("MCP tool is not available: " + name));
  toolRunner(name, args, std::move(later));
  *dispatching = false;
}

void McpServer::SetToolRunner(ToolRunner runner) {
  CEF_REQUIRE_UI_THREAD();
  toolRunner = std::move(runner);
}

void McpServer::BroadcastSse(const std::string& sessionId, const std::string& text) {
  sessions.Push(sessionId, text);
}

void McpServer::AcceptLoop(int listenFd) {
  while (!stopping.load()) {
    const int ready = WaitReadable(listenFd, kPollSliceMs);
    if (ready < 0) break;
    if (ready == 0) continue;
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // The pending connection stays queued; retrying at once would spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptBackoffMs));
      }
      continue;
    }
    bool threadAllowed = false;
    {
      std::lock_guard<std::mutex> lock(workersMutex);
      threadAllowed = liveWorkers < kMaxThreads;
      if (threadAllowed) {
        ++liveWorkers;
        liveSockets.insert(fd);
      }
    }
    if (!threadAllowed) {
      ::close(fd);
      continue;
    }
    std::shared_ptr<PendingConnection> slot = AdmitPending();
    const PendingConnection* listed = slot.get();  // the pool keeps it alive
    try {
      if (slot) {
        std::thread(&McpServer::HandleClientConnection, this, fd, std::move(slot)).detach();
      } else {
        std::thread(&McpServer::RefuseConnection, this, fd).detach();
      }
    } catch (const std::system_error&) {
      if (listed) LeavePending(listed);
      CloseConnection(fd, 0);
      WorkerFinished();
    }
  }
}

std::shared_ptr<McpServer::PendingConnection> McpServer::AdmitPending() {
  std::lock_guard<std::mutex> lock(workersMutex);
  if (pending.size() >= kMaxPending) {
    if (std::chrono::steady_clock::now() - pending.front()->accepted < kEvictAfter) return nullptr;
    pending.front()->evicted = true;
    pending.pop_front();
  }
  pending.push_back(std::make_shared<PendingConnection>());
  return pending.back();
}

void McpServer::LeavePending(const PendingConnection* slot) {
  std::lock_guard<std::mutex> lock(workersMutex);
  for (auto it = pending.begin(); it != pending.end(); ++it) {
    if (it->get() == slot) {
      pending.erase(it);
      return;
    }
  }
}

bool McpServer::AdmitRequest() {
  std::lock_guard<std::mutex> lock(workersMutex);
  if (activeRequests >= kMaxActiveRequests) return false;
  ++activeRequests;
  return true;
}

void McpServer::RequestFinished() {
  std::lock_guard<std::mutex> lock(workersMutex);
  --activeRequests;
}

void McpServer::WorkerFinished() {
  std::lock_guard<std::mutex> lock(workersMutex);
  --liveWorkers;
  workersDone.notify_all();
}

void McpServer::CloseConnection(int socket, int linger_ms) {
  {
    std::lock_guard<std::mutex> lock(workersMutex);
    liveSockets.erase(socket);
  }
  CloseAfterReply(socket, linger_ms);
}

void McpServer::RefuseConnection(int socket) {
  SendJsonError(socket, 503, "Service Unavailable");
  CloseConnection(socket, stopping.load() ? 0 : kLingerMs);
  WorkerFinished();
}

void McpServer::HandleClientConnection(int socket, std::shared_ptr<PendingConnection> slot) {
  // Every path below ends with the socket closed (after its reply), the
  // connection out of the pending pool and the worker counted out.
  struct Finish {
    McpServer* server;
    int fd;
    std::shared_ptr<PendingConnection> slot;
    ~Finish() {
      if (slot) server->LeavePending(slot.get());
      server->CloseConnection(fd, server->stopping.load() ? 0 : kLingerMs);
      server->WorkerFinished();
    }
  } finish{this, socket, slot};

  // The head alone, within its deadline: nothing of the body is buffered
  // before the checks below have passed.
  std::string buffer;
  McpHttpRequest request;
  size_t bodyStart = 0;
  const auto headDeadline = slot->accepted + kHeadDeadline;
  for (;;) {
    if (stopping.load()) return;
    if (slot->evicted.load()) {
      SendJsonError(socket, 503, "Service Unavailable");
      return;
    }
    if (std::chrono::steady_clock::now() >= headDeadline) {
      SendJsonError(socket, 408, "Request Timeout");
      return;
    }
    const int ready = WaitReadable(socket, kPollSliceMs);
    if (ready < 0) return;
    if (ready == 0) continue;
    char chunk[4096];
    const ssize_t n = ::recv(socket, chunk, sizeof(chunk), 0);
    if (n <= 0) return;  // closed before the head was whole: no reply
    buffer.append(chunk, static_cast<size_t>(n));
    const McpHeadState state = ParseMcpHead(buffer, &request, &bodyStart);
    if (state == McpHeadState::kTooLarge) {
      SendJsonError(socket, 431, "Request Header Fields Too Large");
      return;
    }
    if (state == McpHeadState::kComplete) break;
  }
  LeavePending(slot.get());
  finish.slot.reset();

  if (!request.framing_error.empty()) {
    SendJsonError(socket, 400, "Bad Request");
    return;
  }
  if (!IsLoopbackHost(HttpHeader(request.headers, "host"), boundPort.load()) ||
      !HttpHeader(request.headers, "origin").empty() || request.method == "OPTIONS") {
    SendJsonError(socket, 403, "Forbidden");
    return;
  }
  const bool authorized = [&] {
    const std::string offered = OfferedToken(request);
    return !offered.empty() && ConstantTimeEquals(offered, CurrentToken());
  }();

  switch (RouteMcpRequest(request.method, request.target)) {
    case McpRoute::kInfo: {
      json info{{"ok", true},          {"app", "Ombrix"},
                {"version", kAppVersion}, {"protocolVersion", "2024-11-05"},
                {"port", boundPort.load()}, {"tools", McpToolCount()}};
      const std::string proof = McpHealthProof(CurrentToken(), QueryValue(request.target, "challenge="));
      if (!proof.empty()) info["proof"] = proof;
      SendHttpResponse(socket, 200, "OK", kJsonContentType, JsonDump(info));
      return;
    }
    case McpRoute::kNotFound:
      SendHttpResponse(socket, 404, "Not Found", kJsonContentType, R"({"ok":false,"error":"Not found"})");
      return;
    case McpRoute::kSse:
      if (!authorized) {
        SendJsonError(socket, 401, "Unauthorized");
        return;
      }
      ServeSseStream(socket);
      return;
    case McpRoute::kRpc:
      // Every post needs the token, "/message" ones too: a session id is
      // only an address, handed to whoever opened the stream.
      if (!authorized) {
        SendJsonError(socket, 401, "Unauthorized");
        return;
      }
      if (request.body_too_large) {
        SendJsonError(socket, 413, "Payload Too Large");
        return;
      }
      if (!AdmitRequest()) {
        SendJsonError(socket, 503, "Service Unavailable");
        return;
      }
      ServeRpc(socket, request, std::move(buffer), bodyStart);
      RequestFinished();
      return;
  }
}

void McpServer::ServeRpc(int socket, McpHttpRequest& request, std::string buffer, size_t bodyStart) {
  const size_t wanted = bodyStart + request.content_length;
  const auto bodyDeadline = std::chrono::steady_clock::now() + kBodyDeadline;
  while (buffer.size() < wanted) {
    if (stopping.load()) return;
    if (std::chrono::steady_clock::now() >= bodyDeadline) {
      SendJsonError(socket, 408, "Request Timeout");
      return;
    }
    const int ready = WaitReadable(socket, kPollSliceMs);
    if (ready < 0) return;
    if (ready == 0) continue;
    char chunk[65536];
    const ssize_t n = ::recv(socket, chunk, std::min(sizeof(chunk), wanted - buffer.size()), 0);
    if (n <= 0) {
      // The body is shorter than its Content-Length: never run a part.
      SendJsonError(socket, 400, "Bad Request");
      return;
    }
    buffer.append(chunk, static_cast<size_t>(n));
  }
  request.body = buffer.substr(bodyStart, request.content_length);
  buffer.clear();

  const bool isMessagePath = request.target.rfind("/message", 0) == 0;
  // A post for a stream waits for its answer on that stream: the stream is
  // held (never closed to make room) until the answer is queued. A post
  // naming a stream that is gone is refused before it runs: its answer
  // would reach nobody, and the client would wait for it in vain.
  const std::string sessionId = isMessagePath ? QueryValue(request.target, "sessionId=") : "";
  std::shared_ptr<SseSession> stream = sessions.BeginRequest(sessionId);
  if (!sessionId.empty() && !stream) {
    SendHttpResponse(socket, 404, "Not Found", kJsonContentType, R"({"error":"Unknown session"})");
    return;
  }
  struct StreamHold {  // a post that ends without an answer lets go too
    SseSessions& sessions;
    std::shared_ptr<SseSession> stream;
    ~StreamHold() {
      if (stream) sessions.FinishRequest(stream, "");
    }
  } hold{sessions, stream};
  std::optional<json> message = ParseJson(request.body);
  if (!message) {
    SendHttpResponse(socket, 400, "Bad Request", kJsonContentType,
                     R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})");
    return;
  }
  if (message->is_object() && !message->contains("id")) {
    SendHttpResponse(socket, 202, "Accepted", kJsonContentType, "");
    return;
  }
  const std::string text = DumpRpcResponse(HandOffToUi(std::move(*message)), heldJsonTexts.get());
  if (isMessagePath) {
    // The answer goes to the stream of the session that asked, and to no
    // other: clients number their requests alike, so a foreign answer would
    // resolve another client's request.
    if (stream) {
      sessions.FinishRequest(stream, text);
      hold.stream.reset();
    }
    SendHttpResponse(socket, 202, "Accepted", kJsonContentType, text);
  } else {
    SendHttpResponse(socket, 200, "OK", kJsonContentType, text);
  }
}

json McpServer::HandOffToUi(json request) {
  auto state = std::make_shared<RpcWaitState>();
  const json id = RpcMessageId(request);
  // The message is moved, never copied: it may be large, and the UI task
  // is its only reader from here on.
  auto message = std::make_shared<json>(std::move(request));
  PostUiTask([weak_self = weakFactory.GetWeakPtr(), message, state, id] {
    McpServer* server = weak_self.get();
    if (!server || !server->controller || server->stopping.load()) {
      state->Store(RpcErrorEnvelope(id, kServerError, "Browser is shutting down"));
      return;
    }
    server->HandleRpcOnUiThread(*message, [state](const json& response) { state->Store(response); });
  });

  const auto deadline = std::chrono::steady_clock::now() + kRpcWait;
  std::unique_lock<std::mutex> lock(state->mutex);
  while (!state->done) {
    if (stopping.load()) return RpcErrorEnvelope(id, kServerError, "Browser is shutting down");
    if (std::chrono::steady_clock::now() >= deadline) {
      return RpcErrorEnvelope(id, kTimedOut, "MCP tool execution timed out");
    }
    state->condition.wait_for(lock, std::chrono::milliseconds(kPollSliceMs));
  }
  return std::move(state->result);
}

void McpServer::ServeSseStream(int socket) {
  const std::string sessionId = SecureRandomHex(32).substr(0, 32);
  auto session = std::make_shared<SseSession>(sessionId, socket);
  if (!sessions.Open(session)) {
    SendRetryLater(socket, SseSessions::kRetryAfterSeconds);
    return;
  }
  sessions.Serve(session, SseSessions::OpeningBytes(sessionId), stopping);
}

}  // namespace quorl
