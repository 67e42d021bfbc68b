// The page session's DevTools events, as one table: each event the browser
// listens to, the member that handles it, and whether the page's child
// sessions (out-of-process iframes and workers it auto-attached) report it
// too. The handlers that only pass an event on live here; the rest sit with
// their concern (frames, page worlds, popups and dialogs, close).
#include <map>
#include <string_view>

#include "engine/browser_impl.h"
#include "engine/context_host.h"
#include "engine/devtools_methods.h"
#include "engine/request_interceptor.h"

namespace cef_engine {
namespace {

using json = nlohmann::json;
namespace dt = devtools;

}  // namespace

const BrowserImpl::PageEventRow* BrowserImpl::FindPageEvent(const std::string& method) {
  static const PageEventRow kRows[] = {
      {dt::kEvRequestPaused, &BrowserImpl::OnRequestPausedEvent, true},
      {dt::kEvAuthRequired, &BrowserImpl::OnAuthRequiredEvent, true},
      {dt::kEvFrameAttached, &BrowserImpl::OnFrameAttachedEvent, true},
      {dt::kEvFrameDetached, &BrowserImpl::OnFrameDetachedEvent, true},
      {dt::kEvFrameNavigated, &BrowserImpl::OnFrameNavigatedEvent, true},
      {dt::kEvFrameRequestedNavigation, &BrowserImpl::OnFrameRequestedNavigationEvent, true},
      {dt::kEvNavigatedWithinDocument, &BrowserImpl::OnNavigatedWithinDocumentEvent, false},
      {dt::kEvFrameStartedLoading, &BrowserImpl::OnFrameStartedLoadingEvent, false},
      {dt::kEvFrameStoppedLoading, &BrowserImpl::OnFrameStoppedLoadingEvent, false},
      {dt::kEvDomContentEventFired, &BrowserImpl::OnDomContentEvent, false},
      {dt::kEvJavascriptDialogOpening, &BrowserImpl::OnDialogOpeningEvent, false},
      {dt::kEvJavascriptDialogClosed, &BrowserImpl::OnDialogClosedEvent, false},
      {dt::kEvWindowOpen, &BrowserImpl::OnWindowOpenEvent, false},
      {dt::kEvExecutionContextCreated, &BrowserImpl::OnContextCreatedEvent, false},
      {dt::kEvExecutionContextDestroyed, &BrowserImpl::OnContextDestroyedEvent, false},
      {dt::kEvExecutionContextsCleared, &BrowserImpl::OnContextsClearedEvent, false},
      {dt::kEvBindingCalled, &BrowserImpl::OnBindingCalledEvent, false},
      {dt::kEvConsoleApiCalled, &BrowserImpl::OnConsoleEvent, false},
      {dt::kEvInspectorTargetCrashed, &BrowserImpl::OnRendererCrashedEvent, false},
      {dt::kEvAttachedToTarget, &BrowserImpl::OnChildAttachedEvent, false},
      {dt::kEvDetachedFromTarget, &BrowserImpl::OnChildDetachedEvent, false},
  };
  static const std::map<std::string_view, const PageEventRow*> kByMethod = [] {
    std::map<std::string_view, const PageEventRow*> by_method;
    for (const PageEventRow& row : kRows) by_method[row.method] = &row;
    return by_method;
  }();
  auto it = kByMethod.find(method);
  return it == kByMethod.end() ? nullptr : it->second;
}

void BrowserImpl::OnPageEvent(const std::string& session_id, const std::string& method, const json& params) {
  if (state_ == LifeState::kClosed) return;
  if (const PageEventRow* row = FindPageEvent(method)) (this->*(row->handler))(session_id, params);
}

void BrowserImpl::OnChildEvent(const std::string& session_id, const std::string& method, const json& params) {
  if (state_ == LifeState::kClosed) return;
  const PageEventRow* row = FindPageEvent(method);
  if (row && row->child_sessions) (this->*(row->handler))(session_id, params);
}

void BrowserImpl::OnRequestPausedEvent(const std::string& session_id, const json& params) {
  RequestInterceptor::OnRequestPaused(host_.get(), this, session_id, "", params);
}

void BrowserImpl::OnAuthRequiredEvent(const std::string& session_id, const json& params) {
  RequestInterceptor::OnAuthRequired(host_.get(), this, session_id, params);
}

void BrowserImpl::OnRendererCrashedEvent(const std::string&, const json&) { OnTargetCrashed(json::object()); }

void BrowserImpl::OnChildAttachedEvent(const std::string&, const json& params) {
  DevToolsConnection* connection = host_->connection();
  if (!connection) return;
  const std::string child = params.value("sessionId", "");
  const json& info = params.contains("targetInfo") ? params["targetInfo"] : json::object();
  child_sessions_.insert(child);
  connection->SetEventHandler(
      child,
      WhileOpen([child](BrowserImpl* self, const std::string& method, const json& event) {
        self->OnChildEvent(child, method, event);
      }),
      [](const std::string& method) {
        const PageEventRow* row = FindPageEvent(method);
        return row && row->child_sessions;
      });
  if (info.value("type", "") == "iframe") {
    connection->Send(child, dt::kPageEnable, json::object());
    WatchUserInput(child);
  }
  // An extension's service worker is shared by its pages and outlives each
  // of them; the host's own session on it watches its requests
  // (ContextHost::SetUpWorker). Watched here as well, a request paused on
  // this page's session would be answered through it, lost when the page
  // closes, and then let on to that watch and served a second time: an
  // extension call that closed this very page would run again and answer
  // as failed.
  const std::string url = info.value("url", "");
  const bool extension_worker = info.value("type", "") == "service_worker" && url.starts_with("chrome-extension://");
  const PageWatch watch = extension_worker ? PageWatch() : ChildWatch(url);
  if (watch.fetch) connection->Send(child, dt::kFetchEnable, {{"patterns", watch.patterns}, {"handleAuthRequests", true}});
  connection->Send(child, dt::kRuntimeRunIfWaitingForDebugger, json::object());
}

void BrowserImpl::OnChildDetachedEvent(const std::string&, const json& params) {
  const std::string child = params.value("sessionId", "");
  if (child_sessions_.erase(child) && host_->connection()) host_->connection()->RemoveEventHandler(child);
}

}  // namespace cef_engine
