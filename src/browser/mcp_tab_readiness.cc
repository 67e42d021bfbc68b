#include "browser/mcp_tab_readiness.h"

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "browser/browser_controller.h"
#include "browser/task_util.h"
#include "engine/cef_task.h"

namespace quorl {
namespace {

// One pending wait. `check` looks at the tab and finishes the wait when its
// condition holds (or the tab is gone); `expire` finishes it when the budget
// is spent. Both run only while the wait is still registered.
struct TabWait {
  std::string tabId;
  std::function<bool()> check;
  std::function<void()> expire;
};

// tab id -> its pending waits. UI thread only.
std::multimap<std::string, std::shared_ptr<TabWait>>& Waits() {
  static auto* waits = new std::multimap<std::string, std::shared_ptr<TabWait>>();
  return *waits;
}

// Removes the wait; false when it was already gone (it reported before).
bool Unregister(const std::shared_ptr<TabWait>& wait) {
  auto [first, last] = Waits().equal_range(wait->tabId);
  for (auto it = first; it != last; ++it) {
    if (it->second == wait) {
      Waits().erase(it);
      return true;
    }
  }
  return false;
}

bool IsRegistered(const std::shared_ptr<TabWait>& wait) {
  auto [first, last] = Waits().equal_range(wait->tabId);
  return std::any_of(first, last, [&](const auto& entry) { return entry.second == wait; });
}

// Registers the wait, checks it once now, and arms its deadline.
void Start(const std::shared_ptr<TabWait>& wait, int budgetMs) {
  Waits().emplace(wait->tabId, wait);
  if (wait->check()) {
    Unregister(wait);
    return;
  }
  std::weak_ptr<TabWait> weak = wait;
  PostUiTask(
      [weak] {
        std::shared_ptr<TabWait> pending = weak.lock();
        if (!pending || !IsRegistered(pending)) return;
        // A last look before the budget counts as spent.
        const bool finished = pending->check();
        if (Unregister(pending) && !finished) pending->expire();
      },
      budgetMs);
}

// A browser made a moment ago for a tab (woken from sleep, shown by a
// workspace switch) runs on a blank page and only then is told to load the
// tab's address. Until that load begins it does not show the tab's page, and
// as the load commits Chromium swaps the blank page out for one in the
// page's own renderer, refusing what was sent to the blank one meanwhile (a
// screenshot answers "Not attached to an active page"): not ready yet. A
// browser that shows a document of its own (a popup that loaded before the
// controller knew it) is past that.
bool AwaitsItsFirstLoad(const Workspace& model, const TabRuntime& runtime) {
  if (runtime.pageLoadBegun || !runtime.browser) return false;
  const Tab* tab = model.FindTab(runtime.tabId);
  if (!tab || tab->url.empty() || tab->url == "about:blank") return false;
  CefRefPtr<CefFrame> frame = runtime.browser->GetMainFrame();
  const std::string shown = frame ? frame->GetURL().ToString() : std::string();
  return shown.empty() || shown == "about:blank";
}

// A crashed page has nothing more to wait for: the caller hears of it.
bool IsReady(const Workspace& model, const TabRuntime& runtime) {
  return runtime.browser && !runtime.FallingAsleep() && !runtime.loading &&
         (runtime.pageCrashed || !AwaitsItsFirstLoad(model, runtime));
}

// Wakes a tab that sleeps, or is falling asleep (it wakes once its old
// browser has closed): whatever waits for the tab's page wants it awake.
void WakeIfAsleep(BrowserController& controller, const std::string& tabId) {
  TabRuntime* runtime = controller.FindTabRuntime(tabId);
  if (runtime && runtime->Asleep()) controller.CreateTabView(*runtime);
}

// Asleep with nothing on its way to wake it: put to sleep (again) after a
// wait woke it. A tab falling asleep that is to wake afterwards, or one
// whose browser waits for its profile, is on its way.
bool SleptAgain(const TabRuntime& runtime) {
  if (runtime.FallingAsleep()) return !runtime.wakeWhenAsleep;
  return !runtime.view && !runtime.browser && !runtime.waitingForContext && !runtime.waitingForCookies;
}

// How often a wait wakes a tab that is put to sleep again while it waits;
// after that the wait answers kPutToSleepError.
constexpr int kMaxWakesPerWait = 3;
constexpr char kPutToSleepError[] = "The tab was put to sleep again and again while the call waited for its page";

// A tab put to sleep again while a wait waits for its page is woken once
// more, up to kMaxWakesPerWait times: true while the wait goes on, false
// (and `error` set) once it is to answer.
bool WakeAgainIfSlept(BrowserController& controller, const std::string& tabId, int* wakes, std::string* error) {
  TabRuntime* runtime = controller.FindTabRuntime(tabId);
  if (!runtime || !SleptAgain(*runtime)) return true;
  if (++*wakes > kMaxWakesPerWait) {
    *error = kPutToSleepError;
    return false;
  }
  controller.CreateTabView(*runtime);
  return true;
}

std::string ResolveTabId(const Workspace& model, const std::string& tabId) {
  if (!tabId.empty()) return tabId;
  std::string active = model.ActiveTabId();
  if (active.empty() && !model.tabs.empty()) active = model.tabs.front().id;
  return active;
}

}  // namespace

int ClampReadinessBudget(int timeoutMs) { return std::clamp(timeoutMs, 100, 20000); }

void EnsureTabBrowserReady(const std::string& requestedId, int timeoutMs, TabReadyCallback ready) {
  CEF_REQUIRE_UI_THREAD();
  BrowserController* controller = BrowserController::Instance();
  if (!controller) return ready("", "Browser controller unavailable");
  const std::string tabId = ResolveTabId(controller->model, requestedId);
  if (!controller->model.FindTab(tabId)) return ready("", "No tab found with id: " + tabId);
  TabRuntime* runtime = controller->FindTabRuntime(tabId);
  if (!runtime) return ready("", "Tab runtime missing");
  WakeIfAsleep(*controller, tabId);
  runtime = controller->FindTabRuntime(tabId);
  if (runtime && IsReady(controller->model, *runtime)) return ready(tabId, "");

  auto wait = std::make_shared<TabWait>();
  wait->tabId = tabId;
  // The callback lives in the wait; whichever of check and expire finishes
  // it moves it out, so it runs once.
  auto callback = std::make_shared<TabReadyCallback>(std::move(ready));
  auto finish = [callback](const std::string& id, const std::string& error) {
    TabReadyCallback run = std::move(*callback);
    if (run) run(id, error);
  };
  auto wakes = std::make_shared<int>(0);
  wait->check = [tabId, finish, wakes]() {
    BrowserController* controller = BrowserController::Instance();
    if (!controller) return finish("", "Shutting down"), true;
    if (!controller->model.FindTab(tabId)) return finish("", "Tab was closed"), true;
    const TabRuntime* runtime = controller->FindTabRuntime(tabId);
    if (!runtime) return finish("", "Tab runtime closed"), true;
    if (IsReady(controller->model, *runtime)) return finish(tabId, ""), true;
    std::string slept;
    if (!WakeAgainIfSlept(*controller, tabId, wakes.get(), &slept)) return finish("", slept), true;
    return false;
  };
  wait->expire = [tabId, finish]() {
    BrowserController* controller = BrowserController::Instance();
    const TabRuntime* runtime = controller ? controller->FindTabRuntime(tabId) : nullptr;
    // Still loading after the whole budget: the page is there to work with.
    if (runtime && runtime->browser && !runtime->FallingAsleep()) return finish(tabId, "");
    finish("", "Timed out waiting for tab browser to initialize");
  };
  Start(wait, ClampReadinessBudget(timeoutMs));
}

int64_t CurrentLoadSeq(const std::string& tabId) {
  CEF_REQUIRE_UI_THREAD();
  BrowserController* controller = BrowserController::Instance();
  if (!controller) return 0;
  const auto it = controller->tabLoadSeq.find(tabId);
  return it == controller->tabLoadSeq.end() ? 0 : it->second;
}

void WaitForTabLoad(const std::string& tabId, int64_t sinceLoadSeq, bool newBrowser, int timeoutMs,
                    std::function<void(const TabLoadOutcome&)> done) {
  CEF_REQUIRE_UI_THREAD();
  auto callback = std::make_shared<std::function<void(const TabLoadOutcome&)>>(std::move(done));
  auto finish = [callback](TabLoadOutcome outcome) {
    auto run = std::move(*callback);
    if (run) run(outcome);
  };
  if (BrowserController* controller = BrowserController::Instance()) WakeIfAsleep(*controller, tabId);
  auto wait = std::make_shared<TabWait>();
  wait->tabId = tabId;
  auto wakes = std::make_shared<int>(0);
  wait->check = [tabId, sinceLoadSeq, newBrowser, finish, wakes]() {
    BrowserController* controller = BrowserController::Instance();
    if (!controller) return finish({true, false, "Shutting down"}), true;
    if (!controller->model.FindTab(tabId)) return finish({true, false, "Tab was closed"}), true;
    const TabRuntime* runtime = controller->FindTabRuntime(tabId);
    if (!runtime) return finish({true, false, "Tab runtime closed"}), true;
    std::string slept;
    if (!WakeAgainIfSlept(*controller, tabId, wakes.get(), &slept)) return finish({false, false, slept}), true;
    runtime = controller->FindTabRuntime(tabId);
    if (!runtime) return finish({true, false, "Tab runtime closed"}), true;
    if (!runtime->browser || runtime->FallingAsleep() || runtime->loading || runtime->browser->IsLoading()) {
      return false;
    }
    if (CurrentLoadSeq(tabId) > sinceLoadSeq) return finish({}), true;
    // A new browser may begin its first load before the controller knows
    // the browser, so that load's start is never counted: a first page that
    // is there and done loading counts all the same. (Not for a browser that
    // was there: a tab opened on the blank page and sent elsewhere shows
    // that blank page, done loading, until its navigation begins.)
    if (newBrowser && sinceLoadSeq == 0) {
      CefRefPtr<CefFrame> frame = runtime->browser->GetMainFrame();
      const std::string url = frame ? frame->GetURL().ToString() : std::string();
      if (runtime->browser->HasDocument() && !url.empty() && url != "about:blank") return finish({}), true;
      // A tab opened on the blank page has no load of its own: its browser,
      // there and not loading, shows that page finished.
      const Tab* tab = controller->model.FindTab(tabId);
      if (tab && tab->url == "about:blank" && (url.empty() || url == "about:blank")) return finish({}), true;
    }
    return false;
  };
  const int budget = ClampReadinessBudget(timeoutMs);
  wait->expire = [finish, budget]() {
    finish({false, true, "Timed out after " + std::to_string(budget) + " ms waiting for the page to load"});
  };
  Start(wait, budget);
}

void WaitForTabClosed(const std::string& tabId, int timeoutMs, std::function<void(bool closed)> done) {
  CEF_REQUIRE_UI_THREAD();
  auto callback = std::make_shared<std::function<void(bool)>>(std::move(done));
  auto finish = [callback](bool closed) {
    auto run = std::move(*callback);
    if (run) run(closed);
  };
  auto wait = std::make_shared<TabWait>();
  wait->tabId = tabId;
  wait->check = [tabId, finish]() {
    BrowserController* controller = BrowserController::Instance();
    if (!controller || !controller->model.FindTab(tabId)) return finish(true), true;
    const TabRuntime* runtime = controller->FindTabRuntime(tabId);
    if (!runtime || !runtime->browser || !runtime->closeApproved) return finish(false), true;
    return false;
  };
  wait->expire = [finish]() { finish(false); };
  Start(wait, ClampReadinessBudget(timeoutMs));
}

std::function<void()> WatchTabPageCrash(const std::string& tabId, int budgetMs, std::function<void()> crashed) {
  CEF_REQUIRE_UI_THREAD();
  auto wait = std::make_shared<TabWait>();
  wait->tabId = tabId;
  wait->check = [tabId, crashed = std::move(crashed)]() {
    BrowserController* controller = BrowserController::Instance();
    const TabRuntime* runtime = controller ? controller->FindTabRuntime(tabId) : nullptr;
    if (!runtime) return true;  // the tab is gone: what it guards hears of that its own way
    if (!runtime->pageCrashed) return false;
    // Later: the crash is reported from inside the controller's handler.
    PostUiTask(crashed);
    return true;
  };
  wait->expire = [] {};
  Start(wait, budgetMs);
  std::weak_ptr<TabWait> weak = wait;
  return [weak] {
    if (std::shared_ptr<TabWait> pending = weak.lock()) Unregister(pending);
  };
}

void NotifyMcpTabWaiters(const std::string& tabId) {
  CEF_REQUIRE_UI_THREAD();
  auto [first, last] = Waits().equal_range(tabId);
  std::vector<std::shared_ptr<TabWait>> waits;
  for (auto it = first; it != last; ++it) waits.push_back(it->second);
  // A check may start or finish other waits; each is looked up again.
  for (const auto& wait : waits) {
    if (IsRegistered(wait) && wait->check()) Unregister(wait);
  }
}

size_t PendingMcpTabWaits() { return Waits().size(); }

}  // namespace quorl
