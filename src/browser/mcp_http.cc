#include "browser/mcp_http.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "browser/json_util.h"
#include "platform/strings.h"
#include "platform/tcp_socket.h"

namespace quorl {
namespace {

// A stalled reader must not hold a connection thread for long.
constexpr int kSendTimeoutMs = 10000;

// strtoul's reading of a Content-Length value, with anything past
// kMcpMaxBody (including the wrap of a minus sign) counting as 0.
size_t ReadContentLength(const std::string& value) {
  errno = 0;
  const unsigned long long n = std::strtoull(value.c_str(), nullptr, 10);
  if (errno == ERANGE || n > kMcpMaxBody) return 0;
  return static_cast<size_t>(n);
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
    if (name == "content-length") request->content_length = ReadContentLength(value);
    request->headers.emplace(std::move(name), std::move(value));
  }
}

}  // namespace

McpHeadState ParseMcpRequest(const std::string& bytes, McpHttpRequest* request) {
  const size_t header_end = bytes.find("\r\n\r\n");
  if (header_end == std::string::npos) {
    return bytes.size() > kMcpMaxHeaderBlock + 3 ? McpHeadState::kTooLarge : McpHeadState::kIncomplete;
  }
  if (header_end > kMcpMaxHeaderBlock) return McpHeadState::kTooLarge;
  McpHttpRequest parsed;
  ParseHeaderBlock(bytes.substr(0, header_end), &parsed);
  const size_t body_start = header_end + 4;
  if (bytes.size() - body_start < parsed.content_length) return McpHeadState::kIncomplete;
  parsed.body = bytes.substr(body_start, parsed.content_length);
  *request = std::move(parsed);
  return McpHeadState::kComplete;
}

std::optional<McpHttpRequest> ParseTruncatedMcpRequest(const std::string& bytes) {
  const size_t header_end = bytes.find("\r\n\r\n");
  if (header_end == std::string::npos || header_end > kMcpMaxHeaderBlock) return std::nullopt;
  McpHttpRequest parsed;
  ParseHeaderBlock(bytes.substr(0, header_end), &parsed);
  parsed.body = bytes.substr(header_end + 4, parsed.content_length);
  return parsed;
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

McpRoute RouteMcpRequest(const std::string& method, const std::string& target) {
  auto starts = [&](const char* prefix) { return target.rfind(prefix, 0) == 0; };
  if (method == "GET") {
    if (target == "/health" || target == "/mcp/info" || target == "/") return McpRoute::kInfo;
    if (target == "/sse" || target == "/mcp" || starts("/sse?") || starts("/mcp?")) return McpRoute::kSse;
  } else if (method == "POST") {
    if (target == "/mcp" || target == "/rpc" || starts("/mcp?") || starts("/message")) return McpRoute::kRpc;
  }
  return McpRoute::kNotFound;
}

bool SendHttpResponse(int fd, int status, const std::string& reason, const std::string& content_type,
                      const std::string& body) {
  std::string bytes = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  bytes += "Content-Type: " + content_type + "\r\n";
  bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  bytes += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
  bytes += body;
  return platform::SendAll(fd, bytes, kSendTimeoutMs);
}

bool SendJsonError(int fd, int status, const std::string& message) {
  return SendHttpResponse(fd, status, message, kJsonContentType, JsonDump(json{{"error", message}}));
}

}  // namespace quorl
