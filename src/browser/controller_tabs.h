// TabRuntime: the live state of one tab, kept by the browser controller in
// its `tabs` map per tab id. The workspace model holds the saved tab; this
// record holds what exists only while the browser runs: the tab's browser
// view and browser, its loading state and the flags that steer how its
// browser is created, closed and activated.
//
// A tab without a view sleeps; a tab whose request context is still being
// made waits (waitingForContext) and gets its view from the profiles' ready
// callback. The runtime outlives its browser: it goes when the tab leaves
// the model, or when the browser closes after the tab already left it.
//
// Owner: BrowserController::tabs. UI thread only.
#pragma once

#include <string>

#include "engine/cef_browser.h"
#include "engine/cef_browser_view.h"

namespace quorl {

struct TabRuntime {
  std::string tabId;
  CefRefPtr<CefBrowserView> view;
  // Set once the view's browser exists; cleared when it closes.
  CefRefPtr<CefBrowser> browser;
  bool loading = false;
  bool canGoBack = false;
  bool canGoForward = false;
  double progress = 1.0;
  // The program itself asked this browser to close; the close proceeds.
  bool closeApproved = false;
  // When the browser has closed, the tab stays in the model (sleep, shutdown).
  bool keepModelOnClose = false;
  // The request context was not ready when the view was wanted.
  bool waitingForContext = false;
  // The tab moved in from another cookie jar whose cookies are still being
  // copied over: its view waits, so its first request carries them.
  bool waitingForCookies = false;
  // Leaving the model does not enter the recently closed list.
  bool skipClosedList = false;
  // The tab that opened this one (popup or link into a new tab), else empty.
  std::string openerTabId;
  // The page is dark by itself (written by the dark-mode probe).
  bool pageDark = false;
  // The net error of the main frame's latest load; 0 while it has not failed.
  int mainFrameLoadError = 0;
  // Its name as the engine gives it ("net::ERR_CONNECTION_REFUSED"); empty
  // while the load has not failed.
  std::string mainFrameLoadErrorName;
  // The tab has shown a page; a page may only close a tab that never did,
  // or one that another tab opened.
  bool committed = false;
  // The browser has begun a load, or shown a document, since it was made.
  // A browser made for a tab (woken from sleep, shown by a workspace
  // switch) starts on a blank page and loads the tab's address only once
  // it runs; until then it does not show the tab's page.
  bool pageLoadBegun = false;
  // Becomes the active tab at its first real address or first load end.
  bool activateWhenLoaded = false;
  // Hovered-link status text last reported by the page.
  std::string statusUrl;
  // Asked to wake while its browser was still closing to sleep: a new
  // browser is made for it once that one has closed.
  bool wakeWhenAsleep = false;
  // The page's renderer process ended (crashed or killed); the page is gone
  // until the tab loads again.
  bool pageCrashed = false;

  // Its browser is closing to put the tab to sleep: that browser takes no
  // more work, and the tab has none to work with until it is woken.
  bool FallingAsleep() const { return browser && closeApproved && keepModelOnClose; }
  // No browser to work with: asleep, or falling asleep.
  bool Asleep() const { return (!view && !browser) || FallingAsleep(); }
};

// The new-tab page's URL prefix; such a tab counts as blank.
inline constexpr char kNewTabUrl[] = "ombrix://newtab/";
inline bool IsNewTabUrl(const std::string& url) { return url.rfind(kNewTabUrl, 0) == 0; }

// A popup between the page's request and the engine's popup view.
struct PendingPopup {
  // The browser that asked; its popup views are matched to its requests.
  int openerBrowserId = 0;
  std::string openerTabId;
  std::string url;
  int disposition = 0;
};

}  // namespace quorl
