// The stdio bridge over string streams: local answers, framing, and
// forwarding to a real MCP server on the loopback (the test thread pumps the
// server's UI queue while the bridge runs on a thread of its own).
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "browser/file_util.h"
#include "browser/json_util.h"
#include "browser/mcp_http.h"
#include "browser/mcp_server.h"
#include "browser/mcp_stdio_bridge.h"
#include "platform/tcp_socket.h"
#include "support/engine_loop.h"
#include "support/loopback_listener.h"
#include "support/temp_dir.h"

namespace quorl {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A stand-in for a browser's endpoint, or for a stranger on its port. It
// logs every request, answers each health challenge as the holder of its
// token would (a stranger holds none and cannot), and each other request
// with the next scripted reply.
class FakeEndpoint {
 public:
  FakeEndpoint(std::string token, std::vector<std::string> replies)
      : token_(std::move(token)), replies_(replies.begin(), replies.end()) {}

  int port() const { return listener_.port(); }
  void SetToken(std::string token) {
    std::lock_guard<std::mutex> lock(mutex_);
    token_ = std::move(token);
  }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  std::vector<std::string> Posts() {
    std::vector<std::string> posts;
    for (const std::string& request : Requests()) {
      if (request.rfind("POST ", 0) == 0) posts.push_back(request);
    }
    return posts;
  }
  // Runs before a request other than a health check is answered.
  std::function<void()> beforeReply;

 private:
  static std::string ReadRequest(int fd) {
    std::string bytes;
    char chunk[4096];
    size_t wanted = std::string::npos;
    while (bytes.size() < wanted) {
      const ssize_t n = platform::RecvSome(fd, chunk, sizeof(chunk), 5000);
      if (n <= 0) break;
      bytes.append(chunk, static_cast<size_t>(n));
      const size_t head = bytes.find("\r\n\r\n");
      if (head != std::string::npos && wanted == std::string::npos) {
        const size_t length_at = bytes.find("Content-Length: ");
        wanted = head + 4 + (length_at < head ? std::stoul(bytes.substr(length_at + 16)) : 0);
      }
    }
    return bytes;
  }

  void Serve(int fd) {
    const std::string request = ReadRequest(fd);
    std::string reply;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(request);
    }
    const std::string health = "GET /health?challenge=";
    if (request.rfind(health, 0) == 0) {
      const std::string challenge = request.substr(health.size(), request.find(' ', health.size()) - health.size());
      json body{{"ok", true}};
      std::lock_guard<std::mutex> lock(mutex_);
      if (!token_.empty()) body["proof"] = McpHealthProof(token_, challenge);
      const std::string text = JsonDump(body);
      reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
    } else {
      if (beforeReply) beforeReply();
      std::lock_guard<std::mutex> lock(mutex_);
      if (replies_.empty()) return;
      reply = replies_.front();
      replies_.pop_front();
    }
    platform::SendAll(fd, reply, 5000);
  }

  std::mutex mutex_;
  std::string token_;
  std::deque<std::string> replies_;
  std::vector<std::string> requests_;
  test_support::LoopbackListener listener_{[this](int fd) { Serve(fd); }};
};

class McpBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("QUORL_MCP_PORT");
    options_.dataDir = dir_.path();
    options_.startBrowser = [this] { ++starts_; };
    options_.retries = 3;
    options_.retryDelayMs = 10;
  }

  // Runs the bridge on `input`; the test thread pumps the UI queue meanwhile.
  std::string Run(const std::string& input) {
    auto done = std::async(std::launch::async, [this, input] {
      std::istringstream in(input);
      std::ostringstream out;
      RunMcpBridgeLoop(in, out, options_);
      return out.str();
    });
    test_support::RunUiUntil(
        [&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 15000);
    return done.get();
  }

  test_support::EngineThreads engine_;
  test_support::TempDir dir_;
  test_support::RefusingLoopbackPort nobody_;  // the port of a browser that is not running
  McpBridgeOptions options_;
  int starts_ = 0;
};

