// The developer tools of a tab in a top-level window of their own, beside
// the browser window. The tab browsers' client hands the DevTools popup view
// to OpenDevToolsWindow with the bounds of the window holding the inspected
// tab and a title; the window's delegate keeps the view until the window is
// destroyed and lets the DevTools browser decide whether it may close.
// Nothing keeps a list of these windows. UI thread only.
#pragma once

#include <string>

#include "engine/cef_browser_view.h"
#include "engine/cef_geometry.h"
#include "engine/cef_window.h"

namespace quorl {

// Where a DevTools window opens, for a browser window at `source` (empty
// height: none) on a display whose work area is `work`: 8 DIP right of the
// browser window when it fits, else over the browser window's right part
// but 20 DIP inside the work area; as high as the browser window (760
// without one), kept inside the work area.
CefRect DevToolsWindowBounds(const CefRect& source, const CefRect& work);

class DevToolsWindowDelegate : public CefWindowDelegate {
 public:
  DevToolsWindowDelegate(CefRefPtr<CefBrowserView> view, const CefRect& bounds, const std::string& title);

  // CefViewDelegate methods:
  CefSize GetMinimumSize(CefRefPtr<CefView> view) override;

  // CefWindowDelegate methods:
  void OnWindowCreated(CefRefPtr<CefWindow> window) override;
  void OnWindowDestroyed(CefRefPtr<CefWindow> window) override;
  CefRect GetInitialBounds(CefRefPtr<CefWindow> window) override;
  bool CanClose(CefRefPtr<CefWindow> window) override;
  cef_runtime_style_t GetWindowRuntimeStyle() override;

 private:
  CefRefPtr<CefBrowserView> browser_view_;
  CefRect initial_bounds_;
  std::string title_;

  IMPLEMENT_REFCOUNTING(DevToolsWindowDelegate);
};

// The delegate of a DevTools browser view: every slot default. The view is
// not a tab, so its browser must not reach the tab browsers' delegate
// (which closes a browser it does not know as one of its tabs).
class DevToolsBrowserViewDelegate : public CefBrowserViewDelegate {
  IMPLEMENT_REFCOUNTING(DevToolsBrowserViewDelegate);
};

// Places and creates the DevTools window for `view`. `source` is the
// browser window's bounds ({0, 0, 0, 0} when the tab has no window); the
// work area is that of the display best matching it (1440 x 900 at the
// origin without a display).
void OpenDevToolsWindow(CefRefPtr<CefBrowserView> view, const CefRect& source, const std::string& title);

}  // namespace quorl
