#include "browser/mcp_rpc.h"

#include <utility>

#include "browser/mcp_catalogue.h"
#include "browser/mcp_redact.h"
#include "browser/update_manager.h"

namespace quorl {
namespace {

constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;

const char kDefaultProtocol[] = "2024-11-05";
const char kNewerProtocol[] = "2025-03-26";
const char kInstructions[] =
    "OmbrixBrowser MCP gives you full control over a multi-workspace, multi-account, multi-proxy browser. Use "
    "`ombrix_page_snapshot` to inspect any tab's readable content and interactive `[ref=N]` elements before "
    "calling `ombrix_page_click` or `ombrix_page_fill`. Use `ombrix_folder_manage` (isolated=true) to create "
    "isolated login sessions and `ombrix_proxy_route` to bind workspaces or accounts to independent proxy exits.";

json InitializeResult(const json& params) {
  std::string version = JsonGetString(params, "protocolVersion", kDefaultProtocol);
  if (version != kDefaultProtocol && version != kNewerProtocol) version = kDefaultProtocol;
  return json{{"protocolVersion", version},
              {"capabilities", json{{"tools", json{{"listChanged", false}}},
                                    {"resources", json{{"subscribe", false}, {"listChanged", false}}},
                                    {"prompts", json{{"listChanged", false}}}}},
              {"serverInfo", json{{"name", "ombrix-browser-mcp"}, {"version", kAppVersion}}},
              {"instructions", kInstructions}};
}

void ReadResource(const RpcBinding& binding, const json& params, const ToolCaller& call_tool) {
  const std::string uri = JsonGetString(params, "uri", "");
  const std::string tool = McpResourceTool(uri);
  if (tool.empty()) return MakeRpcError(binding, kInvalidParams, "Unknown resource URI: " + uri);
  call_tool(tool, json::object(), [binding, uri](const json& tool_result) {
    // A resource is read by whatever agent holds the connection: no token,
    // password or credential-bearing link leaves through it.
    json content = JsonGetObject(tool_result, "structuredContent");
    RedactSecrets(content);
    const std::string text = JsonDump(content, 2);
    MakeRpcResult(binding, json{{"contents", json::array({json{
                                                 {"uri", uri}, {"mimeType", "application/json"}, {"text", text}}})}});
  });
}

}  // namespace

void MakeRpcResult(const RpcBinding& binding, json result) {
  binding.reply(json{{"jsonrpc", "2.0"}, {"id", binding.id}, {"result", std::move(result)}});
}

json RpcErrorEnvelope(const json& id, int code, const std::string& message) {
  return json{{"jsonrpc", "2.0"}, {"id", id}, {"error", json{{"code", code}, {"message", message}}}};
}

void MakeRpcError(const RpcBinding& binding, int code, const std::string& message) {
  binding.reply(RpcErrorEnvelope(binding.id, code, message));
}

json RpcMessageId(const json& message) {
  if (!message.is_object()) return nullptr;
  const auto it = message.find("id");
  return it == message.end() ? json(nullptr) : *it;
}

std::optional<json> LocalMcpResult(const std::string& method, const json& params) {
  if (method == "ping") return json::object();
  if (method == "initialize") return InitializeResult(params);
  if (method == "tools/list") return json{{"tools", McpToolDefinitions()}};
  if (method == "prompts/list") return json{{"prompts", McpPromptDefinitions()}};
  if (method == "resources/list") return json{{"resources", McpResourceDefinitions()}};
  return std::nullopt;
}

void HandleMcpRpc(const json& message, RpcReply reply, const ToolCaller& call_tool) {
  if (!message.is_object()) return reply(RpcErrorEnvelope(nullptr, kInvalidRequest, "Invalid Request"));
  const RpcBinding binding{RpcMessageId(message), std::move(reply)};
  const std::string method = JsonGetString(message, "method", "");
  const json& params = JsonGetObject(message, "params");

  if (method.rfind("notifications/", 0) == 0) return MakeRpcResult(binding, json::object());
  if (std::optional<json> local = LocalMcpResult(method, params)) return MakeRpcResult(binding, std::move(*local));
  if (method == "resources/read") return ReadResource(binding, params, call_tool);
  if (method == "prompts/get") {
    const std::string name = JsonGetString(params, "name", "");
    std::optional<json> prompt = McpPromptReply(name, JsonGetObject(params, "arguments"));
    if (!prompt) return MakeRpcError(binding, kInvalidParams, "Unknown prompt: " + name);
    return MakeRpcResult(binding, std::move(*prompt));
  }
  if (method == "tools/call") {
    const std::string name = JsonGetString(params, "name", "");
    if (name.empty()) return MakeRpcError(binding, kInvalidParams, "Missing tool name");
    call_tool(name, JsonGetObject(params, "arguments"),
              [binding](const json& tool_result) { MakeRpcResult(binding, tool_result); });
    return;
  }
  MakeRpcError(binding, kMethodNotFound, "Method not found: " + method);
}

}  // namespace quorl
