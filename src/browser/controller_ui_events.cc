// The controller's side of the UI pages (browser created, loaded, the
// sidebar's first picture, drag regions, preferred sizes, focus), the focus rules between tabs and the
// overlays, and the background colours of tab views.

#include "browser/browser_controller.h"
#include "browser/main_window.h"
#include "browser/overlay_pages.h"
#include "browser/space_profiles.h"
#include "browser/task_util.h"
#include "browser/ui_bridge.h"
#include "browser/ui_state_push.h"
#include "engine/cef_log.h"
#include "engine/cef_request_context.h"
#include "engine/cef_task.h"
#include "engine/x11_desktop.h"
#include "platform/steady_clock.h"

namespace quorl {
namespace {

constexpr int64_t kPeekFocusGraceNs = 1200000000;
// How long after the sidebar's first rows are painted what waits for them
// starts without a frame of them (see OnSidebarDrawn).
constexpr int64_t kSidebarFrameLatestMs = 300;

}  // namespace

void BrowserController::OnUiBrowserCreated(int index, CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  if (index < 0 || index >= kUiSurfaceCount) return;
  uiBrowsers[index] = browser;
}

void BrowserController::StartAfterSidebar() {
  CEF_REQUIRE_UI_THREAD();
  // Every later frame of the sidebar comes here too: once is enough.
  if (startedAfterSidebar) return;
  startedAfterSidebar = true;
  // Started at the sidebar's load, the three overlay renderers and the tabs'
  // Chromium took the processors from the sidebar's first draw: a large
  // session's rows came half a second later.
  StartOverlayPages(this);
  if (profiles) profiles->HoldProcessStarts(false);
}

void BrowserController::OnSidebarDrawn() {
  CEF_REQUIRE_UI_THREAD();
  if (sidebarDrawn) return;
  sidebarDrawn = true;
  PostUiTask(
      [] {
        if (BrowserController* controller = Instance()) controller->StartAfterSidebar();
      },
      kSidebarFrameLatestMs);
}

void BrowserController::OnFrameOfView(CefRefPtr<CefView> view) {
  CEF_REQUIRE_UI_THREAD();
  // The page's paint is not yet the window's: its frame is still to be
  // encoded and sent, and what starts here took the processors from that
  // too.
  if (sidebarDrawn && view && uiViews[kUiSidebar] && view->IsSame(uiViews[kUiSidebar])) StartAfterSidebar();
  OnFrameBelowOverlays(view);
}

bool BrowserController::OnUiDoClose(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  return true;
}

void BrowserController::OnUiPageLoaded(int index, CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  if (index < 0 || index >= kUiSurfaceCount) return;
  uiReady[index] = true;
  if (index == kUiSheet) sheetProxyNodes.reset();  // a new page has no node list yet
  // The page that loaded catches up with what changed since its own
  // "state.get" (nothing is sent when that answer, given during the load,
  // was this same document); the pages already loaded have had every push.
  // Sending the whole state to each of them at every page load made a large
  // session's sidebar read its thousand tabs once per page at start.
  if (uiBridge && PushStateAfterLoad(browser, StateScript(uiBridge->BuildStateJsonForPage(index)))) {
    lastPushNs[index] = platform::SteadyNowNs();
  }
  PushNewTabState();
  if (index == kUiSuggest) OpenEarlySuggestion();
  // Without a desktop nothing is painted for a person: the load is enough.
  if (index == kUiSidebar && !cef_engine::DesktopWindowsActive()) StartAfterSidebar();
  if (index == kUiSheet && pendingSheet) {
    std::pair<std::string, json> request = std::move(*pendingSheet);
    pendingSheet.reset();
    ShowSheet(request.first, request.second);
  } else if (index == kUiSheet && sheetMode.empty()) {
    // A sheet page loaded again after its renderer ended: the question its
    // tab's page still waits on comes back with it.
    ShowActiveTabPageDialog();
  }
  if (index == kUiToolbar && model.settings.onboarded && mainWindow && !mainWindow->IsSheetVisible()) {
    const Tab* active = model.FindTab(model.ActiveTabId());
    if (active && IsNewTabUrl(active->url)) FocusOmnibox();
  }
}

void BrowserController::OnUiDraggableRegions(int index, const std::vector<CefDraggableRegion>& regions) {
  CEF_REQUIRE_UI_THREAD();
  if ((index != kUiSidebar && index != kUiToolbar) || !mainWindow) return;
  mainWindow->SetDraggableRegions(uiViews[index], regions);
}

void BrowserController::OpenUrlFromUi(const std::string& url) {
  CEF_REQUIRE_UI_THREAD();
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) return;
  NewTab(model.active_space_id, url, true);
}

