// The MCP server over a real loopback socket: settings in a temporary
// mcp.json, raw HTTP requests from a client thread, and the test thread as
// the UI thread, pumped until each exchange ends (every wait bounded).
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "browser/file_util.h"
#include "browser/json_util.h"
#include "browser/mcp_http.h"
#include "browser/mcp_server.h"
#include "browser/mcp_tool_result.h"
#include "browser/task_util.h"
#include "platform/tcp_socket.h"
#include "support/engine_loop.h"
#include "support/loopback_listener.h"
#include "support/poll.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quorl {
namespace {

// The server only compares the controller pointer with null; tools reach the
// browser through the runner. A placeholder object stands in for it.
BrowserController* FakeController() {
  static char placeholder;
  return reinterpret_cast<BrowserController*>(&placeholder);
}

int Connect(int port) {
  return platform::ConnectTcp(*platform::NumericAddress("127.0.0.1", port), 5000);
}

// Reads until the peer closes, or until `until` appears; at most 5 s.
std::string ReadReply(int fd, const std::string& until = "") {
  std::string reply;
  char chunk[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    const ssize_t n = platform::RecvSome(fd, chunk, sizeof(chunk), 200);
    if (n == 0) break;
    if (n > 0) reply.append(chunk, static_cast<size_t>(n));
    if (!until.empty() && reply.find(until) != std::string::npos) break;
  }
  return reply;
}

std::string Body(const std::string& reply) {
  const size_t at = reply.find("\r\n\r\n");
  return at == std::string::npos ? "" : reply.substr(at + 4);
}

class McpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("QUORL_MCP_PORT");
    WriteFileAtomic(dir_ / "mcp.json", JsonDump(json{{"enabled", true}, {"port", port_}}));
  }

  std::unique_ptr<McpServer> MakeServer(BrowserController* controller = FakeController()) {
    auto server = std::make_unique<McpServer>(controller, dir_.path(), [this] { ++changes_; });
    server->StartIfEnabled();
    return server;
  }

  json StoredConfig() { return ReadJsonFile(dir_ / "mcp.json"); }

  // Sends raw request bytes with the test thread pumping the UI queue.
  // With half_close the client ends its sending side after the bytes.
  std::string Exchange(int port, const std::string& raw, bool half_close = false) {
    auto reply = std::async(std::launch::async, [port, raw, half_close] {
      const int fd = Connect(port);
      if (fd < 0) return std::string("connect failed");
      platform::SendAll(fd, raw, 5000);
      if (half_close) ::shutdown(fd, SHUT_WR);
      std::string text = ReadReply(fd);
      ::close(fd);
      return text;
    });
    test_support::RunUiUntil(
        [&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000);
    return reply.get();
  }

  std::string Request(const McpServer& server, const std::string& method, const std::string& target,
                      const std::string& extra_headers = "", const std::string& body = "") {
    const std::string host = "127.0.0.1:" + std::to_string(server.BoundPort());
    return Exchange(server.BoundPort(), method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" +
                                            extra_headers + "Content-Length: " + std::to_string(body.size()) +
                                            "\r\n\r\n" + body);
  }

  std::string Bearer(const McpServer& server) {
    return "Authorization: Bearer " + server.StatusJson()["token"].get<std::string>() + "\r\n";
  }

  // Opens an SSE stream and reads its greeting; the socket, with the
  // session id in *session_id. A small receive buffer makes a slow reader.
  int OpenStream(const McpServer& server, std::string* session_id, int receive_buffer = 0) {
    int fd = -1;
    if (receive_buffer > 0) {
      // The buffer must be small before the connection is made: shrinking
      // it later can leave the peer's window closed for good.
      fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof(receive_buffer));
      const auto address = platform::NumericAddress("127.0.0.1", server.BoundPort());
      EXPECT_EQ(::connect(fd, address->get(), address->length), 0);
    } else {
      fd = Connect(server.BoundPort());
    }
    platform::SendAll(fd, "GET /sse HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.BoundPort()) + "\r\n" +
                              Bearer(server) + "\r\n", 5000);
    const std::string greeting = ReadReply(fd, "\n\n");
    EXPECT_EQ(greeting.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                             "Connection: keep-alive\r\n\r\nevent: endpoint\ndata: /messages?sessionId=", 0),
              0u)
        << greeting;
    *session_id = greeting.substr(greeting.find("sessionId=") + 10, 32);
    EXPECT_EQ(session_id->size(), 32u);
    return fd;
  }

  test_support::EngineThreads engine_;
  test_support::TempDir dir_;
  // The configured port: one the kernel found free, never a fixed one that
  // anything else on the machine may hold.
  const int port_ = test_support::FreeLoopbackPorts(1).front();
  int changes_ = 0;
};

