// Page-script evaluation for the MCP page tools: the tab is made ready
// (browser there, load ended or the 6 s budget spent), then the script runs
// through Runtime.evaluate, by value, promises awaited, answered by a
// deadline whatever the page does (a page busy in a script, or asking dialog
// after dialog, never runs it). The reply is reduced to (ok, value, error).
//
// The tools' own scripts run in a script world of theirs in the main frame
// (Page.createIsolatedWorld): they share the page's document but none of its
// globals or built-ins, so a page that replaces querySelector, Array methods,
// getBoundingClientRect or JSON answers nothing for them. Only the agent's
// own expression runs in the page's main world. A snapshot is kept by
// reference ([snapshot, numbered elements], an object of the tools' world
// that the inspector holds for the program, read once by value), so the
// scripts that act on its refs run as functions on that object: the page
// never holds the numbering, nor can it reach the list.
// UI thread.
#include <map>
#include <memory>
#include <utility>

#include "browser/browser_controller.h"
#include "browser/mcp_page_scripts.h"
#include "browser/mcp_tab_readiness.h"
#include "browser/mcp_tools_internal.h"
#include "browser/task_util.h"
#include "engine/cef_task.h"
#include "engine/cef_values.h"
#include "platform/first_call.h"

namespace quorl {
namespace {

std::string EvaluationError(const json& reply) {
  const json& details = JsonGetObject(reply, "exceptionDetails");
  const std::string description = JsonGetString(JsonGetObject(details, "exception"), "description", "");
  if (!description.empty()) return description;
  if (details.contains("text") && details["text"].is_string()) return details["text"].get<std::string>();
  return "JavaScript evaluation failed";
}

}  // namespace

namespace {

// The object group of a tab page's kept snapshot pair: releasing it lets go
// of the previous snapshot's elements.
constexpr char kRefsGroup[] = "ombrix-snapshot";

// A tab's last snapshot pair ([snapshot, numbered elements]): the remote
// object id the inspector holds for the page, and the browser it lives in.
// A page left since makes the id fail.
struct KeptSnapshot {
  int browserId = 0;
  std::string objectId;
};

// UI thread: the kept snapshot of each tab, by tab id.
std::map<std::string, KeptSnapshot>& KeptSnapshots() {
  static auto* kept = new std::map<std::string, KeptSnapshot>();
  return *kept;
}

// Drops the snapshots whose browser is gone: their tab closed, slept, or
// moved to a browser of another context. An agent that opens and closes
// tabs for hours keeps no more entries than it has tabs.
void ForgetSnapshotsOfGoneBrowsers(BrowserController& controller) {
  for (auto it = KeptSnapshots().begin(); it != KeptSnapshots().end();) {
    const TabRuntime* runtime = controller.FindTabRuntime(it->first);
    const bool live = runtime && runtime->browser && runtime->browser->GetIdentifier() == it->second.browserId;
    it = live ? std::next(it) : KeptSnapshots().erase(it);
  }
}

// The (ok, value, error) reduction of a Runtime.evaluate or callFunctionOn reply.
DevToolsResultCallback Reduced(EvalCallback callback) {
  return [callback = std::move(callback)](bool ok, const json& reply) {
    if (ok && !(reply.is_object() && reply.contains("exceptionDetails"))) {
      const json& result = JsonGetObject(reply, "result");
      return callback(true, result.contains("value") ? result["value"] : json(nullptr), "");
    }
    callback(false, nullptr, ok ? EvaluationError(reply) : "JavaScript evaluation failed");
  };
}

void Evaluate(BrowserController& controller, CefRefPtr<CefBrowser> browser, const std::string& script,
              EvalCallback callback) {
  const json params{{"expression", script}, {"returnByValue", true}, {"awaitPromise", true}, {"userGesture", true}};
  controller.SendDevToolsMethod(browser, "Runtime.evaluate", cef_engine::DictionaryFromJson(params),
                                Reduced(std::move(callback)), DevToolsCaller::kOutside);
}

// The name of the tools' script world. The engine keeps one world of a
// name per document, so every call on a page finds the same one.
constexpr char kToolWorld[] = "ombrix-page-tools";

// Runs Runtime.evaluate with `params` (the expression among them) in the
// tools' world of the browser's main frame; `reply` gets its answer, or the
// failure to make the world.
void EvaluateInToolWorld(BrowserController& controller, CefRefPtr<CefBrowser> browser, json params,
                         DevToolsResultCallback reply) {
  CefRefPtr<CefFrame> frame = browser->GetMainFrame();
  const std::string frameId = frame ? frame->GetIdentifier().ToString() : "";
  if (frameId.empty()) {
    return PostUiTask([reply] { reply(false, json{{"message", "the page has no main frame"}}); }, 0);
  }
  controller.SendDevToolsMethod(
      browser, "Page.createIsolatedWorld",
      cef_engine::DictionaryFromJson(json{{"frameId", frameId}, {"worldName", kToolWorld}}),
      [browser, params = std::move(params), reply](bool ok, const json& created) mutable {
        const json context = created.is_object() ? created.value("executionContextId", json()) : json();
        BrowserController* controller = BrowserController::Instance();
        if (!ok || !context.is_number_integer() || !controller) return reply(false, created);
        params["contextId"] = context;
        controller->SendDevToolsMethod(browser, "Runtime.evaluate", cef_engine::DictionaryFromJson(params),
                                       std::move(reply), DevToolsCaller::kOutside);
      },
      DevToolsCaller::kOutside);
}

// A tool script by value in the tools' world.
void EvaluateToolScript(BrowserController& controller, CefRefPtr<CefBrowser> browser, const std::string& script,
                        EvalCallback callback) {
  EvaluateInToolWorld(
      controller, browser,
      json{{"expression", script}, {"returnByValue", true}, {"awaitPromise", true}, {"userGesture", true}},
      Reduced(std::move(callback)));
}

// `callback` once: the first of the page's answer, the crash of the tab's
// page (its renderer will never answer) and the deadline
// kPageAnswerBudgetMs from now; a later answer is dropped.
EvalCallback AnsweredByDeadline(const std::string& tabId, EvalCallback callback) {
  platform::FirstCall<bool, const json&, const std::string&> once(std::move(callback));
  auto stopWatch = std::make_shared<std::function<void()>>(
      WatchTabPageCrash(tabId, kPageAnswerBudgetMs, [once] { once(false, nullptr, kPageCrashedError); }));
  PostUiTask(
      [once] {
        once(false, nullptr,
             "The page did not answer within " + std::to_string(kPageAnswerBudgetMs / 1000) +
                 " s: it is busy in a script or keeps opening dialogs. ombrix_tab_navigate and ombrix_tab_manage "
                 "close still work on its tab.");
      },
      kPageAnswerBudgetMs);
  return [once, stopWatch](bool ok, const json& value, const std::string& error) {
    (*stopWatch)();
    once(ok, value, error);
  };
}

// Runs `then` with the tab's browser once it is ready, or fails `callback`.
void WithTabBrowser(const std::string& tabId, EvalCallback callback,
                    std::function<void(const std::string& resolvedId, BrowserController&, CefRefPtr<CefBrowser>,
                                       EvalCallback)> then) {
  EnsureTabBrowserReady(tabId, kPageReadyBudgetMs, [callback = std::move(callback), then = std::move(then)](
                                                       const std::string& resolvedId, const std::string& error) {
    if (!error.empty()) return callback(false, nullptr, error);
    BrowserController* controller = BrowserController::Instance();
    TabRuntime* runtime = controller ? controller->FindTabRuntime(resolvedId) : nullptr;
    if (!runtime || !runtime->browser) return callback(false, nullptr, "Browser instance not ready");
    // Its renderer would never answer.
    if (runtime->pageCrashed) return callback(false, nullptr, kPageCrashedError);
    then(resolvedId, *controller, runtime->browser, AnsweredByDeadline(resolvedId, callback));
  });
}

}  // namespace

void EvalInTabMain(const std::string& tabId, const std::string& script, EvalCallback callback) {
  CEF_REQUIRE_UI_THREAD();
  WithTabBrowser(tabId, std::move(callback),
                 [script](const std::string&, BrowserController& controller, CefRefPtr<CefBrowser> browser,
                          EvalCallback done) { Evaluate(controller, browser, script, std::move(done)); });
}

void SnapshotInTabMain(const std::string& tabId, const std::string& script, EvalCallback callback) {
  CEF_REQUIRE_UI_THREAD();
  WithTabBrowser(tabId, std::move(callback), [script](const std::string& resolvedId, BrowserController& controller,
                                                      CefRefPtr<CefBrowser> browser, EvalCallback done) {
    // Messages of one page keep their order: the old pair is gone before
    // the new one is made.
    KeptSnapshots().erase(resolvedId);
    controller.SendDevToolsMethod(browser, "Runtime.releaseObjectGroup",
                                  cef_engine::DictionaryFromJson(json{{"objectGroup", kRefsGroup}}),
                                  [](bool, const json&) {}, DevToolsCaller::kOutside);
    const json params{{"expression", script}, {"returnByValue", false}, {"objectGroup", kRefsGroup}};
    EvaluateInToolWorld(
        controller, browser, params,
        [resolvedId, browser, done](bool ok, const json& reply) {
          const std::string objectId = JsonGetString(JsonGetObject(reply, "result"), "objectId", "");
          BrowserController* controller = BrowserController::Instance();
          if (!ok || reply.contains("exceptionDetails") || objectId.empty() || !controller) {
            return done(false, nullptr, ok ? EvaluationError(reply) : "JavaScript evaluation failed");
          }
          ForgetSnapshotsOfGoneBrowsers(*controller);
          KeptSnapshots()[resolvedId] = KeptSnapshot{browser->GetIdentifier(), objectId};
          const json read{{"objectId", objectId},
                          {"functionDeclaration", "function() { return this[0]; }"},
                          {"returnByValue", true}};
          controller->SendDevToolsMethod(browser, "Runtime.callFunctionOn", cef_engine::DictionaryFromJson(read),
                                         Reduced(done), DevToolsCaller::kOutside);
        });
  });
}

void EvalWithRefsInTabMain(const std::string& tabId, const std::string& script, EvalCallback callback) {
  CEF_REQUIRE_UI_THREAD();
  WithTabBrowser(tabId, std::move(callback), [script](const std::string& resolvedId, BrowserController& controller,
                                                      CefRefPtr<CefBrowser> browser, EvalCallback done) {
    ForgetSnapshotsOfGoneBrowsers(controller);
    const auto kept = KeptSnapshots().find(resolvedId);
    if (kept == KeptSnapshots().end()) return EvaluateToolScript(controller, browser, script, std::move(done));
    const json params{{"objectId", kept->second.objectId},
                      {"functionDeclaration", ScriptOnRefs(script)},
                      {"returnByValue", true},
                      {"awaitPromise", true},
                      {"userGesture", true}};
    controller.SendDevToolsMethod(
        browser, "Runtime.callFunctionOn", cef_engine::DictionaryFromJson(params),
        [resolvedId, browser, script, done](bool ok, const json& reply) {
          if (ok) return Reduced(done)(ok, reply);
          // The page the snapshot was taken on is gone, and its refs with
          // it: the script runs without them.
          KeptSnapshots().erase(resolvedId);
          BrowserController* controller = BrowserController::Instance();
          if (!controller) return done(false, nullptr, "Browser controller is not running");
          EvaluateToolScript(*controller, browser, script, done);
        },
        DevToolsCaller::kOutside);
  });
}

void EvalToolScriptInTab(const std::string& tabId, const std::string& script, EvalCallback callback) {
  CEF_REQUIRE_UI_THREAD();
  WithTabBrowser(tabId, std::move(callback),
                 [script](const std::string&, BrowserController& controller, CefRefPtr<CefBrowser> browser,
                          EvalCallback done) { EvaluateToolScript(controller, browser, script, std::move(done)); });
}

size_t KeptSnapshotCount() {
  CEF_REQUIRE_UI_THREAD();
  return KeptSnapshots().size();
}

}  // namespace quorl