CefSize BrowserController::UiPreferredSize(int index) {
  CEF_REQUIRE_UI_THREAD();
  if (index == kUiToolbar) return CefSize(1, 44);
  if (index == kUiSidebar) return CefSize(sidebarAnimatedWidth < 2 ? 1 : sidebarAnimatedWidth, 1);
  return CefSize(0, 0);
}

void BrowserController::OnUiGotFocus(int index) {
  CEF_REQUIRE_UI_THREAD();
  // A sheet shown without the keyboard focuses its first control only now.
  if (index == kUiSheet && !sheetMode.empty()) EmitUiEvent(kUiSheet, "keyboard");
  DismissOverlaysForFocus(index);
}

void BrowserController::DismissOverlaysForFocus(int surface) {
  CEF_REQUIRE_UI_THREAD();
  CloseExtensionPopup();
  if (surface != kUiSheet && mainWindow && mainWindow->IsSheetVisible() && sheetMode != "welcome" &&
      sheetMode != "find" && sheetMode != "pagedialog" && !sheetRequested && !sheetWaitingForReady) {
    CloseSheet(false);
  }
  if (surface != kUiSheet && surface != kUiPeek) {
    SetPeekVisible(false, true);
    if (surface == kUiToolbar) return;
  }
  CloseOmniboxSuggest();
  EmitUiEvent(kUiToolbar, "omniboxBlur", json::object());
}

void BrowserController::OnContentGotFocus(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  // The page under its own question takes no keys: the focus a click on
  // the page gave it (the click that asked, often) goes to the question.
  if (sheetMode == "pagedialog" && mainWindow && mainWindow->IsSheetVisible() && !sheetWaitingForReady) {
    mainWindow->ShowSheetOverlay(SheetArea(), true);
    return;
  }
  if (platform::SteadyNowNs() >= focusGraceDeadline) DismissOverlaysForFocus(-1);
}

void BrowserController::StartPeekFocusGrace() {
  CEF_REQUIRE_UI_THREAD();
  if (mainWindow && mainWindow->IsPeekVisible()) focusGraceDeadline = platform::SteadyNowNs() + kPeekFocusGraceNs;
}

bool BrowserController::OnContentSetFocus(CefRefPtr<CefBrowser> browser, cef_focus_source_t source) {
  CEF_REQUIRE_UI_THREAD();
  if (!mainWindow) return false;
  if (mainWindow->IsPeekVisible()) return true;
  return peekOpening;
}


bool BrowserController::IsDarkAppearance() const {
  CEF_REQUIRE_UI_THREAD();
  const std::string& appearance = model.settings.appearance;
  return appearance == "dark" || (appearance == "system" && systemDark);
}

uint32_t BrowserController::TabBackgroundColor(const std::string& url) const {
  CEF_REQUIRE_UI_THREAD();
  const bool dark = IsDarkAppearance();
  if (url.empty() || IsNewTabUrl(url)) return dark ? 0xFF1D1D1F : 0xFFF2F2EF;
  return dark ? 0xFF1E1E20 : 0xFFFFFFFF;
}

void BrowserController::ApplyTabThemeColors(CefRefPtr<CefView> view) {
  CEF_REQUIRE_UI_THREAD();
  if (!view) return;
  for (auto& [id, runtime] : tabs) {
    if (!runtime.view || !runtime.view->IsSame(view)) continue;
    const Tab* tab = model.FindTab(runtime.tabId);
    runtime.view->SetBackgroundColor(TabBackgroundColor(tab ? tab->url : std::string()));
  }
}

void BrowserController::ApplyAppearance() {
  CEF_REQUIRE_UI_THREAD();
  if (profiles) profiles->SetTheme(model.settings.appearance);
  const bool dark = IsDarkAppearance();
  // The browser's own chrome (native menus) follows the global context's
  // scheme: the resolved one, as the engine cannot read the desktop's.
  if (CefRefPtr<CefRequestContext> global = CefRequestContext::GetGlobalContext()) {
    global->SetChromeColorScheme(dark ? CEF_COLOR_VARIANT_DARK : CEF_COLOR_VARIANT_LIGHT, 0);
  }
  if (mainWindow) mainWindow->SetContentBackground(dark ? 0xFF1D1D1F : 0xFFF2F2EF);
  for (auto& [id, runtime] : tabs) {
    const Tab* tab = model.FindTab(runtime.tabId);
    if (runtime.view && tab) runtime.view->SetBackgroundColor(TabBackgroundColor(tab->url));
  }
}

}  // namespace quorl
