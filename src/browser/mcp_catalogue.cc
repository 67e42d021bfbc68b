/*
 * Builds the JSON that describes the browser's MCP tools, resources and prompts, and answers
 * lookups by name or URI. Nothing here runs a tool. Small builders make the property schemas, Tool
 * wraps them into a definition, and the count and name check are derived from that same list, so
 * they cannot drift from it. The resource mapping and the prompt texts repeat tool names as plain
 * strings, so a renamed tool has to be changed there by hand. No state is kept: each call builds
 * its result anew.
 */
#include "browser/mcp_catalogue.h"

#include <initializer_list>
#include <utility>

namespace quorl {
namespace {

using Props = std::initializer_list<std::pair<const char*, json>>;

// The common shape of a property without a fixed value list. Defaults and conditions such as "for
// create/update" live only in the description text; no "default" member is written, so a schema
// validator neither fills them in nor checks them.
json Prop(const char* type, const char* description) {
  return json{{"type", type}, {"description", description}};
}
json Str(const char* description) { return Prop("string", description); }
json Bool(const char* description) { return Prop("boolean", description); }
json Int(const char* description) { return Prop("integer", description); }
json Num(const char* description) { return Prop("number", description); }
// A string property limited to `values`; no "description" member when
// `description` is null.
json Enum(std::initializer_list<const char*> values, const char* description = nullptr) {
  // "enum" starts as an explicit empty array so that push_back has an array to add to. The values
  // keep the order given.
  json prop{{"type", "string"}, {"enum", json::array()}};
  for (const char* value : values) prop["enum"].push_back(value);
  if (description) prop["description"] = description;
  return prop;
}

// `props` may be empty, and `required` names at most one property. A tool that needs more
// arguments for some of its actions can say so only in its descriptions, so the schema alone does
// not reject a call that lacks them.
json Tool(const char* name, const char* description, Props props, const char* required = nullptr) {
  // An explicit empty object, so a tool without arguments still has "properties": {} and not null.
  json schema{{"type", "object"}, {"properties", json::object()}};
  // Keys are assigned one by one, so a key listed twice in a tool would silently keep the later
  // property.
  for (const auto& [key, prop] : props) schema["properties"][key] = prop;
  // JSON Schema wants an array even for a single name. With a null `required` the member is left
  // out, and a call with no arguments at all satisfies the schema.
  if (required) schema["required"] = json::array({required});
  return json{{"name", name}, {"description", description}, {"inputSchema", std::move(schema)}};
}

// Shared by the tools that fall back to the active tab, so the wording stays the same across them.
const char kTabIdDefaultActive[] = "Target tab ID (defaults to active tab)";
// Names the snapshot tool, because refs are numbers handed out by it. The tool's name is spelled
// out here and has to follow a rename.
const char kRefDescription[] = "Element ref number from ombrix_page_snapshot";
const char kDefaultSiteUrl[] = "https://example.com";

}  // namespace

// The definitions in the order they are listed to a client. A new tool added here is picked up by
// McpToolCount and IsMcpToolName without further change.
json McpToolDefinitions() {
  json tools = json::array();
  tools.push_back(Tool(
      "ombrix_get_state",
      "Get the complete state of OmbrixBrowser: active workspace, active tab, all workspaces, isolated "
      "account groups (isolated=true), regular tab groups (isolated=false), open tabs, proxy exit routing "
      "summary, and active downloads.",
      {{"includeTabs", Bool("Include full tab list (default true)")},
       {"includeProxy", Bool("Include proxy nodes & routing (default true)")}}));
  // Only `action` is required, since the other arguments depend on it: "list" needs none, while
  // "delete" is told which workspace by spaceId. In `proxy`, an empty string is a value with a
  // meaning of its own, to follow the global exit, and so differs from leaving the argument out.
  tools.push_back(Tool(
      "ombrix_space_manage",
      "Manage workspaces in OmbrixBrowser. Each workspace has its own default cookie jar/login and can bind "
      "to an independent outbound proxy node.",
      {{"action", Enum({"list", "create", "update", "activate", "delete"}, "Operation to perform on workspaces")},
       {"spaceId", Str("Target workspace ID (for update/activate/delete)")},
       {"name", Str("Workspace name (for create/update)")},
       {"color", Str("Hex color like #4B7BEC (optional)")},
       {"icon", Str("Icon identifier like i:briefcase (optional)")},
       {"proxy", Str("Proxy rule: '' (follow global), 'direct', 'auto', 'auto:sub:<id>', or node ID")}},
      "action"));
  // One tool serves two kinds of folder, told apart by `isolated`: true gives a group with its own
  // cookies, false one that shares the workspace's. The multi_account_workflow prompt asks for
  // isolated=true by that name, so the property and the prompt text belong together.
  tools.push_back(Tool(
      "ombrix_folder_manage",
      "Manage account groups and regular tab groups inside a workspace. Set isolated=true to create an "
      "independent Account Group with its own isolated cookies/storage (for logging into multiple accounts "
      "on the same website simultaneously). Set isolated=false to create a regular Tab Group that shares "
      "workspace cookies while supporting an independent proxy exit.",
      {{"action", Enum({"list", "create", "update", "select", "collapse", "delete"},
                       "Operation to perform on folders/accounts")},
       {"folderId", Str("Target folder/account ID")},
       {"spaceId", Str("Workspace ID (defaults to active workspace)")},
       {"name", Str("Account or group name")},
       {"isolated", Bool("true = isolated Account session (independent cookies); false = regular Tab Group")},
       {"color", Str("Hex color for account avatar")},
       {"proxy", Str("Proxy rule: '' (inherit parent/space), 'direct', 'auto', 'auto:sub:<id>', or node ID")},
       {"parentId", Str("Optional parent group ID for nested groups")},
       {"openUrl", Str("Optional URL to immediately open inside the new folder")},
       {"collapsed", Bool("Collapse state (for action=collapse)")},
       {"closeTabs", Bool("Whether to close tabs when deleting a regular group")}},
      "action"));
  tools.push_back(Tool(
      "ombrix_proxy_status",
      "Inspect all proxy nodes, subscriptions, sing-box core status, global default exit, and resolved "
      "outbound proxy for every workspace and account/folder.",
      {}));
  // targetKind is required because it decides how the rest is read: targetId goes with "space" and
  // "folder", while "global" has no ID to name. An empty `proxy` means inherit, as in the
  // workspace and folder tools.
  tools.push_back(Tool(
      "ombrix_proxy_route",
      "Bind a workspace, account/folder, or global default to a specific proxy exit rule, or configure WebRTC "
      "leak protection, Kill Switch, and bypass rules.",
      {{"targetKind", Enum({"space", "folder", "global", "security"}, "Which scope to configure")},
       {"targetId", Str("Workspace ID or Folder ID (when targetKind is space/folder)")},
       {"proxy", Str("Proxy value: '' (inherit), 'direct', 'auto', 'auto:sub:<id>', or a specific node ID")},
       {"webrtcProtect", Bool("Enable WebRTC UDP leak protection")},
       {"killSwitch", Bool("Block traffic if bound proxy is unreachable")},
       {"bypass", Str("Comma-separated bypass hosts/subnets")}},
      "targetKind"));
  // The arguments split by action: nodeId belongs to "latency", spaceId and folderId to
  // "check_ip", autoAdd to "detect_local". The proxy_isolation_check prompt quotes "latency" and
  // "check_ip", so renaming either value means changing that text too.
  tools.push_back(Tool(
      "ombrix_proxy_test",
      "Test latency (ms) of proxy nodes, check the real outbound exit IP & geo-location of a "
      "workspace/account, or auto-detect local Clash/V2Ray/Surge proxy ports.",
      {{"action", Enum({"latency", "check_ip", "detect_local"}, "Test action to run")},
       {"nodeId", Str("Optional node ID or 'sub:<subscriptionId>' for latency test (empty tests all nodes)")},
       {"spaceId", Str("Workspace ID for check_ip")},
       {"folderId", Str("Folder/Account ID for check_ip")},
       {"autoAdd", Bool("Auto-import detected local ports (default true)")}},
      "action"));
  // The action list has no description of its own, so Enum leaves the member out. `id` stands for
  // a subscription or a node depending on the action, whereas `input` and `url` each belong to one
  // action.
  tools.push_back(Tool(
      "ombrix_proxy_import",
      "Import proxy nodes (vless://, vmess://, ss://, trojan://, anytls://, hy2://, hysteria://, tuic://, "
      "socks5://, http://, or Clash YAML), add/refresh subscription URLs, or remove nodes.",
      {{"action", Enum({"import_nodes", "add_subscription", "refresh_subscription", "remove_subscription",
                        "remove_node", "clear_nodes"})},
       {"input", Str("Share URIs or Clash YAML text (for import_nodes)")},
       {"group", Str("Group/subscription name for imported nodes")},
       {"url", Str("Subscription URL (for add_subscription)")},
       {"name", Str("Subscription remark name")},
       {"id", Str("Subscription ID or Node ID")}},
      "action"));
  // All three filters are optional; with none given, the request names no restriction.
  tools.push_back(Tool(
      "ombrix_tab_list",
      "List open tabs across OmbrixBrowser, including their workspace, folder/account, isolated session ID, "
      "resolved proxy exit, loading state, title, and URL.",
      {{"spaceId", Str("Filter by workspace ID")},
       {"folderId", Str("Filter by folder/account ID")},
       {"query", Str("Filter by title or URL substring")}}));
  // No argument is required by the schema. A folderId also decides the login and the proxy the tab
  // gets, not only its place in the list, which is why the multi-account prompt passes it for
  // every account.
  tools.push_back(Tool(
      "ombrix_tab_open",
      "Open a new tab in a specified workspace and/or account/group folder, optionally in the background "
      "without disturbing the user's active tab, and optionally wait until the page finishes loading.",
      {{"url", Str("URL or search query to open")},
       {"spaceId", Str("Workspace ID (defaults to active workspace)")},
       {"folderId", Str("Folder or Account ID to place the tab in (inherits that account's login & proxy)")},
       {"foreground", Bool("Activate the new tab immediately (default true)")},
       {"waitForLoad", Bool("Wait for initial page load (default true)")},
       {"timeoutMs", Int("Max wait time in ms (default 10000)")}}));
  // `action` is optional here, unlike in the manage tools, because it defaults to "goto": a call
  // with just a url is a plain navigation. The url matters for "goto" only.
  tools.push_back(Tool(
      "ombrix_tab_navigate",
      "Navigate an existing tab to a new URL, or perform browser navigation (back, forward, reload, stop).",
      {{"tabId", Str(kTabIdDefaultActive)},
       {"url", Str("Destination URL (when action is 'goto')")},
       {"action", Enum({"goto", "back", "forward", "reload", "stop"}, "Navigation action (default 'goto')")},
       {"waitForLoad", Bool("Wait for navigation to finish (default true)")},
       {"timeoutMs", Int("Max wait time in ms (default 10000)")}}));
  // spaceId and folderId are the destination of "move", while "open_in_account" takes its target
  // from targetSessionId, which may be a workspace or an account folder.
  tools.push_back(Tool(
      "ombrix_tab_manage",
      "Manage a tab: activate (bring to front), close, pin/unpin, duplicate, put to sleep, move to another "
      "workspace/folder, or re-open a copy under another isolated account ('open_in_account').",
      {{"action", Enum({"activate", "close", "pin", "unpin", "duplicate", "sleep", "move", "open_in_account"})},
       {"tabId", Str(kTabIdDefaultActive)},
       {"spaceId", Str("Destination workspace ID (for move)")},
       {"folderId", Str("Destination folder/account ID (for move)")},
       {"targetSessionId", Str("Target workspace or account folder ID (for open_in_account)")}},
      "action"));
  tools.push_back(Tool(
      "ombrix_page_snapshot",
      "Read a structured semantic snapshot of a tab's web page: returns page title, URL, scroll position, "
      "clean Markdown/text content, and a numbered list of visible interactive elements with `[ref=N]` IDs. "
      "Pass `ref` to `ombrix_page_click`, `ombrix_page_fill`, or `ombrix_page_action` for reliable "
      "interaction.",
      {{"tabId", Str(kTabIdDefaultActive)},
       {"selector", Str("Optional CSS selector to scope the snapshot")},
       {"maxElements", Int("Max interactive elements to index (default 120)")},
       {"maxLength", Int("Max text characters to return (default 8000)")}}));
  // The target can be given in four ways: ref, selector, text, or x with y. Any one will do, so
  // none of them can be marked required. The coordinates are Num and not Int, which lets a client
  // send fractions of a pixel.
  tools.push_back(Tool(
      "ombrix_page_click",
      "Click an element on a page by its `ref` ID (from `ombrix_page_snapshot`), CSS `selector`, visible "
      "`text`/`aria-label`, or viewport `(x, y)` coordinates. Automatically scrolls the element into view.",
      {{"tabId", Str(kTabIdDefaultActive)},
       {"ref", Int(kRefDescription)},
       {"selector", Str("CSS selector to click")},
       {"text", Str("Visible text, aria-label, or title to match")},
       {"x", Num("Viewport X coordinate (if clicking by coordinates)")},
       {"y", Num("Viewport Y coordinate (if clicking by coordinates)")},
       {"button", Enum({"left", "right", "middle"})},
       {"doubleClick", Bool("Double-click the target")}}));
  // `text` finds the field by its placeholder or label, and `value` is what gets written into it;
  // the two are easily confused. Only `value` is required, because the field may be named by ref,
  // selector or text.
  tools.push_back(Tool(
      "ombrix_page_fill",
      "Fill or type text into an `<input>`, `<textarea>`, or `[contenteditable]` element identified by `ref` "
      "(from `ombrix_page_snapshot`), CSS `selector`, or `text` (matching placeholder/label). Synchronizes "
      "React/Vue/Next.js controlled state and optionally presses Enter to submit.",
      {{"tabId", Str(kTabIdDefaultActive)},
       {"ref", Int(kRefDescription)},
       {"selector", Str("CSS selector of the input")},
       {"text", Str("Placeholder, aria-label, or label text of the input")},
       {"value", Str("Text value to fill into the field")},
       {"clear", Bool("Clear existing value first (default true)")},
       {"pressEnter", Bool("Press Enter / submit after filling (default false)")}},
      "value"));
  // The ref has its own wording because the element is a target and not always needed: key goes
  // with "press_key", value with "select_option", and direction and amount with "scroll".
  tools.push_back(Tool(
      "ombrix_page_action",
      "Perform rich interactions on a page: press keyboard keys (`press_key`), scroll (`scroll`), choose a "
      "`<select>` option (`select_option`), hover over an element (`hover`), or focus (`focus`).",
      {{"tabId", Str(kTabIdDefaultActive)},
       {"action", Enum({"press_key", "scroll", "select_option", "hover", "focus"})},
       {"ref", Int("Target element ref from ombrix_page_snapshot")},
       {"selector", Str("Target CSS selector")},
       {"text", Str("Target visible text or option label")},
       {"key", Str("Key name for press_key (e.g. Enter, Escape, Tab, ArrowDown)")},
       {"value", Str("Option value or label for select_option")},
       {"direction", Enum({"down", "up", "top", "bottom"}, "Scroll direction (default 'down')")},
       {"amount", Int("Scroll distance in pixels (default 550)")}},
      "action"));
  // Each condition is optional, and a call without any falls under the last case in the
  // description, waiting for the document to load.
  tools.push_back(Tool(
      "ombrix_page_wait",
      "Wait until a page condition is met: a CSS `selector` becomes visible, specific `text` appears on the "
      "page, the URL contains `urlIncludes`, or document loading completes.",
      {{"tabId", Str(kTabIdDefaultActive)},
       {"selector", Str("Wait for this CSS selector to appear")},
       {"text", Str("Wait for this text to appear in the page")},
       {"urlIncludes", Str("Wait for location.href to include this substring")},
       {"timeoutMs", Int("Maximum time to wait in ms (default 8000)")}}));
  // The description warns the caller that page scripts share this world, so a result built with
  // the page's own JSON or Array may be altered by them. Returning plain values leaves the
  // serialising to the browser.
  tools.push_back(Tool(
      "ombrix_page_eval",
      "Execute custom JavaScript in the page's main world, among the page's own scripts (supports "
      "async/Promises), and return its value as JSON. The page's scripts may have replaced the built-ins an "
      "expression calls (JSON, Array, DOM methods) and so shape what it computes: return plain values, not "
      "JSON.stringify text; the browser serialises the returned value itself.",
      {{"tabId", Str(kTabIdDefaultActive)},
       {"expression", Str("JavaScript expression or IIFE to evaluate")}},
      "expression"));
  // Every argument is optional: the description promises an image block in the reply in any case,
  // and savePath only adds a copy on disk. `quality` concerns JPEG alone.
  tools.push_back(Tool(
      "ombrix_page_screenshot",
      "Capture a visual screenshot of any tab (even background tabs) and return it as an MCP image content "
      "block, optionally saving it to `savePath` on disk.",
      {{"tabId", Str(kTabIdDefaultActive)},
       {"format", Enum({"jpeg", "png"}, "Image format (default jpeg)")},
       {"quality", Int("JPEG quality 1-100 (default 82)")},
       {"savePath", Str("Optional file path to save the screenshot to")}}));
  // The tab is used to pick a cookie store, not a page: two tabs of the same account name the same
  // session. tabId has its own text here, not the shared one that promises the active tab.
  tools.push_back(Tool(
      "ombrix_session_cookies",
      "Inspect, set, delete, or clear cookies inside a specific tab's isolated session (workspace or "
      "account).",
      {{"tabId", Str("Target tab ID whose isolated session cookies to access")},
       {"action", Enum({"get", "set", "delete", "clear"})},
       {"url", Str("Optional URL filter for get/set/delete")},
       {"domain", Str("Cookie domain")},
       {"name", Str("Cookie name (for get/set/delete)")},
       {"value", Str("Cookie value (for set)")},
       {"path", Str("Cookie path (default '/')")},
       {"secure", Bool("Secure attribute")},
       {"httpOnly", Bool("HttpOnly attribute")},
       {"sameSite", Enum({"Lax", "Strict", "None"})}},
      "action"));
  // `section` is required and `action` is not, since the latter defaults to "list". The actions
  // are one list for all three sections, so the schema also admits pairs that the descriptions tie
  // to a single section, such as "cancel", which goes with downloads.
  tools.push_back(Tool(
      "ombrix_library",
      "Query and manage OmbrixBrowser's bookmarks, per-workspace browsing history, and file downloads.",
      {{"section", Enum({"bookmarks", "history", "downloads"})},
       {"action", Enum({"list", "search", "add", "remove", "cancel", "clear"}, "Operation to perform (default 'list')")},
       {"query", Str("Search query for history/bookmarks")},
       {"spaceId", Str("Optional workspace filter for history")},
       {"url", Str("URL for adding bookmark or removing history entry")},
       {"title", Str("Title for adding/renaming bookmark")},
       {"id", Str("Bookmark ID or Download ID")},
       {"limit", Int("Max entries to return (default 50)")}},
      "section"));
  return tools;
}

// Counts a freshly built list, so the number follows every tool added or removed above.
size_t McpToolCount() { return McpToolDefinitions().size(); }

// Builds the whole list for each call and compares exactly, case included, so "Ombrix_get_state"
// is not a tool. An empty name gives false, because every definition carries a non-empty one.
bool IsMcpToolName(const std::string& name) {
  for (const json& tool : McpToolDefinitions()) {
    if (JsonGetString(tool, "name", "") == name) return true;
  }
  return false;
}

// The URIs here have to match those in McpResourceTool letter for letter; a resource listed here
// but not mapped there would be offered and then resolve to no tool.
json McpResourceDefinitions() {
  // Every resource is announced as JSON, the active page included, although its description speaks
  // of Markdown: the text travels inside a JSON result.
  auto resource = [](const char* uri, const char* name, const char* description) {
    return json{{"uri", uri}, {"name", name}, {"description", description}, {"mimeType", "application/json"}};
  };
  return json::array(
      {resource("ombrix://state", "OmbrixBrowser Full State",
                "Workspaces, isolated accounts, tab groups, open tabs, and proxy routing state."),
       resource("ombrix://active-page", "Active Tab Semantic Snapshot",
                "Markdown text and interactive [ref] elements of the active browser tab."),
       resource("ombrix://proxy", "Proxy Nodes & Routing Table",
                "Configured proxy nodes, subscriptions, and per-workspace/account exit rules.")});
}

std::string McpResourceTool(const std::string& uri) {
  if (uri == "ombrix://state") return "ombrix_get_state";
  if (uri == "ombrix://proxy") return "ombrix_proxy_status";
  if (uri == "ombrix://active-page") return "ombrix_page_snapshot";
  return "";
}

// Names and arguments have to agree with McpPromptReply, which compares the same strings. The
// second prompt takes no arguments and so has no "arguments" member.
json McpPromptDefinitions() {
  return json::array(
      {json{{"name", "multi_account_workflow"},
            {"description", "Guide for operating multiple isolated accounts on the same website simultaneously."},
            {"arguments", json::array({json{{"name", "siteUrl"},
                                            {"description", "Target website URL"},
                                            {"required", true}}})}},
       json{{"name", "proxy_isolation_check"},
            {"description", "Verify outbound proxy routing and exit IP isolation across workspaces and accounts."}}});
}

std::optional<json> McpPromptReply(const std::string& name, const json& args) {
  // Both prompts come out in the same shape: a description and one message from the user holding
  // one text block. The strings are taken by value so that they can be moved into the JSON.
  auto reply = [](std::string description, std::string text) {
    return json{{"description", std::move(description)},
                {"messages", json::array({json{{"role", "user"},
                                               {"content", json{{"type", "text"}, {"text", std::move(text)}}}}})}};
  };
  if (name == "multi_account_workflow") {
    // The definition marks siteUrl as required, but a call without it still gets a usable text,
    // built around the default site.
    const std::string site = JsonGetString(args, "siteUrl", kDefaultSiteUrl);
    // The site appears twice, in the description and in the instructions. The tool and argument
    // names in the text are plain strings that have to match the definitions above.
    return reply("Operate multiple isolated accounts on " + site,
                 "Please create two isolated account groups (isolated=true) in OmbrixBrowser using "
                 "`ombrix_folder_manage`, open " +
                     site +
                     " in each account using `ombrix_tab_open` with their respective `folderId`, and verify via "
                     "`ombrix_session_cookies` that their sessions are completely isolated.");
  }
  if (name == "proxy_isolation_check") {
    // `args` is not looked at for this prompt, so its text is the same for every call.
    return reply("Check proxy routing and exit IPs",
                 "Use `ombrix_proxy_status` and `ombrix_proxy_test` (action='latency' and 'check_ip') to verify the "
                 "active proxy nodes and outbound exit IPs for each workspace and account.");
  }
  // An unknown name gives no value rather than an empty object, so the caller can tell it from a
  // real reply.
  return std::nullopt;
}

}  // namespace quorl