TEST_F(McpBridgeTest, AnswersLocallyAndDropsNotifications) {
  ASSERT_TRUE(WriteFileAtomic(dir_ / "mcp.json", JsonDump(json{{"port", nobody_.port()}})));
  const std::string input =
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
      "{\"id\":null,\"method\":\"ping\"}\r\n"
      "\n"
      "{\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2025-03-26\"}}\n"
      "[{\"id\":9,\"method\":\"ping\"}]\n"
      "content-length: 2\r\n\r\n{}"
      "Content-Length: 27\r\n\r\n{\"id\":2,\"method\":\"ping\"}\r\n\n"
      "CONTENT-LENGTH: 5\n"
      "{\"id\":3,\"method\":\"tools/list\"}\n"
      "{\"id\":4,\"method\":\"prompts/list\"}\n"
      "{\"id\":5,\"method\":\"resources/list\"}\n";
  const std::vector<std::string> lines = Lines(Run(input));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], R"({"id":null,"jsonrpc":"2.0","result":{}})");
  const json init = *ParseJson(lines[1]);
  EXPECT_EQ(init["result"]["protocolVersion"], "2025-03-26");
  EXPECT_FALSE(init["result"].contains("instructions"));
  EXPECT_EQ(init["result"]["serverInfo"]["name"], "ombrix-browser-mcp");
  EXPECT_EQ(lines[2], R"({"id":2,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ((*ParseJson(lines[3]))["result"]["tools"].size(), 20u);
  EXPECT_EQ((*ParseJson(lines[4]))["result"]["prompts"].size(), 2u);
  EXPECT_EQ((*ParseJson(lines[5]))["result"]["resources"].size(), 3u);
  EXPECT_EQ(starts_, 0);
}

TEST_F(McpBridgeTest, NoBrowserStartsItOnceThenAnswersUnavailable) {
  ASSERT_TRUE(WriteFileAtomic(dir_ / "mcp.json", JsonDump(json{{"port", nobody_.port()}})));
  EXPECT_EQ(Run("{\"id\":\"t\",\"method\":\"tools/call\",\"params\":{\"name\":\"x\"}}\n"),
            "{\"error\":{\"code\":-32000,\"message\":\"OmbrixBrowser is not running or MCP server is disabled\"},"
            "\"id\":\"t\",\"jsonrpc\":\"2.0\"}\n");
  EXPECT_EQ(starts_, 1);
}

TEST_F(McpBridgeTest, ForwardsToTheRunningBrowserWithTheStoredToken) {
  static char placeholder;
  const int port = test_support::FreeLoopbackPorts(1).front();
  ASSERT_TRUE(WriteFileAtomic(dir_ / "mcp.json", JsonDump(json{{"enabled", true}, {"port", port}})));
  McpServer server(reinterpret_cast<BrowserController*>(&placeholder), dir_.path(), nullptr);
  server.StartIfEnabled();
  ASSERT_GT(server.BoundPort(), 0);

  const std::string call = "{\"id\":7,\"method\":\"tools/call\",\"params\":{\"name\":\"ombrix_nope\"}}\n";
  const json reply = *ParseJson(Run(call));
  EXPECT_EQ(reply["id"], 7);
  EXPECT_EQ(reply["result"]["structuredContent"]["error"], "Unknown MCP tool: ombrix_nope");

  // A stale token: the browser cannot show it knows that token, so the
  // token is not sent; the client is told why, and no start is tried.
  json config = ReadJsonFile(dir_ / "mcp.json");
  config["token"] = std::string(64, '0');
  ASSERT_TRUE(WriteFileAtomic(dir_ / "mcp.json", JsonDump(config)));
  EXPECT_EQ(Run(call), "{\"error\":{\"code\":-32000,\"message\":\"The program listening on port " +
                           std::to_string(server.BoundPort()) +
                           " is not the OmbrixBrowser of this data folder (its mcp.json may be stale); the request "
                           "was not sent\"},\"id\":7,\"jsonrpc\":\"2.0\"}\n");
  EXPECT_EQ(starts_, 0);
  server.Shutdown();
}