TEST_F(McpServerTest, StartsWritesOwnerOnlyFileAndAnswersInformation) {
  auto server = MakeServer();
  ASSERT_EQ(server->BoundPort(), port_);
  const json file = StoredConfig();
  EXPECT_EQ(file["running"], true);
  EXPECT_EQ(file["httpUrl"], "http://127.0.0.1:" + std::to_string(port_) + "/mcp");
  EXPECT_EQ(file["token"].get<std::string>().size(), 64u);
  struct stat info {};
  ASSERT_EQ(::stat((dir_ / "mcp.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const std::string reply = Request(*server, "GET", "/health");
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n", 0), 0u) << reply;
  EXPECT_EQ(Body(reply), R"({"app":"Ombrix","ok":true,"port":)" + std::to_string(port_) +
                             R"(,"protocolVersion":"2024-11-05","tools":20,"version":"0.3.8"})");
  EXPECT_EQ(server->StatusJson()["toolCount"], 20);

  // A challenge is answered with its HMAC under the token, which only a
  // holder of the token can check; a malformed one gets no proof.
  const std::string challenge(64, 'c');
  const json proven = *ParseJson(Body(Request(*server, "GET", "/health?challenge=" + challenge)));
  EXPECT_EQ(proven["proof"], McpHealthProof(file["token"].get<std::string>(), challenge));
  EXPECT_NE(proven["proof"], McpHealthProof(std::string(64, '0'), challenge));
  EXPECT_FALSE(ParseJson(Body(Request(*server, "GET", "/health?challenge=xyz")))->contains("proof"));

  server->Shutdown();
  EXPECT_EQ(StoredConfig()["running"], true);  // the last write stays
  EXPECT_EQ(server->StatusJson()["running"], false);
  EXPECT_EQ(server->StatusJson()["port"], port_);
}

TEST_F(McpServerTest, AdmissionChecks) {
  auto server = MakeServer();
  const std::string port = std::to_string(server->BoundPort());
  const std::string token = server->StatusJson()["token"].get<std::string>();
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  struct Row {
    std::string raw_head;  // request line and headers, without the final CRLF
    std::string status_line;
  };
  const Row rows[] = {
      {"GET /health HTTP/1.1\r\nHost: localhost\r\n", "HTTP/1.1 403 Forbidden"},
      {"GET /health HTTP/1.1\r\nHost: LOCALHOST:" + port + "\r\n", "HTTP/1.1 403 Forbidden"},
      {"GET /health HTTP/1.1\r\nHost: evil.example:" + port + "\r\n", "HTTP/1.1 403 Forbidden"},
      {"GET /health HTTP/1.1\r\nHost: 127.0.0.1:1\r\n", "HTTP/1.1 403 Forbidden"},
      {"GET /health HTTP/1.1\r\n", "HTTP/1.1 403 Forbidden"},
      {"GET /health HTTP/1.1\r\nHost: [::1]:" + port + "\r\n", "HTTP/1.1 200 OK"},
      // two Hosts are ambiguous whichever comes first
      {"GET /health HTTP/1.1\r\nHost: localhost:" + port + "\r\nHost: evil:1\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /health HTTP/1.1\r\nHost: evil:1\r\nHost: localhost:" + port + "\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /health HTTP/1.1\r\nHost: localhost:" + port + "\r\nOrigin: null\r\n", "HTTP/1.1 403 Forbidden"},
      {"GET /health HTTP/1.1\r\nHost: localhost:" + port + "\r\nOrigin:\r\n", "HTTP/1.1 200 OK"},
      {"OPTIONS /mcp HTTP/1.1\r\nHost: localhost:" + port + "\r\n", "HTTP/1.1 403 Forbidden"},
      {"GET /health?x HTTP/1.1\r\nHost: localhost:" + port + "\r\n", "HTTP/1.1 404 Not Found"},
      {"POST /rpc?token=" + token + " HTTP/1.1\r\nHost: localhost:" + port + "\r\n", "HTTP/1.1 404 Not Found"},
      {"POST /mcp HTTP/1.1\r\nHost: localhost:" + port + "\r\n", "HTTP/1.1 401 Unauthorized"},
      {"POST /mcp HTTP/1.1\r\nHost: localhost:" + port + "\r\nAuthorization: BEARER " + token + "\r\n",
       "HTTP/1.1 401 Unauthorized"},
      {"POST /mcp HTTP/1.1\r\nHost: localhost:" + port + "\r\nAuthorization: Bearer  " + token + "\r\n",
       "HTTP/1.1 401 Unauthorized"},
      {"POST /mcp HTTP/1.1\r\nHost: localhost:" + port + "\r\nX-Ombrix-Token: " + token.substr(1) + "0\r\n",
       "HTTP/1.1 401 Unauthorized"},
      {"POST /mcp HTTP/1.1\r\nHost: localhost:" + port + "\r\nAuthorization: bearer " + token + "\r\n",
       "HTTP/1.1 200 OK"},
      {"POST /mcp HTTP/1.1\r\nHost: localhost:" + port + "\r\nX-Ombrix-Token: " + token + "\r\n", "HTTP/1.1 200 OK"},
      {"POST /mcp?token=" + token + "&x=1 HTTP/1.1\r\nHost: localhost:" + port + "\r\n", "HTTP/1.1 200 OK"},
      {"POST /rpc?token=" + token + " HTTP/1.1\r\nHost: localhost:" + port + "\r\n", "HTTP/1.1 404 Not Found"},
      {"POST /messagesXYZ?token=" + token + " HTTP/1.1\r\nHost: localhost:" + port + "\r\n", "HTTP/1.1 202 Accepted"},
      {"POST /mcp?sessionId=abc HTTP/1.1\r\nHost: localhost:" + port + "\r\n", "HTTP/1.1 401 Unauthorized"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.raw_head);
    const std::string reply = Exchange(server->BoundPort(), row.raw_head + "Content-Length: " +
                                                                std::to_string(ping.size()) + "\r\n\r\n" + ping);
    EXPECT_EQ(reply.substr(0, reply.find("\r\n")), row.status_line);
  }
}

// Every check needs the head only: a refused request is answered at once,
// though its announced body never comes, and is never run.
TEST_F(McpServerTest, HeadsAreCheckedBeforeAnyBodyIsRead) {
  auto server = MakeServer();
  int runs = 0;
  server->SetToolRunner([&runs](const std::string&, const json&, ToolDone done) {
    ++runs;
    done(MakeToolResult("ran", false));
  });
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server->BoundPort()) + "\r\n";
  const std::string call = R"({"id":1,"method":"tools/call","params":{"name":"ombrix_tab_list"}})";
  const std::string sized = "Content-Length: " + std::to_string(call.size()) + "\r\n";
  struct Row {
    std::string head;  // up to the blank line
    std::string body;
    bool half_close;
    std::string status_line;
  };
  const Row rows[] = {
      // the body never comes: the checks answer anyway
      {"POST /mcp HTTP/1.1\r\nHost: evil:1\r\n" + Bearer(*server) + "Content-Length: 100000\r\n", "", false,
       "HTTP/1.1 403 Forbidden"},
      {"POST /mcp HTTP/1.1\r\n" + host + "Content-Length: 100000\r\n", "", false, "HTTP/1.1 401 Unauthorized"},
      {"POST /messages?sessionId=x HTTP/1.1\r\n" + host + "Content-Length: 100000\r\n", "", false,
       "HTTP/1.1 401 Unauthorized"},
      {"POST /mcp HTTP/1.1\r\n" + host + Bearer(*server) + "Content-Length: 9000000\r\n", "", false,
       "HTTP/1.1 413 Payload Too Large"},
      // ambiguous framing is refused, even with the token and a whole body
      {"POST /mcp HTTP/1.1\r\n" + host + host + Bearer(*server) + sized, call, false, "HTTP/1.1 400 Bad Request"},
      {"POST /mcp HTTP/1.1\r\n" + host + Bearer(*server) + sized + sized, call, false, "HTTP/1.1 400 Bad Request"},
      {"POST /mcp HTTP/1.1\r\n" + host + Bearer(*server) + "Content-Length: +" + std::to_string(call.size()) + "\r\n",
       call, false, "HTTP/1.1 400 Bad Request"},
      // a body shorter than its length: the part that came is never run
      {"POST /mcp HTTP/1.1\r\n" + host + Bearer(*server) + "Content-Length: " + std::to_string(call.size() + 5) +
           "\r\n",
       call, true, "HTTP/1.1 400 Bad Request"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.head);
    const std::string reply = Exchange(server->BoundPort(), row.head + "\r\n" + row.body, row.half_close);
    EXPECT_EQ(reply.substr(0, reply.find("\r\n")), row.status_line);
  }
  EXPECT_EQ(runs, 0);
  // the same call, sound, runs
  EXPECT_EQ(Request(*server, "POST", "/mcp", Bearer(*server), call).rfind("HTTP/1.1 200 OK", 0), 0u);
  EXPECT_EQ(runs, 1);
}

// Connections that send nothing cannot keep a client out: the oldest idle
// one makes room (and is told 503), so a real request soon gets through.
// Admitted requests have a pool of their own; past it a request gets 503.
TEST_F(McpServerTest, CapsAnswer503AndIdleConnectionsLockNobodyOut) {
  auto server = MakeServer();
  const int port = server->BoundPort();
  std::vector<int> idle;
  for (int i = 0; i < 64; ++i) idle.push_back(Connect(port));
  std::string health;
  EXPECT_TRUE(test_support::PollUntil(
      [&] {
        health = Request(*server, "GET", "/health");
        EXPECT_TRUE(health.rfind("HTTP/1.1 200", 0) == 0 || health.rfind("HTTP/1.1 503 Service Unavailable", 0) == 0)
            << health;
        return health.rfind("HTTP/1.1 200 OK", 0) == 0;
      },
      15000, 50));
  EXPECT_EQ(ReadReply(idle[0]).rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u);
  for (int fd : idle) ::close(fd);

  std::vector<ToolDone> held;  // tools that never finish on their own
  server->SetToolRunner([&held](const std::string&, const json&, ToolDone done) { held.push_back(done); });
  const std::string call = R"({"id":1,"method":"tools/call","params":{"name":"ombrix_tab_list"}})";
  const std::string raw = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
                          Bearer(*server) + "Content-Length: " + std::to_string(call.size()) + "\r\n\r\n" + call;
  std::vector<int> waiting;
  for (int i = 0; i < 64; ++i) {
    waiting.push_back(Connect(port));
    platform::SendAll(waiting.back(), raw, 5000);
  }
  ASSERT_TRUE(test_support::RunUiUntil([&] { return held.size() == 64; }, 20000));
  EXPECT_EQ(Exchange(port, raw).rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u);
  // Information and refusals still answer while the pool is full.
  EXPECT_EQ(Request(*server, "GET", "/health").rfind("HTTP/1.1 200 OK", 0), 0u);
  server->Stop();
  for (int fd : waiting) {
    EXPECT_NE(ReadReply(fd).find("Browser is shutting down"), std::string::npos);
    ::close(fd);
  }
}

// Nesting deep enough to exhaust a thread's stack is answered, not fatal.
TEST_F(McpServerTest, DeeplyNestedMessagesAreAnswered) {
  auto server = MakeServer();
  constexpr int kDepth = 100000;
  const std::string deep_array = std::string(kDepth, '[') + std::string(kDepth, ']');
  const std::string reply = Request(*server, "POST", "/mcp", Bearer(*server), deep_array);
  EXPECT_TRUE(reply.rfind("HTTP/1.1 400 Bad Request", 0) == 0 ||
              Body(reply) == R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})")
      << reply.substr(0, 200);
  const std::string deep_id = R"({"method":"ping","id":)" + deep_array + "}";
  if (ParseJson(deep_id)) GTEST_SKIP() << "ParseJson has no depth limit in this build";
  EXPECT_EQ(Request(*server, "POST", "/mcp", Bearer(*server), deep_id).rfind("HTTP/1.1 400 Bad Request", 0), 0u);
}

TEST_F(McpServerTest, JsonRpcOverHttp) {
  auto server = MakeServer();
  const std::string auth = Bearer(*server);
  EXPECT_EQ(Body(Request(*server, "POST", "/mcp", auth, R"({"jsonrpc":"2.0","id":7,"method":"ping"})")),
            R"({"id":7,"jsonrpc":"2.0","result":{}})");
  // a notification is acknowledged and not run
  const std::string note = Request(*server, "POST", "/mcp", auth, R"({"jsonrpc":"2.0","method":"nope"})");
  EXPECT_EQ(note.rfind("HTTP/1.1 202 Accepted", 0), 0u);
  EXPECT_EQ(Body(note), "");
  const std::string bad = Request(*server, "POST", "/mcp", auth, "{nope");
  EXPECT_EQ(bad.rfind("HTTP/1.1 400 Bad Request", 0), 0u);
  EXPECT_EQ(Body(bad), R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})");
  EXPECT_EQ(Body(Request(*server, "POST", "/mcp", auth, R"([{"id":1,"method":"ping"}])")),
            R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})");

  // catalogue tools wait for their implementation; unknown names are tool errors
  const json unknown = *ParseJson(Body(Request(*server, "POST", "/mcp", auth,
      R"({"id":2,"method":"tools/call","params":{"name":"ombrix_nope"}})")));
  EXPECT_EQ(unknown["result"]["structuredContent"]["error"], "Unknown MCP tool: ombrix_nope");
  const json unavailable = *ParseJson(Body(Request(*server, "POST", "/mcp", auth,
      R"({"id":3,"method":"tools/call","params":{"name":"ombrix_tab_list"}})")));
  EXPECT_EQ(unavailable["result"]["isError"], true);

  // a runner that answers later, from another UI task
  server->SetToolRunner([](const std::string& name, const json& args, ToolDone done) {
    PostUiTask([name, args, done] { done(MakeToolResult(json{{"ok", true}, {"tool", name}, {"args", args}}, false)); });
  });
  const json later = *ParseJson(Body(Request(*server, "POST", "/mcp", auth,
      R"({"id":"s","method":"tools/call","params":{"name":"ombrix_tab_list","arguments":{"q":1}}})")));
  EXPECT_EQ(JsonDump(later["result"]["structuredContent"]), R"({"args":{"q":1},"ok":true,"tool":"ombrix_tab_list"})");
  EXPECT_EQ(later["id"], "s");
}

