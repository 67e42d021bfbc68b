#include "browser/mcp_stdio_bridge.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <limits>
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
#include "platform/json_numbers.h"
#include "platform/json_raw.h"
#include "platform/process.h"
#include "platform/tcp_socket.h"

namespace quorl {
namespace {

constexpr int kConnectTimeoutMs = 2000;
constexpr int kSendTimeoutMs = 10000;
// The browser answers within 35 s; a reply that takes longer is abandoned.
constexpr int kReplyTimeoutMs = 40000;
// Replies beyond this size are not accepted.
constexpr size_t kMaxReply = 64u * 1024 * 1024;

constexpr int kUnavailable = -32000;
constexpr int kInvalidRequest = -32600;

// What the input gave next.
struct InputFrame {
  enum Kind {
    kMessage,   // text holds one message (it may still fail to parse)
    kRefused,   // a message too large to take; its bytes were skipped
    kUnframed,  // a negative length: no body can be told from what follows
    kEnd,
  } kind;
  std::string text;
};

// One line without its line feed, at most kMcpMaxBody bytes; a longer line
// is skipped to its end and refused. false when the input has ended.
bool ReadBoundedLine(std::istream& in, std::string* line, bool* too_long) {
  line->clear();
  *too_long = false;
  bool any = false;
  for (int c = in.get(); c != EOF; c = in.get()) {
    any = true;
    if (c == '\n') return true;
    if (line->size() < kMcpMaxBody) {
      line->push_back(static_cast<char>(c));
    } else {
      *too_long = true;
    }
  }
  return any;
}

InputFrame ReadFrame(std::istream& in) {
  std::string line;
  bool too_long = false;
  while (ReadBoundedLine(in, &line, &too_long)) {
    if (too_long) return {InputFrame::kRefused, ""};
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line.size() < 15 || (line.compare(0, 15, "Content-Length:") != 0 &&
                             line.compare(0, 15, "content-length:") != 0)) {
      return {InputFrame::kMessage, line};
    }
    errno = 0;
    const long long length = std::strtoll(line.c_str() + 15, nullptr, 10);
    std::string separator;
    ReadBoundedLine(in, &separator, &too_long);
    if (length < 0) return {InputFrame::kUnframed, ""};
    if (errno == ERANGE || static_cast<unsigned long long>(length) > kMcpMaxBody) {
      // Its body is skipped, never read as messages of its own.
      in.ignore(static_cast<std::streamsize>(std::min<unsigned long long>(
          static_cast<unsigned long long>(length), std::numeric_limits<std::streamsize>::max())));
      return {InputFrame::kRefused, ""};
    }
    std::string body(static_cast<size_t>(length), '\0');
    in.read(body.data(), length);
    body.resize(static_cast<size_t>(in.gcount()));
    return {InputFrame::kMessage, body};
  }
  return {InputFrame::kEnd, ""};
}

// The line to write for the endpoint's reply to request `id`: the reply
// itself when it is a JSON-RPC response, else a JSON-RPC error that says
// what came back. The reply is read as text, never built into a tree: a
// page's value may nest deeper than this program builds trees for (the
// HTTP client gets the same reply whole), and a screenshot's megabyte of
// Base64 would cost more to parse and write again than to capture. Its
// members are found by skipping over strings and brackets, so a reply cut
// short is refused; raw line feeds can only be blanks between tokens, so
// blanking them keeps the reply one line.
std::string ReplyLine(const json& id, std::string reply) {
  const auto version = platform::RawJsonMember(reply, "jsonrpc");
  if (version && *version == "\"2.0\"" &&
      (platform::RawJsonMember(reply, "result") || platform::RawJsonMember(reply, "error"))) {
    for (char& c : reply) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    return reply;
  }
  std::string what = "an unusable reply";
  if (const auto error = platform::RawJsonMember(reply, "error")) {
    if (std::optional<std::string> text = platform::RawJsonString(*error)) what = *text;
  }
  return JsonDump(RpcErrorEnvelope(id, kUnavailable, "OmbrixBrowser MCP server refused the request: " + what));
}

// Forwards one request to the browser of this data folder only: to the port
// and with the token its own mcp.json names, read again before every try.
// A refused connection or a 401 is tried once more with the file read again
// (the browser may just have restarted on another port or with a new
// token); a browser that is not there is started once and waited for, and
// until it has written its own port and token a 401 from whatever still
// listens on the old port is no answer.
std::string ForwardRequest(const std::string& text, const McpBridgeOptions& options) {
  const std::filesystem::path config = options.dataDir / "mcp.json";
  auto attempt = [&](int* status) {
    std::string token;
    const int port = ReadBridgeConfig(config, &token);
    *status = -1;
    return port > 0 ? HttpPostMcp(port, token, text, status) : std::string();
  };
  int status = 0;
  std::string reply = attempt(&status);
  // A request that reached a browser is never sent twice: only a refusal
  // (401) or no connection at all is tried again.
  if (status == 401 || status == -1) reply = attempt(&status);
  if (!reply.empty()) return reply;
  if (options.startBrowser) options.startBrowser();
  for (int i = 0; i < options.retries; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(options.retryDelayMs));
    reply = attempt(&status);
    if (!reply.empty() && (status != 401 || i + 1 == options.retries)) return reply;
  }
  return reply;
}

}  // namespace

