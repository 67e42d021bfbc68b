#include "browser/mcp_stdio_bridge.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "browser/app_paths.h"
#include "browser/file_util.h"
#include "browser/json_util.h"
#include "browser/mcp_http.h"
#include "browser/mcp_rpc.h"
#include "browser/mcp_settings.h"
#include "browser/shell_util.h"
#include "platform/json_numbers.h"
#include "platform/tcp_socket.h"

namespace quorl {
namespace {

constexpr int kConnectTimeoutMs = 2000;
constexpr int kSendTimeoutMs = 10000;
// The browser answers within 35 s; a reply that takes longer is abandoned.
constexpr int kReplyTimeoutMs = 40000;
// Replies beyond this size are not accepted.
constexpr size_t kMaxReply = 64u * 1024 * 1024;

// The message text of the next non-empty line or framed body; no value when
// the input has ended. An empty string stands for a message to drop.
std::optional<std::string> ReadMessageText(std::istream& in) {
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line.size() < 15 || (line.compare(0, 15, "Content-Length:") != 0 &&
                             line.compare(0, 15, "content-length:") != 0)) {
      return line;
    }
    const long long length = std::strtoll(line.c_str() + 15, nullptr, 10);
    std::string separator;
    std::getline(in, separator);
    if (length < 0 || static_cast<unsigned long long>(length) > kMcpMaxBody) return std::string();
    std::string body(static_cast<size_t>(length), '\0');
    in.read(body.data(), length);
    body.resize(static_cast<size_t>(in.gcount()));
    return body;
  }
  return std::nullopt;
}

std::string ForwardRequest(const std::string& text, const McpBridgeOptions& options) {
  const std::filesystem::path config = options.dataDir / "mcp.json";
  std::string token;
  std::string reply = HttpPostMcp(ReadBridgeConfig(config, &token), token, text);
  if (!reply.empty()) return reply;
  if (options.startBrowser) options.startBrowser();
  for (int i = 0; i < options.retries; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(options.retryDelayMs));
    reply = HttpPostMcp(ReadBridgeConfig(config, &token), token, text);
    if (!reply.empty()) return reply;
  }
  return "";
}

}  // namespace

int ReadBridgeConfig(const std::filesystem::path& config_path, std::string* token) {
  int port = kDefaultMcpPort;
  const json file = ReadJsonFile(config_path);
  if (file.is_object()) {
    const auto it = file.find("port");
    if (it != file.end()) {
      const int candidate = platform::JsonNumberAs<int>(*it, -1);
      if (IsValidMcpPort(candidate)) port = candidate;
    }
    *token = JsonGetString(file, "token", "");
  }
  if (const char* env = std::getenv(kMcpPortEnv)) {
    const int candidate = std::atoi(env);
    if (IsValidMcpPort(candidate)) port = candidate;
  }
  return port;
}

std::string HttpPostMcp(int port, const std::string& token, const std::string& body) {
  const auto address = platform::NumericAddress("127.0.0.1", port);
  if (!address) return "";
  const int fd = platform::ConnectTcp(*address, kConnectTimeoutMs);
  if (fd < 0) return "";
  const std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nContent-Type: application/json\r\nAuthorization: Bearer " + token +
                              "\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\nConnection: close\r\n\r\n" + body;
  if (!platform::SendAll(fd, request, kSendTimeoutMs)) {
    ::close(fd);
    return "";
  }
  std::string reply;
  char chunk[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyTimeoutMs);
  while (reply.size() <= kMaxReply) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const ssize_t n = platform::RecvSome(fd, chunk, sizeof(chunk), static_cast<int>(left.count()));
    if (n <= 0) break;
    reply.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  const size_t head_end = reply.find("\r\n\r\n");
  if (reply.size() < 4 || head_end == std::string::npos) return "";
  return reply.substr(head_end + 4);
}

int RunMcpBridgeLoop(std::istream& in, std::ostream& out, const McpBridgeOptions& options) {
  while (std::optional<std::string> text = ReadMessageText(in)) {
    const std::optional<json> message = ParseJson(*text);
    if (!message || !message->is_object() || !message->contains("id")) continue;
    const json id = (*message)["id"];
    const std::string method = JsonGetString(*message, "method", "");
    const json& params = JsonGetObject(*message, "params");
    std::optional<json> result = LocalMcpResult(method, params);
    // The usage instructions are the browser's to give; the bridge only
    // introduces itself.
    if (result && method == "initialize") result->erase("instructions");
    if (result) {
      out << JsonDump(json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(*result)}}) << "\n";
    } else {
      const std::string reply = ForwardRequest(*text, options);
      if (!reply.empty()) {
        out << reply << "\n";
      } else {
        out << JsonDump(RpcErrorEnvelope(id, -32000, "OmbrixBrowser is not running or MCP server is disabled"))
            << "\n";
      }
    }
    out.flush();
  }
  return 0;
}

int RunMcpStdioBridge() {
  InitAppPaths();
  McpBridgeOptions options;
  options.dataDir = GetUserDataDir();
  options.startBrowser = [] { RelaunchSelf(); };
  return RunMcpBridgeLoop(std::cin, std::cout, options);
}

}  // namespace quorl
