// The browser's numbered commands and the omnibox input. Shortcuts, the
// menus and several UI commands all end in ExecuteCommand, which decides
// which controller, model or window operation runs. Each command acts on
// the active workspace and its active tab; one that has nothing to act on
// (no live browser, an empty closed-tab list, a workspace number past the
// end) does nothing, and nothing is reported.
//
// UI thread only.
#include <algorithm>

#include "browser/browser_controller.h"
#include "browser/controller_print.h"
#include "browser/command_set.h"
#include "browser/main_window.h"
#include "browser/shell_util.h"
#include "browser/text_util.h"
#include "browser/ui_surface.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"

namespace quorl {
namespace {

constexpr double kZoomStep = 0.5;
constexpr double kZoomMin = -5.0;
constexpr double kZoomMax = 8.0;

}  // namespace

std::string BrowserController::NewTabInSelectedFolder(const std::string& url) {
  CEF_REQUIRE_UI_THREAD();
  const Folder* folder = model.FindFolder(selectedFolderId);
  const std::string folderId = folder && folder->space_id == model.active_space_id ? folder->id : "";
  const Tab* active = model.FindTab(model.ActiveTabId());
  // Two loose tabs share the "" folder: a new tab follows a loose active tab.
  const std::string after = active && active->folder_id == folderId ? active->id : "";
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

void BrowserController::SelectTabAt(int index) {
  CEF_REQUIRE_UI_THREAD();
  const std::vector<const Tab*> order = model.TabsInSpaceOrder(model.active_space_id);
  if (order.empty()) return;
  const int count = static_cast<int>(order.size());
  ActivateTab(order[index >= 0 && index < count ? index : count - 1]->id, true);
}

void BrowserController::ZoomBy(double delta) {
  CEF_REQUIRE_UI_THREAD();
  CefRefPtr<CefBrowser> browser = ActiveTabBrowser();
  CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr;
  if (!host) return;
  // Set even at a limit: the page may have been zoomed some other way.
  host->SetZoomLevel(std::clamp(host->GetZoomLevel() + delta, kZoomMin, kZoomMax));
  PushState();
}

void BrowserController::ExecuteCommand(int commandId) {
  CEF_REQUIRE_UI_THREAD();
  if (commandId < kFirstCommand || commandId > kLastCommand) return;
  CefRefPtr<CefBrowser> browser = ActiveTabBrowser();
  CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr;
  const std::string activeTabId = model.ActiveTabId();
  if (commandId >= kCommandSelectTab1 && commandId <= kCommandSelectTab8) {
    SelectTabAt(commandId - kCommandSelectTab1);
    return;
  }
  if (commandId >= kCommandSelectSpace1 && commandId <= kCommandSelectSpace9) {
    const size_t index = static_cast<size_t>(commandId - kCommandSelectSpace1);
    if (index < model.spaces.size()) ActivateSpace(model.spaces[index].id);
    return;
  }
  switch (static_cast<Command>(commandId)) {
    case kCommandNewTab:
      NewTabInSelectedFolder("");
      return;
    case kCommandFocusOmnibox:
      FocusOmnibox();
      return;
    case kCommandQuickSwitch:
      ShowSheet("switch", json::object());
      return;
    case kCommandCloseTab:
      // Any open sheet but the find bar and a page's question (which goes
      // with its tab) is closed first and keeps the tab.
      if (mainWindow && mainWindow->IsSheetVisible() && sheetMode != "find" && sheetMode != "pagedialog") {
        CloseSheet(true);
        return;
      }
      CloseTab(activeTabId, true);
      return;
    case kCommandReopenClosedTab:
      if (std::optional<ClosedTab> closed = model.PopClosedTab()) {
        NewTab(closed->space_id, closed->url, true, "", closed->folder_id);
      }
      return;
    case kCommandNextTab:
    case kCommandPreviousTab: {
      const std::string next = model.CycleTabId(activeTabId, commandId == kCommandNextTab ? 1 : -1);
      if (!next.empty()) ActivateTab(next, true);
      return;
    }
    case kCommandSelectLastTab:
      SelectTabAt(-1);
      return;
    case kCommandDuplicateTab:
      if (!activeTabId.empty()) DuplicateTab(activeTabId);
      return;
    case kCommandPinTab:
      if (const Tab* tab = model.FindTab(activeTabId)) SetTabPinned(tab->id, !tab->pinned);
      return;
    case kCommandCopyUrl: {
      const Tab* tab = model.FindTab(activeTabId);
      if (!tab || tab->url.empty() || IsNewTabUrl(tab->url)) return;
      // The toolbar confirms the copy whatever the clipboard tool reported.
      SetClipboardText(tab->url);
      EmitUiEvent(kUiToolbar, "urlCopied", json::object());
      return;
    }
    case kCommandNextSpace:
      ActivateSpaceByOffset(1);
      return;
    case kCommandPreviousSpace:
      ActivateSpaceByOffset(-1);
      return;
    case kCommandNewSpace:
      ShowSheet("space", json::object());
      return;
    case kCommandReload:
      if (browser) browser->Reload();
      return;
    case kCommandHardReload:
      if (browser) browser->ReloadIgnoreCache();
      return;
    case kCommandStop:
      if (browser) browser->StopLoad();
      return;
    case kCommandBack:
      if (browser) browser->GoBack();
      return;
    case kCommandForward:
      if (browser) browser->GoForward();
      return;
    case kCommandFind:
      if (browser) ShowSheet("find", json::object());
      return;
    case kCommandZoomIn:
      ZoomBy(kZoomStep);
      return;
    case kCommandZoomOut:
      ZoomBy(-kZoomStep);
      return;
    case kCommandZoomReset:
      if (host) host->SetZoomLevel(0.0);
      PushState();
      return;
    case kCommandPrint:
      // The program's own print sheet stands where the engine's dialog would.
      if (browser) RequestPrint(*this, browser);
      return;
    case kCommandBookmarkPage:
      ToggleBookmark();
      return;
    case kCommandDevTools:
      if (host) {
        CefWindowInfo windowInfo;
        windowInfo.runtime_style = CEF_RUNTIME_STYLE_CHROME;
        host->ShowDevTools(windowInfo, nullptr, CefBrowserSettings(), CefPoint(0, 0));
      }
      return;
    case kCommandToggleSidebar:
      SetSidebarOpen(!model.settings.sidebar_visible);
      return;
    case kCommandBookmarks:
      ShowSheet("library", json{{"tab", "bookmarks"}});
      return;
    case kCommandHistory:
      ShowSheet("library", json{{"tab", "history"}});
      return;
    case kCommandDownloads:
      ShowSheet("library", json{{"tab", "downloads"}});
      return;
    case kCommandExtensions:
      ShowSheet("settings", json{{"section", "extensions"}});
      return;
    case kCommandSettings:
      ShowSheet("settings", json::object());
      return;
    case kCommandQuit:
      Quit();
      return;
    default:
      return;
  }
}

}  // namespace quorl