int ReadBridgeConfig(const std::filesystem::path& config_path, std::string* token) {
  const json file = ReadJsonFile(config_path);
  if (!file.is_object()) return 0;
  *token = JsonGetString(file, "token", "");
  // A browser that has ended leaves its file behind: its port may be
  // anyone's now.
  const int pid = JsonGetInt(file, "pid", 0);
  if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) return 0;
  const auto it = file.find("port");
  if (it == file.end()) return 0;
  const int port = platform::JsonNumberAs<int>(*it, -1);
  return IsValidMcpPort(port) ? port : 0;
}

std::string HttpPostMcp(int port, const std::string& token, const std::string& body, int* status) {
  const auto address = platform::NumericAddress("127.0.0.1", port);
  if (!address) return "";
  const int fd = platform::ConnectTcp(*address, kConnectTimeoutMs);
  if (fd < 0) return "";  // *status stays as the caller set it
  if (status) *status = 0;
  const std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nContent-Type: application/json\r\nAuthorization: Bearer " + token +
                              "\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\nConnection: close\r\n\r\n" + body;
  if (!platform::SendAll(fd, request, kSendTimeoutMs)) {
    ::close(fd);
    return "";
  }
  std::string reply;
  char chunk[65536];  // a screenshot's reply is a megabyte and more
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
  // A reply cut short (time-out, size bound, dropped connection) is no
  // reply: half a JSON text must never reach the client.
  McpHttpRequest head;
  size_t body_start = 0;
  if (status && reply.rfind("HTTP/1.1 ", 0) == 0) *status = std::atoi(reply.c_str() + 9);
  std::string length;
  if (ParseMcpHead(reply.substr(0, head_end + 4), &head, &body_start) == McpHeadState::kComplete) {
    length = HttpHeader(head.headers, "content-length");
  }
  reply.erase(0, head_end + 4);
  if (!length.empty() && std::strtoull(length.c_str(), nullptr, 10) != reply.size()) return "";
  return reply;
}

int RunMcpBridgeLoop(std::istream& in, std::ostream& out, const McpBridgeOptions& options) {
  for (;;) {
    InputFrame frame = ReadFrame(in);
    if (frame.kind == InputFrame::kEnd) return 0;
    if (frame.kind != InputFrame::kMessage) {
      // The message cannot be read, so its id is unknown: null.
      out << JsonDump(RpcErrorEnvelope(nullptr, kInvalidRequest,
                                       frame.kind == InputFrame::kRefused ? "Invalid Request: message too large"
                                                                          : "Invalid Request: bad Content-Length"))
          << "\n";
      out.flush();
      // After a negative length nothing tells the body from the next
      // message; reading on would run bytes the client never meant as one.
      if (frame.kind == InputFrame::kUnframed) return 1;
      continue;
    }
    const std::optional<json> message = ParseJson(frame.text);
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
      std::string reply = ForwardRequest(frame.text, options);
      if (!reply.empty()) {
        out << ReplyLine(id, std::move(reply)) << "\n";
      } else {
        out << JsonDump(RpcErrorEnvelope(id, kUnavailable, "OmbrixBrowser is not running or MCP server is disabled"))
            << "\n";
      }
    }
    out.flush();
  }
}

namespace {

// Starts the browser detached, with none of the bridge's standard streams:
// its output must never mix into the JSON-RPC stream, and an MCP client that
// waits for the bridge's pipes to close must not wait for the browser too.
void StartBrowser() {
  const std::filesystem::path exe = GetExePath();
  if (exe.empty()) return;
  platform::SpawnOptions spawn;
  spawn.argv = {exe.string()};
  spawn.detach = true;
  spawn.quiet = true;  // standard output and error to /dev/null
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd >= 0) spawn.fd_map = {{0, null_fd}};
  std::string error;
  if (!platform::Spawn(spawn, &error)) std::cerr << "ombrix --mcp: could not start the browser: " << error << "\n";
  if (null_fd >= 0) ::close(null_fd);
}

}  // namespace

int RunMcpStdioBridge() {
  InitAppPaths();
  McpBridgeOptions options;
  options.dataDir = GetUserDataDir();
  options.startBrowser = StartBrowser;
  return RunMcpBridgeLoop(std::cin, std::cout, options);
}

}  // namespace quorl
