// The DevTools protocol client: drives pages over the protocol without a
// DevTools window. Every call gets a message id of the controller, its
// callback waits in devTools.pending under that id, and the one observer
// hands each result back here. A browser that goes away fails its waiting
// calls. UI thread.
#include "browser/browser_controller.h"
#include "browser/devtools_raw_call.h"
#include "browser/task_util.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"
#include "platform/json_reader.h"

namespace quorl {
namespace {

constexpr char kExecutionContextPrefix[] = "Runtime.executionContext";

// Failures never run inside SendDevToolsMethod: the caller may still be
// setting up what its callback uses.
void PostFailure(DevToolsResultCallback callback, json error) {
  if (!callback) return;
  PostUiTask([callback = std::move(callback), error = std::move(error)] { callback(false, error); });
}

json ParseOrDiscarded(const void* data, size_t size) {
  if (!data || size == 0) return json(json::value_t::discarded);
  return platform::ParseJsonTextMendingSurrogates(std::string_view(static_cast<const char*>(data), size),
                                                    platform::kDevToolsJsonDepthLimit);
}

}  // namespace

void DevToolsObserver::OnDevToolsMethodResult(CefRefPtr<CefBrowser> browser, int message_id, bool success,
                                              const void* result, size_t result_size) {
  BrowserController* controller = BrowserController::Instance();
  if (!controller) return;
  const std::string text = result && result_size ? std::string(static_cast<const char*>(result), result_size) : "";
  controller->OnDevToolsResult(message_id, success, text);
}

void DevToolsObserver::OnDevToolsEvent(CefRefPtr<CefBrowser> browser, const CefString& method, const void* params,
                                       size_t params_size) {
  BrowserController* controller = BrowserController::Instance();
  const std::string name = method.ToString();
  if (!controller || !browser || name.rfind(kExecutionContextPrefix, 0) != 0) return;
  controller->OnExecutionContextEvent(browser->GetIdentifier(), name, ParseOrDiscarded(params, params_size));
}

void DevToolsObserver::OnDevToolsAgentDetached(CefRefPtr<CefBrowser> browser) {
  if (!browser) return;
  // Posted: releasing the registration here would change the browser's
  // observer list while it is being walked.
  PostUiTask([browserId = browser->GetIdentifier()] {
    if (BrowserController* controller = BrowserController::Instance()) controller->OnDevToolsBrowserGone(browserId);
  });
}

void BrowserController::SendDevToolsMethod(CefRefPtr<CefBrowser> browser, const std::string& method,
                                           CefRefPtr<CefDictionaryValue> params, DevToolsResultCallback callback,
                                           DevToolsCaller caller) {
  CEF_REQUIRE_UI_THREAD();
  if (!browser) return PostFailure(std::move(callback), {{"message", "no browser"}});
  if (caller != DevToolsCaller::kProgram && IsUiPageBrowser(browser)) {
    LOG(WARNING) << "refused DevTools method " << method << " on a UI page";
    return PostFailure(std::move(callback), {{"message", "UI pages cannot be driven from outside the browser"}});
  }
  CefRefPtr<CefBrowserHost> host = browser->GetHost();
  if (!host) return PostFailure(std::move(callback), {{"message", "the browser is closed"}});

  if (!devTools.observer) devTools.observer = new DevToolsObserver();
  const int browserId = browser->GetIdentifier();
  CefRefPtr<CefRegistration>& registration = devTools.registrations[browserId];
  if (!registration) registration = host->AddDevToolsMessageObserver(devTools.observer);

  const int messageId = devTools.nextMessageId++;
  // Stored before sending, so no result can arrive before its callback.
  devTools.pending[messageId] = {browserId, std::move(callback), nullptr};
  if (host->ExecuteDevToolsMethod(messageId, method, params) == 0) {
    auto unsent = devTools.pending.extract(messageId);
    PostFailure(std::move(unsent.mapped().callback), json::object());
  }
}

void BrowserController::OnDevToolsResult(int messageId, bool ok, const std::string& result) {
  CEF_REQUIRE_UI_THREAD();
  auto waiting = devTools.pending.extract(messageId);
  if (!waiting) return;  // not ours, or already answered
  if (waiting.mapped().rawResult) return waiting.mapped().rawResult(ok, result);
  DevToolsResultCallback callback = std::move(waiting.mapped().callback);
  if (!callback) return;
  json value = platform::ParseJsonTextMendingSurrogates(result, platform::kDevToolsJsonDepthLimit);
  // A result too deep (or too broken) to read still answers its call.
  if (value.is_discarded()) return callback(false, json{{"message", "the result is unreadable or nested too deep"}});
  callback(ok, value);
}

void SendDevToolsMethodRaw(BrowserController& controller, CefRefPtr<CefBrowser> browser, const std::string& method,
                           CefRefPtr<CefDictionaryValue> params, DevToolsRawResultCallback callback,
                           DevToolsCaller caller) {
  CEF_REQUIRE_UI_THREAD();
  const int messageId = controller.devTools.nextMessageId;
  // Failures without an answer (refused, unsent, browser gone) come as a
  // value; they are small.
  controller.SendDevToolsMethod(
      browser, method, params, [callback](bool ok, const json& value) { callback(ok, JsonDump(value)); }, caller);
  auto sent = controller.devTools.pending.find(messageId);
  if (sent != controller.devTools.pending.end()) sent->second.rawResult = std::move(callback);
}

void BrowserController::OnExecutionContextEvent(int browserId, const std::string& method, const json& params) {
  CEF_REQUIRE_UI_THREAD();
  if (devTools.executionContextListener) devTools.executionContextListener(browserId, method, params);
}

void BrowserController::OnDevToolsBrowserGone(int browserId) {
  CEF_REQUIRE_UI_THREAD();
  devTools.registrations.erase(browserId);
  std::vector<DevToolsResultCallback> orphans;
  for (auto it = devTools.pending.begin(); it != devTools.pending.end();) {
    if (it->second.browserId != browserId) {
      ++it;
      continue;
    }
    orphans.push_back(std::move(it->second.callback));
    it = devTools.pending.erase(it);
  }
  for (DevToolsResultCallback& callback : orphans) {
    PostFailure(std::move(callback), {{"message", "the browser closed"}});
  }
}

bool BrowserController::IsUiPageBrowser(CefRefPtr<CefBrowser> browser) const {
  for (const CefRefPtr<CefBrowser>& ui : uiBrowsers) {
    if (ui && ui->IsSame(browser)) return true;
  }
  CefRefPtr<CefBrowserHost> host = browser->GetHost();
  CefRefPtr<CefRequestContext> context = host ? host->GetRequestContext() : nullptr;
  return profiles && context && profiles->IsUiContext(context);
}

}  // namespace quorl
