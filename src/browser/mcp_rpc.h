// The JSON-RPC 2.0 dispatcher of the MCP server: one decoded message in, one
// response envelope out through the reply callback. Protocol methods
// ("ping", "notifications/...", "initialize", the list methods,
// "prompts/get") answer before HandleMcpRpc returns; "tools/call" and
// "resources/read" answer when the tool runner completes, which the server
// makes always later. Keeps no state between messages. UI thread only (the
// tools run there); LocalMcpResult is pure and also serves the stdio bridge.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "browser/json_util.h"

namespace quorl {

class HeldJsonTexts;

using RpcReply = std::function<void(const json& response)>;
using ToolDone = std::function<void(const json& tool_result)>;
// Runs tool `name` with an arguments object and calls done exactly once.
using ToolCaller = std::function<void(const std::string& name, const json& args, ToolDone done)>;

// The message id and reply callback that every answer to one message uses.
struct RpcBinding {
  json id;
  RpcReply reply;
};

// {"jsonrpc": "2.0", "id", "result"} to the bound reply.
void MakeRpcResult(const RpcBinding& binding, json result);
// {"jsonrpc": "2.0", "id", "error": {"code", "message"}} to the bound reply.
void MakeRpcError(const RpcBinding& binding, int code, const std::string& message);
// The error envelope as a value, for answers made outside the dispatcher
// (time-out, shut-down, parse error).
json RpcErrorEnvelope(const json& id, int code, const std::string& message);
// The "id" of a message when it is an object holding one, else null.
json RpcMessageId(const json& message);

// The result of a protocol method answered without the browser: "ping",
// "initialize" (protocol version negotiated from params), "tools/list",
// "prompts/list" and "resources/list". No value for every other method.
std::optional<json> LocalMcpResult(const std::string& method, const json& params);

// The compact text of a response, as JsonDump writes it. Base64 image data
// of a tool result (a screenshot's megabyte) is written in as it is: it
// needs no escaping, and the serializer would look at every character.
// Values held ahead of time in `held` (json_held_text.h; may be null) are
// spliced in here, off the UI thread. Any thread.
std::string DumpRpcResponse(json response, HeldJsonTexts* held = nullptr);

// Dispatches one message; `reply` must hold a callable and is called once.
void HandleMcpRpc(const json& message, RpcReply reply, const ToolCaller& call_tool);

}  // namespace quorl
