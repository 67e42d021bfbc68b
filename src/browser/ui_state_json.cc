// The UI state document: everything the pages draw, built whole from the
// controller's model, tab runtimes and managers at each push. Keys come out
// sorted (json objects are ordered maps).
//
// The tab list, the longest member, is written straight as text rather than
// built as values and dumped, and put in its place when the document is
// written.
//
// Members whose source belongs to another area ("downloads", "shortcuts",
// "extensionsRestart", the active tab's "installableExtension" and
// "webDark") come from one function each (ui_state_areas.h). The MCP and
// proxy members go through ui_secrets.h: no token, password, credential
// or full subscription address reaches a page unasked.
#include <cmath>
#include <string>
#include <string_view>

#include "browser/browser_controller.h"
#include "browser/controller_tabs.h"
#include "browser/extensions_manager.h"
#include "browser/i18n.h"
#include "browser/json_text.h"
#include "browser/search_engines.h"
#include "browser/system_info.h"
#include "browser/text_util.h"
#include "browser/ui_bridge.h"
#include "browser/ui_secrets.h"
#include "browser/ui_state_areas.h"
#include "browser/update_manager.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"

namespace quorl {
namespace {

// What the state reads of a tab's live browser. A tab without a runtime
// record gets these defaults.
struct TabLiveState {
  bool sleeping = true;
  bool loading = false;
  bool canBack = false;
  bool canForward = false;
  double progress = 1.0;
  double zoomLevel = 0.0;
};

TabLiveState LiveStateOf(const BrowserController& owner, const Tab& tab) {
  TabLiveState live;
  auto it = owner.tabs.find(tab.id);
  if (it == owner.tabs.end()) return live;
  const TabRuntime& runtime = it->second;
  // A view that waits for its request context is on its way, not asleep.
  live.sleeping = !runtime.view && !runtime.waitingForContext;
  live.loading = runtime.loading;
  live.canBack = runtime.canGoBack;
  live.canForward = runtime.canGoForward;
  live.progress = runtime.progress;
  if (runtime.browser) {
    if (CefRefPtr<CefBrowserHost> host = runtime.browser->GetHost()) live.zoomLevel = host->GetZoomLevel();
  }
  return live;
}

// round(100 * 1.2^level), halves away from zero.
int ZoomPercent(double level) { return static_cast<int>(std::lround(100.0 * std::pow(1.2, level))); }

class StateBuilder {
 public:
  explicit StateBuilder(const BrowserController& owner) : owner(owner), model(owner.model) {
    if (owner.proxies) globalRule = owner.proxies->State().default_proxy;
  }

  json Build() const {
    json root = json::object();
    root["activeSpaceId"] = model.active_space_id;
    root["activeTabId"] = model.ActiveTabId();
    root["active"] = Active();
    root["bookmarks"] = Bookmarks();
    root["downloads"] = owner.DownloadsJson();
    root["env"] = Env();
    root["extensions"] = Extensions();
    root["extensionsRestart"] = ExtensionsRestartStateJson(owner);
    root["folderDepthMax"] = Workspace::kMaxFolderDepth;
    root["folders"] = Folders();
    root["localization"] = I18n::StateWithoutMessages();
    root["mcp"] = owner.mcp ? McpStatusForUi(*owner.mcp) : json::object();
    root["palette"] = SpacePalette();
    root["proxy"] = owner.proxies ? ProxyStateForUi(*owner.proxies) : json::object();
    root["searchEngines"] = SearchEngineList();
    root["selectedFolderId"] = SelectedFolderId();
    root["settings"] = SettingsJson();
    root["shortcuts"] = ShortcutsStateJson(owner);
    root["spaces"] = Spaces();
    // "tabs" is added as text by BuildStateJson.
    root["update"] = owner.updates ? owner.updates->StateJson() : json::object();
    return root;
  }

