/*
 * Models top-level windows, the displays they sit on, their icons and their overlays, on top of
 * the view tree. The display list, the native window factory and the list of open windows are
 * shared by the whole process, and that last list keeps a window alive until it closes. A window
 * keeps its state in plain fields and tells an optional native window about changes through one
 * notification call, so it also works without one. Bounds changes pass through SetWindowBounds,
 * which updates the fields, lays out the children, and then tells the native window and the
 * delegate. Overlays live beside the child tree, each placed by a controller that must be detached
 * before the window goes.
 */
#include "engine/cef_window.h"

#include <algorithm>
#include <cstring>

#include "engine/cef_browser_view.h"

namespace {

// Allocated once and never freed, so the list stays usable while static objects are destroyed at
// exit. Until SetDisplays is called there is one display of 1920x1080 at scale 1.
std::vector<cef_engine::DisplaySpec>& Displays() {
  static std::vector<cef_engine::DisplaySpec>* displays =
      new std::vector<cef_engine::DisplaySpec>{{CefRect(0, 0, 1920, 1080), CefRect(0, 0, 1920, 1080), 1.0f}};
  return *displays;
}

// Empty until a factory is set, and windows created while it is empty have no native counterpart.
cef_engine::NativeWindowFactory& NativeFactory() {
  static auto* factory = new cef_engine::NativeWindowFactory();
  return *factory;
}

// These references own the windows: a caller may drop its own and the window stays open until
// Close takes it off the list.
std::vector<CefRefPtr<CefWindow>>& WindowList() {
  static std::vector<CefRefPtr<CefWindow>>* windows = new std::vector<CefRefPtr<CefWindow>>();
  return *windows;
}

CefRefPtr<CefDisplay> MakeDisplay(size_t index) {
  const auto& display = Displays()[index];
  // Ids are the position in the list plus one, so they start at 1 and change meaning if the list
  // is replaced in another order. The index must be within the list.
  return new CefDisplay(static_cast<int64_t>(index + 1), display.bounds, display.work_area, display.scale);
}

int Overlap(const CefRect& a, const CefRect& b) {
  const int w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  const int h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  // Both sides must be positive, since two negative ones would multiply to a positive area.
  // Squares of 100 at 0,0 and at 60,80 share 40x20 = 800; rectangles that merely touch share 0.
  return w > 0 && h > 0 ? w * h : 0;
}

}  // namespace

namespace cef_engine {

// The first entry acts as the primary display. Windows already open are not moved.
void SetDisplays(const std::vector<DisplaySpec>& displays) { Displays() = displays; }

void SetNativeWindowFactory(NativeWindowFactory factory) { NativeFactory() = std::move(factory); }

// Returns a copy, so a caller can close windows while going through it.
std::vector<CefRefPtr<CefWindow>> OpenWindows() { return WindowList(); }

}  // namespace cef_engine

// ---- CefImage ----

CefRefPtr<CefImage> CefImage::CreateImage() { return new CefImage(); }

bool CefImage::AddPng(float scale_factor, const void* png_data, size_t png_data_size) {
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  const auto* bytes = static_cast<const unsigned char*>(png_data);
  // The size fields read below end at byte 24, hence the minimum length. The signature and the
  // name of the first chunk are compared; the rest of the data is stored without being decoded.
  if (!bytes || png_data_size < 24 || std::memcmp(bytes, kSignature, 8) != 0 || std::memcmp(bytes + 12, "IHDR", 4) != 0) {
    return false;
  }
  // PNG stores numbers with the high byte first. The bytes are widened before the shift, because
  // shifting a high byte by 24 could overflow an int.
  auto be32 = [bytes](size_t at) {
    return (static_cast<size_t>(bytes[at]) << 24) | (static_cast<size_t>(bytes[at + 1]) << 16) |
           (static_cast<size_t>(bytes[at + 2]) << 8) | static_cast<size_t>(bytes[at + 3]);
  };
  // The image's own size is in units at scale 1: 64 pixels at scale 2 count as 32. The first
  // picture sets it and one at scale 1 replaces it. The lower bound on the scale avoids a division
  // by zero.
  if (pngs_.empty() || scale_factor == 1.0f) {
    width_ = static_cast<size_t>(be32(16) / std::max(scale_factor, 0.01f));
    height_ = static_cast<size_t>(be32(20) / std::max(scale_factor, 0.01f));
  }
  pngs_.emplace_back(scale_factor, std::string(reinterpret_cast<const char*>(bytes), png_data_size));
  return true;
}

