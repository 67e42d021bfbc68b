// MainWindow: the overlays above the window's contents. The sheet, peek and
// suggestion overlays exist from the window's creation until DetachUiViews
// or the window's end and are only shown, hidden and placed here; when to
// do so is the chrome's business. The extension action popup's overlay is
// made per popup. Rectangles are window coordinates. What lies beneath the
// sheet and the suggestion popup is cut from the window's own pixels for
// their backdrops. UI thread only.
#include "browser/main_window.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"
#include "engine/window_picture.h"

namespace quorl {
namespace {

bool IsShowing(const CefRefPtr<CefOverlayController>& overlay) {
  return overlay && overlay->IsValid() && overlay->IsVisible();
}

// Places the overlay and shows it when hidden; false without an overlay.
bool PlaceAndShow(const CefRefPtr<CefOverlayController>& overlay, const CefRect& rect) {
  if (!overlay || !overlay->IsValid()) return false;
  overlay->SetBounds(rect);
  if (!overlay->IsVisible()) overlay->SetVisible(true);
  return true;
}

void HideIfShowing(const CefRefPtr<CefOverlayController>& overlay) {
  if (IsShowing(overlay)) overlay->SetVisible(false);
}

}  // namespace

void MainWindow::ShowSheetOverlay(const CefRect& rect, bool focus) {
  CEF_REQUIRE_UI_THREAD();
  if (PlaceAndShow(sheet_overlay_, rect) && focus && sheet_view_) sheet_view_->RequestFocus();
}

void MainWindow::HideSheetOverlay() {
  CEF_REQUIRE_UI_THREAD();
  HideIfShowing(sheet_overlay_);
}

bool MainWindow::IsSheetVisible() {
  CEF_REQUIRE_UI_THREAD();
  return IsShowing(sheet_overlay_);
}

void MainWindow::ShowSuggestOverlay(const CefRect& rect) {
  CEF_REQUIRE_UI_THREAD();
  PlaceAndShow(suggest_overlay_, rect);
}

void MainWindow::HideSuggestOverlay() {
  CEF_REQUIRE_UI_THREAD();
  HideIfShowing(suggest_overlay_);
}

bool MainWindow::IsSuggestVisible() {
  CEF_REQUIRE_UI_THREAD();
  return IsShowing(suggest_overlay_);
}

void MainWindow::ShowPeekOverlay(const CefRect& rect) {
  CEF_REQUIRE_UI_THREAD();
  PlaceAndShow(peek_overlay_, rect);
}

void MainWindow::HidePeekOverlay() {
  CEF_REQUIRE_UI_THREAD();
  HideIfShowing(peek_overlay_);
}

bool MainWindow::IsPeekVisible() {
  CEF_REQUIRE_UI_THREAD();
  return IsShowing(peek_overlay_);
}

void MainWindow::ShowPopupOverlay(CefRefPtr<CefBrowserView> view, const CefRect& rect) {
  CEF_REQUIRE_UI_THREAD();
  if (!window_ || !view) return;
  if (popup_overlay_) popup_overlay_->Destroy();
  popup_overlay_ = window_->AddOverlayView(view, CEF_DOCKING_MODE_CUSTOM, true);
  if (!popup_overlay_) return;
  popup_overlay_->SetBounds(rect);
  popup_overlay_->SetVisible(true);
  view->RequestFocus();
}

void MainWindow::SetPopupOverlayBounds(const CefRect& rect) {
  CEF_REQUIRE_UI_THREAD();
  if (popup_overlay_ && popup_overlay_->IsValid()) popup_overlay_->SetBounds(rect);
}

void MainWindow::ClosePopupOverlay() {
  CEF_REQUIRE_UI_THREAD();
  if (popup_overlay_) popup_overlay_->Destroy();
  popup_overlay_ = nullptr;
}

bool MainWindow::IsAboveBackdrops(CefView* view) const {
  if (!view) return false;
  const CefRefPtr<CefView> popup = popup_overlay_ ? popup_overlay_->GetContentsView() : nullptr;
  return view == sheet_view_.get() || view == suggest_view_.get() || (popup && view == popup.get());
}

std::string MainWindow::PictureBelowOverlays(const CefRect& rect, int quality) {
  CEF_REQUIRE_UI_THREAD();
  if (!window_) return "";
  return cef_engine::CutWindowPictureJpeg(window_, rect, [this](CefView* view) { return IsAboveBackdrops(view); },
                                          quality);
}

void MainWindow::WatchFramesBelowOverlays(std::function<void(CefRefPtr<CefView> view)> observer) {
  CEF_REQUIRE_UI_THREAD();
  if (!window_) return;
  if (!observer) {
    window_->SetFrameObserver(nullptr);
    return;
  }
  window_->SetFrameObserver([this, observer = std::move(observer)](CefRefPtr<CefView> view) {
    for (CefView* at = view.get(); at; at = at->parent()) {
      if (IsAboveBackdrops(at)) return;
    }
    observer(view);
  });
}

}  // namespace quorl