  // The tab list is the longest member: written straight as text, its
  // members in key order, as JsonDump would write the same objects.
  std::string TabsText() const {
    std::string text = "[";
    const auto string = [&text](const char* key, std::string_view value) {
      text += key;
      AppendJsonString(text, value);
    };
    const auto flag = [&text](const char* key, bool value) {
      text += key;
      text += value ? "true" : "false";
    };
    const std::string newTitle = I18n::Translate("tab.newTitle");
    for (const Space& space : model.spaces) {
      for (const Tab* tab : model.TabsInSpaceOrder(space.id)) {
        const bool newtab = IsNewTabUrl(tab->url);
        const TabLiveState live = LiveStateOf(owner, *tab);
        if (text.size() > 1) text += ',';
        string("{\"favicon\":", tab->favicon_url);
        string(",\"folderId\":", tab->folder_id);
        string(",\"host\":", newtab ? std::string() : HostKeyForMatch(tab->url));
        string(",\"id\":", tab->id);
        flag(",\"loading\":", live.loading);
        flag(",\"newtab\":", newtab);
        flag(",\"pinned\":", tab->pinned);
        string(",\"session\":", model.SessionIdForTab(*tab));
        flag(",\"sleeping\":", live.sleeping);
        string(",\"spaceId\":", tab->space_id);
        string(",\"title\":", newtab ? newTitle : tab->title);
        string(",\"url\":", newtab ? std::string_view() : std::string_view(tab->url));
        text += '}';
      }
    }
    text += ']';
    return text;
  }

 private:
  // The route of a position, resolved against the one global rule copy.
  json Route(const std::string& space_id, const std::string& folder_id) const {
    if (!owner.proxies) return json::object();
    return owner.proxies->DescribeRoute(model.ResolveProxyRoute(space_id, folder_id, globalRule));
  }

  json Spaces() const {
    json list = json::array();
    for (const Space& space : model.spaces) {
      list.push_back({{"color", space.color},
                      {"icon", space.icon},
                      {"id", space.id},
                      {"name", space.name},
                      {"proxy", space.proxy},
                      {"resolvedProxy", Route(space.id, "")},
                      {"tabCount", model.TabsInSpaceOrder(space.id).size()}});
    }
    return list;
  }

  json Folders() const {
    json list = json::array();
    for (const Space& space : model.spaces) {
      for (const Folder* folder : model.FoldersInOrder(space.id)) {
        list.push_back({{"collapsed", folder->collapsed},
                        {"color", folder->color},
                        {"depth", model.FolderDepth(folder->id)},
                        {"id", folder->id},
                        {"isolated", folder->isolated},
                        {"name", folder->name},
                        {"parentId", folder->parent_id},
                        {"proxy", folder->proxy},
                        {"resolvedProxy", Route(folder->space_id, folder->id)},
                        {"spaceId", folder->space_id},
                        {"tabCount", model.TabsInFolderTree(folder->id).size()}});
      }
    }
    return list;
  }

  json Active() const {
    const Tab* tab = model.FindTab(model.ActiveTabId());
    if (!tab) return json::object();
    const bool newtab = IsNewTabUrl(tab->url);
    const TabLiveState live = LiveStateOf(owner, *tab);
    const Bookmark* bookmark = newtab ? nullptr : model.FindBookmarkByUrl(tab->url);
    return {{"bookmarkId", bookmark ? bookmark->id : ""},
            {"canBack", live.canBack},
            {"canForward", live.canForward},
            {"favicon", tab->favicon_url},
            {"folderId", tab->folder_id},
            {"host", newtab ? "" : HostKeyForMatch(tab->url)},
            {"id", tab->id},
            {"installableExtension", InstallableExtensionFor(owner, tab->url)},
            {"loading", live.loading},
            {"networkContext", model.NetworkContextIdForTab(*tab)},
            {"newtab", newtab},
            {"progress", live.progress},
            {"proxy", Route(tab->space_id, tab->folder_id)},
            {"secure", tab->url.rfind("https://", 0) == 0},
            {"session", model.SessionIdForTab(*tab)},
            {"spaceId", tab->space_id},
            {"statusUrl", owner.statusBubbleText},
            {"title", tab->title},
            {"url", newtab ? "" : tab->url},
            {"webDark", owner.TabWebDarkState(*tab)},
            {"zoom", ZoomPercent(live.zoomLevel)}};
  }

