// The two shapes in which every MCP tool answers: a tool result
// {"content": [{"type": "text", "text"}], "structuredContent", "isError"} and
// the tool error whose payload is {"ok": false, "error": message}. Failures
// of a tool travel as ordinary results with "isError" true, never as
// JSON-RPC errors. Pure functions; any thread.
#pragma once

#include <string>

#include "browser/json_util.h"

namespace quorl {

// The text is the payload itself when it is a string, else the payload
// pretty-printed (two spaces, invalid UTF-8 replaced); "structuredContent" is
// the payload when it is an object, else {"result": payload}.
json MakeToolResult(const json& payload, bool is_error);
// MakeToolResult({"ok": false, "error": message}, true).
json MakeToolError(const std::string& message);

}  // namespace quorl