TEST_F(McpServerTest, WithoutControllerRequestsAreAnsweredShuttingDown) {
  auto server = MakeServer(nullptr);
  EXPECT_EQ(Body(Request(*server, "POST", "/mcp", Bearer(*server), R"({"id":"k","method":"ping"})")),
            R"({"error":{"code":-32000,"message":"Browser is shutting down"},"id":"k","jsonrpc":"2.0"})");
}

// A caller is never answered inside its own call: refusals, and runners that
// answer at once, reach it in a later UI task, exactly once.
TEST_F(McpServerTest, ToolCallsAlwaysAnswerLater) {
  auto server = MakeServer();
  server->SetToolRunner([](const std::string&, const json&, ToolDone done) { done(MakeToolResult("now", false)); });
  server->Stop();  // no sockets needed
  struct Row { std::string tool; bool is_error; };
  const Row rows[] = {
      {"ombrix_tab_list", false},  // the runner answers at once
      {"no_such_tool", true},      // refused before any runner
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tool);
    std::vector<json> answers;
    server->CallToolOnUiThread(row.tool, json::object(), [&](const json& result) { answers.push_back(result); });
    EXPECT_TRUE(answers.empty());
    ASSERT_TRUE(test_support::RunUiUntil([&] { return !answers.empty(); }));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]["isError"], row.is_error);
  }
  // Through the dispatcher too: the reply to tools/call comes after HandleRpcOnUiThread returns.
  std::vector<json> replies;
  server->HandleRpcOnUiThread(json::parse(R"({"id":4,"method":"tools/call","params":{"name":"ombrix_tab_list"}})"),
                              [&](const json& reply) { replies.push_back(reply); });
  EXPECT_TRUE(replies.empty());
  ASSERT_TRUE(test_support::RunUiUntil([&] { return !replies.empty(); }));
  EXPECT_EQ(replies[0]["result"]["structuredContent"]["result"], "now");
}

