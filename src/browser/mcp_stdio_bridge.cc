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
#include "browser/text_util.h"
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
// The browser answers /health from its connection thread at once.
constexpr int kProofTimeoutMs = 5000;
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

// What one try to reach the browser gave.
enum class Reach {
  kReplied,     // the browser answered (the reply may be an HTTP error)
  kNoBrowser,   // nothing listens, or no browser of this folder runs
  kMcpOff,      // this folder's browser runs with its MCP server off
  kUnproven,    // something listens but cannot show it knows the token
  kLost,        // the request reached the browser, no usable reply came back
};

struct Forwarded {
  std::string reply;  // the endpoint's reply body; "" without one
  std::string error;  // the message to answer with when there is no reply
};

// Asks the listener on `port` to show that it knows `token` (a fresh
// challenge, answered with its HMAC under the token): only the browser that
// wrote the token into this folder's mcp.json can. The token itself is not
// sent. kNoBrowser when nothing answers at all.
Reach ProveListener(int port, const std::string& token) {
  const std::string challenge = SecureRandomHex(32);
  const std::string request = "GET /health?challenge=" + challenge + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                              std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  int status = -1;
  const std::string body = HttpExchange(port, request, kProofTimeoutMs, &status);
  if (status == -1) return Reach::kNoBrowser;
  const std::optional<json> answer = ParseJson(body);
  if (status != 200 || token.empty() || challenge.empty() || !answer || !answer->is_object()) return Reach::kUnproven;
  return ConstantTimeEquals(JsonGetString(*answer, "proof", ""), McpHealthProof(token, challenge)) ? Reach::kReplied
                                                                                                   : Reach::kUnproven;
}

// The listener that last proved it holds the token: the browser `pid`,
// listening on `port` with `token`. The proof stands while mcp.json still
// names that running browser, port and token: a browser keeps its listening
// socket until its server stops, and then it writes the file again. A file
// that names no browser gets a proof at every request, and so does a
// listener after anything but a reply.
struct ProvenListener {
  int port = 0;
  int pid = 0;
  std::string token;

  bool Covers(const BridgeTarget& target) const {
    return target.pid > 0 && target.pid == pid && target.port == port && target.token == token;
  }
};

// One try: mcp.json read again, the listener asked to prove itself (unless
// it already has, see ProvenListener), and only then the request sent with
// the token.
Reach TryForward(const std::filesystem::path& config, const std::string& text, std::string* reply, int* status,
                 BridgeTarget* target, ProvenListener* proven) {
  *target = ReadBridgeTarget(config);
  *status = -1;
  reply->clear();
  if (target->mcpOff) return Reach::kMcpOff;
  if (target->port <= 0) return Reach::kNoBrowser;
  if (!proven->Covers(*target)) {
    *proven = {};
    const Reach proof = ProveListener(target->port, target->token);
    if (proof != Reach::kReplied) return proof;
    *proven = {target->port, target->pid, target->token};
  }
  *reply = HttpPostMcp(target->port, target->token, text, status);
  if (reply->empty() || *status == 401) *proven = {};
  if (!reply->empty()) return Reach::kReplied;
  return *status == -1 ? Reach::kNoBrowser : Reach::kLost;
}

std::string McpOffMessage(const std::filesystem::path& config, const BridgeTarget& target) {
  if (target.enabled) {
    return "OmbrixBrowser runs, but its MCP server could not listen on port " + std::to_string(target.configuredPort) +
           ": choose another port in Settings \u2192 MCP";
  }
  return "OmbrixBrowser runs with its MCP server off: switch it on in Settings \u2192 MCP, or quit the browser and "
         "start it once with {\"enabled\": true} in " + config.string();
}

