// MainWindow: the tab views in the content panel, the chrome (toolbar and
// sidebar) visibility and the geometry the overlays are placed by. UI thread
// only.
#include "browser/main_window.h"

#include "engine/cef_log.h"
#include "engine/cef_task.h"

namespace quorl {

// ---- Tab views ----

void MainWindow::AddContentView(CefRefPtr<CefBrowserView> view) {
  CEF_REQUIRE_UI_THREAD();
  if (!content_panel_ || !view) return;
  // Hidden before it joins the panel, so a new tab does not cover the one on show;
  // ShowOnlyContentView brings it up later.
  view->SetVisible(false);
  content_panel_->AddChildView(view);
}

void MainWindow::ShowOnlyContentView(CefRefPtr<CefBrowserView> view) {
  CEF_REQUIRE_UI_THREAD();
  if (!content_panel_) return;
  // Null stays null here, and the test below is then false for every child, which is how all tab
  // views get hidden.
  CefRefPtr<CefView> wanted = view.get();
  for (size_t i = 0; i < content_panel_->GetChildViewCount(); ++i) {
    CefRefPtr<CefView> child = content_panel_->GetChildViewAt(static_cast<int>(i));
    const bool visible = wanted && child->IsSame(wanted);
    // Only children whose state differs are touched, so showing the same tab again switches
    // nothing off and on.
    if (child->IsVisible() != visible) child->SetVisible(visible);
  }
  content_panel_->Layout();
}

void MainWindow::RemoveContentView(CefRefPtr<CefBrowserView> view) {
  CEF_REQUIRE_UI_THREAD();
  // A view that sits elsewhere (or nowhere) is not ours to take out.
  if (!content_panel_ || !view || view->parent() != content_panel_.get()) return;
  content_panel_->RemoveChildView(view);
}

void MainWindow::FocusContent() {
  CEF_REQUIRE_UI_THREAD();
  if (!content_panel_) return;
  for (size_t i = 0; i < content_panel_->GetChildViewCount(); ++i) {
    CefRefPtr<CefView> child = content_panel_->GetChildViewAt(static_cast<int>(i));
    // The first visible child in panel order wins; after ShowOnlyContentView that is the shown
    // tab.
    if (child->IsVisible()) {
      child->RequestFocus();
      return;
    }
  }
}

CefRefPtr<CefBrowserView> MainWindow::VisibleContentView() {
  CEF_REQUIRE_UI_THREAD();
  if (!content_panel_) return nullptr;
  for (size_t i = 0; i < content_panel_->GetChildViewCount(); ++i) {
    CefRefPtr<CefView> child = content_panel_->GetChildViewAt(static_cast<int>(i));
    if (child->IsVisible()) return child->AsBrowserView();
  }
  return nullptr;
}

void MainWindow::SetContentBackground(cef_color_t color) {
  CEF_REQUIRE_UI_THREAD();
  if (!content_panel_ || !content_panel_delegate_) return;
  content_panel_delegate_->color = color;
  content_panel_->SetBackgroundColor(color);
}

// ---- Chrome ----

void MainWindow::SetChromeVisible(bool visible) {
  CEF_REQUIRE_UI_THREAD();
  // Without a toolbar view the call ends before chrome_visible_ changes, so the flag keeps its old
  // value.
  if (!toolbar_view_ || visible == chrome_visible_) return;
  chrome_visible_ = visible;
  toolbar_view_->SetVisible(visible);
  // The sidebar comes back only if it is still wanted: with sidebar_shown_ false, leaving
  // fullscreen gives true && false, and it stays hidden.
  if (sidebar_view_) sidebar_view_->SetVisible(visible && sidebar_shown_);
  if (window_) window_->Layout();
  ApplyDraggableRegions();
}

void MainWindow::SetSidebarShown(bool shown) {
  CEF_REQUIRE_UI_THREAD();
  // Stored before the early returns, so a wish made while the chrome is hidden is kept and
  // SetChromeVisible applies it later.
  sidebar_shown_ = shown;
  if (!sidebar_view_ || !window_) return;
  const bool visible = shown && chrome_visible_;
  if (sidebar_view_->IsVisible() == visible) return;
  sidebar_view_->SetVisible(visible);
  Relayout();
}

void MainWindow::Relayout() {
  CEF_REQUIRE_UI_THREAD();
  if (!window_) return;
  // Both views are marked stale before any layout runs, so that their new preferred sizes are
  // taken up. The drag regions come last because they are moved into window coordinates, which
  // depend on where the views have just been placed.
  if (sidebar_view_) sidebar_view_->InvalidateLayout();
  if (toolbar_view_) toolbar_view_->InvalidateLayout();
  if (row_panel_) row_panel_->Layout();
  window_->Layout();
  ApplyDraggableRegions();
}

void MainWindow::FocusToolbar() {
  CEF_REQUIRE_UI_THREAD();
  if (toolbar_view_) toolbar_view_->RequestFocus();
}

bool MainWindow::ChromeHasFocus() {
  CEF_REQUIRE_UI_THREAD();
  return (toolbar_view_ && toolbar_view_->HasFocus()) || (sidebar_view_ && sidebar_view_->HasFocus());
}

// ---- Geometry ----

CefRect MainWindow::WindowBounds() {
  CEF_REQUIRE_UI_THREAD();
  if (!window_) return CefRect();
  const CefSize size = window_->GetSize();
  return CefRect(0, 0, size.width, size.height);
}

CefRect MainWindow::DrawnBounds(CefRefPtr<CefView> view) {
  if (!window_ || !view || !view->IsDrawn()) return CefRect();
  CefPoint origin(0, 0);
  // The point is converted in place: the view's own corner (0, 0) becomes its position in the
  // window. With a sidebar 240 wide below a toolbar 40 high, the content panel's origin comes out
  // as (240, 40). A failed conversion gives the empty rectangle, as for a view that is not drawn.
  if (!view->ConvertPointToWindow(origin)) return CefRect();
  const CefSize size = view->GetSize();
  return CefRect(origin.x, origin.y, size.width, size.height);
}

CefRect MainWindow::ToolbarBounds() {
  CEF_REQUIRE_UI_THREAD();
  return DrawnBounds(toolbar_view_.get());
}

CefRect MainWindow::SidebarBounds() {
  CEF_REQUIRE_UI_THREAD();
  return DrawnBounds(sidebar_view_.get());
}

CefRect MainWindow::ContentBounds() {
  CEF_REQUIRE_UI_THREAD();
  return DrawnBounds(content_panel_.get());
}

}  // namespace quorl
