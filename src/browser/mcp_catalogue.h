// What the MCP server offers an agent, as constant lists: the 20 tool
// descriptors (name, description, input schema) that "tools/list" returns,
// the three read-only resources, and the two prompts with their replies. The
// schemas inform clients only; nothing checks call arguments against them.
// Every call builds a new copy. Pure functions; any thread (the stdio bridge
// answers its lists from here too).
#pragma once

#include <optional>
#include <string>

#include "browser/json_util.h"

namespace quorl {

// The tool descriptors in catalogue order, ombrix_get_state first.
json McpToolDefinitions();
// The number of tool descriptors (20).
size_t McpToolCount();
// true when `name` is exactly one of the catalogue's tool names.
bool IsMcpToolName(const std::string& name);

// The three resource descriptors: state, active page, proxy.
json McpResourceDefinitions();
// The tool that reading `uri` runs with empty arguments; "" for a URI that is
// no resource (the comparison is exact).
std::string McpResourceTool(const std::string& uri);

// The two prompt descriptors.
json McpPromptDefinitions();
// The prompt reply {"description", "messages"} for `name` with the prompt
// arguments `args`; no value for a name that is no prompt.
std::optional<json> McpPromptReply(const std::string& name, const json& args);

}  // namespace quorl