  json Bookmarks() const {
    json list = json::array();
    for (const Bookmark& bookmark : model.bookmarks) {
      list.push_back({{"favicon", bookmark.favicon_url},
                      {"host", HostKeyForMatch(bookmark.url)},
                      {"id", bookmark.id},
                      {"title", bookmark.title},
                      {"url", bookmark.url}});
    }
    return list;
  }

  json Extensions() const {
    json list = json::array();
    if (!owner.extensions) return list;
    for (const ExtensionRecord& record : owner.extensions->records()) {
      list.push_back({{"description", record.description},
                      {"enabled", record.enabled},
                      {"icon", record.icon.empty() ? "" : "ombrix://ui/ext-icon/" + record.id},
                      {"id", record.id},
                      {"name", record.name},
                      {"options", !record.options.empty()},
                      {"pinned", record.pinned},
                      {"popup", !record.popup.empty()},
                      {"source", record.source},
                      {"version", record.version}});
    }
    return list;
  }

  // The remembered folder while it exists in the active workspace.
  std::string SelectedFolderId() const {
    const Folder* folder = model.FindFolder(owner.selectedFolderId);
    return folder && folder->space_id == model.active_space_id ? folder->id : "";
  }

  static json SearchEngineList() {
    json list = json::array();
    for (const SearchEngine& engine : SearchEngines()) {
      list.push_back({{"id", engine.id}, {"name", I18n::SearchEngineName(engine.id, engine.label)}});
    }
    return list;
  }

  json SettingsJson() const {
    const Settings& s = model.settings;
    json sessions = json::object();
    for (const auto& [host, id] : s.site_sessions) sessions[host] = id;
    return {{"appearance", s.appearance},
            {"askDownload", s.ask_download},
            {"autoUpdateCheck", s.auto_update_check},
            {"customSearchUrl", s.custom_search_url},
            {"darkAppearance", owner.IsDarkAppearance()},
            {"externalOpen", s.external_open},
            {"onboarded", s.onboarded},
            {"region", s.region},
            {"searchEngine", s.search_engine},
            {"showShortcuts", s.show_shortcuts},
            {"sidebarVisible", s.sidebar_visible},
            {"sidebarWidth", s.sidebar_width},
            {"siteSessions", sessions},
            {"spaceTint", s.space_tint},
            {"startup", s.startup},
            {"theme", s.theme},
            {"translateAlways", s.translate_always},
            {"translateOffer", s.translate_offer},
            {"translateTo", s.translate_to},
            {"uiLanguage", s.ui_language},
            {"wallpaper", s.wallpaper},
            {"webDark", s.web_dark},
            {"webDarkExceptions", s.web_dark_exceptions},
            {"webLanguages", s.web_languages}};
  }

  json Env() const {
    return {{"app", "Ombrix"},
            {"cef", "156.0.30+g6028375+chromium-156.0.8078.96"},
            {"chromium", "156.0.8078.96"},
            {"customTitlebar", UseCustomTitlebar()},
            {"maximized", owner.windowMaximized},
            {"os", OsName()},
            {"version", kAppVersion}};
  }

  const BrowserController& owner;
  const Workspace& model;
  std::string globalRule = "direct";
};

}  // namespace

std::string UiBridge::BuildStateJson() const {
  CEF_REQUIRE_UI_THREAD();
  if (!owner) return "{}";
  const StateBuilder builder(*owner);
  return JsonDumpWithMembers(builder.Build(), {{"tabs", builder.TabsText()}});
}

}  // namespace quorl
