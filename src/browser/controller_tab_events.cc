// What the tab browsers report, as the controller handles it: a browser
// created, asked to close, closed; address, title, favicon, status text,
// loading state and progress; page fullscreen; popups and links opened into
// new tabs; proxy authentication. Events of a browser that belongs to no
// tab are ignored, except that such a browser is closed (only tabs are
// kept) and its close is left to the engine.
#include <ctime>

#include "browser/browser_controller.h"
#include "browser/external_protocols.h"
#include "browser/load_errors.h"
#include "browser/main_window.h"
#include "browser/opened_tab_activation.h"
#include "browser/mcp_tab_readiness.h"
#include "browser/space_profiles.h"
#include "browser/tab_fullscreen.h"
#include "browser/task_util.h"
#include "engine/cef_auth_callback.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"
#include "engine/page_fullscreen.h"

namespace quorl {
namespace {

int64_t NowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace

void BrowserController::OnContentBrowserCreated(CefRefPtr<CefBrowserView> view, CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  for (auto& [id, runtime] : tabs) {
    if (runtime.view && view && runtime.view->IsSame(view)) {
      runtime.browser = browser;
      runtime.pageLoadBegun = false;
      if (closing && !runtime.closeApproved && browser && browser->GetHost()) {
        // Made while the window closes: the close went past this tab when it
        // had no page yet, and the last page to go before this one may have
        // ended already, so nothing else would ask it. Its tab stays saved.
        CloseTabForQuit(runtime, *browser->GetHost());
        return;
      }
      ApplyWebDark(runtime);
      NotifyMcpTabWaiters(id);
      return;
    }
  }
  if (browser && browser->GetHost()) browser->GetHost()->CloseBrowser(true);
}

bool BrowserController::OnContentDoClose(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  TabRuntime* runtime = FindTabByBrowser(browser);
  if (!runtime) return false;
  if (!runtime->closeApproved) {
    for (const auto& [downloadId, tabId] : downloadTabs) {
      if (tabId == runtime->tabId) return true;
    }
    // A page may close only a tab another tab opened, or one that never
    // showed a page.
    if (runtime->openerTabId.empty() && runtime->committed) return true;
    if (DetachTabKeepingDownloads(*runtime)) return true;
  }
  if (runtime->view) {
    CefRefPtr<CefBrowserView> view = std::move(runtime->view);
    runtime->view = nullptr;
    PostUiTask([view] {
      BrowserController* controller = Instance();
      if (controller && controller->mainWindow) controller->mainWindow->RemoveContentView(view);
    });
  }
  if (!runtime->keepModelOnClose && !closing) RemoveTabFromModel(runtime->tabId);
  return true;
}

void BrowserController::OnContentBeforeClose(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  if (browser) OnDownloadBrowserClosed(browser->GetIdentifier());
  if (TabRuntime* runtime = FindTabByBrowser(browser)) {
    OnDevToolsBrowserGone(browser->GetIdentifier());
    runtime->browser = nullptr;
    runtime->view = nullptr;
    runtime->closeApproved = false;
    runtime->keepModelOnClose = false;
    runtime->loading = false;
    runtime->pageCrashed = false;
    const std::string tabId = runtime->tabId;
    DropPageDialog(tabId);
    pageDialogCounts.erase(tabId);
    if (!model.FindTab(tabId)) {
      tabs.erase(tabId);
    } else {
      // Before the profiles are let go: the woken tab still needs its own.
      WakeAfterSleep(*runtime);
    }
    NotifyMcpTabWaiters(tabId);
    if (!closing) {
      ForgetUnusedProfiles();
      PushState();
    }
  }
  if (!closing) return;
  for (const auto& [id, runtime] : tabs) {
    if (runtime.browser) return;
  }
  PostUiTask([] {
    BrowserController* controller = Instance();
    if (controller && controller->mainWindow && controller->mainWindow->window()) {
      controller->mainWindow->window()->Close();
    }
  });
}

// A page kept itself open ("stay" in its unload prompt). Its tab may be
// closed again later and is asked again then; when the prompt was part of
// quitting, the quit is over: the controller leaves its closing state, so
// saves, state pushes and new tab views work again.
void BrowserController::OnContentCloseCancelled(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  TabRuntime* runtime = FindTabByBrowser(browser);
  if (!runtime) return;
  runtime->closeApproved = false;
  runtime->keepModelOnClose = false;
  NotifyMcpTabWaiters(runtime->tabId);
  if (!closing) return;
  closing = false;
  ScheduleSave();
  ScheduleHistorySave();
  PushState();
}

void BrowserController::OnContentAddressChange(CefRefPtr<CefBrowser> browser, const std::string& url) {
  CEF_REQUIRE_UI_THREAD();
  TabRuntime* runtime = FindTabByBrowser(browser);
  if (!runtime || url.empty()) return;
  // A document committed: the error page, if one was shown, is gone. Not
  // at a load's start: a load that never commits (Chromium retrying an
  // error page on its own, a stopped navigation) leaves the error page up.
  runtime->mainFrameLoadError = 0;
  runtime->mainFrameLoadErrorName.clear();
  runtime->pageCrashed = false;
  if (url == "about:blank") return;
  runtime->pageLoadBegun = true;
  const std::string tabId = runtime->tabId;
  const Tab* before = model.FindTab(tabId);
  // The title the model holds belongs to the page being left; a new page's
  // visit starts without one and gets its own from the title change.
  const std::string visitTitle = before && before->url == url ? before->title : std::string();
  // A page of another site ends the access a click on an extension's button
  // granted; the same site (a reload, the restored page committing, a link
  // within the site) keeps it.
  if (!before || SplitUrlOrigin(before->url) != SplitUrlOrigin(url)) {
    for (auto& [extensionId, grants] : activeTabGrants) grants.erase(tabId);
  }
  runtime->committed = true;
  runtime->statusUrl.clear();
  if (model.ActiveTabId() == tabId) RefreshStatusBubble("", true);
  model.UpdateTab(tabId, &url, nullptr, nullptr);
  OnTabChangedForExtensions(*runtime, json{{"url", url}});
  runtime->pageDark = false;
  ApplyWebDark(*runtime);
  if (const Tab* tab = model.FindTab(tabId)) {
    // Filed under the cookie jar that made the visit, so clearing an
    // account's history reaches exactly its visits.
    HistoryStore::RecordVisit(history, url, visitTitle, model.SessionIdForTab(*tab), NowSeconds());
    ScheduleHistorySave();
  }
  if (runtime->activateWhenLoaded) {
    runtime->activateWhenLoaded = false;
    if (model.FindTab(tabId) && MayActivateOpenedTab(model, *runtime)) ActivateTab(tabId, true);
  }
  ScheduleSave();
  PushState();
}

void BrowserController::OnContentTitleChange(CefRefPtr<CefBrowser> browser, const std::string& title) {
  CEF_REQUIRE_UI_THREAD();
  TabRuntime* runtime = FindTabByBrowser(browser);
  if (!runtime) return;
  model.UpdateTab(runtime->tabId, nullptr, &title, nullptr);
  NotifyMcpTabWaiters(runtime->tabId);
  OnTabChangedForExtensions(*runtime, json{{"title", title}});
  if (const Tab* tab = model.FindTab(runtime->tabId)) {
    HistoryStore::UpdateTitle(history, tab->url, model.SessionIdForTab(*tab), title);
    ScheduleHistorySave();
  }
  if (model.ActiveTabId() == runtime->tabId) UpdateWindowForActiveTab();
  ScheduleSave();
  PushState();
}

void BrowserController::OnContentFaviconURLChange(CefRefPtr<CefBrowser> browser, const std::string& favicon_url) {
  CEF_REQUIRE_UI_THREAD();
  TabRuntime* runtime = FindTabByBrowser(browser);
  if (!runtime) return;
  model.UpdateTab(runtime->tabId, nullptr, nullptr, &favicon_url);
  ScheduleSave();
  PushState();
}

void BrowserController::OnContentStatusMessage(CefRefPtr<CefBrowser> browser, const std::string& text) {
  CEF_REQUIRE_UI_THREAD();
  TabRuntime* runtime = FindTabByBrowser(browser);
  if (!runtime) return;
  runtime->statusUrl = (text == "about:blank" || IsNewTabUrl(text)) ? std::string() : text;
  if (model.ActiveTabId() == runtime->tabId) RefreshStatusBubble(runtime->statusUrl, false);
}

void BrowserController::OnContentMainFrameLoadError(CefRefPtr<CefBrowser> browser, int error_code,
                                                    const std::string& error_text) {
  CEF_REQUIRE_UI_THREAD();
  TabRuntime* runtime = FindTabByBrowser(browser);
  // An aborted load (a stop, a link that became a download, a newer
  // navigation) leaves the page that was there: nothing failed.
  if (!runtime || error_code == ERR_ABORTED) return;
  runtime->mainFrameLoadError = error_code;
  runtime->mainFrameLoadErrorName = NetErrorName(error_code, error_text);
  // The error page is a new document: the crashed one is gone.
  runtime->pageCrashed = false;
  NotifyMcpTabWaiters(runtime->tabId);
  PushState();
}

// Until the tab loads again (a reload, a navigation) its page is gone:
// whatever would work on the page hears so at once rather than waiting for
// a renderer that will not answer.
void BrowserController::OnContentRendererGone(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  TabRuntime* runtime = FindTabByBrowser(browser);
  if (!runtime) return;
  runtime->pageCrashed = true;
  NotifyMcpTabWaiters(runtime->tabId);
  PushState();
}

void BrowserController::OnContentLoadingStateChange(CefRefPtr<CefBrowser> browser, bool is_loading,
                                                    bool can_go_back, bool can_go_forward) {
  CEF_REQUIRE_UI_THREAD();
  TabRuntime* runtime = FindTabByBrowser(browser);
  if (!runtime) return;
  const std::string changedTabId = runtime->tabId;
  if (is_loading != runtime->loading) {
    OnTabChangedForExtensions(*runtime, json{{"status", is_loading ? "loading" : "complete"}});
  }
  // The engine also reports a new back/forward state on its own, after a
  // commit, with the loading state unchanged: only a change of the loading
  // state starts or ends a load. (A load whose start came before the
  // controller knew the browser still ends here: its tab has no load yet.)
  const bool started = is_loading && !runtime->loading;
  const bool ended = !is_loading && (runtime->loading || !tabLoadSeq.count(changedTabId));
  runtime->loading = is_loading;
  runtime->pageLoadBegun = runtime->pageLoadBegun || is_loading;
  runtime->canGoBack = can_go_back;
  runtime->canGoForward = can_go_forward;
  if (started) {
    tabLoadSeq[runtime->tabId] = ++loadCounter;
  } else if (ended) {
    runtime->progress = 1.0;
    const std::string tabId = runtime->tabId;
    if (runtime->activateWhenLoaded) {
      runtime->activateWhenLoaded = false;
      bool keptForDownload = false;
      for (const auto& [downloadId, keptTab] : downloadTabs) keptForDownload = keptForDownload || keptTab == tabId;
      CefRefPtr<CefFrame> frame = browser->GetMainFrame();
      const std::string current = frame ? frame->GetURL().ToString() : std::string();
      if (!keptForDownload && model.FindTab(tabId) && !current.empty() && current != "about:blank" &&
          MayActivateOpenedTab(model, *runtime)) {
        ActivateTab(tabId, true);
      }
    }
    if (TabRuntime* still = FindTabRuntime(tabId)) ProbeNativeDark(*still);
    if (const Tab* tab = model.FindTab(tabId); tab && profiles) {
      profiles->SyncCookies(model.NetworkContextIdForTab(*tab));
    }
  }
  NotifyMcpTabWaiters(changedTabId);
  PushState();
}

void BrowserController::OnContentLoadingProgressChange(CefRefPtr<CefBrowser> browser, double progress) {
  CEF_REQUIRE_UI_THREAD();
  TabRuntime* runtime = FindTabByBrowser(browser);
  if (!runtime) return;
  runtime->progress = progress;
  if (model.ActiveTabId() == runtime->tabId) PushState();
}

void BrowserController::OnContentFullscreenModeChange(CefRefPtr<CefBrowser> browser, bool value) {
  CEF_REQUIRE_UI_THREAD();
  const TabRuntime* runtime = FindTabByBrowser(browser);
  if (!runtime) return;
  const bool shown = mainWindow && runtime->tabId == model.ActiveTabId();
  if (!value) {
    if (shown) LeavePageFullscreen(*this);
    return;
  }
  // Only the page the person sees takes the window: one in a tab not shown
  // (behind another, in another workspace) is sent back at once.
  if (!shown) {
    cef_engine::ExitPageFullscreen(browser);
    return;
  }
  if (fullscreen) return;
  fullscreen = true;
  CloseSheet(false);
  SetPeekVisible(false, false);
  RefreshStatusBubble("", true);
  mainWindow->SetChromeVisible(false);
  mainWindow->SetFullscreen(true);
}

void BrowserController::OnContentOpenUrlFromTab(CefRefPtr<CefBrowser> browser, const std::string& url,
                                                bool foreground) {
  CEF_REQUIRE_UI_THREAD();
  const TabRuntime* opener = FindTabByBrowser(browser);
  const Tab* openerTab = opener ? model.FindTab(opener->tabId) : nullptr;
  std::string id;
  std::string openerId;
  if (openerTab) {
    const Tab anchor = *openerTab;
    openerId = anchor.id;
    id = NewTab(anchor.space_id, url, false, anchor.id, anchor.folder_id);
  } else {
    id = NewTab(model.active_space_id, url, false);
  }
  TabRuntime* runtime = FindTabRuntime(id);
  if (!runtime) return;
  runtime->openerTabId = openerId;
  if (foreground) runtime->activateWhenLoaded = true;
}

bool BrowserController::OnContentAuthCredentials(const std::string& proxy_host, int port,
                                                 CefRefPtr<CefAuthCallback> callback) {
  CEF_REQUIRE_UI_THREAD();
  if (!proxies || !callback) return false;
  std::string username;
  std::string password;
  if (!proxies->GetProxyCredentials(proxy_host, port, username, password)) return false;
  callback->Continue(username, password);
  return true;
}

}  // namespace quorl