TEST_F(McpServerTest, SseAnswersReachOnlyTheAskingStreamAndPostsNeedTheToken) {
  auto server = MakeServer();
  std::string id_a, id_b;
  const int a = OpenStream(*server, &id_a);
  const int b = OpenStream(*server, &id_b);

  // A session id is an address, not a credential: without the token, 401.
  EXPECT_EQ(Request(*server, "POST", "/messages?sessionId=" + id_a, "", R"({"id":1,"method":"ping"})")
                .rfind("HTTP/1.1 401 Unauthorized", 0),
            0u);
  // Both clients use id 1; each stream gets its own answer and no other.
  const std::string post_a =
      Request(*server, "POST", "/messages?sessionId=" + id_a, Bearer(*server), R"({"id":1,"method":"ping"})");
  EXPECT_EQ(post_a.rfind("HTTP/1.1 202 Accepted", 0), 0u) << post_a;
  EXPECT_EQ(Body(post_a), R"({"id":1,"jsonrpc":"2.0","result":{}})");
  // Without a session id the answer is in the 202 only; a post for a stream
  // that is not open is refused before it runs (its answer would reach
  // nobody, and its client would wait in vain).
  Request(*server, "POST", "/messages", Bearer(*server), R"({"id":"all","method":"ping"})");
  EXPECT_EQ(Request(*server, "POST", "/messages?sessionId=" + std::string(32, '0'), Bearer(*server),
                    R"({"id":"dead","method":"ping"})"),
            "HTTP/1.1 404 Not Found\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 27\r\n"
            "Cache-Control: no-store\r\nConnection: close\r\n\r\n{\"error\":\"Unknown session\"}");
  Request(*server, "POST", "/message?sessionId=" + id_b, Bearer(*server), R"({"id":1,"method":"tools/list"})");
  EXPECT_EQ(ReadReply(a, "\n\n"), "event: message\ndata: {\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n\n");
  // b's first event is its own tools/list: nothing of a's or of the others came before it.
  const std::string first_b = ReadReply(b, "\n\n");
  EXPECT_EQ(first_b.rfind("event: message\ndata: {\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{\"tools\":[", 0), 0u)
      << first_b.substr(0, 200);

  // a closed stream is dropped from the list
  ::close(b);
  EXPECT_TRUE(test_support::PollUntil([&] { return server->SseStreamCount() == 1; }, 10000, 20));

  // a new token ends the remaining stream and is on disk before the callback
  const int changes_before = changes_;
  server->RegenerateToken();
  EXPECT_EQ(changes_, changes_before + 1);
  EXPECT_EQ(StoredConfig()["token"], server->StatusJson()["token"]);
  EXPECT_EQ(ReadReply(a), "");  // closed by the server
  ::close(a);
  server->Stop();
}

