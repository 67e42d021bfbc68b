/*
 * Gives UI pages their query functions by passing a message router only the events of marked
 * browsers. OnBrowserCreated marks a browser by its identifier and OnBrowserDestroyed takes the
 * mark away; in between, the other callbacks look it up. A new context must also pass the frame
 * and address check, while releases and messages need only the mark.
 */
#include "browser/renderer_app.h"

#include "browser/browser_app.h"
#include "browser/ui_bridge.h"

namespace quorl {
namespace {

constexpr char kRoleKey[] = "quorl.role";
constexpr char kUiRole[] = "ui";

}  // namespace

// The browser side must use the same names, or the two routers do not recognise each other's
// messages.
CefMessageRouterConfig UiRouterConfig() {
  CefMessageRouterConfig config;
  config.js_query_function = "quorlQuery";
  config.js_cancel_function = "quorlQueryCancel";
  return config;
}

RendererApp::RendererApp() : router(CefMessageRouterRendererSide::Create(UiRouterConfig())) {}

bool RendererApp::IsUiFrame(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) const {
  if (!browser || !frame) return false;
  // The address is read at each call, so a marked browser that has moved to another site fails
  // here.
  return uiBrowserIds.count(browser->GetIdentifier()) > 0 && frame->IsMain() && IsUiUrl(frame->GetURL().ToString());
}

void RendererApp::OnRegisterCustomSchemes(CefSchemeRegistrar* registrar) { RegisterCustomSchemes(registrar); }

void RendererApp::OnBrowserCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDictionaryValue> extra_info) {
  if (!browser || !extra_info) return;
  // The type is checked first, so a missing key or a value that is no string leaves the browser
  // unmarked.
  if (extra_info->GetType(kRoleKey) == VTYPE_STRING && extra_info->GetString(kRoleKey).ToString() == kUiRole) {
    uiBrowserIds.insert(browser->GetIdentifier());
    // Before the page's first document: it loads once, with the query
    // functions in place, rather than a second time to get them.
    router->OnBrowserCreated(browser);
  }
}

void RendererApp::OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) {
  if (browser) uiBrowserIds.erase(browser->GetIdentifier());
}

void RendererApp::OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                   CefRefPtr<CefV8Context> context) {
  if (IsUiFrame(browser, frame)) router->OnContextCreated(browser, frame, context);
}

void RendererApp::OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                    CefRefPtr<CefV8Context> context) {
  // Any frame of a UI browser: the router drops whatever it set up there.
  if (browser && uiBrowserIds.count(browser->GetIdentifier())) router->OnContextReleased(browser, frame, context);
}

bool RendererApp::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                           CefProcessId source_process, CefRefPtr<CefProcessMessage> message) {
  if (!browser || !uiBrowserIds.count(browser->GetIdentifier())) return false;
  return router->OnProcessMessageReceived(browser, frame, source_process, message);
}

}  // namespace quorl
