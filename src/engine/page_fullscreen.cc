/*
 * Maps the browser to the engine's own object by identifier and acts on that; when none is found,
 * the query is false and the exit does nothing.
 */
#include "engine/page_fullscreen.h"

#include "engine/browser_impl.h"
#include "engine/cef_task.h"

namespace cef_engine {

bool IsPageFullscreen(CefRefPtr<CefBrowser> browser) {
  CefRefPtr<BrowserImpl> page = browser ? FindBrowserById(browser->GetIdentifier()) : nullptr;
  return page && page->page_fullscreen();
}

void ExitPageFullscreen(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  if (CefRefPtr<BrowserImpl> page = browser ? FindBrowserById(browser->GetIdentifier()) : nullptr) {
    page->ExitFullscreen();
  }
}

}  // namespace cef_engine
