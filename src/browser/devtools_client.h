// The controller's DevTools protocol client: the types behind
// BrowserController::SendDevToolsMethod (controller_devtools.cc). One
// observer serves every browser; results are paired with their callbacks by
// message id, ids start at 1000 and are unique per controller. UI thread.
//
// Callback contract: every callback runs exactly once, on the UI thread and
// never inside SendDevToolsMethod: with the method's "result" on success,
// with the protocol's "error" object on a protocol error, and with ok=false
// and {"message": ...} when the call could not be sent, was refused, or its
// browser closed before answering.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "browser/json_util.h"
#include "engine/cef_browser.h"
#include "engine/cef_devtools_message_observer.h"

namespace quorl {

using DevToolsResultCallback = std::function<void(bool ok, const json& result)>;
// A result handed over as the text Chromium wrote, unparsed (devtools_raw_call.h).
using DevToolsRawResultCallback = std::function<void(bool ok, const std::string& resultText)>;

// Who is asking. UI pages (the program's own privileged pages) can be driven
// only by the program itself; a call on behalf of anything outside it (MCP
// tools, extensions) is refused for them.
enum class DevToolsCaller {
  kProgram,  // dark mode, backdrop capture: the program's own code
  kOutside,  // MCP tools, extension support: work asked for from outside
};

// Forwards results and events to BrowserController::Instance(); drops them
// when there is none.
class DevToolsObserver : public CefDevToolsMessageObserver {
 public:
  // CefDevToolsMessageObserver methods:
  bool OnDevToolsMessage(CefRefPtr<CefBrowser> browser, const void* message, size_t message_size) override {
    return false;
  }
  void OnDevToolsMethodResult(CefRefPtr<CefBrowser> browser, int message_id, bool success, const void* result,
                              size_t result_size) override;
  void OnDevToolsEvent(CefRefPtr<CefBrowser> browser, const CefString& method, const void* params,
                       size_t params_size) override;
  void OnDevToolsAgentAttached(CefRefPtr<CefBrowser> browser) override {}
  // The browser is gone: its unanswered calls fail.
  void OnDevToolsAgentDetached(CefRefPtr<CefBrowser> browser) override;

 private:
  IMPLEMENT_REFCOUNTING(DevToolsObserver);
};

// The client's state, a member of the controller.
struct DevToolsClientState {
  struct Pending {
    int browserId = 0;
    DevToolsResultCallback callback;
    // When set, the method's answer goes here as text instead of to
    // `callback`; failures without an answer still go to `callback`.
    DevToolsRawResultCallback rawResult;
  };
  // Null until the first call.
  CefRefPtr<DevToolsObserver> observer;
  // Browser id -> the observer's registration there; dropping an entry
  // unregisters the observer from that browser.
  std::map<int, CefRefPtr<CefRegistration>> registrations;
  // Message id -> the call waiting for its result.
  std::map<int, Pending> pending;
  int nextMessageId = 1000;
  // Receives every "Runtime.executionContext*" event (browser id, method,
  // params); set by the extension support. May be empty.
  std::function<void(int browserId, const std::string& method, const json& params)> executionContextListener;
};

}  // namespace quorl
