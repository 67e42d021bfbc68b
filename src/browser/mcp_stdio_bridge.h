// The "mcp" mode of the executable: a stdio MCP server for agents that start
// their servers as child processes. It reads JSON-RPC messages from standard
// input (one per line, or framed by a "Content-Length:" header), answers
// "ping", "initialize" and the three list methods itself, and forwards every
// other request to the running browser's endpoint (POST /mcp on 127.0.0.1,
// port and token from mcp.json). It talks only to the browser of its own
// data folder: without a port in mcp.json it connects nowhere (another
// instance may listen on the default port, and must never get this token),
// a browser that says its server is off is not sent anything, and the
// listener on the port must first answer a challenge only the holder of the
// token can (GET /health?challenge=) before the token leaves; it answers
// once for as long as mcp.json names the same running browser ("pid"), port
// and token, and again after any request that got no reply or a 401.
// A refused connection, an unproven listener or a 401 is tried once more
// with mcp.json read again; when the browser still does not answer the bridge starts it once
// (detached, with /dev/null for all three standard streams) and retries for
// a while, then answers -32000. A request the browser took without a whole
// reply coming back is answered -32000 at once: it is never sent twice.
// Replies pass through as the browser wrote
// them, checked as text (however deep they nest). Whatever it writes is one whole
// JSON-RPC message per line; a framed message whose length it refuses is
// skipped and answered with an error. Notifications get no
// answer. The engine is never started in this mode. One thread.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>

namespace quorl {

// The process exit code: 0 when standard input ends or fails.
int RunMcpStdioBridge();

// Pieces exposed for tests:
struct McpBridgeOptions {
  std::filesystem::path dataDir;       // holds mcp.json
  std::function<void()> startBrowser;  // called at most once per forwarded message
  // The browser listens within a few hundred milliseconds of its start; a
  // short pause between attempts answers the first call soon after that
  // (a refused connection costs next to nothing). 7.5 s in all.
  int retries = 300;
  int retryDelayMs = 25;
};
// The bridge over the given streams; returns 0 when `in` ends.
int RunMcpBridgeLoop(std::istream& in, std::ostream& out, const McpBridgeOptions& options);
// Where this data folder's browser listens, read from its mcp.json.
struct BridgeTarget {
  int port = 0;            // 0: no browser of this folder to reach
  std::string token;       // "" when the file holds none
  bool mcpOff = false;     // the browser runs ("pid" alive) with "running" false
  bool enabled = false;    // "enabled": switched on, though perhaps not listening
  int configuredPort = 0;  // the port it was asked to listen on
  int pid = 0;             // the running browser that wrote the file; 0 when it names none
};
// The file's announced port ("port") when the browser that wrote it
// ("pid") still runs and does not say its server is off ("running" false).
BridgeTarget ReadBridgeTarget(const std::filesystem::path& config_path);
// ReadBridgeTarget's port (0 for none); assigns *token when the file is a
// JSON object.
int ReadBridgeConfig(const std::filesystem::path& config_path, std::string* token);
// One HTTP exchange with 127.0.0.1:`port`: the bytes of `request` sent, the
// reply read until the peer closes (at most `timeout_ms`). The reply's body,
// "" when no whole reply came. *status (when given) gets the reply's HTTP
// status once connected, 0 without a reply; it is left alone when no
// connection was made.
std::string HttpExchange(int port, const std::string& request, int timeout_ms, int* status = nullptr);
// HttpExchange of "POST /mcp" with `body` and the token as a Bearer.
std::string HttpPostMcp(int port, const std::string& token, const std::string& body, int* status = nullptr);

}  // namespace quorl
