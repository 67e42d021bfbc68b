// The browser's numbered commands and the omnibox input, as the UI commands
// (and later the menus and shortcuts) run them. Each command acts on the
// active workspace and its active tab; one that has nothing to act on (no
// live browser, an empty closed-tab list) does nothing.
//
// UI thread only.
#include <algorithm>

#include "browser/browser_controller.h"
#include "browser/text_util.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"

namespace quorl {
namespace {

// The numbered commands this file gives an effect.
enum BrowserCommand {
  kCmdNewTab = 1,
  kCmdQuickSwitch = 3,
  kCmdReopenClosedTab = 5,
  kCmdNewSpace = 31,
  kCmdReload = 32,
  kCmdStop = 34,
  kCmdBack = 35,
  kCmdForward = 36,
  kCmdFind = 37,
  kCmdZoomIn = 38,
  kCmdZoomOut = 39,
  kCmdZoomReset = 40,
  kCmdPrint = 41,
  kCmdDevTools = 43,
  kCmdToggleSidebar = 44,
  kCmdBookmarks = 45,
  kCmdHistory = 46,
  kCmdDownloads = 47,
  kCmdExtensions = 48,
  kCmdSettings = 49,
};

constexpr double kZoomStep = 0.5;
constexpr double kZoomMin = -5.0;
constexpr double kZoomMax = 8.0;

}  // namespace

std::string BrowserController::NewTabInSelectedFolder(const std::string& url) {
  CEF_REQUIRE_UI_THREAD();
  const Folder* folder = model.FindFolder(selectedFolderId);
  const std::string folderId = folder && folder->space_id == model.active_space_id ? folder->id : "";
  const Tab* active = model.FindTab(model.ActiveTabId());
  const std::string after = active && !folderId.empty() && active->folder_id == folderId ? active->id : "";
  return NewTab(model.active_space_id, url, true, after, folderId);
}

void BrowserController::OpenOmniboxInput(const std::string& input, bool inPlace, const std::string& login) {
  CEF_REQUIRE_UI_THREAD();
  if (input.empty()) return;
  const std::string url = NormalizeUrlInput(input, CurrentSearchUrl());
  if (url.empty()) return;
  // A login names a workspace or an account; a plain tab group is no login.
  if (const Folder* account = model.FindFolder(login); account && account->isolated) {
    NewTab(account->space_id, url, true, "", account->id);
    return;
  }
  if (model.FindSpace(login)) {
    NewTab(login, url, true);
    return;
  }
  const Tab* active = model.FindTab(model.ActiveTabId());
  if (inPlace || !active || active->url.empty() || IsNewTabUrl(active->url)) {
    NavigateTab(url, active ? active->id : "");
    return;
  }
  NewTabInSelectedFolder(url);
}

void BrowserController::ExecuteCommand(int commandId) {
  CEF_REQUIRE_UI_THREAD();
  CefRefPtr<CefBrowser> browser = ActiveTabBrowser();
  CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr;
  auto zoomTo = [this, host](double level) {
    if (!host) return;
    host->SetZoomLevel(std::clamp(level, kZoomMin, kZoomMax));
    PushState();
  };
  switch (commandId) {
    case kCmdNewTab:
      NewTabInSelectedFolder("");
      return;
    case kCmdQuickSwitch:
      ShowSheet("switch", json::object());
      return;
    case kCmdReopenClosedTab:
      // The newest entry whose workspace still exists; the others are gone.
      while (std::optional<ClosedTab> closed = model.PopClosedTab()) {
        if (!model.FindSpace(closed->space_id)) continue;
        const Folder* folder = model.FindFolder(closed->folder_id);
        const std::string folderId = folder && folder->space_id == closed->space_id ? folder->id : "";
        NewTab(closed->space_id, closed->url, true, "", folderId);
        return;
      }
      return;
    case kCmdNewSpace:
      ShowSheet("space", json::object());
      return;
    case kCmdReload:
      if (browser) browser->Reload();
      return;
    case kCmdStop:
      if (browser) browser->StopLoad();
      return;
    case kCmdBack:
      if (browser) browser->GoBack();
      return;
    case kCmdForward:
      if (browser) browser->GoForward();
      return;
    case kCmdFind:
      if (browser) ShowSheet("find", json::object());
      return;
    case kCmdZoomIn:
      if (host) zoomTo(host->GetZoomLevel() + kZoomStep);
      return;
    case kCmdZoomOut:
      if (host) zoomTo(host->GetZoomLevel() - kZoomStep);
      return;
    case kCmdZoomReset:
      zoomTo(0.0);
      return;
    case kCmdPrint:
      if (host) host->Print();
      return;
    case kCmdDevTools:
      if (host) host->ShowDevTools(CefWindowInfo(), nullptr, CefBrowserSettings(), CefPoint());
      return;
    case kCmdToggleSidebar:
      SetSidebarOpen(!model.settings.sidebar_visible);
      return;
    case kCmdBookmarks:
      ShowSheet("library", json{{"tab", "bookmarks"}});
      return;
    case kCmdHistory:
      ShowSheet("library", json{{"tab", "history"}});
      return;
    case kCmdDownloads:
      ShowSheet("library", json{{"tab", "downloads"}});
      return;
    case kCmdExtensions:
      ShowSheet("settings", json{{"section", "extensions"}});
      return;
    case kCmdSettings:
      ShowSheet("settings", json::object());
      return;
    default:
      return;
  }
}

}  // namespace quorl
