// Page-script evaluation for the MCP page tools: the tab is made ready
// (browser there, load ended or the 6 s budget spent), then the script runs
// in the main world of its main frame through Runtime.evaluate, by value,
// promises awaited. The reply is reduced to (ok, value, error). UI thread.
#include "browser/browser_controller.h"
#include "browser/mcp_tab_readiness.h"
#include "browser/mcp_tools_internal.h"
#include "engine/cef_task.h"
#include "engine/cef_values.h"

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

void EvalInTabMain(const std::string& tabId, const std::string& script, EvalCallback callback) {
  CEF_REQUIRE_UI_THREAD();
  EnsureTabBrowserReady(tabId, kPageReadyBudgetMs, [script, callback = std::move(callback)](
                                                       const std::string& resolvedId, const std::string& error) {
    if (!error.empty()) return callback(false, nullptr, error);
    BrowserController* controller = BrowserController::Instance();
    TabRuntime* runtime = controller ? controller->FindTabRuntime(resolvedId) : nullptr;
    if (!runtime || !runtime->browser) return callback(false, nullptr, "Browser instance not ready");
    const json params{{"expression", script}, {"returnByValue", true}, {"awaitPromise", true}, {"userGesture", true}};
    controller->SendDevToolsMethod(
        runtime->browser, "Runtime.evaluate", cef_engine::DictionaryFromJson(params),
        [callback](bool ok, const json& reply) {
          if (ok && !(reply.is_object() && reply.contains("exceptionDetails"))) {
            const json& result = JsonGetObject(reply, "result");
            return callback(true, result.contains("value") ? result["value"] : json(nullptr), "");
          }
          callback(false, nullptr, ok ? EvaluationError(reply) : "JavaScript evaluation failed");
        },
        DevToolsCaller::kOutside);
  });
}

}  // namespace quorl