// A framed message whose length is refused is skipped whole and answered
// with an error; its bytes are never taken for messages of their own.
TEST_F(McpBridgeTest, RefusedLengthsAreSkippedAndAnsweredWithAnError) {
  ASSERT_TRUE(WriteFileAtomic(dir_ / "mcp.json", JsonDump(json{{"port", nobody_.port()}})));
  const std::string smuggled = "{\"id\":66,\"method\":\"ping\"}\n";
  const std::string too_large = std::to_string(8 * 1024 * 1024 + 1);
  const std::string oversized_body = smuggled + std::string(8 * 1024 * 1024 + 1 - smuggled.size(), ' ');
  const std::string refused_error =
      R"({"error":{"code":-32600,"message":"Invalid Request: message too large"},"id":null,"jsonrpc":"2.0"})";
  struct Row {
    std::string input;
    std::vector<std::string> lines;
  };
  const Row rows[] = {
      {"Content-Length: " + too_large + "\r\n\r\n" + oversized_body + "{\"id\":1,\"method\":\"ping\"}\n",
       {refused_error, R"({"id":1,"jsonrpc":"2.0","result":{}})"}},
      // a line past the bound is refused too, and the next line still read
      {std::string(8 * 1024 * 1024 + 10, 'x') + "\n{\"id\":2,\"method\":\"ping\"}\n",
       {refused_error, R"({"id":2,"jsonrpc":"2.0","result":{}})"}},
      // a negative length leaves no way to find the next message: the bridge ends
      {"Content-Length: -5\r\n\r\n" + smuggled + smuggled,
       {R"({"error":{"code":-32600,"message":"Invalid Request: bad Content-Length"},"id":null,"jsonrpc":"2.0"})"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input.substr(0, 40));
    EXPECT_EQ(Lines(Run(row.input)), row.lines);
  }
}

// A reply whose result nests `depth` arrays deep.
std::string Deep(int depth) {
  return R"({"id":1,"jsonrpc":"2.0","result":{"structuredContent":{"result":)" + std::string(depth, '[') +
         std::string(depth, ']') + "}}}";
}

// Whatever the endpoint sends, the client gets one JSON-RPC line: a reply
// cut short is no reply, and a non-JSON-RPC body becomes an error.
TEST_F(McpBridgeTest, RepliesThatAreNotWholeJsonRpcBecomeErrors) {
  struct Row {
    std::string http_reply;
    std::string line;
  };
  const Row rows[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"id\":1,\"jsonrpc\":\"2.0\",\"res",
       R"({"error":{"code":-32000,"message":"OmbrixBrowser took the request, but no whole reply came back"},"id":1,"jsonrpc":"2.0"})"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nnot json!",
       R"({"error":{"code":-32000,"message":"OmbrixBrowser MCP server refused the request: an unusable reply"},"id":1,"jsonrpc":"2.0"})"},
      // passed on as written, on one line
      {"HTTP/1.1 200 OK\r\n\r\n{\"jsonrpc\":\"2.0\",\n\"id\":1,\"result\":{}}",
       R"({"jsonrpc":"2.0", "id":1,"result":{}})"},
      // however deep a page's value nests, the client gets it as HTTP would
      {"HTTP/1.1 200 OK\r\n\r\n" + Deep(200), Deep(200)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.http_reply);
    FakeEndpoint endpoint("t", {row.http_reply});
    ASSERT_TRUE(WriteFileAtomic(dir_ / "mcp.json", JsonDump(json{{"port", endpoint.port()}, {"token", "t"}})));
    EXPECT_EQ(Run("{\"id\":1,\"method\":\"tools/call\"}\n"), row.line + "\n");
    EXPECT_EQ(endpoint.Posts().size(), 1u) << "a request that reached the endpoint is not sent twice";
  }
  EXPECT_EQ(starts_, 0) << "a browser that took the request is not started again";
}

