// The UI state document: everything the pages draw, built whole from the
// controller's model, tab runtimes and managers at each push. Keys come out
// sorted (json objects are ordered maps).
//
// The long members (tabs, folders, spaces, bookmarks, proxy) are written
// straight as text rather than built as values and dumped, and put in their
// places when the document is written. The proxy member (megabytes with ten
// thousand nodes) goes only to the settings sheet, the one page that shows
// it; the others get the same document without it (UiStateTexts). The proxy manager's own member is
// built by the manager off the UI thread (PublishedUiStateText); the route
// descriptions are kept in the bridge's UiStateCache by the manager's
// StateGeneration.
//
// Members whose source belongs to another area ("downloads", "shortcuts",
// "extensionsRestart", the active tab's "installableExtension" and
// "webDark") come from one function each (ui_state_areas.h). The MCP and
// proxy members go through ui_secrets.h: no token, password, credential
// or full subscription address reaches a page unasked.
#include <cmath>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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
#include "browser/ui_state_cache.h"
#include "browser/ui_surface.h"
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
  // The failed load's net error name; "" when the page loaded.
  std::string loadError;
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
  live.loadError = runtime.mainFrameLoadErrorName;
  if (runtime.browser) {
    if (CefRefPtr<CefBrowserHost> host = runtime.browser->GetHost()) live.zoomLevel = host->GetZoomLevel();
  }
  return live;
}

// round(100 * 1.2^level), halves away from zero.
int ZoomPercent(double level) { return static_cast<int>(std::lround(100.0 * std::pow(1.2, level))); }

class StateBuilder {
 public:
  // `cache` may be null: everything is built afresh.
  StateBuilder(const BrowserController& owner, UiStateCache* cache) : owner(owner), model(owner.model), cache(cache) {
    if (owner.proxies) {
      globalRule = owner.proxies->State().default_proxy;
      if (cache && cache->routesGeneration != owner.proxies->StateGeneration()) {
        cache->routeTexts.clear();
        cache->routesGeneration = owner.proxies->StateGeneration();
      }
    }
    for (const Space& space : model.spaces) spaceTabs.push_back(model.TabsInSpaceOrder(space.id));
  }

  // The document whole when `whole`, without the proxy manager's member
  // when `withoutProxy`: both written from one build of the members.
  UiStateTexts Texts(bool whole, bool withoutProxy, bool wholeWithoutNodes) const {
    const json root = Build();
    std::map<std::string, std::string> members = {
        {"bookmarks", BookmarksText()}, {"folders", FoldersText()}, {"spaces", SpacesText()}, {"tabs", TabsText()}};
    UiStateTexts texts;
    if (withoutProxy) texts.withoutProxy = JsonDumpWithMembers(root, members);
    if (whole) {
      members.emplace("proxy", ProxyText(!wholeWithoutNodes));
      texts.whole = JsonDumpWithMembers(root, members);
    }
    return texts;
  }

 private:
  // The members written as text (Text) are not here.
  json Build() const {
    json root = json::object();
    root["activeSpaceId"] = model.active_space_id;
    root["appLinkDeclined"] = owner.appLinkDeclined;
    root["activeTabId"] = model.ActiveTabId();
    root["active"] = Active();
    // Whether this is the default browser, while a kept answer is good;
    // null when the settings sheet has to ask ("app.defaultBrowser").
    const std::optional<bool> isDefault = owner.defaultBrowser.Kept();
    root["defaultBrowser"] = isDefault ? json(*isDefault) : json(nullptr);
    root["downloads"] = owner.DownloadsJson();
    root["env"] = Env();
    root["extensions"] = Extensions();
    root["extensionsRestart"] = ExtensionsRestartStateJson(owner);
    root["folderDepthMax"] = Workspace::kMaxFolderDepth;
    root["localization"] = I18n::StateWithoutMessages();
    root["mcp"] = owner.mcp ? McpStatusForUi(*owner.mcp) : json::object();
    root["palette"] = SpacePalette();
    root["searchEngines"] = SearchEngineList();
    root["selectedFolderId"] = SelectedFolderId();
    root["settings"] = SettingsJson();
    root["shortcuts"] = ShortcutsStateJson(owner);
    root["update"] = owner.updates ? owner.updates->StateJson() : json::object();
    return root;
  }

