// Navigations to schemes Chromium does not load itself (mailto:, a chat or
// meeting application's scheme, ...). Chromium hands these to the system
// without any network request, so neither Fetch nor Network ever sees them;
// the one trace a page leaves is Page.frameRequestedNavigation, reported by
// the session of the frame that asked (the page's own, or the child session
// of an out-of-process iframe).
//
// For each such request the browser asks the requesting frame whether a
// person's input reached it a moment ago, then tells the client as CEF
// would: OnBeforeBrowse with that gesture, and, unless it cancels, the
// resource request handler's OnProtocolExecution on the IO thread, both with
// the requesting frame. The input is noted as it happens, with its time, by
// a listener in an isolated world of every document (nothing the page
// defines can fake or hide it, and only trusted events count): by the time
// the request is reported, Chromium has already used up the frame's own
// user activation (navigator.userActivation) for the navigation. An input
// counts for the first request that reaches the engine after it, and only
// within 5 s; a click in the top page never counts for its iframes, and a
// script without a person's input counts for nothing.
//
// Chromium itself starts no application for these requests
// (external_launch_guard.h), so the client's decision is the only one. UI
// thread unless noted.
#include <chrono>
#include <string_view>

#include "engine/browser_impl.h"
#include "engine/cef_app.h"
#include "engine/cef_log.h"
#include "engine/closure_task.h"
#include "engine/context_host.h"
#include "engine/devtools_connection.h"
#include "engine/devtools_methods.h"
#include "engine/scheme_mapping.h"
#include "platform/strings.h"

namespace cef_engine {
namespace {

using json = nlohmann::json;
namespace dt = devtools;

// The schemes Chromium loads (or refuses) by itself.
constexpr std::string_view kChromiumSchemes[] = {
    "http",   "https",  "ws",         "wss",        "file",       "data",
    "blob",   "about",  "javascript", "filesystem", "chrome",     "chrome-extension",
    "chrome-untrusted", "chrome-search", "devtools", "view-source",
};

// The isolated world of every document that notes the person's input.
constexpr char kActivationWorld[] = "__engine_user_activation";
// The input events that give a frame a user activation, noted in the
// capture phase of the window (before any listener of the page) with the
// time they happened, for the last 5 s (a user activation's lifespan).
constexpr char kInputWatchScript[] =
    "(() => {\n"
    "  if (globalThis.__engineUserInput) return;\n"
    "  const input = globalThis.__engineUserInput = {times: []};\n"
    "  const note = (e) => {\n"
    "    if (!e.isTrusted) return;\n"
    "    const now = Date.now();\n"
    "    input.times = input.times.filter((t) => now - t < 5000).slice(-31);\n"
    "    input.times.push(now);\n"
    "  };\n"
    "  for (const type of ['keydown', 'mousedown', 'pointerdown', 'pointerup', 'touchend', 'click']) {\n"
    "    addEventListener(type, note, true);\n"
    "  }\n"
    "})()";

// Whether input came in the 5 s before `request_ms` (when the request
// reached the engine): an input after it belongs to a later request. The
// request uses up every input before it.
std::string ActivationExpression(int64_t request_ms) {
  return "((requested) => {\n"
         "  const input = globalThis.__engineUserInput;\n"
         "  if (!input) return false;\n"
         "  const used = input.times.filter((t) => t <= requested && requested - t < 5000);\n"
         "  input.times = input.times.filter((t) => t > requested);\n"
         "  return used.length > 0;\n"
         "})(" + std::to_string(request_ms) + ")";
}

// The scheme of `url` when Chromium hands it to the system, else "".
std::string ExternalScheme(const std::string& url) {
  const size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return "";
  for (size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && ((c >= '0' && c <= '9') ||
                                                                                 c == '+' || c == '-' || c == '.'));
    if (!ok) return "";
  }
  const std::string scheme = platform::ToLowerAscii(std::string_view(url).substr(0, colon));
  for (std::string_view known : kChromiumSchemes) {
    if (scheme == known) return "";
  }
  // The application's own schemes are loaded through their pseudo-origins.
  if (IsRegisteredCustomScheme(scheme)) return "";
  return scheme;
}

}  // namespace

