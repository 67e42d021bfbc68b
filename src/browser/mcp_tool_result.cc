/*
 * Packs one payload into a tool answer as both text and structured data; errors take the same
 * path.
 */
#include "browser/mcp_tool_result.h"

namespace quorl {

json MakeToolResult(const json& payload, bool is_error) {
  // Dumping a string would add quotes and escape its line breaks.
  const std::string text = payload.is_string() ? payload.get<std::string>() : JsonDump(payload, 2);
  json structured = payload.is_object() ? payload : json{{"result", payload}};
  return json{{"content", json::array({json{{"type", "text"}, {"text", text}}})},
              {"structuredContent", std::move(structured)},
              {"isError", is_error}};
}

json MakeToolError(const std::string& message) {
  return MakeToolResult(json{{"ok", false}, {"error", message}}, true);
}

}  // namespace quorl