// Forwards one request to the browser of this data folder only: to the port
// its own mcp.json names, once the listener there has shown it knows that
// file's token; the token never goes anywhere else. A browser that runs
// with MCP off is told apart from none at all (it is not started again).
// A listener that cannot prove itself, or no connection, is tried once more
// with the file read again (the browser may just have restarted on another
// port or with a new token); a browser that is not there is started once
// and waited for.
Forwarded ForwardRequest(const std::string& text, const McpBridgeOptions& options, ProvenListener* proven) {
  const std::filesystem::path config = options.dataDir / "mcp.json";
  BridgeTarget target;
  std::string reply;
  int status = 0;
  Reach reach = TryForward(config, text, &reply, &status, &target, proven);
  // A request that reached a browser is never sent twice: only a refusal
  // (401), an unproven listener or no connection at all is tried again.
  if (reach == Reach::kUnproven || reach == Reach::kNoBrowser || (reach == Reach::kReplied && status == 401)) {
    reach = TryForward(config, text, &reply, &status, &target, proven);
  }
  if (reach == Reach::kReplied) return {reply, ""};
  if (reach == Reach::kMcpOff) return {"", McpOffMessage(config, target)};
  // The browser has the request: sent again, it would run twice.
  const Forwarded lost{"", "OmbrixBrowser took the request, but no whole reply came back"};
  if (reach == Reach::kLost) return lost;
  if (reach == Reach::kUnproven) {
    return {"", "The program listening on port " + std::to_string(target.port) +
                    " is not the OmbrixBrowser of this data folder (its mcp.json may be stale); the request was not "
                    "sent"};
  }
  if (options.startBrowser) options.startBrowser();
  for (int i = 0; i < options.retries; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(options.retryDelayMs));
    reach = TryForward(config, text, &reply, &status, &target, proven);
    if (reach == Reach::kMcpOff) return {"", McpOffMessage(config, target)};
    if (reach == Reach::kLost) return lost;
    if (reach == Reach::kReplied && (status != 401 || i + 1 == options.retries)) return {reply, ""};
  }
  if (reach == Reach::kReplied) return {reply, ""};
  return {"", "OmbrixBrowser is not running or MCP server is disabled"};
}

}  // namespace

BridgeTarget ReadBridgeTarget(const std::filesystem::path& config_path) {
  BridgeTarget target;
  const json file = ReadJsonFile(config_path);
  if (!file.is_object()) return target;
  target.token = JsonGetString(file, "token", "");
  target.enabled = JsonGetBool(file, "enabled", false);
  target.configuredPort = JsonGetInt(file, "configuredPort", 0);
  // A browser that has ended leaves its file behind: its port may be
  // anyone's now.
  const int pid = JsonGetInt(file, "pid", 0);
  if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) return target;
  target.pid = std::max(pid, 0);
  // The browser says whether its server listens; a file that says nothing
  // (written by hand) is taken at its port.
  const auto running = file.find("running");
  if (running != file.end() && running->is_boolean() && !running->get<bool>()) {
    target.mcpOff = pid > 0;
    return target;
  }
  const auto it = file.find("port");
  if (it == file.end()) return target;
  const int port = platform::JsonNumberAs<int>(*it, -1);
  target.port = IsValidMcpPort(port) ? port : 0;
  return target;
}

int ReadBridgeConfig(const std::filesystem::path& config_path, std::string* token) {
  const json file = ReadJsonFile(config_path);
  if (!file.is_object()) return 0;
  const BridgeTarget target = ReadBridgeTarget(config_path);
  *token = target.token;
  return target.port;
}

std::string HttpExchange(int port, const std::string& request, int timeout_ms, int* status) {
  const auto address = platform::NumericAddress("127.0.0.1", port);
  if (!address) return "";
  const int fd = platform::ConnectTcp(*address, kConnectTimeoutMs);
  if (fd < 0) return "";  // *status stays as the caller set it
  if (status) *status = 0;
  if (!platform::SendAll(fd, request, kSendTimeoutMs)) {
    ::close(fd);
    return "";
  }
  std::string reply;
  char chunk[65536];  // a screenshot's reply is a megabyte and more
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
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

std::string HttpPostMcp(int port, const std::string& token, const std::string& body, int* status) {
  const std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nContent-Type: application/json\r\nAuthorization: Bearer " + token +
                              "\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\nConnection: close\r\n\r\n" + body;
  return HttpExchange(port, request, kReplyTimeoutMs, status);
}

int RunMcpBridgeLoop(std::istream& in, std::ostream& out, const McpBridgeOptions& options) {
  ProvenListener proven;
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
      Forwarded forwarded = ForwardRequest(frame.text, options, &proven);
      if (!forwarded.reply.empty()) {
        out << ReplyLine(id, std::move(forwarded.reply)) << "\n";
      } else {
        out << JsonDump(RpcErrorEnvelope(id, kUnavailable, forwarded.error)) << "\n";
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
