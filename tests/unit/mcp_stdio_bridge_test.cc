// The stdio bridge over string streams: local answers, framing, and
// forwarding to a real MCP server on the loopback (the test thread pumps the
// server's UI queue while the bridge runs on a thread of its own).
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "browser/file_util.h"
#include "browser/json_util.h"
#include "browser/mcp_server.h"
#include "browser/mcp_stdio_bridge.h"
#include "platform/tcp_socket.h"
#include "support/engine_loop.h"
#include "support/temp_dir.h"

namespace quorl {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A loopback port with nothing listening on it.
int ClosedPort() {
  std::string error;
  const int fd = platform::ListenTcp(*platform::NumericAddress("127.0.0.1", 0), 1, &error);
  const int port = platform::LocalPort(fd);
  ::close(fd);
  return port;
}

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
  McpBridgeOptions options_;
  int starts_ = 0;
};

TEST_F(McpBridgeTest, AnswersLocallyAndDropsNotifications) {
  ASSERT_TRUE(WriteFileAtomic(dir_ / "mcp.json", JsonDump(json{{"port", ClosedPort()}})));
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
  ASSERT_TRUE(WriteFileAtomic(dir_ / "mcp.json", JsonDump(json{{"port", ClosedPort()}})));
  EXPECT_EQ(Run("{\"id\":\"t\",\"method\":\"tools/call\",\"params\":{\"name\":\"x\"}}\n"),
            "{\"error\":{\"code\":-32000,\"message\":\"OmbrixBrowser is not running or MCP server is disabled\"},"
            "\"id\":\"t\",\"jsonrpc\":\"2.0\"}\n");
  EXPECT_EQ(starts_, 1);
}

TEST_F(McpBridgeTest, ForwardsToTheRunningBrowserWithTheStoredToken) {
  static char placeholder;
  ASSERT_TRUE(WriteFileAtomic(dir_ / "mcp.json", JsonDump(json{{"enabled", true}, {"port", ClosedPort()}})));
  McpServer server(reinterpret_cast<BrowserController*>(&placeholder), dir_.path(), nullptr);
  server.StartIfEnabled();
  ASSERT_GT(server.BoundPort(), 0);

  const std::string call = "{\"id\":7,\"method\":\"tools/call\",\"params\":{\"name\":\"ombrix_nope\"}}\n";
  const json reply = *ParseJson(Run(call));
  EXPECT_EQ(reply["id"], 7);
  EXPECT_EQ(reply["result"]["structuredContent"]["error"], "Unknown MCP tool: ombrix_nope");

  // A stale token: the endpoint's refusal comes back as a JSON-RPC error
  // (a client takes nothing else on this stream), and no start is tried.
  json config = ReadJsonFile(dir_ / "mcp.json");
  config["token"] = std::string(64, '0');
  ASSERT_TRUE(WriteFileAtomic(dir_ / "mcp.json", JsonDump(config)));
  EXPECT_EQ(Run(call),
            "{\"error\":{\"code\":-32000,\"message\":\"OmbrixBrowser MCP server refused the request: "
            "Unauthorized\"},\"id\":7,\"jsonrpc\":\"2.0\"}\n");
  EXPECT_EQ(starts_, 0);
  server.Shutdown();
}

// A framed message whose length is refused is skipped whole and answered
// with an error; its bytes are never taken for messages of their own.
TEST_F(McpBridgeTest, RefusedLengthsAreSkippedAndAnsweredWithAnError) {
  ASSERT_TRUE(WriteFileAtomic(dir_ / "mcp.json", JsonDump(json{{"port", ClosedPort()}})));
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
  std::string error;
  const int listener = platform::ListenTcp(*platform::NumericAddress("127.0.0.1", 0), 4, &error);
  ASSERT_GE(listener, 0) << error;
  ASSERT_TRUE(WriteFileAtomic(dir_ / "mcp.json", JsonDump(json{{"port", platform::LocalPort(listener)}})));
  options_.retries = 0;
  struct Row {
    std::string http_reply;
    std::string line;
  };
  const Row rows[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"id\":1,\"jsonrpc\":\"2.0\",\"res",
       R"({"error":{"code":-32000,"message":"OmbrixBrowser is not running or MCP server is disabled"},"id":1,"jsonrpc":"2.0"})"},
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
    auto server = std::async(std::launch::async, [&] {
      const int fd = ::accept(listener, nullptr, nullptr);
      char buffer[4096];
      platform::RecvSome(fd, buffer, sizeof(buffer), 5000);
      platform::SendAll(fd, row.http_reply, 5000);
      ::close(fd);
    });
    EXPECT_EQ(Run("{\"id\":1,\"method\":\"tools/call\"}\n"), row.line + "\n");
    server.get();
  }
  ::close(listener);
}

// A 401 (the browser restarted with a new token) or a refused connection
// (on another port) is tried once more with mcp.json read again, before
// anything else: here the second try finds the browser.
TEST_F(McpBridgeTest, A401IsTriedOnceMoreWithTheSettingsReadAgain) {
  std::string error;
  const int listener = platform::ListenTcp(*platform::NumericAddress("127.0.0.1", 0), 4, &error);
  ASSERT_GE(listener, 0) << error;
  const int port = platform::LocalPort(listener);
  ASSERT_TRUE(WriteFileAtomic(dir_ / "mcp.json", JsonDump(json{{"port", port}, {"token", "old"}})));
  options_.retries = 0;
  auto server = std::async(std::launch::async, [&] {
    std::vector<std::string> requests;
    for (const std::string& reply :
         {std::string("HTTP/1.1 401 Unauthorized\r\nContent-Length: 24\r\n\r\n{\"error\":\"Unauthorized\"}"),
          std::string("HTTP/1.1 200 OK\r\nContent-Length: 36\r\n\r\n{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}")}) {
      const int fd = ::accept(listener, nullptr, nullptr);
      char buffer[4096];
      const ssize_t n = platform::RecvSome(fd, buffer, sizeof(buffer), 5000);
      requests.emplace_back(buffer, n > 0 ? static_cast<size_t>(n) : 0);
      // The browser wrote its new token before it answered.
      WriteFileAtomic(dir_ / "mcp.json", JsonDump(json{{"port", port}, {"token", "new"}}));
      platform::SendAll(fd, reply, 5000);
      ::close(fd);
    }
    return requests;
  });
  EXPECT_EQ(Run("{\"id\":1,\"method\":\"tools/call\"}\n"), "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
  const std::vector<std::string> requests = server.get();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].find("Bearer old\r\n"), std::string::npos);
  EXPECT_NE(requests[1].find("Bearer new\r\n"), std::string::npos);
  EXPECT_EQ(starts_, 0);
  ::close(listener);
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