  // Tabs of every space in sidebar order, members in key order.
  std::string TabsText() const {
    std::string text = "[";
    const std::string newTitle = I18n::Translate("tab.newTitle");
    // Tabs share a handful of folders: each folder's session is looked up once.
    std::unordered_map<std::string_view, std::string> sessionOfFolder;
    for (const std::vector<const Tab*>& tabs : spaceTabs) {
      for (const Tab* tab : tabs) {
        const bool newtab = IsNewTabUrl(tab->url);
        const TabLiveState live = LiveStateOf(owner, *tab);
        auto session = sessionOfFolder.find(tab->folder_id);
        if (tab->folder_id.empty() || session == sessionOfFolder.end()) {
          session = sessionOfFolder.insert_or_assign(tab->folder_id, model.SessionIdForTab(*tab)).first;
        }
        if (text.size() > 1) text += ',';
        JsonTextObject object(text);
        object.String("favicon", tab->favicon_url);
        object.String("folderId", tab->folder_id);
        object.String("host", newtab ? std::string() : HostKeyForMatch(tab->url));
        object.String("id", tab->id);
        object.Bool("loading", live.loading);
        object.Bool("newtab", newtab);
        object.Bool("pinned", tab->pinned);
        object.String("session", session->second);
        object.Bool("sleeping", live.sleeping);
        object.String("spaceId", tab->space_id);
        object.String("title", newtab ? newTitle : tab->title);
        object.String("url", newtab ? std::string_view() : std::string_view(tab->url));
        object.Close();
      }
    }
    text += ']';
    return text;
  }

  // The proxy manager's own member: the newest text its builder thread
  // wrote, which follows each change a moment later (the manager's
  // uiStateBuilt pushes the state again when it lands).
  std::string ProxyText(bool withNodes) const {
    if (!owner.proxies) return "{}";
    if (!cache) return owner.proxies->UiStateText();
    return *owner.proxies->PublishedUiStateText(withNodes);
  }

  // The route of a position, resolved against the one global rule copy.
  json Route(const std::string& space_id, const std::string& folder_id) const {
    if (!owner.proxies) return json::object();
    return owner.proxies->DescribeRoute(model.ResolveProxyRoute(space_id, folder_id, globalRule),
                                        RouteInForce(space_id, folder_id));
  }

  // Whether the place's profile has its route in force (see SpaceProfiles).
  bool RouteInForce(const std::string& space_id, const std::string& folder_id) const {
    return !owner.profiles || owner.profiles->RouteInForce(model.NetworkContextIdFor(space_id, folder_id));
  }

  // The same as text; a route already described at this state of the proxy
  // manager comes from the cache.
  std::string RouteText(const std::string& space_id, const std::string& folder_id) const {
    if (!owner.proxies) return "{}";
    const ProxyRoute route = model.ResolveProxyRoute(space_id, folder_id, globalRule);
    const bool inForce = RouteInForce(space_id, folder_id);
    if (!cache) return JsonDump(owner.proxies->DescribeRoute(route, inForce));
    std::string key = route.rule;
    for (const std::string* part : {&route.source_kind, &route.source_id, &route.source_name}) {
      key += '\0';
      key += *part;
    }
    key += route.inherited ? '1' : '0';
    key += inForce ? '1' : '0';
    auto [it, added] = cache->routeTexts.try_emplace(std::move(key));
    if (added) it->second = JsonDump(owner.proxies->DescribeRoute(route, inForce));
    return it->second;
  }

  std::string SpacesText() const {
    std::string text = "[";
    for (size_t i = 0; i < model.spaces.size(); ++i) {
      const Space& space = model.spaces[i];
      if (text.size() > 1) text += ',';
      JsonTextObject object(text);
      object.String("color", space.color);
      object.String("icon", space.icon);
      object.String("id", space.id);
      object.String("name", space.name);
      object.String("proxy", space.proxy);
      object.Text("resolvedProxy", RouteText(space.id, ""));
      object.Int("tabCount", static_cast<int64_t>(spaceTabs[i].size()));
      object.Close();
    }
    text += ']';
    return text;
  }

