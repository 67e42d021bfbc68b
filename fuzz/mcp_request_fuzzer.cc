// Reads any bytes as an MCP HTTP request head and, when a body follows, runs
// it through the JSON-RPC dispatcher with a tool caller that completes at
// once: nothing may crash, every message gets exactly one well-formed
// envelope, and the head reader agrees with itself on every prefix.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "browser/json_util.h"
#include "browser/mcp_http.h"
#include "browser/mcp_rpc.h"
#include "browser/mcp_tool_result.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  quorl::McpHttpRequest request;
  size_t body_start = 0;
  const quorl::McpHeadState state = quorl::ParseMcpHead(bytes, &request, &body_start);
  if (state == quorl::McpHeadState::kComplete) {
    // More bytes after a whole head never change the head.
    quorl::McpHttpRequest longer;
    size_t longer_start = 0;
    if (quorl::ParseMcpHead(bytes + "\r\n\r\nx", &longer, &longer_start) != quorl::McpHeadState::kComplete ||
        longer.target != request.target || longer_start != body_start ||
        longer.framing_error != request.framing_error) {
      std::abort();
    }
    if (body_start > bytes.size() || request.content_length > quorl::kMcpMaxBody) std::abort();
    request.body = bytes.substr(body_start, request.content_length);
  }
  quorl::OfferedToken(request);
  quorl::RouteMcpRequest(request.method, request.target);
  quorl::IsLoopbackHost(quorl::HttpHeader(request.headers, "host"), 19527);

  const std::string& text = state == quorl::McpHeadState::kComplete ? request.body : bytes;
  std::optional<quorl::json> message = quorl::ParseJson(text);
  if (!message) return 0;
  int replies = 0;
  quorl::HandleMcpRpc(
      *message,
      [&](const quorl::json& reply) {
        ++replies;
        if (!reply.is_object() || reply.value("jsonrpc", "") != "2.0" || !reply.contains("id") ||
            (reply.contains("result") == reply.contains("error"))) {
          std::abort();
        }
        quorl::JsonDump(reply);
      },
      [](const std::string& name, const quorl::json& args, quorl::ToolDone done) {
        if (!args.is_object() || name.empty()) std::abort();
        done(quorl::MakeToolError("Unknown MCP tool: " + name));
      });
  if (replies != 1) std::abort();
  return 0;
}
