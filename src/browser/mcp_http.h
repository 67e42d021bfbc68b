// The HTTP/1.1 wire of the MCP endpoint, without sockets state: reading one
// request out of received bytes, the admission checks (Host names only the
// loopback at the bound port, no Origin, a token compared in constant time),
// the route table, and writing replies. A connection carries one request and
// is closed after its reply. Pure functions plus sends on a given socket;
// any thread.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace quorl {

// Largest Content-Length that is honoured; a larger one counts as 0.
inline constexpr size_t kMcpMaxBody = 8u * 1024 * 1024;
// Largest header block accepted; a longer one is refused.
inline constexpr size_t kMcpMaxHeaderBlock = 64 * 1024;
inline constexpr char kJsonContentType[] = "application/json; charset=utf-8";

struct McpHttpRequest {
  std::string method;                         // first word of the request line
  std::string target;                         // second word, never decoded
  std::map<std::string, std::string> headers;  // lower-cased names, first wins
  size_t content_length = 0;
  std::string body;  // at most content_length bytes
};

enum class McpHeadState { kIncomplete, kComplete, kTooLarge };

// Looks at the bytes received so far. kComplete fills *request (body cut to
// Content-Length). kIncomplete while the header block or the body is still
// short; kTooLarge when the header block passes kMcpMaxHeaderBlock.
McpHeadState ParseMcpRequest(const std::string& bytes, McpHttpRequest* request);
// The request from what arrived before the peer closed: a value once the
// header block is whole (the body may be short), else none.
std::optional<McpHttpRequest> ParseTruncatedMcpRequest(const std::string& bytes);

// The value stored under a lower-case name, or "".
std::string HttpHeader(const std::map<std::string, std::string>& headers, const std::string& name);

// true when Host is exactly "127.0.0.1:P", "localhost:P" or "[::1]:P".
bool IsLoopbackHost(const std::string& host, int bound_port);
// The token offered by X-Ombrix-Token, "Bearer "/"bearer " Authorization, or
// "token=" in the target (not decoded); "" when none.
std::string OfferedToken(const McpHttpRequest& request);
// Equal length and bytes, compared without stopping at the first difference.
bool ConstantTimeEquals(const std::string& a, const std::string& b);
// The text after the first `key` ("sessionId=") in the target, up to "&".
std::string QueryValue(const std::string& target, const std::string& key);

enum class McpRoute { kInfo, kSse, kRpc, kNotFound };
McpRoute RouteMcpRequest(const std::string& method, const std::string& target);

// "HTTP/1.1 <status> <reason>" with Content-Type, Content-Length,
// Cache-Control: no-store and Connection: close, then the body. false when a
// send failed or timed out.
bool SendHttpResponse(int fd, int status, const std::string& reason, const std::string& content_type,
                      const std::string& body);
// {"error": message} as the body and the reason text. Does not close.
bool SendJsonError(int fd, int status, const std::string& message);

}  // namespace quorl
