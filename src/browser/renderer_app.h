// RendererApp: the application object of renderer processes. It registers
// the "ombrix" scheme exactly as the browser process does and owns the page
// side of the UI query bridge. The query functions ("quorlQuery",
// "quorlQueryCancel") go only into the main frames of UI browsers (those
// created with the extra information "quorl.role" = "ui") while they show a
// page under "ombrix://ui/"; a tab that loads the same URL gets nothing, and
// router messages for any browser that is not a UI browser are not handled.
//
// The engine plays the renderer side in the browser process and calls these
// slots on its UI thread; in a real renderer they run on the renderer's main
// thread. Either way one thread, so the id set needs no lock.
#pragma once

#include <set>

#include "engine/cef_app.h"
#include "engine/cef_message_router.h"
#include "engine/cef_render_process_handler.h"

namespace quorl {

// The router configuration both sides use: query "quorlQuery", cancel
// "quorlQueryCancel", the rest default.
CefMessageRouterConfig UiRouterConfig();

class RendererApp : public CefApp, public CefRenderProcessHandler {
 public:
  RendererApp();

  // Whether `frame` of `browser` may have the query functions: the browser
  // was created as a UI browser, the frame is its main frame and its URL
  // begins with "ombrix://ui/".
  bool IsUiFrame(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) const;

  // CefApp methods:
  void OnRegisterCustomSchemes(CefSchemeRegistrar* registrar) override;
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }

  // CefRenderProcessHandler methods:
  void OnBrowserCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDictionaryValue> extra_info) override;
  void OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) override;
  void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefV8Context> context) override;
  void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                         CefRefPtr<CefV8Context> context) override;
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                CefProcessId source_process, CefRefPtr<CefProcessMessage> message) override;

 private:
  CefRefPtr<CefMessageRouterRendererSide> router;
  // Identifiers of this process's browsers created as UI browsers.
  std::set<int> uiBrowserIds;
  IMPLEMENT_REFCOUNTING(RendererApp);
};

}  // namespace quorl
