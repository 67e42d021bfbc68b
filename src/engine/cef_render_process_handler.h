// CefRenderProcessHandler: the page side of an application. Chromium runs its
// own renderers, so the engine plays this side in the browser process: it
// calls these methods on the UI thread as pages come and go. The handler is
// taken from the application registered with cef_engine::SetRendererApp, else
// from the application given to CefInitialize.
//
// OnContextCreated is called for the page world of every frame once the
// frame's URL is known; page scripts may already run by then, except in
// documents that load after the message router's page side was installed in
// their browser (see cef_message_router.h).
#pragma once

#include "engine/cef_base.h"
#include "engine/cef_browser.h"
#include "engine/cef_load_handler.h"
#include "engine/cef_process_message.h"
#include "engine/cef_v8.h"
#include "engine/cef_values.h"

class CefApp;

class CefRenderProcessHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnWebKitInitialized() {}
  virtual void OnBrowserCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDictionaryValue> extra_info) {}
  virtual void OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) {}
  virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
  virtual void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                CefRefPtr<CefV8Context> context) {}
  virtual void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                 CefRefPtr<CefV8Context> context) {}
  virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                        CefProcessId source_process, CefRefPtr<CefProcessMessage> message) {
    return false;
  }
};

namespace cef_engine {

// The application whose render-process handler plays the page side (the
// program's renderer application). Null resets to CefInitialize's app.
void SetRendererApp(CefRefPtr<CefApp> app);
// The handler in force, or null.
CefRefPtr<CefRenderProcessHandler> CurrentRenderProcessHandler();

}  // namespace cef_engine
