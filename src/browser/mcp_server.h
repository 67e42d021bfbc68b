// The MCP server: settings (mcp.json), a loopback HTTP/SSE endpoint on
// 127.0.0.1, and the JSON-RPC dispatcher through which a local agent drives
// the browser. Owned by the browser controller, which builds it before the
// proxy manager (the ports it may listen on are then known to the proxy
// core's port picker: own_listener_ports.h), calls StartIfEnabled once, after
// the proxy manager is built, and Shutdown first when it goes.
// UI thread: every public method except BroadcastSse and the static lists.
// One listener thread runs while the server listens, and one thread per
// connection; they never touch the browser: each JSON-RPC message is moved
// into a UI task and the connection waits (bounded) for its answer. Stop
// shuts every connection's socket, so no thread waits on a peer any more,
// then waits for every connection thread, so none outlives the server. Tool
// calls never answer inside the call: an answer given during it is posted,
// and a call that has not answered when its client stops waiting is
// answered then with a time-out error (a late answer is dropped).
// Connections are counted in three pools so that no local process can lock
// clients out without the token: those whose head has not arrived yet (a
// short deadline; when the pool is full the oldest makes room), admitted
// requests waiting for their answer, and SSE streams (bounded in mcp_sse).
// A connection refused at a cap gets 503, never a reset.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "browser/json_held_text.h"
#include "browser/mcp_rpc.h"
#include "browser/mcp_settings.h"
#include "browser/mcp_sse.h"
#include "browser/own_listener_ports.h"
#include "platform/weak_ptr.h"

namespace quorl {

class BrowserController;
struct McpHttpRequest;

class McpServer {
 public:
  // Runs one tool on the UI thread and calls done exactly once.
  using ToolRunner = std::function<void(const std::string& name, const json& args, ToolDone done)>;

  // Reads mcp.json and names the ports the server may listen on
  // (ownListenerPorts); writes nothing and opens nothing.
  McpServer(BrowserController* controller, std::filesystem::path dataDir, std::function<void()> onChanged);
  ~McpServer();  // Stop()
  McpServer(const McpServer&) = delete;
  McpServer& operator=(const McpServer&) = delete;

  void StartIfEnabled();  // Start() when enabled, else rewrite mcp.json
  void Start();           // binds the first free of 40 ports from the configured one
  void Stop();            // closes everything; returns once every thread is done
  void Shutdown();        // Stop(); mcp.json keeps its last content
  bool SetEnabled(bool on);  // always true
  bool SetPort(int port);    // false for a port outside 1025..65534
  void RegenerateToken();    // new token; ends every SSE stream
  // enabled, running, ports, URLs, executable and token, with
  // "configKeptAs" (empty: left in place) when mcp.json could not be taken.
  json StatusJson() const;
  int BoundPort() const { return boundPort.load(); }  // 0 while not listening
  size_t SseStreamCount() const { return sessions.Count(); }  // any thread

  // The dispatcher, for HTTP messages and for the UI's in-process calls.
  void HandleRpcOnUiThread(const json& request, RpcReply reply);
  // `done` runs once, on the UI thread, after this call returns: an answer
  // given during the call is posted, a later one goes straight on.
  void CallToolOnUiThread(const std::string& name, const json& args, ToolDone done);
  // Where the tool implementations plug in; without one every catalogue
  // tool answers a tool error saying it is not available.
  void SetToolRunner(ToolRunner runner);
  // A tool call not answered this long after it began is answered with a
  // time-out error and counts as ended; its late answer is dropped. By
  // then its HTTP client has stopped waiting (35 s).
  static constexpr int64_t kToolCallDeadlineMs = 36000;
  void SetToolCallDeadlineForTesting(int64_t ms) { toolCallDeadlineMs = ms; }
  // Any thread: queues a response on the SSE stream of that session only;
  // an empty or unknown id reaches no stream. Never waits for a client.
  void BroadcastSse(const std::string& sessionId, const std::string& text);

  // The ports the server may listen on (own_listener_ports.h) and the texts
  // held for its answers (json_held_text.h): the proxy manager is handed
  // both, to pass the ports by and to hold its node lists.
  const std::shared_ptr<OwnListenerPorts> ownListenerPorts = std::make_shared<OwnListenerPorts>();
  const std::shared_ptr<HeldJsonTexts> heldJsonTexts = std::make_shared<HeldJsonTexts>();

  static json ToolDefinitions();
  static json ResourceDefinitions();
  static json PromptDefinitions();

 private:
  void LoadConfig();
  void SaveConfig();
  int AnnouncedPort() const;
  void NotifyChanged();
  std::string CurrentToken() const;
  struct PendingConnection;
  void AcceptLoop(int listenFd);
  // Admits a new connection to the pool of those whose head is awaited; no
  // value when it must be refused.
  std::shared_ptr<PendingConnection> AdmitPending();
  void LeavePending(const PendingConnection* slot);
  bool AdmitRequest();
  void RequestFinished();
  void HandleClientConnection(int socket, std::shared_ptr<PendingConnection> slot);
  void RefuseConnection(int socket);
  // Reads the body of an admitted request, runs it and writes the answer.
  void ServeRpc(int socket, McpHttpRequest& request, std::string buffer, size_t bodyStart);
  void ServeSseStream(int socket);
  json HandOffToUi(json request);
  void WorkerFinished();
  // Closes a connection's socket once it is out of liveSockets.
  void CloseConnection(int socket, int linger_ms);

  BrowserController* controller;
  std::filesystem::path dataDir;
  std::filesystem::path configPath;
  std::function<void()> onChanged;
  bool enabled = false;
  mutable std::mutex tokenMutex;  // guards token (read by connection threads)
  std::string token;
  int configuredPort = kDefaultMcpPort;
  // mcp.json was there at start but not taken (McpSettings): where it was
  // kept; empty when it stays in place, and then it is never written.
  bool configSpoiled = false;
  std::filesystem::path configKeptAs;
  std::atomic<bool> running{false};
  std::atomic<bool> stopping{false};
  std::atomic<int> boundPort{0};
  int listenSocket = -1;
  std::thread listener;
  SseSessions sessions;
  ToolRunner toolRunner;
  int64_t toolCallDeadlineMs = kToolCallDeadlineMs;
  std::mutex workersMutex;  // guards liveWorkers, liveSockets, pending and activeRequests
  std::condition_variable workersDone;
  int liveWorkers = 0;  // connection threads alive, whatever they do
  std::set<int> liveSockets;  // their sockets, shut by Stop
  std::deque<std::shared_ptr<PendingConnection>> pending;  // heads awaited, oldest first
  int activeRequests = 0;  // admitted JSON-RPC requests
  // Posted UI tasks hold a weak pointer, so a task that runs after the
  // server is gone answers "shutting down" instead of touching it. Connection
  // threads take weak pointers from it too: Stop has joined them all before
  // it goes.
  platform::WeakPtrFactory<McpServer> weakFactory{this};  // last
};

}  // namespace quorl