  std::string FoldersText() const {
    // A folder's count is the sum over its subtree of the tabs directly in it.
    std::unordered_map<std::string_view, int64_t> tabsDirectlyIn;
    for (const Tab& tab : model.tabs) {
      if (!tab.folder_id.empty()) ++tabsDirectlyIn[tab.folder_id];
    }
    std::string text = "[";
    for (const Space& space : model.spaces) {
      for (const Folder* folder : model.FoldersInOrder(space.id)) {
        int64_t tabCount = 0;
        for (const std::string& id : model.FolderSubtreeIds(folder->id)) {
          const auto count = tabsDirectlyIn.find(id);
          if (count != tabsDirectlyIn.end()) tabCount += count->second;
        }
        if (text.size() > 1) text += ',';
        JsonTextObject object(text);
        object.Bool("collapsed", folder->collapsed);
        object.String("color", folder->color);
        object.Int("depth", model.FolderDepth(folder->id));
        object.String("id", folder->id);
        object.Bool("isolated", folder->isolated);
        object.String("name", folder->name);
        object.String("parentId", folder->parent_id);
        object.String("proxy", folder->proxy);
        object.Text("resolvedProxy", RouteText(folder->space_id, folder->id));
        object.String("spaceId", folder->space_id);
        object.Int("tabCount", tabCount);
        object.Close();
      }
    }
    text += ']';
    return text;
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
            {"loadError", live.loadError},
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

  std::string BookmarksText() const {
    std::string text = "[";
    for (const Bookmark& bookmark : model.bookmarks) {
      if (text.size() > 1) text += ',';
      JsonTextObject object(text);
      object.String("favicon", bookmark.favicon_url);
      object.String("host", HostKeyForMatch(bookmark.url));
      object.String("id", bookmark.id);
      object.String("title", bookmark.title);
      object.String("url", bookmark.url);
      object.Close();
    }
    text += ']';
    return text;
  }

  json Extensions() const {
    json list = json::array();
    if (!owner.extensions) return list;
    // The buttons show what each extension set for the active tab (or its
    // whole context): badge and title.
    const Tab* active = model.FindTab(model.ActiveTabId());
    const std::string context = active ? model.SessionIdForTab(*active) : std::string();
    for (const ExtensionRecord& record : owner.extensions->records()) {
      json button = active ? owner.extActionState.ForButton(context, record.id, active->id) : json::object();
      list.push_back({{"description", record.description},
                      {"enabled", record.enabled},
                      {"fileAccess", record.allowFileAccess},
                      {"icon", record.icon.empty() ? "" : "ombrix://ui/ext-icon/" + record.id},
                      {"id", record.id},
                      // A folder registration whose folder is gone: where it was.
                      {"missingFolder", ExtensionsManager::FolderMissing(record) ? record.dir : ""},
                      {"name", record.name},
                      {"options", !record.options.empty()},
                      {"pinned", record.pinned},
                      {"popup", !record.popup.empty()},
                      {"source", record.source},
                      {"version", record.version}});
      if (!button.empty()) list.back()["button"] = std::move(button);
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
  UiStateCache* cache;
  std::string globalRule = "direct";
  std::vector<std::vector<const Tab*>> spaceTabs;  // by space, in sidebar order
};

}  // namespace

const std::string& UiStateTexts::ForPage(int surface) const { return surface == kUiSheet ? whole : withoutProxy; }

UiStateTexts UiBridge::BuildStateTexts(bool whole, bool withoutProxy, bool wholeWithoutNodes) const {
  CEF_REQUIRE_UI_THREAD();
  if (!owner) return {whole ? "{}" : "", withoutProxy ? "{}" : ""};
  if (!stateCache) stateCache = std::make_shared<UiStateCache>();
  return StateBuilder(*owner, stateCache.get()).Texts(whole, withoutProxy, wholeWithoutNodes);
}

std::string UiBridge::BuildStateJson() const { return BuildStateTexts(true, false).whole; }

std::string UiBridge::BuildStateJsonForPage(int surface) const {
  if (surface == kUiSheet) return BuildStateTexts(true, false).whole;
  return BuildStateTexts(false, true).withoutProxy;
}

}  // namespace quorl
