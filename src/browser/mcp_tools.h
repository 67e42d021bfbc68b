// The twenty MCP tools: McpServer hands every "tools/call" (and resource
// read) to RunMcpTool through its tool runner, on the UI thread. The
// dispatcher checks the argument names against the catalogue's schema, sets
// up the per-call context (the controller, its model and a copy of the
// global default proxy rule) and runs the tool, which calls `done` exactly
// once: inline, or later from a DevTools reply, a page event or a worker's
// posted result. Tool failures are tool errors ("isError" true), never
// JSON-RPC errors.
//
// UI thread only. Waiting tools re-read BrowserController::Instance() when
// they continue, never a pointer taken at call time.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "browser/json_util.h"
#include "browser/mcp_rpc.h"

namespace quorl {

class BrowserController;
struct Tab;

// Runs the tool `name`; `done` gets its tool result exactly once.
void RunMcpTool(const std::string& name, const json& args, ToolDone done);

// The message of a call whose arguments name a member the tool's schema does
// not know; no value when every member is known. Types are the tools' own
// business (they read tolerantly).
std::optional<std::string> CheckMcpToolArguments(const std::string& name, const json& args);

// The per-call context every tool works with.
struct McpToolContext {
  BrowserController& controller;
  std::string defaultRule;  // the proxy store's "defaultProxy", taken at the start of the call
};

// The MCP tab object (twelve members) of one saved tab.
json TabToJson(const McpToolContext& context, const Tab& tab);

// The proxy state as agents may see it: share links, credential UUIDs and
// subscription URLs (which carry access keys) left out.
json AgentSafeProxyState(json state);

// Where a screenshot given `savePath` may be written: inside the folder
// "Ombrix Screenshots" of the user's Downloads folder `downloads`. A relative
// path is taken inside that folder; an absolute one must already lie inside
// it. No value for a path that leaves the folder (.., links), names a
// folder, or when there is no Downloads folder.
std::optional<std::filesystem::path> ConfineScreenshotPath(const std::filesystem::path& downloads,
                                                           const std::string& savePath);
// Writes `bytes` to `target` (a path ConfineScreenshotPath gave for the same
// `downloads`), making the folders on the way. No link below Downloads is
// followed: a folder on the way that is a link, or a failed write, gives
// false and leaves every file outside the folder as it was. An existing file
// (or link) of that name is replaced whole.
bool WriteScreenshotFile(const std::filesystem::path& downloads, const std::filesystem::path& target,
                         const std::string& bytes);

}  // namespace quorl
