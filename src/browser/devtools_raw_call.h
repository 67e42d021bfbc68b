// A DevTools call whose result is handed over as text. For results that are
// large and only passed on (a screenshot's Base64 image), where parsing the
// result into a tree would cost more than the call. UI thread.
#pragma once

#include "browser/browser_controller.h"

namespace quorl {

// BrowserController::SendDevToolsMethod with the same checks (UI pages are
// refused to callers from outside) and the result as text: ok with the text
// of the method's "result" object on success; on failure the text of the
// protocol's "error" object, or of {"message": ...} when the call could not
// be sent, was refused or its browser closed. The callback runs exactly once,
// on the UI thread, never inside the call.
void SendDevToolsMethodRaw(BrowserController& controller, CefRefPtr<CefBrowser> browser, const std::string& method,
                           CefRefPtr<CefDictionaryValue> params, DevToolsRawResultCallback callback,
                           DevToolsCaller caller);

}  // namespace quorl