// A stream whose client does not read holds up nobody: the posts for it are
// answered, other streams get their events, and once it reads it gets every
// event whole and in order.
TEST_F(McpServerTest, SlowSseReaderDelaysNoOtherClient) {
  auto server = MakeServer();
  const std::string big(128 * 1024, 'x');
  server->SetToolRunner([&big](const std::string&, const json& args, ToolDone done) {
    done(MakeToolResult(json{{"ok", true}, {"n", args.value("n", 0)}, {"pad", big}}, false));
  });
  std::string id_slow, id_other;
  const int slow = OpenStream(*server, &id_slow, /*receive_buffer=*/4096);
  const int other = OpenStream(*server, &id_other);
  constexpr int kPosts = 8;
  for (int n = 0; n < kPosts; ++n) {
    const std::string reply =
        Request(*server, "POST", "/messages?sessionId=" + id_slow, Bearer(*server),
                R"({"id":)" + std::to_string(n) +
                    R"(,"method":"tools/call","params":{"name":"ombrix_tab_list","arguments":{"n":)" +
                    std::to_string(n) + "}}}");
    ASSERT_EQ(reply.rfind("HTTP/1.1 202 Accepted", 0), 0u) << n;
  }
  Request(*server, "POST", "/messages?sessionId=" + id_other, Bearer(*server), R"({"id":"o","method":"ping"})");
  EXPECT_EQ(ReadReply(other, "\n\n"), "event: message\ndata: {\"id\":\"o\",\"jsonrpc\":\"2.0\",\"result\":{}}\n\n");

  std::string events;
  ASSERT_TRUE(test_support::PollUntil(
      [&] {
        char chunk[65536];
        const ssize_t n = platform::RecvSome(slow, chunk, sizeof(chunk), 100);
        if (n > 0) events.append(chunk, static_cast<size_t>(n));
        return std::count(events.begin(), events.end(), '\n') >= 3 * kPosts;  // three per event
      },
      60000, 0))
      << events.size() << " bytes, streams " << server->SseStreamCount();
  size_t at = 0;
  for (int n = 0; n < kPosts; ++n) {
    ASSERT_EQ(events.compare(at, 21, "event: message\ndata: "), 0) << n;
    const size_t end = events.find("\n\n", at);
    const json event = *ParseJson(events.substr(at + 21, end - at - 21));
    EXPECT_EQ(event["id"], n);
    EXPECT_EQ(event["result"]["structuredContent"]["pad"].get<std::string>().size(), big.size());
    at = end + 2;
  }
  ::close(slow);
  ::close(other);
}

