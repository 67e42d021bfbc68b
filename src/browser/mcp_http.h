// The HTTP/1.1 wire of the MCP endpoint, without sockets state: reading a
// request head out of received bytes (ambiguous framing is flagged, never
// guessed at), the admission checks (Host names only the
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
  std::map<std::string, std::string> headers;  // lower-cased names
  size_t content_length = 0;
  std::string body;  // exactly content_length bytes once read
  // Why the head cannot be served (answered 400 before anything else): two
  // Host lines, two Content-Length lines, or a Content-Length that is not a
  // plain decimal number. Empty for a sound head.
  std::string framing_error;
  bool body_too_large = false;  // Content-Length above kMcpMaxBody (413)
};

enum class McpHeadState { kIncomplete, kComplete, kTooLarge };

// Looks for the end of the header block in the bytes received so far.
// kComplete fills the head of *request (everything but the body) and sets
// *body_start to the offset of the first body byte; kIncomplete until the
// blank line arrives; kTooLarge once the header block passes
// kMcpMaxHeaderBlock. The checks run on the head alone, so a request is
// refused before any of its body is buffered.
McpHeadState ParseMcpHead(const std::string& bytes, McpHttpRequest* request, size_t* body_start);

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

// What the endpoint answers to "GET /health?challenge=<hex>": the hex
// HMAC-SHA256 of the challenge under the token. It shows a caller that knows
// the token (the stdio bridge, from mcp.json) that this listener knows it
// too, without the token ever being sent: something else that took the port
// cannot answer, and the bridge then keeps the token to itself. "" for a
// challenge that is not 32 to 128 hex digits.
std::string McpHealthProof(const std::string& token, const std::string& challenge);

enum class McpRoute { kInfo, kSse, kRpc, kNotFound };
McpRoute RouteMcpRequest(const std::string& method, const std::string& target);

// "HTTP/1.1 <status> <reason>" with Content-Type, Content-Length,
// Cache-Control: no-store, `extra_headers` (whole lines) and Connection:
// close, then the body. false when a send failed or timed out.
bool SendHttpResponse(int fd, int status, const std::string& reason, const std::string& content_type,
                      const std::string& body, const std::string& extra_headers = "");
// {"error": message} as the body and the reason text. Does not close.
bool SendJsonError(int fd, int status, const std::string& message);
// 503 with "Retry-After: <seconds>": the server is at a bound that frees up.
bool SendRetryLater(int fd, int retry_after_seconds);
// Ends a connection after its reply without a reset: stops sending, reads and
// drops what the peer still sends (at most `linger_ms`, until it closes),
// then closes. Closing with unread input would reset the connection, and the
// peer could lose the reply before reading it.
void CloseAfterReply(int fd, int linger_ms);

}  // namespace quorl
