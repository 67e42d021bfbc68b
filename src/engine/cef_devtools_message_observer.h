// CefDevToolsMessageObserver and CefRegistration: the receiving side of
// CefBrowserHost::SendDevToolsMessage / ExecuteDevToolsMethod. Called on the
// UI thread. OnDevToolsMessage sees every raw message first; returning false
// has the message split into a method result or an event.
#pragma once

#include <cstddef>

#include "engine/cef_base.h"
#include "engine/cef_string.h"

class CefBrowser;

class CefDevToolsMessageObserver : public virtual CefBaseRefCounted {
 public:
  virtual bool OnDevToolsMessage(CefRefPtr<CefBrowser> browser, const void* message, size_t message_size) {
    return false;
  }
  // `result` is the JSON of the "result" member on success, else of "error".
  virtual void OnDevToolsMethodResult(CefRefPtr<CefBrowser> browser, int message_id, bool success,
                                      const void* result, size_t result_size) {}
  virtual void OnDevToolsEvent(CefRefPtr<CefBrowser> browser, const CefString& method, const void* params,
                               size_t params_size) {}
  virtual void OnDevToolsAgentAttached(CefRefPtr<CefBrowser> browser) {}
  virtual void OnDevToolsAgentDetached(CefRefPtr<CefBrowser> browser) {}
};

// Releasing the last reference undoes the registration.
class CefRegistration : public virtual CefBaseRefCounted {};
