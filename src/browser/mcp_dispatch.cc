// The tool dispatcher and what every tool shares: the argument-name check
// against the catalogue, the per-call context, the tab object and the route
// descriptions. UI thread.
#include <map>
#include <set>

#include "browser/browser_controller.h"
#include "browser/mcp_agent_text.h"
#include "browser/mcp_catalogue.h"
#include "browser/mcp_redact.h"
#include "browser/mcp_tools_internal.h"
#include "engine/cef_task.h"

namespace quorl {
namespace {

// Tool name -> the argument names of its input schema, read once from the
// catalogue (the catalogue builds a fresh copy on every call).
const std::map<std::string, std::set<std::string>>& SchemaArguments() {
  static const auto* known = [] {
    auto* names = new std::map<std::string, std::set<std::string>>();
    for (const json& tool : McpToolDefinitions()) {
      std::set<std::string>& args = (*names)[tool.value("name", "")];
      for (const auto& [key, schema] : JsonGetObject(JsonGetObject(tool, "inputSchema"), "properties").items()) {
        args.insert(key);
      }
    }
    return names;
  }();
  return *known;
}

// Tools whose answers carry addresses out of the browser's state (tabs,
// history, bookmarks, downloads, routes). The page's own values (an
// evaluation, a cookie) and images are the agent's to read as they are.
bool ReadsBrowserState(const std::string& name) {
  return name != "ombrix_page_eval" && name != "ombrix_session_cookies" && name != "ombrix_page_screenshot";
}

// A password in a tab's address ("http://alice:secret@host/") is the
// user's, typed or followed once; no agent gets it from a tool answer.
ToolDone WithoutUrlCredentials(ToolDone done) {
  return [done = std::move(done)](const json& tool_result) {
    json redacted = tool_result;
    RedactUrlCredentials(redacted);
    done(redacted);
  };
}

}  // namespace

std::optional<std::string> CheckMcpToolArguments(const std::string& name, const json& args) {
  const auto& known = SchemaArguments();
  const auto tool = known.find(name);
  if (tool == known.end() || !args.is_object()) return std::nullopt;
  std::string unknown;
  for (const auto& [key, value] : args.items()) {
    if (tool->second.count(key)) continue;
    unknown += (unknown.empty() ? "'" : ", '") + key + "'";
  }
  if (unknown.empty()) return std::nullopt;
  std::string allowed;
  for (const std::string& key : tool->second) allowed += (allowed.empty() ? "" : ", ") + key;
  return "Unknown argument(s) for " + name + ": " + unknown +
         (allowed.empty() ? std::string(" (the tool takes no arguments)") : " (known: " + allowed + ")");
}

void RunMcpTool(const std::string& name, const json& args, ToolDone done) {
  CEF_REQUIRE_UI_THREAD();
  BrowserController* controller = BrowserController::Instance();
  if (!controller) return done(MakeToolError("Browser controller is not running"));
  if (!IsMcpToolName(name)) return done(MakeToolError("Unknown MCP tool: " + name));
  if (auto refused = CheckMcpToolArguments(name, args)) return done(MakeToolError(*refused));
  McpToolContext context{*controller, controller->proxies ? controller->proxies->State().default_proxy : "direct"};
  const json& arguments = args.is_object() ? args : JsonGetObject(json(), "");
  if (ReadsBrowserState(name)) done = WithoutUrlCredentials(std::move(done));
  if (RunWorkspaceTool(context, name, arguments, done) || RunTabTool(context, name, arguments, done) ||
      RunPageTool(context, name, arguments, done) || RunCookieTool(context, name, arguments, done) ||
      RunProxyTool(context, name, arguments, done) || RunLibraryTool(context, name, arguments, done)) {
    return;
  }
  done(MakeToolError("Unknown MCP tool: " + name));
}

json DescribePlaceRoute(const McpToolContext& context, const std::string& spaceId, const std::string& folderId) {
  const ProxyRoute route = context.controller.model.ResolveProxyRoute(spaceId, folderId, context.defaultRule);
  if (!context.controller.proxies) return json::object();
  const SpaceProfiles* profiles = context.controller.profiles.get();
  const bool inForce =
      !profiles || profiles->RouteInForce(context.controller.model.NetworkContextIdFor(spaceId, folderId));
  return context.controller.proxies->DescribeRoute(route, inForce);
}

json TabToJson(const McpToolContext& context, const Tab& tab) {
  const Workspace& model = context.controller.model;
  const TabRuntime* runtime = context.controller.FindTabRuntime(tab.id);
  const bool sleeping = !runtime || (!runtime->view && !runtime->waitingForContext);
  return json{
      {"id", tab.id},
      {"spaceId", tab.space_id},
      {"folderId", tab.folder_id},
      {"sessionId", model.SessionIdForTab(tab)},
      {"networkContextId", model.NetworkContextIdForTab(tab)},
      {"title", AgentLine(tab.title)},
      {"url", IsNewTabUrl(tab.url) ? std::string(kNewTabUrl) : tab.url},
      {"pinned", tab.pinned},
      {"active", tab.id == model.ActiveTabId()},
      {"sleeping", sleeping},
      {"loading", runtime ? runtime->loading : false},
      {"loadError", runtime ? runtime->mainFrameLoadErrorName : std::string()},
      {"crashed", runtime ? runtime->pageCrashed : false},
      {"proxy", DescribePlaceRoute(context, tab.space_id, tab.folder_id)},
  };
}

std::string ToolTabId(const McpToolContext& context, const json& args) {
  const Workspace& model = context.controller.model;
  std::string tabId = JsonGetString(args, "tabId", "");
  if (tabId.empty()) tabId = model.ActiveTabId();
  if (tabId.empty() && !model.tabs.empty()) tabId = model.tabs.front().id;
  return tabId;
}

json AgentSafeProxyState(json state) {
  for (json& node : state["nodes"]) {
    if (!node.is_object()) continue;
    node.erase("uri");
    node.erase("uuid");
    node.erase("username");
  }
  for (json& subscription : state["subscriptions"]) {
    if (subscription.is_object()) subscription.erase("url");
  }
  return state;
}

}  // namespace quorl
