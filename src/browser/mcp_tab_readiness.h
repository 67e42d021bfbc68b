// Tab readiness for the MCP tools: waits until a tab's browser exists, shows
// the tab's page and is not loading (the page tools), or until a load that
// started after a known point has ended (the open and navigate tools),
// within a time budget. And for the extension API: until a tab being closed
// has left the model.
//
// Waits are driven by the tab's own events, not by polling: the controller
// calls NotifyMcpTabWaiters whenever a tab's browser is created or closed,
// its loading state changes, its close is cancelled or it leaves the model,
// and each wait for that
// tab checks again at once. One delayed task per wait ends it when the
// budget is spent. Every wait reports exactly once; nothing of it runs after
// that. A wait re-reads BrowserController::Instance() whenever it checks.
//
// UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace quorl {

// Success: (resolved tab id, ""); failure: ("", error message).
using TabReadyCallback = std::function<void(const std::string& tabId, const std::string& error)>;

// The budget of a readiness wait is clamped to 100..20000 ms.
int ClampReadinessBudget(int timeoutMs);

// Resolves `tabId` (empty: the active tab, else the model's first tab), wakes
// a tab without view or browser (one whose browser is still closing to sleep
// wakes once that browser has closed), then reports once the browser exists, has
// begun loading the tab's address (a browser just made starts on a blank
// page) and is not loading. A budget spent while the browser exists but
// still loads counts as ready (the page is usable); spent without a browser
// it fails.
void EnsureTabBrowserReady(const std::string& tabId, int timeoutMs, TabReadyCallback ready);

// How a wait for a page load ended.
struct TabLoadOutcome {
  bool tabGone = false;   // the tab left the model (error says why)
  bool timedOut = false;  // the budget was spent before the load ended
  std::string error;      // why the wait did not succeed; "" on success
};

// The number of the tab's latest load start (0 before any); a load wait
// started with this value waits for a load that begins after it.
int64_t CurrentLoadSeq(const std::string& tabId);

// Reports once a load of `tabId` that started after `sinceLoadSeq` has
// ended, when the tab leaves the model, or when the budget (clamped like
// readiness) is spent. A tab that was just made and has not begun loading
// is therefore never taken for loaded. `newBrowser`: the tab's browser is
// made for this wait (a new tab, a tab woken from sleep), and its first
// load may begin before the controller knows the browser, uncounted; with
// no load counted since, a first page that is there and done loading
// counts. A browser that was already there counts every load it starts.
void WaitForTabLoad(const std::string& tabId, int64_t sinceLoadSeq, bool newBrowser, int timeoutMs,
                    std::function<void(const TabLoadOutcome&)> done);

// Reports once `tabId` has left the model (true; also when it is not there),
// when its close is no longer under way, refused or cancelled by its page
// (false), or when the budget (clamped like readiness) is spent (false).
void WaitForTabClosed(const std::string& tabId, int timeoutMs, std::function<void(bool closed)> done);

// Runs `crashed` (later, once) when the page of `tabId` crashes (its
// renderer ends) while the watch is on: for a call the renderer was to
// answer, which it now never will. The watch ends by itself after
// `budgetMs`, when the tab goes, or when the returned function is called
// (the call was answered); a page crashed already counts at once.
std::function<void()> WatchTabPageCrash(const std::string& tabId, int budgetMs, std::function<void()> crashed);

// The controller's hook: something about `tabId` changed; its waits check.
void NotifyMcpTabWaiters(const std::string& tabId);

// The number of waits not yet reported (tests).
size_t PendingMcpTabWaits();

}  // namespace quorl
