// The controller's side of the main window's life: the session is restored
// into the window once it exists, the window title follows the active tab,
// bounds changes tidy the overlays and tell the toolbar about maximising,
// and URLs from outside wait until the session is restored.
#include <cstdlib>
#include <mutex>

#include "browser/browser_controller.h"
#include "browser/main_window.h"
#include "browser/task_util.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"

namespace quorl {
namespace {

constexpr int64_t kViewsDumpDelayMs = 1500;
constexpr char kTitleSeparator[] = " \xE2\x80\x94 ";  // blank, EM DASH, blank

// URLs of second launches that arrived before the session was restored.
// Taken on the UI thread; the lock only guards the list's first users.
struct PendingUrls {
  std::mutex mutex;
  std::vector<std::string> urls;
};

PendingUrls& Pending() {
  static PendingUrls* pending = new PendingUrls();
  return *pending;
}

}  // namespace

void BrowserController::OnWindowReady(CefRefPtr<CefWindow> window) {
  CEF_REQUIRE_UI_THREAD();
  PostUiTask([] {
    if (BrowserController* controller = Instance()) controller->RestoreSession();
  });
}

void BrowserController::RestoreSession() {
  CEF_REQUIRE_UI_THREAD();
  const bool startWithNewTab = model.settings.startup == "newtab";
  if (startWithNewTab) {
    std::vector<std::string> unpinned;
    for (const Tab& tab : model.tabs) {
      if (!tab.pinned) unpinned.push_back(tab.id);
    }
    for (const std::string& id : unpinned) model.RemoveTab(id);
  }
  if (mainWindow) mainWindow->SetSidebarShown(model.settings.sidebar_visible);
  if (!model.settings.sidebar_visible) WatchLeftEdge();

  for (const Tab& tab : model.tabs) tabs[tab.id].tabId = tab.id;

  ApplyAppearance();

  if (startWithNewTab || model.TabsInSpaceOrder(model.active_space_id).empty()) {
    NewTab(model.active_space_id, "", true);
  } else {
    ActivateSpaceTab(true);
  }
  if (!model.settings.onboarded) ShowSheet("welcome", json::object());
  OpenPendingUrls();
  UpdateWindowForActiveTab();
  PushState();

  if (std::getenv("QUORL_DEBUG_VIEWS")) {
    PostUiTask(
        [] {
          BrowserController* controller = Instance();
          if (!controller || !controller->mainWindow || !controller->mainWindow->window()) return;
          LOG(WARNING) << "views: " << controller->mainWindow->window()->ToString(true).ToString();
        },
        kViewsDumpDelayMs);
  }
}

void BrowserController::OnWindowActivated() {
  CEF_REQUIRE_UI_THREAD();
  PostUiTask([] {
    BrowserController* controller = Instance();
    if (controller && !controller->closing) controller->PushNewTabLocale();
  });
}

void BrowserController::OnWindowBoundsChanged() {
  CEF_REQUIRE_UI_THREAD();
  RelayoutSheet();
  SetPeekVisible(false, false);
  if (!statusBubbleText.empty()) RefreshStatusBubble(statusBubbleText, true);
  const bool maximized = mainWindow && mainWindow->IsMaximized();
  if (maximized == windowMaximized) return;
  windowMaximized = maximized;
  EmitUiEvent(kUiToolbar, "windowState", json{{"maximized", maximized}});
}

void BrowserController::BringWindowToFront() {
  CEF_REQUIRE_UI_THREAD();
  PushNewTabLocale();
  if (!mainWindow || !mainWindow->window()) return;
  mainWindow->window()->Show();
  mainWindow->window()->Activate();
}

void BrowserController::UpdateWindowForActiveTab() {
  CEF_REQUIRE_UI_THREAD();
  if (!mainWindow) return;
  std::string title = "Ombrix";
  if (const Tab* tab = model.FindTab(model.ActiveTabId())) {
    title = (tab->title.empty() ? tab->url : tab->title) + kTitleSeparator + model.ActiveSpace()->name;
  }
  mainWindow->SetTitle(title);
}

void OpenUrlFromCommandLine(const std::string& url) {
  if (!CefCurrentlyOn(TID_UI)) {
    PostUiTask([url] { OpenUrlFromCommandLine(url); });
    return;
  }
  BrowserController* controller = BrowserController::Instance();
  if (controller && controller->readyForUrls) {
    controller->OpenExternalUrl(url);
    return;
  }
  PendingUrls& pending = Pending();
  std::lock_guard<std::mutex> lock(pending.mutex);
  pending.urls.push_back(url);
}

std::vector<std::string> TakePendingUrls() {
  PendingUrls& pending = Pending();
  std::lock_guard<std::mutex> lock(pending.mutex);
  return std::exchange(pending.urls, {});
}

}  // namespace quorl
