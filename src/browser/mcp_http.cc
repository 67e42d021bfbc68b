#include "browser/mcp_http.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <optional>

#include "browser/json_util.h"
#include "browser/sha256.h"
#include "platform/strings.h"
#include "platform/tcp_socket.h"

namespace quorl {
namespace {

// A stalled reader must not hold a connection thread for long.
constexpr int kSendTimeoutMs = 10000;

// A Content-Length value: decimal digits only, trailing blanks allowed.
// No value for anything else (a sign, a second number, letters).
std::optional<unsigned long long> ReadContentLength(const std::string& value) {
  const size_t end = value.find_last_not_of(" \t");
  if (end == std::string::npos || end >= 19) return std::nullopt;  // empty, or beyond any sane size
  unsigned long long n = 0;
  for (size_t i = 0; i <= end; ++i) {
    if (value[i] < '0' || value[i] > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(value[i] - '0');
  }
  return n;
}

void ParseHeaderBlock(const std::string& block, McpHttpRequest* request) {
  const size_t line_end = block.find_first_of("\r\n");
  const std::string request_line = block.substr(0, line_end);
  const size_t first_space = request_line.find(' ');
  request->method = request_line.substr(0, first_space);
  if (first_space != std::string::npos) {
    const size_t start = request_line.find_first_not_of(' ', first_space);
    if (start != std::string::npos) {
      request->target = request_line.substr(start, request_line.find(' ', start) - start);
    }
  }
  size_t pos = 0;
  while (pos <= block.size()) {
    size_t end = block.find('\n', pos);
    if (end == std::string::npos) end = block.size();
    std::string line = block.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(':');
    if (line.empty() || colon == std::string::npos) continue;
    std::string name = platform::ToLowerAscii(std::string_view(line).substr(0, colon));
    const size_t value_start = line.find_first_not_of(" \t", colon + 1);
    std::string value = value_start == std::string::npos ? "" : line.substr(value_start);
    const bool repeated = request->headers.count(name) > 0;
    // Two Hosts or two lengths can be read two ways; a proxy in front and
    // this server might each pick another one, so neither is picked.
    if (repeated && (name == "host" || name == "content-length")) {
      request->framing_error = "two " + name + " headers";
    }
    if (name == "content-length" && !repeated) {
      const std::optional<unsigned long long> length = ReadContentLength(value);
      if (!length) {
        request->framing_error = "bad content-length";
      } else if (*length > kMcpMaxBody) {
        request->body_too_large = true;
      } else {
        request->content_length = static_cast<size_t>(*length);
      }
    }
    request->headers.emplace(std::move(name), std::move(value));
  }
}

}  // namespace

McpHeadState ParseMcpHead(const std::string& bytes, McpHttpRequest* request, size_t* body_start) {
  const size_t header_end = bytes.find("\r\n\r\n");
  if (header_end == std::string::npos) {
    return bytes.size() > kMcpMaxHeaderBlock + 3 ? McpHeadState::kTooLarge : McpHeadState::kIncomplete;
  }
  if (header_end > kMcpMaxHeaderBlock) return McpHeadState::kTooLarge;
  McpHttpRequest parsed;
  ParseHeaderBlock(bytes.substr(0, header_end), &parsed);
  *request = std::move(parsed);
  *body_start = header_end + 4;
  return McpHeadState::kComplete;
}

std::string HttpHeader(const std::map<std::string, std::string>& headers, const std::string& name) {
  const auto it = headers.find(name);
  return it == headers.end() ? "" : it->second;
}

bool IsLoopbackHost(const std::string& host, int bound_port) {
  const std::string port = std::to_string(bound_port);
  return host == "127.0.0.1:" + port || host == "localhost:" + port || host == "[::1]:" + port;
}

std::string QueryValue(const std::string& target, const std::string& key) {
  const size_t at = target.find(key);
  if (at == std::string::npos) return "";
  const size_t start = at + key.size();
  const size_t end = target.find('&', start);
  return target.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string OfferedToken(const McpHttpRequest& request) {
  std::string token = HttpHeader(request.headers, "x-ombrix-token");
  if (!token.empty()) return token;
  const std::string auth = HttpHeader(request.headers, "authorization");
  if (auth.size() >= 8 && (auth.compare(0, 7, "Bearer ") == 0 || auth.compare(0, 7, "bearer ") == 0)) {
    token = auth.substr(7);
    if (!token.empty()) return token;
  }
  return QueryValue(request.target, "token=");
}

bool ConstantTimeEquals(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string McpHealthProof(const std::string& token, const std::string& challenge) {
  if (challenge.size() < 32 || challenge.size() > 128) return "";
  for (char c : challenge) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return "";
  }
  return platform::HexEncode(HmacSha256(token, "ombrix-mcp-health:" + challenge));
}

McpRoute RouteMcpRequest(const std::string& method, const std::string& target) {
  auto starts = [&](const char* prefix) { return target.rfind(prefix, 0) == 0; };
  if (method == "GET") {
    if (target == "/health" || target == "/mcp/info" || target == "/" || starts("/health?challenge=")) {
      return McpRoute::kInfo;
    }
    if (target == "/sse" || target == "/mcp" || starts("/sse?") || starts("/mcp?")) return McpRoute::kSse;
  } else if (method == "POST") {
    if (target == "/mcp" || target == "/rpc" || starts("/mcp?") || starts("/message")) return McpRoute::kRpc;
  }
  return McpRoute::kNotFound;
}

bool SendHttpResponse(int fd, int status, const std::string& reason, const std::string& content_type,
                      const std::string& body, const std::string& extra_headers) {
  std::string bytes = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  bytes += "Content-Type: " + content_type + "\r\n";
  bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  bytes += "Cache-Control: no-store\r\n" + extra_headers + "Connection: close\r\n\r\n";
  bytes += body;
  return platform::SendAll(fd, bytes, kSendTimeoutMs);
}

bool SendJsonError(int fd, int status, const std::string& message) {
  return SendHttpResponse(fd, status, message, kJsonContentType, JsonDump(json{{"error", message}}));
}

bool SendRetryLater(int fd, int retry_after_seconds) {
  return SendHttpResponse(fd, 503, "Service Unavailable", kJsonContentType,
                          JsonDump(json{{"error", "Service Unavailable"}}),
                          "Retry-After: " + std::to_string(retry_after_seconds) + "\r\n");
}

void CloseAfterReply(int fd, int linger_ms) {
  ::shutdown(fd, SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(linger_ms);
  char discard[4096];
  size_t drained = 0;
  while (drained < kMcpMaxHeaderBlock) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    const ssize_t n = platform::RecvSome(fd, discard, sizeof(discard), static_cast<int>(left));
    if (n <= 0) break;
    drained += static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace quorl
