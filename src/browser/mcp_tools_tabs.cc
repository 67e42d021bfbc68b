// The tab tools: list, open, navigate and manage. Opening and navigating
// wait for the page's own load (a load that begins after the call) and say
// what happened: the page's address and title once it loaded, "ok" false
// with the net error's name when the load failed (the tab then shows an
// error page), a step back or forward only once it has committed (and
// "ok" false when there is nowhere to step), and when the wait ran out of
// time. A step taken right after the page was sent elsewhere (a link just
// clicked) waits for that navigation first; the title comes from what the
// engine reported by the load's end. A close answers once the tab is gone.
// A move answers with the id the tab carries afterwards. UI thread.
#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <utility>

#include "browser/app_paths.h"
#include "browser/browser_controller.h"
#include "browser/mcp_agent_text.h"
#include "browser/mcp_tab_readiness.h"
#include "browser/mcp_tools_internal.h"
#include "browser/task_util.h"
#include "browser/text_util.h"
#include "engine/cef_task.h"
#include "engine/history_settle.h"

namespace quorl {
namespace {

constexpr int kLoadBudgetMs = 10000;
// How long a close may take before its tool says the tab stayed: past the
// engine's wait on a page that does not go, with room for a loaded machine.
constexpr int kCloseBudgetMs = 15000;
constexpr int kClosePollMs = 50;

void RunList(McpToolContext& context, const json& args, ToolDone& done) {
  const std::string spaceId = JsonGetString(args, "spaceId", "");
  const std::string folderId = JsonGetString(args, "folderId", "");
  const std::string query = JsonGetString(args, "query", "");
  const Workspace& model = context.controller.model;
  json tabs = json::array();
  for (const Tab& tab : model.tabs) {
    if (!spaceId.empty() && tab.space_id != spaceId) continue;
    if (!folderId.empty() && tab.folder_id != folderId) continue;
    if (!query.empty() && (tab.title + " " + tab.url).find(query) == std::string::npos) continue;
    tabs.push_back(TabToJson(context, tab));
  }
  done(MakeToolResult(json{{"ok", true}, {"activeTabId", model.ActiveTabId()}, {"tabs", std::move(tabs)}}, false));
}

// The reply of a load wait: the tab as it stands, and, when the wait did not
// end in a finished load, "ok" false with the reason (isError true), so an
// agent never takes a page that is not there yet for loaded.
json LoadReply(json payload, const TabLoadOutcome& outcome) {
  payload["ok"] = outcome.error.empty();
  if (outcome.timedOut) payload["timedOut"] = true;
  if (!outcome.error.empty()) payload["error"] = outcome.error;
  return MakeToolResult(payload, !outcome.error.empty());
}

// The reply of a finished load wait. The title is the one the engine
// reported for the page by the load's end (the model holds it), so the
// reply costs no further question to the page. A load that ended on an
// error page fails with the error's name; that page's title (the host) is
// no page title.
void FinishLoadReply(const std::string& tabId, json payload, TabLoadOutcome outcome, const ToolDone& done) {
  BrowserController* controller = BrowserController::Instance();
  const TabRuntime* runtime = controller ? controller->FindTabRuntime(tabId) : nullptr;
  if (outcome.error.empty() && runtime && runtime->mainFrameLoadError != 0) {
    payload["loadError"] = runtime->mainFrameLoadErrorName;
    payload["title"] = "";
    outcome.error = "The page did not load: " + runtime->mainFrameLoadErrorName;
  } else if (outcome.error.empty() && runtime && runtime->pageCrashed) {
    payload["crashed"] = true;
    outcome.error = kPageCrashedError;
  }
  done(LoadReply(std::move(payload), outcome));
}

void RunOpen(McpToolContext& context, const json& args, ToolDone& done) {
  BrowserController& controller = context.controller;
  const std::string input = JsonGetString(args, "url", "");
  const std::string url = input.empty() ? "" : NormalizeUrlInput(input, controller.CurrentSearchUrl());
  std::string spaceId = JsonGetString(args, "spaceId", "");
  const std::string folderId = JsonGetString(args, "folderId", "");
  if (spaceId.empty()) {
    const Folder* folder = controller.model.FindFolder(folderId);
    spaceId = folder ? folder->space_id : controller.model.active_space_id;
  }
  const bool foreground = JsonGetBool(args, "foreground", true);
  const bool waitForLoad = JsonGetBool(args, "waitForLoad", !url.empty());
  const int timeoutMs = JsonGetInt(args, "timeoutMs", kLoadBudgetMs);
  // Every page's engine profile lives in the data folder: when no file can
  // be made there none starts, and the agent hears why, not a time-out.
  if (const std::string problem = UnwritableDataFolder(controller.dataDir); !problem.empty()) {
    return done(MakeToolError("No page can load: no file can be made in the data folder " +
                              controller.dataDir.string() + " (" + problem + ")"));
  }
  const std::string tabId = controller.NewTab(spaceId, url, foreground, "", folderId);
  if (tabId.empty()) return done(MakeToolError("Failed to create tab"));
  if (!waitForLoad || url.empty()) {
    const Tab* tab = controller.model.FindTab(tabId);
    return done(MakeToolResult(
        json{{"ok", true}, {"tabId", tabId}, {"tab", tab ? TabToJson(context, *tab) : json(nullptr)}}, false));
  }
  // A fresh tab has no load yet: the first one that ends is its page's.
  WaitForTabLoad(tabId, 0, true, timeoutMs, [tabId, done](const TabLoadOutcome& outcome) {
    BrowserController* controller = BrowserController::Instance();
    const Tab* tab = controller ? controller->model.FindTab(tabId) : nullptr;
    if (!tab) return done(MakeToolError(outcome.error.empty() ? "Tab closed during load" : outcome.error));
    McpToolContext now{*controller, controller->proxies ? controller->proxies->State().default_proxy : "direct"};
    const TabRuntime* runtime = controller->FindTabRuntime(tabId);
    FinishLoadReply(tabId,
                    json{{"tabId", tabId},
                         {"title", AgentLine(tab->title)},
                         {"url", tab->url},
                         {"spaceId", tab->space_id},
                         {"folderId", tab->folder_id},
                         {"sessionId", controller->model.SessionIdForTab(*tab)},
                         {"loading", runtime ? runtime->loading : false},
                         {"proxy", DescribePlaceRoute(now, tab->space_id, tab->folder_id)}},
                    outcome, done);
  });
}

// The navigation completion: the reply once a load that began after
// `before` has ended, within `budgetMs`. `newBrowser`: the tab had no
// browser when the call came (see WaitForTabLoad).
void AnswerAfterLoad(const std::string& tabId, int64_t before, bool newBrowser, int budgetMs, ToolDone done) {
  WaitForTabLoad(tabId, before, newBrowser, budgetMs, [tabId, done](const TabLoadOutcome& outcome) {
    BrowserController* controller = BrowserController::Instance();
    const Tab* tab = controller ? controller->model.FindTab(tabId) : nullptr;
    if (!tab) return done(MakeToolError("Tab closed"));
    FinishLoadReply(tabId, json{{"tabId", tabId}, {"title", AgentLine(tab->title)}, {"url", tab->url}}, outcome, done);
  });
}

// Back, forward and reload on a tab with a browser. The page may have been
// sent somewhere an instant ago (a link clicked by the call before): the
// step acts on the history once that navigation has committed or been
// refused, so it moves from the page the agent went to. The whole call,
// that wait included, keeps to the tool's budget.
void StepWhenHistorySettled(const std::string& tabId, const std::string& action, bool waitForLoad, int timeoutMs,
                            ToolDone done) {
  const int budget = ClampReadinessBudget(timeoutMs);
  const auto started = std::chrono::steady_clock::now();
  auto answered = std::make_shared<bool>(false);
  PostUiTask(
      [tabId, budget, answered, done] {
        if (std::exchange(*answered, true)) return;
        BrowserController* controller = BrowserController::Instance();
        const Tab* tab = controller ? controller->model.FindTab(tabId) : nullptr;
        if (!tab) return done(MakeToolError("Tab closed"));
        FinishLoadReply(tabId, json{{"tabId", tabId}, {"title", AgentLine(tab->title)}, {"url", tab->url}},
                        TabLoadOutcome{false, true,
                                       "Timed out after " + std::to_string(budget) +
                                           " ms waiting for the page's own navigation to commit"},
                        done);
      },
      budget);
  BrowserController* controller = BrowserController::Instance();
  cef_engine::WhenHistorySettled(controller->FindTabRuntime(tabId)->browser, [=] {
    if (*answered) return;
    BrowserController* controller = BrowserController::Instance();
    TabRuntime* runtime = controller ? controller->FindTabRuntime(tabId) : nullptr;
    if (!runtime || !controller->model.FindTab(tabId)) {
      *answered = true;
      return done(MakeToolError("Tab closed"));
    }
    if (!runtime->browser) {
      *answered = true;
      return done(MakeToolError("The tab's page closed before the " + action));
    }
    CefRefPtr<CefBrowser> browser = runtime->browser;
    if ((action == "back" && !browser->CanGoBack()) || (action == "forward" && !browser->CanGoForward())) {
      // Nowhere to step: saying "ok" would let an agent believe it moved.
      *answered = true;
      return done(MakeToolResult(json{{"ok", false},
                                      {"tabId", tabId},
                                      {"action", action},
                                      {"error", action == "back" ? "There is no earlier page in this tab's history"
                                                                 : "There is no later page in this tab's history"}},
                                 true));
    }
    const int64_t before = CurrentLoadSeq(tabId);
    if (action == "back") {
      browser->GoBack();
    } else if (action == "forward") {
      browser->GoForward();
    } else {
      browser->Reload();
    }
    *answered = true;
    if (!waitForLoad) return done(MakeToolResult(json{{"ok", true}, {"tabId", tabId}, {"action", action}}, false));
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    AnswerAfterLoad(tabId, before, false, std::max<int>(1, budget - static_cast<int>(spent)), done);
  });
}

void RunNavigate(McpToolContext& context, const json& args, ToolDone& done) {
  BrowserController& controller = context.controller;
  const std::string tabId = JsonGetString(args, "tabId", controller.model.ActiveTabId());
  const std::string action = JsonGetString(args, "action", "goto");
  const std::string url = JsonGetString(args, "url", "");
  const bool waitForLoad = JsonGetBool(args, "waitForLoad", true);
  const int timeoutMs = JsonGetInt(args, "timeoutMs", kLoadBudgetMs);
  if (!controller.model.FindTab(tabId)) return done(MakeToolError("Tab not found: " + tabId));
  const int64_t before = CurrentLoadSeq(tabId);
  const TabRuntime* present = controller.FindTabRuntime(tabId);
  // A browser closing to sleep takes no more work: the tab counts as asleep.
  const bool newBrowser = !present || !present->browser || present->FallingAsleep();
  // Whether this call starts a load that the reply can wait for.
  bool loads = false;
  if (action == "goto") {
    if (url.empty()) return done(MakeToolError("Missing 'url' for goto navigation"));
    controller.NavigateTab(url, tabId);
    loads = !TrimWhitespace(url).empty();
  } else if (TabRuntime* runtime = controller.FindTabRuntime(tabId)) {
    const bool steps = action == "back" || action == "forward" || action == "reload";
    if (steps && !newBrowser) return StepWhenHistorySettled(tabId, action, waitForLoad, timeoutMs, done);
    if (runtime->Asleep()) controller.CreateTabView(*runtime);
    runtime = controller.FindTabRuntime(tabId);
    // A tab woken here, or waking already, loads its stored page: that is
    // the load to wait for (and the only one: a reload of a sleeping tab is
    // its waking). One whose browser is still closing to sleep loads it
    // once that browser has closed.
    loads = newBrowser && runtime && (runtime->view || runtime->waitingForContext || runtime->wakeWhenAsleep) &&
            action != "stop";
    if (action == "stop" && runtime && runtime->browser) runtime->browser->StopLoad();
  }
  if (!waitForLoad || !loads) {
    return done(MakeToolResult(json{{"ok", true}, {"tabId", tabId}, {"action", action}}, false));
  }
  AnswerAfterLoad(tabId, before, newBrowser, timeoutMs, done);
}

// A close answers once the tab has left the model: "ok" only for a tab that
// is gone. The page's unload handlers run, but the engine does not wait on a
// page that neither goes nor asks its unload question for more than a few
// seconds; a tab still there at the deadline is an error.
void AnswerWhenClosed(const std::string& tabId, std::chrono::steady_clock::time_point deadline, ToolDone done) {
  BrowserController* controller = BrowserController::Instance();
  if (!controller) return done(MakeToolError("Browser controller is not running"));
  if (!controller->model.FindTab(tabId)) {
    return done(MakeToolResult(
        json{{"ok", true}, {"closedTabId", tabId}, {"activeTabId", controller->model.ActiveTabId()}}, false));
  }
  if (std::chrono::steady_clock::now() >= deadline) {
    return done(MakeToolError("The tab did not close in time: its page keeps it open"));
  }
  PostUiTask([tabId, deadline, done] { AnswerWhenClosed(tabId, deadline, done); }, kClosePollMs);
}

void RunManage(McpToolContext& context, const json& args, ToolDone& done) {
  BrowserController& controller = context.controller;
  Workspace& model = controller.model;
  const std::string action = JsonGetString(args, "action", "");
  const std::string tabId = JsonGetString(args, "tabId", model.ActiveTabId());
  const Tab* tab = model.FindTab(tabId);
  if (!tab) return done(MakeToolError("Tab not found: " + tabId));
  if (action == "activate") {
    controller.ActivateTab(tabId, true);
    return done(MakeToolResult(json{{"ok", true}, {"activeTabId", model.ActiveTabId()}}, false));
  }
  if (action == "close") {
    controller.CloseTab(tabId, false);
    return AnswerWhenClosed(tabId, std::chrono::steady_clock::now() + std::chrono::milliseconds(kCloseBudgetMs),
                            done);
  }
  if (action == "pin" || action == "unpin") {
    controller.SetTabPinned(tabId, action == "pin");
    return done(MakeToolResult(json{{"ok", true}, {"tabId", tabId}, {"pinned", action == "pin"}}, false));
  }
  if (action == "duplicate") {
    controller.DuplicateTab(tabId);
    return done(MakeToolResult(json{{"ok", true}, {"activeTabId", model.ActiveTabId()}}, false));
  }
  if (action == "sleep") {
    controller.SleepTab(tabId);
    return done(MakeToolResult(json{{"ok", true}, {"tabId", tabId}, {"sleeping", true}}, false));
  }
  if (action == "move") {
    const std::string spaceId = JsonGetString(args, "spaceId", tab->space_id);
    const std::string folderId = JsonGetString(args, "folderId", "");
    // A move into another request context re-creates the tab under a new
    // id; the new tab is the one left at the target with the old URL.
    std::set<std::string> before;
    for (const Tab& each : model.tabs) before.insert(each.id);
    controller.MoveTab(tabId, spaceId, folderId, "");
    std::string newId = tabId;
    for (const Tab& each : model.tabs) {
      if (!before.count(each.id)) newId = each.id;
    }
    json payload{{"ok", true}, {"tabId", newId}, {"spaceId", spaceId}, {"folderId", folderId}};
    if (newId != tabId) payload["previousTabId"] = tabId;
    return done(MakeToolResult(payload, false));
  }
  if (action == "open_in_account") {
    std::string target = JsonGetString(args, "spaceId", "");
    target = JsonGetString(args, "folderId", target);
    target = JsonGetString(args, "targetSessionId", target);
    if (target.empty()) return done(MakeToolError("Missing targetSessionId (workspace or account folder ID)"));
    controller.OpenTabIn(tabId, target);
    return done(
        MakeToolResult(json{{"ok", true}, {"activeTabId", model.ActiveTabId()}, {"targetSessionId", target}}, false));
  }
  done(MakeToolError("Unknown tab action: " + action));
}

}  // namespace

bool RunTabTool(McpToolContext& context, const std::string& name, const json& args, ToolDone& done) {
  if (name == "ombrix_tab_list") return RunList(context, args, done), true;
  if (name == "ombrix_tab_open") return RunOpen(context, args, done), true;
  if (name == "ombrix_tab_navigate") return RunNavigate(context, args, done), true;
  if (name == "ombrix_tab_manage") return RunManage(context, args, done), true;
  return false;
}

}  // namespace quorl
