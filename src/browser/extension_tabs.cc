// The browser's tabs as extensions see them: stable integer ids for model
// tabs, Chromium's own tab ids adopted for them, the extension context of a
// call (the tabs of one session id), and the tab and window objects with the
// fields the extension's permissions allow. Match patterns and manifest
// permissions are pure functions at the top.
//
// Ids: ours are handed out from above Chromium's range upward and never
// twice; a Chromium id an extension learnt (a message sender, a navigation
// event) is adopted for the tab whose page says it is that tab (its content
// script, or the extension's own page), never for one that merely shows the
// same address. The two ranges never meet, so a number names one tab or
// none.
//
// UI thread only (the controller members).
#include "browser/extension_tabs.h"

#include <cmath>

#include "browser/browser_controller.h"
#include "browser/extension_manifest.h"
#include "browser/extensions_manager.h"
#include "browser/external_protocols.h"
#include "browser/file_util.h"
#include "browser/main_window.h"
#include "browser/text_util.h"
#include "engine/cef_task.h"

namespace quorl {
namespace {

constexpr char kNewTabForExtensions[] = "chrome://newtab/";

std::string SchemeOf(const std::string& url) {
  const size_t sep = url.find("://");
  return sep == std::string::npos ? std::string() : ToLowerAscii(url.substr(0, sep));
}

// Host and path of the text after "://"; the path keeps query and fragment.
void SplitHostPath(const std::string& rest, std::string* host, std::string* path, const char* defaultPath) {
  const size_t slash = rest.find('/');
  *host = ToLowerAscii(slash == std::string::npos ? rest : rest.substr(0, slash));
  *path = slash == std::string::npos ? std::string(defaultPath) : rest.substr(slash);
}

// Splits "host[:port]" (an IPv6 host in brackets); the port is "" when
// none is written.
void SplitHostPort(const std::string& hostPort, std::string* host, std::string* port) {
  const size_t close = hostPort.rfind(']');
  const size_t colon = hostPort.rfind(':');
  if (colon == std::string::npos || (close != std::string::npos && colon < close)) {
    *host = hostPort;
    port->clear();
    return;
  }
  *host = hostPort.substr(0, colon);
  *port = hostPort.substr(colon + 1);
}

// The port a URL reaches: the written one, else its scheme's default.
std::string EffectivePort(const std::string& scheme, const std::string& port) {
  if (!port.empty()) return port;
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return std::string();
}

bool HostMatches(const std::string& patternHost, const std::string& host) {
  if (patternHost == "*" || patternHost == host) return true;
  if (patternHost.rfind("*.", 0) != 0) return false;
  const std::string domain = patternHost.substr(2);
  if (host == domain) return true;
  return host.size() > domain.size() && host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
         host[host.size() - domain.size() - 1] == '.';
}

// The URL schemes a host permission can reach; "file" only when allowed.
bool ScriptableScheme(const std::string& scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// The URL's host lies under "invalid", which never resolves: a page there
// is one of the program's own, served at a stand-in origin (the new-tab
// page in a workspace's tabs).
bool InNeverResolvedDomain(const std::string& url) {
  std::string host, path, port;
  SplitHostPath(url.substr(url.find("://") + 3), &host, &path, "/");
  host = host.substr(0, host.find_first_of("?#"));
  if (const size_t at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);
  SplitHostPort(std::string(host), &host, &port);
  host = ToLowerAscii(host);
  while (!host.empty() && host.back() == '.') host.pop_back();
  const std::string label = host.substr(host.rfind('.') == std::string::npos ? 0 : host.rfind('.') + 1);
  return label == "invalid";
}

}  // namespace

void CollectExtPermissions(ExtPermissions& into, const json& entries) {
  if (!entries.is_array()) return;
  for (const json& entry : entries) {
    if (!entry.is_string()) continue;
    const std::string& text = entry.get_ref<const std::string&>();
    if (text == "<all_urls>") {
      into.hostPatterns.push_back(text);
    } else if (text == "activeTab") {
      into.activeTab = true;
    } else if (text == "tabs") {
      into.tabs = true;
    } else if (text == "scripting") {
      into.scripting = true;
    } else if (text.size() >= 3 && text.find("://") != std::string::npos) {
      const std::string scheme = SchemeOf(text);
      if (scheme == "*" || ScriptableScheme(scheme)) into.hostPatterns.push_back(text);
    }
  }
}

ExtPermissions ExtPermissionsFromManifest(const json& manifest) {
  ExtPermissions permissions;
  CollectExtPermissions(permissions, JsonGetArray(manifest, "permissions"));
  CollectExtPermissions(permissions, JsonGetArray(manifest, "host_permissions"));
  return permissions;
}

bool ExtMayReachUrl(const ExtPermissions& permissions, const std::string& url) {
  const std::string scheme = SchemeOf(url);
  if (!ScriptableScheme(scheme) || (scheme == "file" && !permissions.fileAccess)) return false;
  return !InNeverResolvedDomain(url);
}

bool HostPatternsMatch(const ExtPermissions& permissions, const std::string& url) {
  if (!ExtMayReachUrl(permissions, url)) return false;
  for (const std::string& pattern : permissions.hostPatterns) {
    if (MatchUrlPattern(pattern, url)) return true;
  }
  return false;
}

bool MatchUrlPattern(const std::string& pattern, const std::string& url) {
  if (url.size() < 3 || url.find("://") == std::string::npos) return false;
  const std::string urlScheme = SchemeOf(url);
  if (pattern == "<all_urls>") return urlScheme == "http" || urlScheme == "https" || urlScheme == "file";
  if (pattern.size() < 3 || pattern.find("://") == std::string::npos) return false;
  const std::string patternScheme = SchemeOf(pattern);
  if (patternScheme == "*") {
    if (urlScheme != "http" && urlScheme != "https") return false;
  } else if (patternScheme != urlScheme) {
    return false;
  }
  std::string patternHost, patternPath, host, path;
  SplitHostPath(pattern.substr(pattern.find("://") + 3), &patternHost, &patternPath, "/*");
  SplitHostPath(url.substr(url.find("://") + 3), &host, &path, "/");
  if (const size_t at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);
  // A pattern's port matches that port only ("*" any); without one, any.
  std::string patternPort, port;
  SplitHostPort(std::string(patternHost), &patternHost, &patternPort);
  SplitHostPort(std::string(host), &host, &port);
  if (!patternPort.empty() && patternPort != "*" && patternPort != EffectivePort(urlScheme, port)) return false;
  return HostMatches(patternHost, host) && WildcardMatch(patternPath, path);
}

bool WildcardMatch(const std::string& pattern, const std::string& text) {
  size_t t = 0, p = 0;
  size_t star = std::string::npos, starText = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      starText = t;
    } else if (p < pattern.size() && ToLowerAscii(pattern[p]) == ToLowerAscii(text[t])) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++starText;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::optional<int64_t> ExtTabNumberOf(const json& value, const char* key) {
  if (!value.is_object()) return std::nullopt;
  const auto it = value.find(key);
  if (it == value.end()) return std::nullopt;
  constexpr int64_t kExact = int64_t{1} << 53;  // beyond this a double is not one number
  if (it->is_number_unsigned()) {
    const uint64_t n = it->get<uint64_t>();
    return n < static_cast<uint64_t>(kExact) ? std::optional<int64_t>(static_cast<int64_t>(n)) : std::nullopt;
  }
  if (it->is_number_integer()) {
    const int64_t n = it->get<int64_t>();
    return n > -kExact && n < kExact ? std::optional<int64_t>(n) : std::nullopt;
  }
  if (it->is_number_float()) {
    const double d = it->get<double>();
    if (!std::isfinite(d) || std::fabs(d) >= static_cast<double>(kExact)) return std::nullopt;
    return static_cast<int64_t>(std::trunc(d));
  }
  return std::nullopt;
}

std::string StripUrlFragment(const std::string& url) { return url.substr(0, url.find('#')); }

// ---- BrowserController: contexts and ids ----

std::vector<const Tab*> BrowserController::TabsOfContext(const std::string& profileId) const {
  CEF_REQUIRE_UI_THREAD();
  std::vector<const Tab*> list;
  for (const Space& space : model.spaces) {
    for (const Tab* tab : model.TabsInSpaceOrder(space.id)) {
      if (model.SessionIdForTab(*tab) == profileId) list.push_back(tab);
    }
  }
  return list;
}

int64_t BrowserController::ExtTabId(const std::string& tabId) {
  CEF_REQUIRE_UI_THREAD();
  if (auto it = extTabIds.find(tabId); it != extTabIds.end()) return it->second;
  const int64_t id = nextExtTabId++;
  extTabIds[tabId] = id;
  extTabKeys[id] = tabId;
  return id;
}

void BrowserController::AdoptExtTabId(const std::string& tabId, int64_t chromiumTabId) {
  CEF_REQUIRE_UI_THREAD();
  if (!IsChromiumTabIdRange(chromiumTabId)) return;  // one of ours, never Chromium's
  // A tab that reported this number until now (the same Chromium id seen in
  // another workspace's Chromium) gets a fresh one, so no two tabs ever
  // report the same id.
  if (auto it = extTabKeys.find(chromiumTabId); it != extTabKeys.end() && it->second != tabId) {
    const std::string displaced = it->second;
    extTabKeys.erase(it);
    if (auto reported = extTabIds.find(displaced); reported != extTabIds.end() && reported->second == chromiumTabId) {
      extTabIds.erase(reported);
      adoptedExtTabs.erase(displaced);
      ExtTabId(displaced);
      EmitTabEvent(displaced, "tabs.onReplaced", [chromiumTabId](const std::string&, int64_t added) {
        return json::array({added, chromiumTabId});
      });
    }
  }
  const auto before = extTabIds.find(tabId);
  const int64_t previous = before == extTabIds.end() ? 0 : before->second;
  extTabKeys[chromiumTabId] = tabId;
  extTabIds[tabId] = chromiumTabId;
  adoptedExtTabs.insert(tabId);
  // The tab reports the adopted number from now on: an extension that knew
  // it by the earlier one hears of the change as Chrome tells of a replaced
  // tab (the earlier number still names it).
  if (previous != 0 && previous != chromiumTabId) {
    EmitTabEvent(tabId, "tabs.onReplaced", [previous](const std::string&, int64_t added) {
      return json::array({added, previous});
    });
  }
}

void BrowserController::ForgetExtTab(const std::string& tabId) {
  CEF_REQUIRE_UI_THREAD();
  for (auto it = extTabKeys.begin(); it != extTabKeys.end();) {
    it = it->second == tabId ? extTabKeys.erase(it) : std::next(it);
  }
  extTabIds.erase(tabId);
  adoptedExtTabs.erase(tabId);
  tabLoadSeq.erase(tabId);
  for (auto& [extensionId, grants] : activeTabGrants) grants.erase(tabId);
  extActionState.ForgetTab(tabId);
}

const Tab* BrowserController::ResolveExtTab(const std::string& profileId, const json& args, std::string* error) {
  CEF_REQUIRE_UI_THREAD();
  const std::vector<const Tab*> context = TabsOfContext(profileId);
  const std::string activeId = model.ActiveTabId();
  const bool numeric = args.is_object() && args.contains("tabId") && args["tabId"].is_number();
  if (!numeric) {
    for (const Tab* tab : context) {
      if (tab->id == activeId) return tab;
    }
    if (error) *error = "No active tab";
    return nullptr;
  }
  const std::optional<int64_t> number = ExtTabNumberOf(args, "tabId");
  const int64_t n = number.value_or(0);
  if (auto it = extTabKeys.find(n); number && it != extTabKeys.end()) {
    for (const Tab* tab : context) {
      if (tab->id == it->second) return tab;
    }
  }
  // A Chromium id is adopted only for the tab whose page says it is that
  // tab (MatchChromiumTabId): an address is no proof, since a closed tab's
  // id must not reach another tab that shows the same address.
  if (error) *error = "No tab with id: " + (number ? std::to_string(n) : args["tabId"].dump()) + ".";
  return nullptr;
}

// ---- BrowserController: permissions ----

const ExtPermissions& BrowserController::ExtPermissionsOf(const std::string& extensionId) {
  CEF_REQUIRE_UI_THREAD();
  const ExtensionRecord* record = extensions ? extensions->registry().Find(extensionId) : nullptr;
  auto it = extPermissionCache.find(extensionId);
  if (it == extPermissionCache.end()) {
    // What the folder the engine loads declares, and only when it loads
    // under this id: never what a record found by id alone would grant.
    const std::filesystem::path loaded = record ? extensions->registry().LoadedDir(*record) : std::filesystem::path();
    ExtPermissions permissions;
    if (record && LoadedExtensionId(loaded) == extensionId) {
      const json manifest = ReadManifestJson(loaded);  // comments allowed, as Chromium reads it
      permissions = ExtPermissionsFromManifest(manifest.is_object() ? manifest : json::object());
    }
    it = extPermissionCache.emplace(extensionId, std::move(permissions)).first;
  }
  // The person's switch counts at once: turned off, file pages are out of
  // reach before the engine's next start.
  it->second.fileAccess = record && record->allowFileAccess;
  return it->second;
}

bool BrowserController::ExtHasPageAccess(const std::string& extensionId, const Tab& tab) {
  CEF_REQUIRE_UI_THREAD();
  const ExtPermissions& permissions = ExtPermissionsOf(extensionId);
  if (HostPatternsMatch(permissions, tab.url)) return true;
  auto grants = activeTabGrants.find(extensionId);
  return grants != activeTabGrants.end() && grants->second.count(tab.id) > 0 && ExtMayReachUrl(permissions, tab.url);
}

std::function<bool(const std::string& url)> BrowserController::ExtFrameAccess(const std::string& extensionId,
                                                                             const Tab& tab) {
  CEF_REQUIRE_UI_THREAD();
  const ExtPermissions& permissions = ExtPermissionsOf(extensionId);
  auto grants = activeTabGrants.find(extensionId);
  const bool granted = grants != activeTabGrants.end() && grants->second.count(tab.id) > 0;
  const std::string tabOrigin = granted && ExtMayReachUrl(permissions, tab.url) ? SplitUrlOrigin(tab.url) : "";
  return [permissions, tabOrigin](const std::string& url) {
    if (HostPatternsMatch(permissions, url)) return true;
    return !tabOrigin.empty() && ExtMayReachUrl(permissions, url) && SplitUrlOrigin(url) == tabOrigin;
  };
}

// ---- BrowserController: objects ----

json BrowserController::ExtTabObject(const std::string& extensionId, const Tab& tab, int index) {
  CEF_REQUIRE_UI_THREAD();
  const bool active = tab.id == model.ActiveTabId();
  const TabRuntime* runtime = FindTabRuntime(tab.id);
  json object = {
      {"id", ExtTabId(tab.id)},
      {"index", index},
      {"windowId", 1},
      {"active", active},
      {"highlighted", active},
      {"selected", active},
      {"pinned", tab.pinned},
      {"incognito", false},
      {"audible", false},
      {"discarded", !runtime || !runtime->browser},
      {"autoDiscardable", true},
      {"frozen", false},
      {"groupId", -1},
      {"mutedInfo", {{"muted", false}}},
      {"status", runtime && runtime->loading ? "loading" : "complete"},
  };
  if (mainWindow) {
    const CefRect content = mainWindow->ContentBounds();
    object["width"] = content.width;
    object["height"] = content.height;
  }
  const ExtPermissions& permissions = ExtPermissionsOf(extensionId);
  const bool visible = permissions.tabs || (permissions.activeTab && active) || HostPatternsMatch(permissions, tab.url);
  if (visible) {
    const std::string url = tab.url.empty() || IsNewTabUrl(tab.url) ? std::string(kNewTabForExtensions) : tab.url;
    object["url"] = url;
    object["title"] = tab.title.empty() ? url : tab.title;
    if (!tab.favicon_url.empty()) object["favIconUrl"] = tab.favicon_url;
  }
  return object;
}

json BrowserController::ExtTabList(const std::string& profileId, const std::string& extensionId) {
  CEF_REQUIRE_UI_THREAD();
  json list = json::array();
  int index = 0;
  for (const Tab* tab : TabsOfContext(profileId)) list.push_back(ExtTabObject(extensionId, *tab, index++));
  return list;
}

json BrowserController::ExtWindowObject(const std::string& profileId, const std::string& extensionId,
                                        bool populate) {
  CEF_REQUIRE_UI_THREAD();
  json window = {{"id", 1},           {"focused", true},  {"incognito", false},
                 {"type", "normal"},  {"state", "normal"}, {"alwaysOnTop", false}};
  if (mainWindow) {
    if (fullscreen) {
      window["state"] = "fullscreen";
    } else if (mainWindow->IsMaximized()) {
      window["state"] = "maximized";
    }
    const CefRect bounds = mainWindow->WindowBounds();
    window["left"] = 0;
    window["top"] = 0;
    window["width"] = bounds.width;
    window["height"] = bounds.height;
  }
  if (populate) window["tabs"] = ExtTabList(profileId, extensionId);
  return window;
}

std::string BrowserController::ExtCreateTab(const std::string& profileId, const std::string& url, bool foreground,
                                             const std::string& afterTabId) {
  CEF_REQUIRE_UI_THREAD();
  const Tab* active = model.FindTab(model.ActiveTabId());
  if (active && model.SessionIdForTab(*active) == profileId) {
    // The account is the context's own: the folder selected in the sidebar
    // may belong to another session, and the tab must stay in this one.
    const Folder* account = model.FindFolder(profileId);
    return NewTab(model.active_space_id, url, foreground, afterTabId.empty() ? active->id : afterTabId,
                  account ? account->id : std::string());
  }
  if (model.FindSpace(profileId)) return NewTab(profileId, url, foreground, afterTabId, "");
  if (const Folder* account = model.FindFolder(profileId)) {
    return NewTab(account->space_id, url, foreground, afterTabId, account->id);
  }
  return NewTab(model.active_space_id, url, foreground, afterTabId, "");
}

}  // namespace quorl
