#include "browser/mcp_rpc.h"

#include <utility>
#include <vector>

#include "browser/json_held_text.h"
#include "browser/mcp_catalogue.h"
#include "browser/mcp_redact.h"
#include "browser/text_util.h"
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

// Worth taking out of the serializer's way: image data of this size and up.
constexpr size_t kSplicedImageBytes = 16 * 1024;

bool IsBase64Text(const std::string& text) {
  for (const char c : text) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
          c == '=')) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string DumpRpcResponse(json response, HeldJsonTexts* held) {
  const auto splice = [held](std::string text) { return held ? held->Splice(std::move(text)) : text; };
  json* content = nullptr;
  if (response.is_object()) {
    const auto result = response.find("result");
    if (result != response.end() && result->is_object()) {
      const auto found = result->find("content");
      if (found != result->end() && found->is_array()) content = &*found;
    }
  }
  // Each image leaves a marker no other text can hold (a random nonce);
  // the markers come back in the order they were placed.
  std::vector<std::pair<std::string, std::string>> images;
  if (!content) return splice(JsonDump(response));
  const std::string nonce = SecureRandomHex(16);
  for (json& item : *content) {
    if (!item.is_object() || JsonGetString(item, "type", "") != "image") continue;
    const auto data = item.find("data");
    if (data == item.end() || !data->is_string()) continue;
    std::string& bytes = data->get_ref<std::string&>();
    if (bytes.size() < kSplicedImageBytes || !IsBase64Text(bytes)) continue;
    std::string marker = "ombrix-image-" + nonce + "-" + std::to_string(images.size());
    images.emplace_back(marker, std::move(bytes));
    *data = std::move(marker);
  }
  std::string text = splice(JsonDump(response));
  size_t from = 0;
  for (auto& [marker, bytes] : images) {
    const size_t at = text.find(marker, from);
    if (at == std::string::npos) continue;  // cannot happen: the marker was dumped
    text.replace(at, marker.size(), bytes);
    from = at + bytes.size();
  }
  return text;
}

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