// Every stream waits for the answer to a request posted for it: at the
// bound a new stream is refused (with a time to come back), and none of
// them is closed, so every answer arrives.
TEST_F(McpServerTest, StreamsWaitingForAnAnswerAreNeverClosedToMakeRoom) {
  auto server = MakeServer();
  std::vector<ToolDone> held;
  server->SetToolRunner([&held](const std::string&, const json&, ToolDone done) { held.push_back(done); });
  const int port = server->BoundPort();
  std::vector<int> streams, posts;
  for (size_t i = 0; i < SseSessions::kMaxStreams; ++i) {
    std::string id;
    streams.push_back(OpenStream(*server, &id));
    const std::string call = R"({"id":)" + std::to_string(i) + R"(,"method":"tools/call","params":{"name":"ombrix_tab_list"}})";
    posts.push_back(Connect(port));
    platform::SendAll(posts.back(),
                      "POST /messages?sessionId=" + id + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\n" + Bearer(*server) + "Content-Length: " + std::to_string(call.size()) + "\r\n\r\n" + call,
                      5000);
  }
  ASSERT_TRUE(test_support::RunUiUntil([&] { return held.size() == SseSessions::kMaxStreams; }, 20000));

  const std::string refused =
      Request(*server, "GET", "/sse", Bearer(*server));
  EXPECT_EQ(refused.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << refused;
  EXPECT_NE(refused.find("\r\nRetry-After: 5\r\n"), std::string::npos) << refused;
  EXPECT_EQ(server->SseStreamCount(), SseSessions::kMaxStreams);

  for (size_t i = 0; i < held.size(); ++i) held[i](MakeToolResult(json{{"n", i}}, false));
  for (size_t i = 0; i < streams.size(); ++i) {
    SCOPED_TRACE(i);
    std::string event;
    ASSERT_TRUE(test_support::RunUiUntil(
        [&] {
          char chunk[4096];
          const ssize_t n = platform::RecvSome(streams[i], chunk, sizeof(chunk), 10);
          if (n > 0) event.append(chunk, static_cast<size_t>(n));
          return event.find("\n\n") != std::string::npos;
        },
        10000));
    EXPECT_EQ(event.rfind("event: message\ndata: {\"id\":" + std::to_string(i) + ",", 0), 0u) << event;
    EXPECT_EQ(ReadReply(posts[i]).rfind("HTTP/1.1 202 Accepted", 0), 0u);
    ::close(posts[i]);
  }
  for (int fd : streams) ::close(fd);
}

// A stream nobody posts to (the spare stream of a Streamable-HTTP client)
// makes room for a new one once it has been open a moment.
TEST_F(McpServerTest, AStreamNobodyUsesMakesRoom) {
  auto server = MakeServer();
  std::vector<int> streams;
  std::vector<std::string> ids;
  for (size_t i = 0; i < SseSessions::kMaxStreams; ++i) {
    ids.emplace_back();
    streams.push_back(OpenStream(*server, &ids.back()));
  }
  std::string opened;
  ASSERT_TRUE(test_support::PollUntil(
      [&] {
        const int fd = Connect(server->BoundPort());
        platform::SendAll(fd, "GET /sse HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->BoundPort()) +
                                  "\r\n" + Bearer(*server) + "\r\n", 5000);
        opened = ReadReply(fd, "\n\n");
        if (opened.rfind("HTTP/1.1 200 OK", 0) == 0) {
          streams.push_back(fd);
          return true;
        }
        EXPECT_EQ(opened.rfind("HTTP/1.1 503", 0), 0u) << opened;
        ::close(fd);
        return false;
      },
      15000, 100))
      << opened;
  EXPECT_EQ(ReadReply(streams[0]), "") << "the oldest stream is ended";
  EXPECT_EQ(Request(*server, "POST", "/messages?sessionId=" + ids[0], Bearer(*server), R"({"id":1,"method":"ping"})")
                .rfind("HTTP/1.1 404 Not Found", 0),
            0u);
  EXPECT_EQ(server->SseStreamCount(), SseSessions::kMaxStreams);
  for (int fd : streams) ::close(fd);
}

// A call whose tool never answers (a DevTools call that never settles) is
// answered at its deadline and lets go of its callback.
TEST_F(McpServerTest, AToolCallThatNeverAnswersEndsAtItsDeadline) {
  auto server = MakeServer();
  server->Stop();  // no sockets needed
  server->SetToolCallDeadlineForTesting(200);
  std::vector<ToolDone> held;
  server->SetToolRunner([&held](const std::string&, const json&, ToolDone done) { held.push_back(done); });
  auto bound = std::make_shared<int>(0);  // stands for what a caller binds to its callback
  const std::weak_ptr<int> watch = bound;
  std::vector<json> answers;
  server->CallToolOnUiThread("ombrix_page_eval", json::object(),
                             [&answers, bound](const json& result) { answers.push_back(result); });
  bound.reset();
  ASSERT_TRUE(test_support::RunUiUntil([&] { return !answers.empty(); }, 10000));
  EXPECT_EQ(answers[0]["structuredContent"]["error"], "MCP tool execution timed out");
  EXPECT_TRUE(watch.expired()) << "the caller's callback is freed, though the tool still holds its own";
  ASSERT_EQ(held.size(), 1u);
  held[0](MakeToolResult("late", false));  // a late answer changes nothing
  EXPECT_EQ(answers.size(), 1u);
}

// A client that stops reading its reply holds up no Stop: its socket is
// shut, so the send waiting on it fails at once.
TEST_F(McpServerTest, StopDoesNotWaitForAClientThatStoppedReading) {
  auto server = MakeServer();
  // Far more than the socket buffers take, so the send cannot finish; no
  // bigger, as building the reply is slow on a busy machine.
  const std::string big(8 * 1024 * 1024, 'x');
  server->SetToolRunner(
      [&big](const std::string&, const json&, ToolDone done) { done(MakeToolResult(json{{"pad", big}}, false)); });
  const int port = server->BoundPort();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  const auto address = platform::NumericAddress("127.0.0.1", port);
  ASSERT_EQ(::connect(fd, address->get(), address->length), 0);
  const std::string call = R"({"id":1,"method":"tools/call","params":{"name":"ombrix_tab_list"}})";
  platform::SendAll(fd, "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + Bearer(*server) +
                            "Content-Length: " + std::to_string(call.size()) + "\r\n\r\n" + call,
                    5000);
  // The reply has begun to arrive: the server is sending, and cannot finish.
  ASSERT_TRUE(test_support::RunUiUntil(
      [&] {
        int queued = 0;
        return ::ioctl(fd, FIONREAD, &queued) == 0 && queued > 0;
      },
      60000));
  const auto before = std::chrono::steady_clock::now();
  server->Stop();
  // The send time-out is 10 s; a Stop that waited for it would take that long.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  ::close(fd);
}

TEST_F(McpServerTest, TakenPortMovesToTheNextAndSettingsChanges) {
  // The test takes the configured port itself.
  std::string error;
  const int blocker = platform::ListenTcp(*platform::NumericAddress("127.0.0.1", port_), 4, &error);
  ASSERT_GE(blocker, 0) << error;
  auto server = MakeServer();
  const int moved = server->BoundPort();
  EXPECT_GT(moved, port_);
  EXPECT_EQ(StoredConfig()["port"], moved);
  EXPECT_EQ(StoredConfig()["configuredPort"], port_);
  EXPECT_EQ(StoredConfig()["sseUrl"], "http://127.0.0.1:" + std::to_string(moved) + "/sse");
  ::close(blocker);

  EXPECT_FALSE(server->SetPort(80));
  EXPECT_TRUE(server->SetPort(port_));  // already configured: nothing happens
  EXPECT_EQ(changes_, 0);
  const int other = test_support::FreeLoopbackPorts(1).front();
  EXPECT_TRUE(server->SetPort(other));
  EXPECT_EQ(server->BoundPort(), other);
  EXPECT_EQ(changes_, 1);

  EXPECT_TRUE(server->SetEnabled(true));  // already on
  EXPECT_EQ(changes_, 1);
  EXPECT_TRUE(server->SetEnabled(false));
  EXPECT_EQ(server->BoundPort(), 0);
  EXPECT_EQ(StoredConfig()["running"], false);
  EXPECT_EQ(StoredConfig()["enabled"], false);
  EXPECT_EQ(changes_, 2);
}

// An mcp.json that cannot be read holds the user's port and token, which
// every configured agent uses: it is kept aside, the server stays off and
// says where the copy is, and the file it writes anew has a new token.
TEST_F(McpServerTest, SpoiledSettingsAreKeptAndTheServerStaysOff) {
  const std::string spoiled = "{\"enabled\": true, \"port\": " + std::to_string(port_) + ", \"token\": \"" +
                              std::string(64, 'a');  // cut short by a crash
  ASSERT_TRUE(WriteFileAtomic(dir_ / "mcp.json", spoiled));
  auto server = MakeServer();
  EXPECT_EQ(server->BoundPort(), 0);
  EXPECT_EQ(server->StatusJson()["enabled"], false);
  EXPECT_EQ(server->StatusJson()["configKeptAs"], (dir_ / "mcp.corrupt.json").string());
  EXPECT_EQ(ReadFile(dir_ / "mcp.corrupt.json"), spoiled);
  EXPECT_EQ(StoredConfig()["enabled"], false);
  EXPECT_NE(StoredConfig()["token"], std::string(64, 'a'));

  // Nowhere to keep it: the file stays as it is, also when the user
  // switches the server on.
  ASSERT_TRUE(WriteFileAtomic(dir_ / "mcp.json", spoiled));
  std::filesystem::create_directories(dir_ / ".mcp.corrupt.keeping.tmp" / "x");
  test_support::ScopedEnv env;
  env.Set("QUORL_MCP_PORT", std::to_string(port_));  // never the default port, which may be taken
  server = MakeServer();
  EXPECT_EQ(server->StatusJson()["configKeptAs"], "");
  EXPECT_TRUE(server->SetEnabled(true));
  EXPECT_EQ(ReadFile(dir_ / "mcp.json"), spoiled);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "mcp.corrupt-2.json"));
}