// A 401 (the browser restarted with a new token) or a refused connection
// (on another port) is tried once more with mcp.json read again, before
// anything else: here the second try finds the browser.
TEST_F(McpBridgeTest, A401IsTriedOnceMoreWithTheSettingsReadAgain) {
  FakeEndpoint endpoint(
      "old", {"HTTP/1.1 401 Unauthorized\r\nContent-Length: 24\r\n\r\n{\"error\":\"Unauthorized\"}",
              "HTTP/1.1 200 OK\r\nContent-Length: 36\r\n\r\n{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}"});
  const int port = endpoint.port();
  ASSERT_TRUE(WriteFileAtomic(dir_ / "mcp.json", JsonDump(json{{"port", port}, {"token", "old"}})));
  // The browser took a new token (and wrote it) before it answered.
  endpoint.beforeReply = [&] {
    endpoint.SetToken("new");
    WriteFileAtomic(dir_ / "mcp.json", JsonDump(json{{"port", port}, {"token", "new"}}));
  };
  options_.retries = 0;
  EXPECT_EQ(Run("{\"id\":1,\"method\":\"tools/call\"}\n"), "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
  const std::vector<std::string> posts = endpoint.Posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_NE(posts[0].find("Bearer old\r\n"), std::string::npos);
  EXPECT_NE(posts[1].find("Bearer new\r\n"), std::string::npos);
  EXPECT_EQ(starts_, 0);
}

// The token goes only to the browser of this data folder, running with its
// server on, and only once the listener has shown it knows the token:
// neither a browser with MCP off (whatever listens on its port) nor a
// stranger on the announced port ever sees it, and the client is told what
// to do.
TEST_F(McpBridgeTest, TheTokenGoesOnlyToAListenerThatProvesItHoldsIt) {
  const std::string token(64, 'a');
  const std::string call = "{\"id\":5,\"method\":\"tools/call\",\"params\":{\"name\":\"ombrix_state\"}}\n";
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 36\r\n\r\n{\"id\":5,\"jsonrpc\":\"2.0\",\"result\":{}}";
  struct Row {
    const char* what;
    bool running;
    bool enabled;
    bool stranger;  // the listener cannot prove it knows the token
    const char* message;
  };
  const Row rows[] = {
      {"MCP off", false, false, false, "OmbrixBrowser runs with its MCP server off: switch it on in Settings"},
      {"MCP on, not listening", false, true, false, "its MCP server could not listen on port"},
      {"a stranger on the port", true, true, true, "is not the OmbrixBrowser of this data folder"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FakeEndpoint listener(row.stranger ? "" : token, {ok, ok, ok});
    ASSERT_TRUE(WriteFileAtomic(dir_ / "mcp.json",
                                JsonDump(json{{"running", row.running}, {"enabled", row.enabled},
                                              {"port", listener.port()}, {"configuredPort", listener.port()},
                                              {"token", token}, {"pid", ::getpid()}})));
    const json reply = *ParseJson(Run(call));
    EXPECT_EQ(reply["id"], 5);
    EXPECT_EQ(reply["error"]["code"], -32000);
    EXPECT_NE(reply["error"]["message"].get<std::string>().find(row.message), std::string::npos) << reply.dump();
    for (const std::string& request : listener.Requests()) EXPECT_EQ(request.find(token), std::string::npos);
    EXPECT_TRUE(listener.Posts().empty());
    if (!row.running) {
      EXPECT_TRUE(listener.Requests().empty());
    }
  }
  EXPECT_EQ(starts_, 0) << "a browser that runs is not started again";

  // The same browser with its server switched on is reached.
  FakeEndpoint browser(token, {ok});
  ASSERT_TRUE(WriteFileAtomic(dir_ / "mcp.json", JsonDump(json{{"running", true}, {"port", browser.port()},
                                                                {"token", token}, {"pid", ::getpid()}})));
  EXPECT_EQ(Run(call), "{\"id\":5,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
  ASSERT_EQ(browser.Posts().size(), 1u);
  EXPECT_NE(browser.Posts()[0].find("Bearer " + token + "\r\n"), std::string::npos);
}

// A listener that has shown it holds the token is not asked again while
// mcp.json names the same running browser, port and token; one that a file
// names without its browser is asked at every request.
TEST_F(McpBridgeTest, AProvenBrowserIsChallengedAgainOnlyWhenItCouldHaveChanged) {
  const std::string token(64, 'b');
  const std::string call = "{\"id\":3,\"method\":\"tools/call\",\"params\":{\"name\":\"ombrix_state\"}}\n";
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 36\r\n\r\n{\"id\":3,\"jsonrpc\":\"2.0\",\"result\":{}}";
  struct Row {
    const char* what;
    bool namesBrowser;  // the file holds the running browser's pid
    std::vector<std::string> replies;
    size_t challenges;
  };
  const Row rows[] = {
      {"the running browser", true, {ok, ok, ok}, 1},
      {"no browser named", false, {ok, ok, ok}, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FakeEndpoint endpoint(token, row.replies);
    json config{{"running", true}, {"port", endpoint.port()}, {"token", token}};
    if (row.namesBrowser) config["pid"] = ::getpid();
    ASSERT_TRUE(WriteFileAtomic(dir_ / "mcp.json", JsonDump(config)));
    EXPECT_EQ(Lines(Run(call + call + call)).size(), 3u);
    EXPECT_EQ(endpoint.Posts().size(), 3u);
    EXPECT_EQ(endpoint.Requests().size() - endpoint.Posts().size(), row.challenges);
  }
}

// A proof holds for the port and token it was given for only: once mcp.json
// names another token, or another port, the listener there must prove it
// anew, and one that cannot is sent neither token.
TEST_F(McpBridgeTest, AKeptProofCoversNoOtherTokenOrPort) {
  const std::string token(64, 'c');
  const std::string newToken(64, 'd');
  const std::string call = "{\"id\":4,\"method\":\"tools/call\",\"params\":{\"name\":\"ombrix_state\"}}\n";
  const std::string result = "{\"id\":4,\"jsonrpc\":\"2.0\",\"result\":{}}";
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 36\r\n\r\n" + result;
  struct Row {
    const char* what;
    bool movesPort;  // else the token changes, at the same port
  };
  for (const Row& row : {Row{"the token changes", false}, Row{"the port changes", true}}) {
    SCOPED_TRACE(row.what);
    FakeEndpoint browser(token, {ok, ok, ok});  // proves the first token only
    FakeEndpoint stranger("", {ok, ok, ok});
    auto name = [&](int port, const std::string& named) {
      ASSERT_TRUE(WriteFileAtomic(dir_ / "mcp.json", JsonDump(json{{"running", true}, {"port", port},
                                                                    {"token", named}, {"pid", ::getpid()}})));
    };
    name(browser.port(), token);
    // The file changes while the first call is answered.
    browser.beforeReply = [&] { row.movesPort ? name(stranger.port(), token) : name(browser.port(), newToken); };
    const std::vector<std::string> lines = Lines(Run(call + call));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], result);
    EXPECT_EQ(ParseJson(lines[1]).value_or(json())["error"]["code"], -32000) << lines[1];
    EXPECT_EQ(browser.Posts().size(), 1u);
    for (const std::string& request : browser.Requests()) EXPECT_EQ(request.find(newToken), std::string::npos);
    EXPECT_TRUE(stranger.Posts().empty());
    for (const std::string& request : stranger.Requests()) EXPECT_EQ(request.find(token), std::string::npos);
  }
}

// A real browser with MCP switched off says so in its own mcp.json, and the
// bridge tells the agent at once instead of waiting for a server that will
// not come.
TEST_F(McpBridgeTest, ARealBrowserWithMcpOffIsToldApartFromNone) {
  static char placeholder;
  FakeEndpoint squatter("", {});
  ASSERT_TRUE(WriteFileAtomic(dir_ / "mcp.json", JsonDump(json{{"enabled", false}, {"port", squatter.port()}})));
  McpServer server(reinterpret_cast<BrowserController*>(&placeholder), dir_.path(), nullptr);
  server.StartIfEnabled();
  const json reply = *ParseJson(Run("{\"id\":1,\"method\":\"tools/call\"}\n"));
  EXPECT_NE(reply["error"]["message"].get<std::string>().find("MCP server off"), std::string::npos) << reply.dump();
  EXPECT_TRUE(squatter.Requests().empty());
  EXPECT_EQ(starts_, 0);
  server.Shutdown();
}

// Without a port in its own mcp.json the bridge connects nowhere: the
// default port may belong to another instance, which must never get this
// token. It starts the browser instead.
TEST(McpBridgeConfigTest, PortRules) {
  test_support::TempDir dir;
  struct Row {
    const char* file;
    const char* env;
    int port;
    const char* token;
  };
  const Row rows[] = {
      {R"({"port":19600.9,"token":"abc","configuredPort":30000})", nullptr, 19600, "abc"},
      {R"({"port":80,"token":"abc"})", nullptr, 0, "abc"},
      {R"({"configuredPort":20000})", nullptr, 0, ""},
      // the port the browser announced, whatever this process's environment says
      {R"({"port":20001})", "20000", 20001, ""},
      {"broken", nullptr, 0, "kept"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    ASSERT_TRUE(WriteFileAtomic(dir / "mcp.json", row.file));
    if (row.env) {
      ::setenv("QUORL_MCP_PORT", row.env, 1);
    } else {
      ::unsetenv("QUORL_MCP_PORT");
    }
    std::string token = "kept";
    EXPECT_EQ(ReadBridgeConfig(dir / "mcp.json", &token), row.port);
    EXPECT_EQ(token, row.token);
  }
  ::unsetenv("QUORL_MCP_PORT");
  // The file of a browser that has ended names no port: another program may
  // hold it now.
  std::string token;
  ASSERT_TRUE(WriteFileAtomic(dir / "mcp.json", JsonDump(json{{"port", 20001}, {"pid", ::getpid()}})));
  EXPECT_EQ(ReadBridgeConfig(dir / "mcp.json", &token), 20001);
  ASSERT_TRUE(WriteFileAtomic(dir / "mcp.json", JsonDump(json{{"port", 20001}, {"pid", 2147483000}})));
  EXPECT_EQ(ReadBridgeConfig(dir / "mcp.json", &token), 0);
}

}  // namespace
}  // namespace quorl
