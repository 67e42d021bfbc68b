// The extension calls the bridge hands to the UI thread: the calling
// extension is checked (installed and enabled), a Chromium tab id the
// browser does not know yet is tied to one of its tabs, and the method runs
// on the program's own tabs. Every call ends in exactly one reply,
// {"ok": value} or {"error": text}; arguments of the wrong type count as
// absent. The three methods that reach into a page are in
// extension_api_page.cc; the toolbar click is at the end.
//
// UI thread only.
#include <algorithm>
#include <cmath>
#include <memory>

#include "browser/browser_controller.h"
#include "browser/controller_print.h"
#include "browser/download_names.h"
#include "browser/extension_api_page.h"
#include "browser/extension_bridge.h"
#include "browser/extension_manifest.h"
#include "browser/extensions_manager.h"
#include "browser/file_util.h"
#include "browser/main_window.h"
#include "browser/mcp_tab_readiness.h"
#include "browser/task_util.h"
#include "browser/text_util.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"
#include "engine/helper_extension_id.h"
#include "engine/unreported_download.h"
#include "platform/steady_clock.h"

namespace quorl {
namespace {

// ln(1.2): zoom levels are steps of 20 %.
constexpr double kLogZoomStep = 0.1823215567939546;

json Ok(json value) { return json{{"ok", std::move(value)}}; }
std::string NotSupportedHere(const std::string& method) {
  return "chrome." + method + " is not supported here: Ombrix keeps its own tabs and window";
}
json Error(const std::string& text) { return json{{"error", text}}; }

// A URL without ":" is a path inside the extension.
std::string ExpandExtensionUrl(const std::string& extensionId, std::string url, bool dropOneSlash) {
  if (url.empty() || url.find(':') != std::string::npos) return url;
  if (dropOneSlash && url[0] == '/') url.erase(0, 1);
  return "chrome-extension://" + extensionId + "/" + url;
}

// A javascript: URL runs script in the page it is opened in.
bool IsScriptUrl(const std::string& url) {
  const size_t start = url.find_first_not_of(" \t\r\n");
  return start != std::string::npos && ToLowerAscii(url.substr(start, 11)) == "javascript:";
}

bool BoolFilterPasses(const json& query, const json& tab, const char* key) {
  if (!query.contains(key) || !query[key].is_boolean()) return true;
  return JsonGetBool(tab, key, false) == query[key].get<bool>();
}

bool TabPassesQuery(const json& query, const json& tab) {
  for (const char* key : {"active", "highlighted", "pinned", "audible", "discarded"}) {
    if (!BoolFilterPasses(query, tab, key)) return false;
  }
  if (query.contains("status") && query["status"].is_string() &&
      JsonGetString(tab, "status", "") != query["status"].get<std::string>()) {
    return false;
  }
  if (query.contains("index") && query["index"].is_number() &&
      query["index"].get<double>() != JsonGetDouble(tab, "index", -1)) {
    return false;
  }
  if (query.contains("windowId") && query["windowId"].is_number()) {
    const int window = JsonGetInt(query, "windowId", 0);
    if (window != 1 && window != -2) return false;
  }
  if (query.contains("url")) {
    const json patterns = query["url"].is_array() ? query["url"] : json::array({query["url"]});
    const std::string url = JsonGetString(tab, "url", "");
    bool any = false;
    for (const json& pattern : patterns) {
      if (pattern.is_string() && MatchUrlPattern(pattern.get<std::string>(), url)) {
        any = true;
        break;
      }
    }
    if (!any) return false;
  }
  if (query.contains("title") && query["title"].is_string() &&
      !WildcardMatch(query["title"].get<std::string>(), JsonGetString(tab, "title", ""))) {
    return false;
  }
  return true;
}

// The program's one window per context, as extensions name it: its own id
// or chrome.windows.WINDOW_ID_CURRENT.
constexpr int kExtWindowId = 1;
constexpr int kExtWindowIdCurrent = -2;

// An error for a "windowId" that names no window of ours (the engine's own
// hidden windows included); empty when the id is ours or absent.
std::string UnknownWindowError(const json& args) {
  if (!args.contains("windowId") || !args["windowId"].is_number()) return "";
  const int window = JsonGetInt(args, "windowId", 0);
  if (window == kExtWindowId || window == kExtWindowIdCurrent) return "";
  return "No window with id: " + std::to_string(window) + ".";
}

// Writes the seen versions on the file thread; tasks there run in order,
// so the last text posted is the one left.
void SaveSeenVersions(const ExtensionSeenVersions& seen) {
  PostTask(TID_FILE_USER_BLOCKING, [file = seen.file(), text = seen.Text()] {
    if (!WriteFileAtomic(file, text)) LOG(WARNING) << "could not write " << file;
  });
}

// How long after a click on its button an extension's calls carry the
// user's gesture: the span of a page's transient user activation.
constexpr int64_t kClickGestureMs = 5000;
// How long tabs.remove waits for a page to close before it answers anyway
// (a page may hold its close on an unload prompt).
constexpr int kTabCloseWaitMs = 20000;

}  // namespace

void BrowserController::InstallExtensionDispatcher(bool install) {
  if (!install) {
    ext_bridge::SetDispatcher(nullptr);
    return;
  }
  ext_bridge::SetDispatcher([](const std::string& profileId, const std::string& extensionId,
                               const std::string& method, const json& args, std::function<void(json)> reply) {
    BrowserController* controller = Instance();
    if (!controller) return reply(Error("Ombrix is shutting down"));
    controller->OnExtensionCall(profileId, extensionId, method, args, std::move(reply));
  });
}

void BrowserController::OnExtensionCall(const std::string& profileId, const std::string& extensionId,
                                        const std::string& method, const json& argsIn,
                                        std::function<void(json)> reply) {
  CEF_REQUIRE_UI_THREAD();
  const ExtensionRecord* record = extensions ? extensions->registry().Find(extensionId) : nullptr;
  // The caller is the extension the engine loaded under this id: the record
  // found by id must name the folder that loads as it, or nothing is granted.
  if (!record || !record->enabled ||
      LoadedExtensionId(extensions->registry().LoadedDir(*record)) != extensionId) {
    return reply(Error("Unknown extension"));
  }
  const json& args = argsIn.is_object() ? argsIn : JsonGetObject(argsIn, "");

  // A number in Chromium's range that leads to none of this context's tabs
  // may be Chromium's own id of one: ask the pages which tab it is, then run
  // the call again. Every number the call names is asked about once (the
  // one tab id, or each of a list).
  if (!JsonGetBool(args, "__matched", false)) {
    std::vector<std::pair<int64_t, std::string>> named;  // number, URL hint
    if (const std::optional<int64_t> number = ExtTabNumberOf(args, "tabId")) {
      named.emplace_back(*number, JsonGetString(args, "hint", ""));
    }
    for (const json& value : JsonGetArray(args, "tabIds")) {
      if (const std::optional<int64_t> number = ExtTabNumberOf(json{{"tabId", value}}, "tabId")) {
        named.emplace_back(*number, "");
      }
    }
    const json& asked = JsonGetArray(args, "__asked");
    for (const auto& [number, hint] : named) {
      if (!IsChromiumTabIdRange(number) || std::find(asked.begin(), asked.end(), json(number)) != asked.end()) {
        continue;
      }
      auto known = extTabKeys.find(number);
      const Tab* knownTab = known == extTabKeys.end() ? nullptr : model.FindTab(known->second);
      if (knownTab && model.SessionIdForTab(*knownTab) == profileId) continue;
      json again = args;
      again["__asked"] = asked;
      again["__asked"].push_back(number);
      MatchChromiumTabId(profileId, extensionId, number, hint,
                         [profileId, extensionId, method, again = std::move(again),
                          reply = std::move(reply)](bool) mutable {
                           BrowserController* controller = Instance();
                           if (!controller) return reply(Error("Ombrix is shutting down"));
                           controller->OnExtensionCall(profileId, extensionId, method, again, std::move(reply));
                         });
      return;
    }
  }

  const auto gesture = extGestureDeadlines.find(extensionId);
  const bool fromGesture = gesture != extGestureDeadlines.end() && platform::SteadyNowMs() < gesture->second;
  if (method == "tabs.sendMessage") return ExtSendMessage(*this, profileId, extensionId, args, std::move(reply));
  if (method == "tabs.inject") {
    return ExtInject(*this, profileId, *record, args, fromGesture, std::move(reply));
  }
  if (method == "tabs.capture") return ExtCapture(*this, profileId, extensionId, args, std::move(reply));

  std::string error;
  if (method == "tabs.get") {
    const Tab* tab = ResolveExtTab(profileId, args, &error);
    if (!tab) return reply(Error(error));
    const int64_t id = ExtTabId(tab->id);
    for (const json& object : ExtTabList(profileId, extensionId)) {
      if (ExtTabNumberOf(object, "id") == id) return reply(Ok(object));
    }
    return reply(Error("No tab"));
  }
  if (method == "tabs.query") {
    const json& query = JsonGetObject(args, "query");
    json passing = json::array();
    for (const json& object : ExtTabList(profileId, extensionId)) {
      if (TabPassesQuery(query, object)) passing.push_back(object);
    }
    return reply(Ok(std::move(passing)));
  }
  if (method == "tabs.create") {
    const json& props = JsonGetObject(args, "props");
    const std::string url = ExpandExtensionUrl(extensionId, JsonGetString(props, "url", ""), true);
    if (IsScriptUrl(url)) return reply(Error("Cannot open a javascript: URL in a tab"));
    std::string afterTabId;
    if (props.contains("openerTabId")) {
      if (const Tab* opener = ResolveExtTab(profileId, json{{"tabId", props["openerTabId"]}}, nullptr)) {
        afterTabId = opener->id;
      }
    }
    const std::string id = ExtCreateTab(profileId, url, JsonGetBool(props, "active", true), afterTabId);
    const Tab* tab = model.FindTab(id);
    if (!tab) return reply(Error("Could not create the tab"));
    json object = ExtTabObject(extensionId, *tab, 0);
    object["status"] = "loading";
    object["pendingUrl"] = url;
    return reply(Ok(std::move(object)));
  }
  if (method == "tabs.getCurrent") {
    const std::string hint = StripUrlFragment(JsonGetString(args, "url", ""));
    if (!hint.empty()) {
      for (const json& object : ExtTabList(profileId, extensionId)) {
        if (StripUrlFragment(JsonGetString(object, "url", "")) == hint) return reply(Ok(object));
      }
    }
    return reply(Ok(nullptr));
  }
  if (method == "tabs.update" || method == "tabs.reload" || method == "tabs.navigate" ||
      method == "tabs.duplicate" || method == "tabs.zoom") {
    const Tab* tab = ResolveExtTab(profileId, args, &error);
    if (!tab) return reply(Error(error));
    const std::string id = tab->id;
    const TabRuntime* runtime = FindTabRuntime(id);
    CefRefPtr<CefBrowser> browser = runtime ? runtime->browser : nullptr;
    if (method == "tabs.update") {
      const json& props = JsonGetObject(args, "props");
      const std::string url = ExpandExtensionUrl(extensionId, JsonGetString(props, "url", ""), false);
      // A javascript: URL runs script in the page: it needs page access.
      if (IsScriptUrl(url) && !ExtHasPageAccess(extensionId, *tab)) {
        return reply(Error("Cannot access contents of the page. Extension manifest must request permission to "
                           "access the respective host."));
      }
      if (!url.empty()) NavigateTab(url, id);
      if (JsonGetBool(props, "active", false) || JsonGetBool(props, "highlighted", false)) ActivateTab(id, true);
      if (props.contains("pinned") && props["pinned"].is_boolean()) SetTabPinned(id, props["pinned"].get<bool>());
    } else if (method == "tabs.reload") {
      if (browser) JsonGetBool(args, "bypassCache", false) ? browser->ReloadIgnoreCache() : browser->Reload();
    } else if (method == "tabs.navigate") {
      if (browser) JsonGetInt(args, "delta", 0) < 0 ? browser->GoBack() : browser->GoForward();
    } else if (method == "tabs.duplicate") {
      DuplicateTab(id);
      return reply(Ok(nullptr));
    } else {  // tabs.zoom
      CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr;
      if (!host) return reply(Ok(1.0));
      if (args.contains("factor") && args["factor"].is_number()) {
        const double factor = args["factor"].get<double>();
        host->SetZoomLevel(factor <= 0 ? 0.0 : std::log(factor) / kLogZoomStep);
        return reply(Ok(nullptr));
      }
      return reply(Ok(std::pow(1.2, host->GetZoomLevel())));
    }
    const Tab* now = model.FindTab(id);
    return reply(Ok(now ? ExtTabObject(extensionId, *now, 0) : json()));
  }
  if (method == "tabs.remove") {
    // Only numbers name tabs here: anything else would resolve to the
    // active tab and close it, which no extension asked for. As in Chrome, a
    // number that names no tab fails the call, and nothing is closed.
    std::vector<std::string> closing;
    for (const json& value : JsonGetArray(args, "tabIds")) {
      if (!value.is_number()) continue;
      const Tab* tab = ResolveExtTab(profileId, json{{"tabId", value}}, &error);
      if (!tab) return reply(Error(error));
      closing.push_back(tab->id);
    }
    for (const std::string& id : closing) {
      if (model.FindTab(id)) CloseTab(id, false);
    }
    // As in Chrome, the answer comes once the tabs are gone: a tab with a
    // page leaves the model only when its page has closed, and an extension
    // that lists the tabs next must not find it still there.
    auto left = std::make_shared<size_t>(closing.size() + 1);
    auto answer = std::make_shared<std::function<void(json)>>(std::move(reply));
    auto oneGone = [left, answer](bool) {
      if (--*left == 0) (*answer)(Ok(nullptr));
    };
    for (const std::string& id : closing) WaitForTabClosed(id, kTabCloseWaitMs, oneGone);
    oneGone(true);
    return;
  }
  if (method == "tabs.move") {
    // Within the context's own tabs, keeping each tab in its space and
    // folder (and so in its profile); index -1, or past the end, is the end.
    const int index = JsonGetInt(args, "index", -1);
    json moved = json::array();
    for (const json& value : JsonGetArray(args, "tabIds")) {
      if (!value.is_number()) continue;
      const Tab* tab = ResolveExtTab(profileId, json{{"tabId", value}}, &error);
      if (!tab) return reply(Error(error));
      const std::string id = tab->id, space = tab->space_id, folder = tab->folder_id;
      std::vector<const Tab*> others = TabsOfContext(profileId);
      std::erase_if(others, [&](const Tab* other) { return other->id == id; });
      std::string before;
      if (index >= 0 && index < static_cast<int>(others.size()) && others[index]->space_id == space) {
        before = others[index]->id;
      }
      MoveTab(id, space, folder, before);
      moved.push_back(ExtTabId(id));
    }
    json objects = json::array();
    for (const json& object : ExtTabList(profileId, extensionId)) {
      if (std::find(moved.begin(), moved.end(), object["id"]) != moved.end()) objects.push_back(object);
    }
    return reply(Ok(std::move(objects)));
  }
  if (method == "windows.update" || method == "windows.get") {
    if (const std::string unknown = UnknownWindowError(args); !unknown.empty()) return reply(Error(unknown));
  }
  if (method == "windows.update") {
    // The one window: focus and state, as a window manager extension asks.
    const json& info = JsonGetObject(args, "info");
    if (mainWindow) {
      const std::string state = JsonGetString(info, "state", "");
      if (state == "fullscreen") {
        mainWindow->SetFullscreen(true);
      } else if (state == "minimized") {
        mainWindow->WindowControl("minimize");
      } else if (state == "maximized" || state == "normal") {
        mainWindow->SetFullscreen(false);
        if ((state == "maximized") != mainWindow->IsMaximized()) mainWindow->WindowControl("maximize");
        if (state == "normal") mainWindow->WindowControl("restore");
      }
      if (JsonGetBool(info, "focused", false) || JsonGetBool(info, "drawAttention", false)) BringWindowToFront();
    }
    return reply(Ok(ExtWindowObject(profileId, extensionId, false)));
  }
  if (method == "windows.get") {
    return reply(Ok(ExtWindowObject(profileId, extensionId, JsonGetBool(args, "populate", false))));
  }
  if (method == "windows.create") {
    const json& props = JsonGetObject(args, "props");
    json urls = json::array({""});
    if (props.contains("url")) urls = props["url"].is_array() ? props["url"] : json::array({props["url"]});
    for (const json& value : urls) {
      const std::string url =
          ExpandExtensionUrl(extensionId, value.is_string() ? value.get<std::string>() : std::string(), false);
      if (IsScriptUrl(url)) continue;
      ExtCreateTab(profileId, url, JsonGetBool(props, "focused", true), "");
    }
    return reply(Ok(ExtWindowObject(profileId, extensionId, true)));
  }
  if (method == "runtime.installed") {
    // Asked by the extension's background when Chromium reports it
    // installed, which it does at every launch.
    json details = extSeenVersions ? extSeenVersions->Arrive(profileId, extensionId, record->version) : json();
    if (!details.is_null()) SaveSeenVersions(*extSeenVersions);
    return reply(Ok(std::move(details)));
  }
  if (method == "action.get" || method == "action.set") {
    const std::string key = JsonGetString(args, "key", "");
    if (!ExtensionActionState::IsKey(key)) return reply(Error(NotSupportedHere(method)));
    std::string tabId;
    if (args.contains("tabId") && !args["tabId"].is_null()) {
      const Tab* tab = args["tabId"].is_number() ? ResolveExtTab(profileId, args, &error) : nullptr;
      if (!tab) return reply(Error(error.empty() ? "No tab with id: " + args["tabId"].dump() + "." : error));
      tabId = tab->id;
    }
    if (method == "action.get") {
      json value = extActionState.Get(profileId, extensionId, tabId, key);
      if (value.is_null()) {
        value = key == "title" ? json(record->name) : key == "text" ? json("") : json::array({0, 0, 0, 0});
      }
      return reply(Ok(std::move(value)));
    }
    json value = args.contains("value") ? args["value"] : json();
    if (key == "color" || key == "textColor") {
      if (!value.is_null()) {
        value = ParseActionColor(value);
        if (value.is_null()) return reply(Error("The color could not be parsed."));
      }
    } else if (!value.is_null() && !value.is_string()) {
      return reply(Error("The " + key + " must be a string."));
    }
    // A tab's empty text shows the context's again, as in Chrome.
    if (!tabId.empty() && value.is_string() && value.get<std::string>().empty() && key == "text") value = json();
    if (extActionState.Set(profileId, extensionId, tabId, key, std::move(value))) PushState();
    return reply(Ok(nullptr));
  }
  if (method == "tabs.zoomSettings") {
    const Tab* tab = ResolveExtTab(profileId, args, &error);
    if (!tab) return reply(Error(error));
    // Zoom is the tab's own and follows the page's zoom keys: what the
    // program does, the only settings it can keep.
    const json settings = {{"mode", "automatic"}, {"scope", "per-tab"}, {"defaultZoomFactor", 1.0}};
    if (!args.contains("settings")) return reply(Ok(settings));
    const json& wanted = JsonGetObject(args, "settings");
    for (const char* key : {"mode", "scope"}) {
      if (wanted.contains(key) && wanted[key] != settings[key]) {
        return reply(Error("chrome.tabs.setZoomSettings: zoom is the tab's own and automatic here; other "
                           "settings are not supported here"));
      }
    }
    return reply(Ok(nullptr));
  }
  if (method == "tabs.chromiumId") {
    // Chromium's id of the tab's page, for the engine's own calls that take
    // one (ports to its content scripts and the like).
    const Tab* tab = ResolveExtTab(profileId, args, &error);
    if (!tab) return reply(Error(error));
    if (adoptedExtTabs.count(tab->id)) return reply(Ok(ExtTabId(tab->id)));
    return EvalInPage(tab->id, extensionId, "ISOLATED", false,
                      "globalThis.__ombrixWhoami ? globalThis.__ombrixWhoami() : -1", false,
                      [reply = std::move(reply)](json results, std::string evalError) {
                        const json value = evalError.empty() && results.is_array() && !results.empty() &&
                                                   results[0].is_object()
                                               ? results[0].value("result", json())
                                               : json();
                        if (value.is_number() && value.get<double>() >= 0) return reply(Ok(value.get<int>()));
                        reply(Error("Could not establish connection. Receiving end does not exist."));
                      });
  }
  const auto declares = [&](const char* permission) {
    const json manifest = ReadManifestJson(extensions->registry().LoadedDir(*record));
    const json permissions = manifest.is_object() ? JsonGetArray(manifest, "permissions") : json::array();
    return std::find(permissions.begin(), permissions.end(), json(permission)) != permissions.end();
  };
  if (method == "management.disabled") {
    // Told after the engine turned another extension off for this one: only
    // an extension that may do so is heard, and only turning off is
    // followed, which it could have done itself anyway.
    if (!declares("management")) return reply(Error(NotSupportedHere("management.setEnabled")));
    const std::string id = JsonGetString(args, "id", "");
    if (!extensions->registry().Find(id)) return reply(Error("No extension with id " + id + "."));
    extensions->SetEnabled(id, false);  // the change callback refreshes the icons and the state
    return reply(Ok(nullptr));
  }
  if (method == "management.hidden") {
    // The engine's own extension in this workspace: to the management API
    // of the person's extensions it does not exist (none may turn it off
    // and so send pages around the workspace's proxy).
    if (!declares("management")) return reply(Error(NotSupportedHere("management")));
    CefRefPtr<CefRequestContext> context = profiles ? profiles->ContextIfCreated(profileId) : nullptr;
    const std::string helper = cef_engine::EngineHelperIdOf(context);
    return reply(Ok(helper.empty() ? json::array() : json::array({helper})));
  }
  if (method == "downloads.finished") {
    // The engine keeps an extension's finished download in its own folder
    // under an id and tells no page of it: it goes to the Downloads folder
    // under the name the extension gave (its last part; the address's when
    // none) and into the list, as a page's would. The engine takes only such
    // a file of this workspace's process, whatever path the call names.
    if (!declares("downloads")) return reply(Error(NotSupportedHere("downloads.download")));
    const std::string url = JsonGetString(args, "url", "");
    std::string name = JsonGetString(args, "name", "");
    if (name.empty()) name = url.substr(0, url.find_first_of("?#"));
    if (const size_t slash = name.find_last_of("/\\"); slash != std::string::npos) name.erase(0, slash + 1);
    CefRefPtr<CefRequestContext> context = profiles ? profiles->ContextIfCreated(profileId) : nullptr;
    const std::filesystem::path target = UniqueDownloadPath(desktop.downloadsFolder(), name, DownloadTargetsInFlight());
    const std::string path =
        target.empty() ? std::string()
                       : cef_engine::TakeUnreportedDownload(context, JsonGetString(args, "file", ""), target.string());
    if (path.empty()) return reply(Error("No finished download of this extension at that path."));
    AddFinishedDownload(*this, path, url);
    return reply(Ok(path));
  }
  if (method == "events.listen") {
    const std::string name = JsonGetString(args, "name", "");
    if (name.rfind("tabs.on", 0) == 0) extEventListeners[{profileId, extensionId}].insert(name);
    return reply(Ok(nullptr));
  }
  reply(Error(NotSupportedHere(method)));
}

void BrowserController::ForgetRemovedExtensionVersions() {
  CEF_REQUIRE_UI_THREAD();
  if (!extSeenVersions || !extensions) return;
  std::set<std::string> installed;
  for (const ExtensionRecord& record : extensions->records()) installed.insert(record.id);
  if (extSeenVersions->KeepOnly(installed)) SaveSeenVersions(*extSeenVersions);
}

void BrowserController::DispatchActionClicked(const std::string& extensionId, std::function<void(bool)> done) {
  CEF_REQUIRE_UI_THREAD();
  const Tab* tab = model.FindTab(model.ActiveTabId());
  if (!tab) {
    if (done) PostUiTask([done = std::move(done)] { done(false); });
    return;
  }
  // The click is the user's: for a moment the extension's calls carry it,
  // and with activeTab it may now script the tab it was clicked on.
  extGestureDeadlines[extensionId] = platform::SteadyNowMs() + kClickGestureMs;
  if (ExtPermissionsOf(extensionId).activeTab) activeTabGrants[extensionId].insert(tab->id);
  const std::string context = model.SessionIdForTab(*tab);
  const std::vector<const Tab*> list = TabsOfContext(context);
  const int index = static_cast<int>(std::find(list.begin(), list.end(), tab) - list.begin());
  EmitExtEvent(context, extensionId, "action.onClicked", json::array({ExtTabObject(extensionId, *tab, index)}),
               std::move(done));
}

}  // namespace quorl
