// Shared by the sources of the MCP tools (mcp_tools_*.cc): the tool groups
// the dispatcher routes to, and the page-script evaluation they build on.
// UI thread only.
#pragma once

#include <functional>
#include <string>

#include "browser/mcp_tool_result.h"
#include "browser/mcp_tools.h"

namespace quorl {

// Each group runs the tools it knows and returns true; false for a name
// that is not its own.
bool RunWorkspaceTool(McpToolContext& context, const std::string& name, const json& args, ToolDone& done);
bool RunTabTool(McpToolContext& context, const std::string& name, const json& args, ToolDone& done);
bool RunPageTool(McpToolContext& context, const std::string& name, const json& args, ToolDone& done);
bool RunCookieTool(McpToolContext& context, const std::string& name, const json& args, ToolDone& done);
bool RunProxyTool(McpToolContext& context, const std::string& name, const json& args, ToolDone& done);
bool RunLibraryTool(McpToolContext& context, const std::string& name, const json& args, ToolDone& done);

// The route description of a place, against the call's default rule.
json DescribePlaceRoute(const McpToolContext& context, const std::string& spaceId, const std::string& folderId);

// Answers `result` for a change of the workspace model once workspace.json
// has been written with it, at once; when it cannot be written (a full
// disk) the change stays made and is saved once there is room, and the
// answer says so: "saved": false with a "warning". Not answered when the
// controller goes first.
void AnswerWhenWorkspaceSaved(json result, const ToolDone& done);

// The tab a page or cookie tool works on and names in its reply: "tabId",
// else the active tab, else the model's first tab (the one readiness picks).
std::string ToolTabId(const McpToolContext& context, const json& args);

// (ok, value, error): the script's value by value, or why it failed.
using EvalCallback = std::function<void(bool ok, const json& value, const std::string& error)>;

// Waits (up to 6000 ms) for the tab's browser, then runs `script` in the
// page's own main world of its main frame with Runtime.evaluate (promises
// awaited): the agent's expression, among the page's scripts. Calls back
// once: with an error when the page has not answered within
// kPageAnswerBudgetMs.
void EvalInTabMain(const std::string& tabId, const std::string& script, EvalCallback callback);
// The same for the tools' own scripts (mcp_page_scripts.h), which run in a
// script world of the tools in the main frame: the page's globals and
// replaced built-ins are not there.
void EvalToolScriptInTab(const std::string& tabId, const std::string& script, EvalCallback callback);
// Runs a BuildSnapshotScriptKeepingRefs script in the tools' world, keeps
// its numbered elements for the tab (out of the page's reach, in place of
// the last snapshot's) and answers the snapshot object.
void SnapshotInTabMain(const std::string& tabId, const std::string& script, EvalCallback callback);
// Runs a click, fill or action script with the tab's last snapshot's
// elements as its refs; without a kept snapshot, or once its page is gone,
// the script runs as EvalToolScriptInTab would (no ref finds an element).
void EvalWithRefsInTabMain(const std::string& tabId, const std::string& script, EvalCallback callback);
// The number of tabs whose last snapshot is kept (tests).
size_t KeptSnapshotCount();

// Readiness budget of the page tools.
inline constexpr int kPageReadyBudgetMs = 6000;
// How long a page tool waits for the page to answer its script once the tab
// is ready: a page busy in a script, or asking dialog after dialog, never
// runs it, and the tool says so well before the transport gives up on the
// call (35 s).
inline constexpr int kPageAnswerBudgetMs = 20000;

// What a page tool answers on a tab whose page crashed (its renderer ended).
inline constexpr char kPageCrashedError[] =
    "The page crashed: reload the tab (ombrix_tab_navigate with action \"reload\") or navigate it to load a page "
    "again";

// A tool that takes "timeoutMs" answers within it plus this margin, with its
// own time-out result: the margin lets an answer already on its way at the
// deadline (the last look of a page wait) arrive.
inline constexpr int kMcpDeadlineMarginMs = 250;

}  // namespace quorl
