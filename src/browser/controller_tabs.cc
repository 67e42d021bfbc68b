// Tab runtimes: their look-ups, the one place where a tab's browser view is
// made (in the tab's own browser profile, behind its own proxy exit), the
// ready callback that finishes the tabs whose profile was still being made,
// and the release of profiles that no live tab uses.
#include <set>
#include <utility>

#include "browser/browser_controller.h"
#include "browser/content_client.h"
#include "browser/main_window.h"
#include "browser/space_profiles.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"

namespace quorl {

TabRuntime* BrowserController::FindTabByBrowser(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  if (!browser) return nullptr;
  for (auto& [id, runtime] : tabs) {
    if (runtime.browser && runtime.browser->IsSame(browser)) return &runtime;
  }
  return nullptr;
}

TabRuntime* BrowserController::FindTabRuntime(const std::string& tabId) {
  CEF_REQUIRE_UI_THREAD();
  auto it = tabs.find(tabId);
  return it == tabs.end() ? nullptr : &it->second;
}

CefRefPtr<CefBrowser> BrowserController::ActiveTabBrowser() {
  CEF_REQUIRE_UI_THREAD();
  TabRuntime* runtime = FindTabRuntime(model.ActiveTabId());
  return runtime ? runtime->browser : nullptr;
}

void BrowserController::CreateTabView(TabRuntime& runtime) {
  CEF_REQUIRE_UI_THREAD();
  if (!mainWindow || closing) return;
  if (runtime.FallingAsleep()) {
    // A second browser beside the closing one would be lost with it (or
    // outlive it with the page the tab slept on): it is made once the old
    // one has closed.
    runtime.wakeWhenAsleep = true;
    return;
  }
  if (runtime.view) return;
  const Tab* tab = model.FindTab(runtime.tabId);
  if (!tab) return;
  if (runtime.waitingForCookies) {
    // On its way (not asleep): made once its cookies are there.
    runtime.waitingForContext = true;
    return;
  }
  const std::string networkId = model.NetworkContextIdForTab(*tab);
  const std::string sessionId = model.SessionIdForTab(*tab);
  // The context's proxy preference is brought up to date before any page
  // of it loads.
  ApplyProxyRoute(networkId);
  CefRefPtr<CefRequestContext> context = profiles ? profiles->ReadyContextFor(networkId, sessionId) : nullptr;
  if (!context) {
    runtime.waitingForContext = true;
    return;
  }
  runtime.waitingForContext = false;
  // The tab may be gone from the model by now (a ready callback ran); look
  // it up again before reading it.
  tab = model.FindTab(runtime.tabId);
  if (!tab) return;
  const std::string url = tab->url;
  if (url.empty() || IsNewTabUrl(url)) {
    runtime.committed = true;
    PushNewTabState();
  }
  CefBrowserSettings settings;
  settings.background_color = TabBackgroundColor(url);
  runtime.view = CefBrowserView::CreateBrowserView(contentClient.get(), url.empty() ? kNewTabUrl : url, settings,
                                                   nullptr, context, contentClient.get());
  if (!runtime.view) {
    LOG(ERROR) << "failed to create browser view for tab " << runtime.tabId;
    return;
  }
  runtime.view->SetBackgroundColor(TabBackgroundColor(url));
  mainWindow->AddContentView(runtime.view);
}

void BrowserController::RecreateTabsOfProfile(const std::string& profileId) {
  CEF_REQUIRE_UI_THREAD();
  // CreateTabView never adds or removes runtimes, so the walk is safe.
  for (auto& [id, runtime] : tabs) {
    const Tab* tab = model.FindTab(runtime.tabId);
    if (!tab || !runtime.waitingForContext || model.NetworkContextIdForTab(*tab) != profileId) continue;
    CreateTabView(runtime);
    ShowLateTabView(runtime);
  }
  PushState();
}

void BrowserController::WakeAfterSleep(TabRuntime& runtime) {
  CEF_REQUIRE_UI_THREAD();
  if (!std::exchange(runtime.wakeWhenAsleep, false) || runtime.FallingAsleep()) return;
  CreateTabView(runtime);
  ShowLateTabView(runtime);
}

void BrowserController::ShowLateTabView(TabRuntime& runtime) {
  CEF_REQUIRE_UI_THREAD();
  if (runtime.tabId != model.ActiveTabId() || !runtime.view || !mainWindow) return;
  mainWindow->ShowOnlyContentView(runtime.view);
  // The page arrives late (its profile was starting, its old browser was
  // closing): the keyboard goes to it only where nobody has started typing
  // elsewhere meanwhile.
  if (!mainWindow->IsSheetVisible() && !mainWindow->ChromeHasFocus()) runtime.view->RequestFocus();
}

void BrowserController::ForgetUnusedProfiles() {
  CEF_REQUIRE_UI_THREAD();
  if (!profiles) return;
  std::set<std::string> inUse;
  for (const auto& [id, holds] : profileHolds) inUse.insert(id);
  for (const Tab& tab : model.tabs) {
    const TabRuntime* runtime = FindTabRuntime(tab.id);
    if (!runtime || !(runtime->view || runtime->browser || runtime->waitingForContext)) continue;
    inUse.insert(model.NetworkContextIdForTab(tab));
    inUse.insert(model.SessionIdForTab(tab));
  }
  const std::vector<std::string> created = profiles->Ids();
  for (const std::string& id : created) {
    if (!inUse.count(id)) profiles->Forget(id);
  }
}

}  // namespace quorl