TEST_F(McpServerTest, StopEndsSlowAndWaitingConnections) {
  auto server = MakeServer();
  // A tool that never completes and a client that never finishes its head.
  bool reached_tool = false;
  server->SetToolRunner([&](const std::string&, const json&, ToolDone) { reached_tool = true; });
  const int port = server->BoundPort();
  const std::string token = server->StatusJson()["token"].get<std::string>();
  auto waiting = std::async(std::launch::async, [port, token] {
    const int fd = Connect(port);
    const std::string body = R"({"id":9,"method":"tools/call","params":{"name":"ombrix_tab_list"}})";
    platform::SendAll(fd, "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nX-Ombrix-Token: " + token + "\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body, 5000);
    std::string reply = ReadReply(fd);
    ::close(fd);
    return reply;
  });
  const int slow = Connect(port);
  platform::SendAll(slow, "GET /he", 5000);
  // Once the message has reached the tool, stop: both threads end promptly.
  ASSERT_TRUE(test_support::RunUiUntil([&] { return reached_tool; }));
  server->Stop();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(Body(waiting.get()),
            R"({"error":{"code":-32000,"message":"Browser is shutting down"},"id":9,"jsonrpc":"2.0"})");
  EXPECT_EQ(ReadReply(slow), "");
  ::close(slow);
}

// The server is UI-thread state: an entry called from another thread stops
// the program at once instead of racing with the UI.
TEST(McpServerDeathTest, EntriesOffTheUiThreadFailTheThreadCheck) {
  test_support::TempDir dir;
  EXPECT_DEATH({ McpServer server(nullptr, dir.path(), {}); }, "CefCurrentlyOn\\(TID_UI\\)");
}

}  // namespace
}  // namespace quorl