CefRefPtr<CefBinaryValue> CefImage::GetAsPNG(float scale_factor, bool with_transparency, int& pixel_width,
                                             int& pixel_height) {
  if (pngs_.empty()) return nullptr;
  // Starts from the first picture added, which is the answer when no scale matches exactly. The
  // loop does not stop at a match, so of two pictures with the same scale the later one is used.
  const std::string* png = &pngs_.front().second;
  for (const auto& [scale, bytes] : pngs_) {
    if (scale == scale_factor) png = &bytes;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(png->data());
  auto be32 = [bytes](size_t at) {
    return static_cast<int>((static_cast<uint32_t>(bytes[at]) << 24) | (static_cast<uint32_t>(bytes[at + 1]) << 16) |
                            (static_cast<uint32_t>(bytes[at + 2]) << 8) | static_cast<uint32_t>(bytes[at + 3]));
  };
  // These are the pixels of the chosen picture, not the scaled size of the image. AddPng stored at
  // least 24 bytes, so both reads stay inside the data. When there is no picture the caller's
  // values are left alone.
  pixel_width = be32(16);
  pixel_height = be32(20);
  return CefBinaryValue::Create(png->data(), png->size());
}

// ---- CefDisplay ----

CefRefPtr<CefDisplay> CefDisplay::GetPrimaryDisplay() {
  CEF_REQUIRE_UI_THREAD();
  return Displays().empty() ? nullptr : MakeDisplay(0);
}

CefRefPtr<CefDisplay> CefDisplay::GetDisplayNearestPoint(const CefPoint& point, bool input_pixel_coords) {
  CEF_REQUIRE_UI_THREAD();
  for (size_t i = 0; i < Displays().size(); ++i) {
    if (Displays()[i].bounds.Contains(point.x, point.y)) return MakeDisplay(i);
  }
  // A point outside all displays gets the primary one; no distance is measured.
  return GetPrimaryDisplay();
}

CefRefPtr<CefDisplay> CefDisplay::GetDisplayMatchingBounds(const CefRect& bounds, bool input_pixel_coords) {
  CEF_REQUIRE_UI_THREAD();
  int best = -1;
  int best_area = 0;
  for (size_t i = 0; i < Displays().size(); ++i) {
    const int area = Overlap(bounds, Displays()[i].bounds);
    // Strictly greater, so on a tie the earlier display wins, and bounds that overlap no display
    // fall through to the primary one.
    if (area > best_area) {
      best_area = area;
      best = static_cast<int>(i);
    }
  }
  return best >= 0 ? MakeDisplay(static_cast<size_t>(best)) : GetPrimaryDisplay();
}

size_t CefDisplay::GetDisplayCount() { CEF_REQUIRE_UI_THREAD(); return Displays().size(); }

void CefDisplay::GetAllDisplays(std::vector<CefRefPtr<CefDisplay>>& displays) {
  CEF_REQUIRE_UI_THREAD();
  // What the caller had in the vector is dropped, not added to.
  displays.clear();
  for (size_t i = 0; i < Displays().size(); ++i) displays.push_back(MakeDisplay(i));
}

// ---- CefOverlayController ----

CefOverlayController::CefOverlayController(CefWindow* window, CefRefPtr<CefView> view, cef_docking_mode_t mode,
                                           bool can_activate)
    : window_(window), view_(view), docking_mode_(mode), can_activate_(can_activate) {}

CefRefPtr<CefWindow> CefOverlayController::GetWindow() { CEF_REQUIRE_UI_THREAD(); return window_; }

void CefOverlayController::Destroy() {
  CEF_REQUIRE_UI_THREAD();
  // Without a window the overlay is already detached, so a second call does nothing.
  if (!window_) return;
  // The window's list may hold the last reference to this controller, and RemoveOverlay drops it
  // while this method is still running.
  CefRefPtr<CefOverlayController> keep = this;
  // Kept in a local because Detach clears the member before the window is needed again.
  CefWindow* window = window_;
  // The focus may not stay on a view that has left the window: it would keep
  // the view (and its browser) alive.
  for (CefView* v = window->focused_view().get(); v && view_; v = v->parent()) {
    // Compares with the contents view, so this search has to come before Detach, which clears it.
    if (v == view_.get()) {
      window->SetFocusedView(nullptr);
      break;
    }
  }
  Detach();
  window->RemoveOverlay(this);
}

void CefOverlayController::Detach() {
  window_ = nullptr;
  if (view_) {
    // Keeps the view alive for the calls below. Its link back is cleared before it is told, so it
    // already finds itself unattached.
    CefRefPtr<CefView> view = view_;
    view_ = nullptr;
    view->set_overlay(nullptr);
    view->OnAttachedChanged();
  }
}

void CefOverlayController::SetBounds(const CefRect& bounds) {
  CEF_REQUIRE_UI_THREAD();
  bounds_ = bounds;
  // The contents sit at 0,0 with the overlay's size. The position stays in the controller, and
  // OriginInWindow adds it, so passing it on here would count it twice.
  if (view_) view_->ApplyBounds(CefRect(0, 0, bounds.width, bounds.height));
  if (window_) window_->NotifyNative(cef_engine::NativeWindowPeer::Change::kLayout);  // desktop window
}

CefRect CefOverlayController::GetBoundsInScreen() {
  CEF_REQUIRE_UI_THREAD();
  // Without a window there is no screen position to add, and the stored bounds are returned as
  // they are.
  if (!window_) return bounds_;
  const CefRect window = window_->window_bounds();
  return CefRect(window.x + bounds_.x, window.y + bounds_.y, bounds_.width, bounds_.height);
}

void CefOverlayController::SizeToPreferredSize() {
  CEF_REQUIRE_UI_THREAD();
  if (view_) SetSize(view_->GetPreferredSize());
}

void CefOverlayController::SetVisible(bool visible) {
  CEF_REQUIRE_UI_THREAD();
  // This flag belongs to the controller and is separate from the contents view's own; a view in
  // the overlay is drawn when both allow it.
  visible_ = visible;
  if (window_) window_->NotifyNative(cef_engine::NativeWindowPeer::Change::kLayout);  // desktop window
}

bool CefOverlayController::IsDrawn() {
  CEF_REQUIRE_UI_THREAD();
  return window_ && visible_ && window_->shown() && !window_->IsMinimized();
}

// ---- CefWindow ----

CefWindow::CefWindow(CefRefPtr<CefWindowDelegate> delegate)
    : CefPanel(delegate.get()), window_delegate_(delegate) {}

CefWindow::~CefWindow() {
  // Controllers can be held by callers for longer than the window lives, and their raw pointer to
  // it must be cleared. Destroy would remove entries from the list during this loop, so Detach is
  // called directly.
  for (auto& overlay : overlays_) overlay->Detach();
}

CefRefPtr<CefWindow> CefWindow::CreateTopLevelWindow(CefRefPtr<CefWindowDelegate> delegate) {
  CEF_REQUIRE_UI_THREAD();
  CefRefPtr<CefWindow> window = new CefWindow(delegate);
  // Listed before the delegate is first called, so the window already counts as open in its
  // callbacks.
  WindowList().push_back(window);
  CefRect bounds = delegate ? delegate->GetInitialBounds(window) : CefRect();
  // Without initial bounds the preferred size is used, or 800x600 if that is empty, centred in the
  // primary work area. On a 1920x1080 area, 800x600 starts at 560,240.
  if (bounds.IsEmpty()) {
    CefSize size = window->GetPreferredSize();
    if (size.IsEmpty()) size = CefSize(800, 600);
    CefRefPtr<CefDisplay> display = CefDisplay::GetPrimaryDisplay();
    const CefRect work = display ? display->GetWorkArea() : CefRect(0, 0, 1440, 900);
    bounds = CefRect(work.x + (work.width - size.width) / 2, work.y + (work.height - size.height) / 2, size.width,
                     size.height);
  }
  // Set directly and not through SetWindowBounds, so there is no bounds callback and no minimum
  // size applied during creation.
  window->window_bounds_ = bounds;
  window->bounds_ = bounds;
  window->restore_bounds_ = bounds;
  // Desktop window: the native window exists before the delegate builds the
  // tree, so it hears every change from the first.
  if (NativeFactory()) window->native_ = NativeFactory()(window.get());
  if (delegate) delegate->OnWindowCreated(window);
  // Comes after the delegate has had its chance to add views, so that they get their bounds.
  window->LayoutWindow();
  return window;
}

void CefWindow::LayoutWindow() {
  // Delegates called during a layout may change views, which leads back here through LayoutRoot.
  // Returning at once keeps that from recursing without end.
  if (laying_out_) return;
  laying_out_ = true;
  LayoutChildren();
  // A copy, because a callback may destroy an overlay and so change the list.
  auto overlays = overlays_;
  for (auto& overlay : overlays) {
    if (CefRefPtr<CefView> view = overlay->GetContentsView()) {
      const CefRect bounds = overlay->GetBounds();
      view->ApplyBounds(CefRect(0, 0, bounds.width, bounds.height));
    }
  }
  // Lowered before the native window is told, so that a layout it asks for in response is carried
  // out.
  laying_out_ = false;
  NotifyNative(cef_engine::NativeWindowPeer::Change::kLayout);  // desktop window
}

void CefWindow::NotifyNative(cef_engine::NativeWindowPeer::Change change) {
  // There is no native window when no factory was set, and none after Close; the model then
  // changes silently.
  if (native_) native_->OnModelChanged(change);
}

void CefWindow::SetTitle(const CefString& title) {
  CEF_REQUIRE_UI_THREAD();
  title_ = title;
  NotifyNative(cef_engine::NativeWindowPeer::Change::kTitle);
}

void CefWindow::SetWindowIcon(CefRefPtr<CefImage> image) {
  CEF_REQUIRE_UI_THREAD();
  icon_ = image;
  NotifyNative(cef_engine::NativeWindowPeer::Change::kIcon);
}

void CefWindow::SetWindowAppIcon(CefRefPtr<CefImage> image) {
  CEF_REQUIRE_UI_THREAD();
  app_icon_ = image;
  // Both icons send the same kind of change, so the native side can't tell from it which of the
  // two was set.
  NotifyNative(cef_engine::NativeWindowPeer::Change::kIcon);
}

void CefWindow::SetDraggableRegions(const std::vector<CefDraggableRegion>& regions) {
  CEF_REQUIRE_UI_THREAD();
  draggable_regions_ = regions;
  NotifyNative(cef_engine::NativeWindowPeer::Change::kDraggableRegions);
}

void CefWindow::SetWindowBounds(const CefRect& bounds_in) {
  CefRect bounds = bounds_in;
  const CefSize minimum = GetMinimumSize();
  // Each side is raised to the delegate's minimum on its own: 100x500 with a minimum of 300x200
  // becomes 300x500.
  bounds.width = std::max(bounds.width, minimum.width);
  bounds.height = std::max(bounds.height, minimum.height);
  // Compared after the minimum is applied. Unchanged bounds end here, so a listener that sets the
  // same bounds again does not start a loop.
  if (bounds == window_bounds_) return;
  // Updated before the layout, so delegates that convert to screen coordinates during it use the
  // new position.
  window_bounds_ = bounds;
  CefView::ApplyBounds(bounds);
  NotifyNative(cef_engine::NativeWindowPeer::Change::kLayout);  // desktop window
  if (window_delegate_) window_delegate_->OnWindowBoundsChanged(this, bounds);
}

void CefWindow::SetBounds(const CefRect& bounds) {
  CEF_REQUIRE_UI_THREAD();
  // Bounds set while maximized, minimized or fullscreen are applied but not remembered, so Restore
  // still goes back to the last normal ones.
  if (state_ == CEF_SHOW_STATE_NORMAL) restore_bounds_ = bounds;
  SetWindowBounds(bounds);
}

void CefWindow::Show() {
  CEF_REQUIRE_UI_THREAD();
  if (closed_) return;
  shown_ = true;
  // Minimize leaves the bounds alone, so nothing has to be put back here. A maximized or
  // fullscreen window stays in that state.
  if (state_ == CEF_SHOW_STATE_MINIMIZED) state_ = CEF_SHOW_STATE_NORMAL;
  LayoutWindow();
  NotifyNative(cef_engine::NativeWindowPeer::Change::kShowState);  // desktop window
}

void CefWindow::Hide() {
  CEF_REQUIRE_UI_THREAD();
  shown_ = false;
  Deactivate();
  NotifyNative(cef_engine::NativeWindowPeer::Change::kShowState);  // desktop window
}

void CefWindow::CenterWindow(const CefSize& size) {
  CEF_REQUIRE_UI_THREAD();
  CefRefPtr<CefDisplay> display = CefDisplay::GetDisplayMatchingBounds(window_bounds_, false);
  const CefRect work = display ? display->GetWorkArea() : CefRect(0, 0, 1440, 900);
  // Centres in the work area of the display the window overlaps most: 400x300 on 1920x1080 goes to
  // 760,390. Going through SetBounds also makes this the place to restore to when the state is
  // normal.
  SetBounds(CefRect(work.x + (work.width - size.width) / 2, work.y + (work.height - size.height) / 2, size.width,
                    size.height));
}

void CefWindow::Close() {
  CEF_REQUIRE_UI_THREAD();
  if (closed_) return;
  // Taking the window off the list may drop the last other reference, and members are still used
  // after that.
  CefRefPtr<CefWindow> keep = this;
  // A refusal comes before any change, so the window carries on as it was.
  if (window_delegate_ && !window_delegate_->CanClose(this)) return;
  // Set before OnWindowClosing, so a delegate that calls Close again from there returns at the
  // check above.
  closed_ = true;
  if (window_delegate_) window_delegate_->OnWindowClosing(this);
  shown_ = false;
  active_ = false;
  // Each Destroy removes its overlay from the window's list, hence the copy.
  auto overlays = overlays_;
  for (auto& overlay : overlays) overlay->Destroy();
  // Cleared directly, so no blur callback is sent for a view that still had the focus here.
  focused_view_ = nullptr;
  RemoveAllChildViews();
  native_.reset();  // desktop window: the native window goes with the model's
  auto& list = WindowList();
  list.erase(std::remove(list.begin(), list.end(), keep), list.end());
  // Sent last: by now the children are removed, the native window is gone and the window is off
  // the list.
  if (window_delegate_) window_delegate_->OnWindowDestroyed(this);
}

void CefWindow::Activate() {
  CEF_REQUIRE_UI_THREAD();
  if (closed_ || active_) return;
  // The others lose activation first, so their delegates hear of it before this one's does.
  for (auto& other : WindowList()) {
    if (other.get() != this) other->Deactivate();
  }
  active_ = true;
  if (state_ == CEF_SHOW_STATE_MINIMIZED) state_ = CEF_SHOW_STATE_NORMAL;
  NotifyNative(cef_engine::NativeWindowPeer::Change::kActivation);  // desktop window
  if (window_delegate_) window_delegate_->OnWindowActivationChanged(this, true);
}

void CefWindow::Deactivate() {
  CEF_REQUIRE_UI_THREAD();
  // A window that is not active sends no second callback. The native window is not told from here;
  // Hide and Minimize send their own change.
  if (!active_) return;
  active_ = false;
  if (window_delegate_) window_delegate_->OnWindowActivationChanged(this, false);
}

void CefWindow::Maximize() {
  CEF_REQUIRE_UI_THREAD();
  if (window_delegate_ && !window_delegate_->CanMaximize(this)) return;
  // Saved from the normal state alone. Going from maximized to fullscreen would otherwise replace
  // the user's bounds with the full work area.
  if (state_ == CEF_SHOW_STATE_NORMAL) restore_bounds_ = window_bounds_;
  state_ = CEF_SHOW_STATE_MAXIMIZED;
  NotifyNative(cef_engine::NativeWindowPeer::Change::kShowState);  // desktop window
  // Looked up before the bounds change, so the window fills the display it is mostly on.
  CefRefPtr<CefDisplay> display = GetDisplay();
  if (display) SetWindowBounds(display->GetWorkArea());
}

void CefWindow::Minimize() {
  CEF_REQUIRE_UI_THREAD();
  if (window_delegate_ && !window_delegate_->CanMinimize(this)) return;
  if (state_ == CEF_SHOW_STATE_NORMAL) restore_bounds_ = window_bounds_;
  state_ = CEF_SHOW_STATE_MINIMIZED;
  // Just the state changes; the bounds stay as they were.
  NotifyNative(cef_engine::NativeWindowPeer::Change::kShowState);  // desktop window
  Deactivate();
}

void CefWindow::Restore() {
  CEF_REQUIRE_UI_THREAD();
  // Remembered before the state is overwritten, since the callback at the end depends on it.
  const bool was_fullscreen = state_ == CEF_SHOW_STATE_FULLSCREEN;
  state_ = CEF_SHOW_STATE_NORMAL;
  NotifyNative(cef_engine::NativeWindowPeer::Change::kShowState);  // desktop window
  // Whatever the state was, the window returns to its last normal bounds. One that was maximized
  // and then minimized does not become maximized again.
  SetWindowBounds(restore_bounds_);
  if (was_fullscreen && window_delegate_) window_delegate_->OnWindowFullscreenTransition(this, true);
}

void CefWindow::SetFullscreen(bool fullscreen) {
  CEF_REQUIRE_UI_THREAD();
  if (fullscreen == IsFullscreen()) return;
  // Leaving fullscreen is a plain restore, and Restore sends the transition callback itself.
  if (!fullscreen) return Restore();
  if (state_ == CEF_SHOW_STATE_NORMAL) restore_bounds_ = window_bounds_;
  state_ = CEF_SHOW_STATE_FULLSCREEN;
  NotifyNative(cef_engine::NativeWindowPeer::Change::kShowState);  // desktop window
  CefRefPtr<CefDisplay> display = GetDisplay();
  // Covers the whole display, whereas Maximize keeps to the work area.
  if (display) SetWindowBounds(display->GetBounds());
  // The flag is true on entering and on leaving alike. The state has already changed, so a
  // delegate can ask IsFullscreen for the direction.
  if (window_delegate_) window_delegate_->OnWindowFullscreenTransition(this, true);
}

CefRefPtr<CefDisplay> CefWindow::GetDisplay() {
  CEF_REQUIRE_UI_THREAD();
  return CefDisplay::GetDisplayMatchingBounds(window_bounds_, false);
}

CefRefPtr<CefOverlayController> CefWindow::AddOverlayView(CefRefPtr<CefView> view, cef_docking_mode_t docking_mode,
                                                          bool can_activate) {
  CEF_REQUIRE_UI_THREAD();
  // The view must be free: one with a parent or in another overlay would have two places at once.
  // Null is returned and nothing changes.
  if (!view || view->parent() || view->overlay()) return nullptr;
  CefRefPtr<CefOverlayController> overlay = new CefOverlayController(this, view, docking_mode, can_activate);
  // Linked before it is measured and laid out, so the view and its delegate can already find the
  // window.
  view->set_overlay(overlay.get());
  overlays_.push_back(overlay);
  const CefSize size = view->GetPreferredSize();
  // Starts in the window's top left corner at its preferred size, until the caller moves it.
  overlay->SetBounds(CefRect(0, 0, size.width, size.height));
  view->OnAttachedChanged();
  return overlay;
}

void CefWindow::RemoveOverlay(CefOverlayController* overlay) {
  overlays_.erase(std::remove_if(overlays_.begin(), overlays_.end(),
                                 [overlay](const CefRefPtr<CefOverlayController>& o) { return o.get() == overlay; }),
                  overlays_.end());
}

void CefWindow::ShowMenu(CefRefPtr<CefMenuModel> menu_model, const CefPoint& screen_point,
                         cef_menu_anchor_position_t anchor_position) {
  CEF_REQUIRE_UI_THREAD();
  // One menu at a time: the delegate of the previous one hears that it closed before the new one
  // is stored.
  CancelMenu();
  shown_menu_ = menu_model;
  shown_menu_point_ = screen_point;
  shown_menu_anchor_ = anchor_position;
  // Called before the native window is told, so changes the delegate makes to the model are in
  // place by then.
  if (menu_model && menu_model->GetDelegate()) menu_model->GetDelegate()->MenuWillShow(menu_model);
  NotifyNative(cef_engine::NativeWindowPeer::Change::kMenu);  // desktop window
}

void CefWindow::CancelMenu() {
  CEF_REQUIRE_UI_THREAD();
  CefRefPtr<CefMenuModel> menu = shown_menu_;
  // Cleared before the callback, so a delegate that cancels again from there finds no menu. The
  // local reference keeps the model alive until the end.
  shown_menu_ = nullptr;
  if (menu && menu->GetDelegate()) menu->GetDelegate()->MenuClosed(menu);
  if (menu) NotifyNative(cef_engine::NativeWindowPeer::Change::kMenu);  // desktop window
}

void CefWindow::SetFocusedView(CefRefPtr<CefView> view) {
  // Focusing the same view again sends no blur or focus callbacks, but a browser view still passes
  // the focus to its page.
  if (focused_view_ == view) {
    // A view keeps its browser after the browser closed; a closed browser
    // has no host to focus.
    CefRefPtr<CefBrowserView> browser_view = view ? view->AsBrowserView() : nullptr;
    CefRefPtr<CefBrowser> browser = browser_view ? browser_view->GetBrowser() : nullptr;
    if (CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr) host->SetFocus(true);
    return;
  }
  CefRefPtr<CefView> old = focused_view_;
  // Set before the callbacks, so HasFocus gives the new answer inside them. The old view is held
  // by the local until its blur callback has run. A null view simply clears the focus.
  focused_view_ = view;
  NotifyNative(cef_engine::NativeWindowPeer::Change::kLayout);  // desktop window: keys follow the focus
  if (old && old->GetDelegate()) old->GetDelegate()->OnBlur(old);
  if (view && view->GetDelegate()) view->GetDelegate()->OnFocus(view);
  if (view && view->AsBrowserView()) {
    CefRefPtr<CefBrowser> browser = view->AsBrowserView()->GetBrowser();
    // A browser view may have no browser, and a browser may have no host, so both are checked
    // before the page gets the focus.
    if (browser && browser->GetHost()) browser->GetHost()->SetFocus(true);
  }
}
