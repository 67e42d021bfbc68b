/*
 * Places a DevTools window and ties its lifetime to the browser inside it. OpenDevToolsWindow
 * finds the display, computes the bounds and gives both view and bounds to a new delegate. The
 * window then calls back into that delegate for its bounds, its content and its permission to
 * close.
 */
#include "browser/devtools_window.h"

#include <algorithm>

#include "engine/cef_task.h"

namespace quorl {

// With source (100, 50, 1200, 800) and work (0, 0, 1920, 1040) the size is 980 x 800. The right
// side would need 1300 + 980 + 8 = 2288, past 1920, so x is 1300 - 980 - 24 = 296, and y stays 50.
CefRect DevToolsWindowBounds(const CefRect& source, const CefRect& work) {
  const int width = std::min(work.width - 40, 980);
  const int height = std::min(source.height > 0 ? source.height : 760, work.height - 40);
  const int right = source.x + source.width;
  const int x = right + width + 8 <= work.x + work.width ? right + 8 : std::max(right - width - 24, work.x + 20);
  const int bottomLimit = work.y + work.height - height;
  // A low window is moved up to end at the work area's bottom: in a 1040 high area, height 800 and
  // source.y 400 give y = 240.
  const int y = bottomLimit < source.y ? bottomLimit : std::max(source.y, work.y + 20);
  return CefRect(x, y, width, height);
}

DevToolsWindowDelegate::DevToolsWindowDelegate(CefRefPtr<CefBrowserView> view, const CefRect& bounds,
                                               const std::string& title)
    : browser_view_(view), initial_bounds_(bounds), title_(title) {}

CefSize DevToolsWindowDelegate::GetMinimumSize(CefRefPtr<CefView> view) { return CefSize(480, 320); }

void DevToolsWindowDelegate::OnWindowCreated(CefRefPtr<CefWindow> window) {
  CEF_REQUIRE_UI_THREAD();
  window->SetToFillLayout();
  if (browser_view_) window->AddChildView(browser_view_);
  window->SetTitle(title_);
  window->Show();
  if (browser_view_) browser_view_->RequestFocus();
}

void DevToolsWindowDelegate::OnWindowDestroyed(CefRefPtr<CefWindow> window) {
  CEF_REQUIRE_UI_THREAD();
  // Drops the delegate's reference to the view; CanClose then finds no browser and answers true.
  browser_view_ = nullptr;
}

CefRect DevToolsWindowDelegate::GetInitialBounds(CefRefPtr<CefWindow> window) { return initial_bounds_; }

bool DevToolsWindowDelegate::CanClose(CefRefPtr<CefWindow> window) {
  CEF_REQUIRE_UI_THREAD();
  CefRefPtr<CefBrowser> browser = browser_view_ ? browser_view_->GetBrowser() : nullptr;
  if (!browser) return true;
  CefRefPtr<CefBrowserHost> host = browser->GetHost();
  // TryCloseBrowser starts the close and returns false while it is pending, so the window stays
  // until the browser has finished closing.
  return !host || host->TryCloseBrowser();
}

cef_runtime_style_t DevToolsWindowDelegate::GetWindowRuntimeStyle() { return CEF_RUNTIME_STYLE_CHROME; }

void OpenDevToolsWindow(CefRefPtr<CefBrowserView> view, const CefRect& source, const std::string& title) {
  CEF_REQUIRE_UI_THREAD();
  // The false says that the bounds are in DIP, not in pixels.
  CefRefPtr<CefDisplay> display = CefDisplay::GetDisplayMatchingBounds(source, false);
  const CefRect work = display ? display->GetWorkArea() : CefRect(0, 0, 1440, 900);
  CefWindow::CreateTopLevelWindow(new DevToolsWindowDelegate(view, DevToolsWindowBounds(source, work), title));
}

}  // namespace quorl