void BrowserImpl::WatchUserInput(const std::string& session_id) {
  DevToolsConnection* connection = host_->connection();
  if (!connection) return;
  connection->Send(session_id, dt::kPageAddScriptToEvaluateOnNewDocument,
                   {{"source", kInputWatchScript}, {"worldName", kActivationWorld}, {"runImmediately", true}});
}

bool BrowserImpl::MaybeReportExternalScheme(const std::string& session_id, CefRefPtr<FrameImpl> frame,
                                            const std::string& url) {
  if (!frame || ExternalScheme(url).empty()) return false;
  DevToolsConnection* connection = host_->connection();
  if (!connection || !live()) return true;
  // Asked on the session that reported the request: only it knows the frame
  // when the frame lives in another process.
  auto report = WhileOpen([frame, url](BrowserImpl* self, bool user_gesture) {
    self->DeliverExternalSchemeRequest(frame, url, user_gesture);
  });
  const int64_t requested_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
  auto weak_connection = connection->GetWeakPtr();
  connection->Send(
      session_id, dt::kPageCreateIsolatedWorld, {{"frameId", frame->id()}, {"worldName", kActivationWorld}},
      [weak_connection, session_id, report, requested_ms](bool ok, const json& world) {
        const int context_id = ok ? world.value("executionContextId", 0) : 0;
        if (!weak_connection || context_id == 0) {
          // The frame went away before it could be asked: no gesture.
          report(false);
          return;
        }
        weak_connection->Send(session_id, dt::kRuntimeEvaluate,
                              {{"expression", ActivationExpression(requested_ms)}, {"contextId", context_id},
                               {"returnByValue", true}},
                              [report](bool ok, const json& result) {
                                const bool active = ok && result.contains("result") && result["result"].is_object() &&
                                                    result["result"].value("value", json()) == json(true);
                                report(active);
                              });
      });
  return true;
}

void BrowserImpl::DeliverExternalSchemeRequest(CefRefPtr<FrameImpl> frame, const std::string& url,
                                               bool user_gesture) {
  if (!live() || !frame->IsValid()) return;
  CefRefPtr<CefRequestHandler> handler = client_ ? client_->GetRequestHandler() : nullptr;
  if (!handler) return;
  CefRefPtr<CefRequest> request = CefRequest::Create();
  request->SetURL(url);
  request->SetMethod("GET");
  request->SetResourceType(frame->IsMain() ? RT_MAIN_FRAME : RT_SUB_FRAME);
  CefRefPtr<BrowserImpl> self(this);
  if (handler->OnBeforeBrowse(self, frame, request, user_gesture, false)) return;
  const std::string initiator = UrlOrigin(frame->GetURL().ToString());
  PostFunction(TID_IO, [self, frame, request, handler, initiator]() mutable {
    bool disable_default_handling = false;
    CefRefPtr<CefResourceRequestHandler> resource_handler = handler->GetResourceRequestHandler(
        self.get(), frame.get(), request, true, false, initiator, disable_default_handling);
    if (resource_handler && !disable_default_handling) {
      bool allow_os_execution = false;
      resource_handler->OnProtocolExecution(self.get(), frame.get(), request, allow_os_execution);
      if (allow_os_execution) {
        LOG(WARNING) << "OnProtocolExecution allowed the system to open a URL of scheme \""
                     << ExternalScheme(request->GetURL().ToString())
                     << "\"; the engine launches nothing itself: the client must start the application";
      }
    }
    // Browsers and frames belong to the UI thread: the last reference is
    // dropped there.
    PostUi([self = std::move(self), frame = std::move(frame)] {});
  });
}

}  // namespace cef_engine
