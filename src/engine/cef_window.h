// CefWindow (a top-level window of the layout model), CefWindowDelegate,
// CefOverlayController, CefDisplay and CefImage. There is no window system
// here: a window is its bounds, its state (shown, active, maximised,
// minimised, fullscreen), its title and icons, its draggable regions and its
// view tree with overlays on top. The displays are a list the engine keeps
// (one 1920x1080 display unless set). UI thread only: every public entry
// checks it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/cef_base.h"
#include "engine/cef_binary_value.h"
#include "engine/cef_browser.h"
#include "engine/cef_geometry.h"
#include "engine/cef_keyboard_handler.h"
#include "engine/cef_menu_model.h"
#include "engine/cef_view.h"

class CefWindow;

namespace cef_engine {
// The desktop side of a window of the model: a native window that shows it
// and feeds input back (see x11_window.h). The model tells it what changed;
// it holds nothing of the model beyond the window it was made for, and is
// destroyed when that window closes. UI thread.
struct BgrxFrame;
class NativeWindowPeer {
 public:
  enum class Change { kLayout, kTitle, kIcon, kShowState, kActivation, kDraggableRegions, kMenu };
  virtual ~NativeWindowPeer() = default;
  virtual void OnModelChanged(Change change) = 0;
  // The native window's id.
  virtual void* Handle() = 0;
  // The window's own pixels of `rect` (window coordinates) as it shows them
  // now, composed from the frames it holds of every drawn view except those
  // `skip` names (an overlay a picture is cut for): no page is asked for
  // anything. false when the native window has no picture of its own (not
  // mapped yet, nothing drawn) or `rect` lies outside it.
  virtual bool ComposePicture(const CefRect& rect, const std::function<bool(CefView* view)>& skip,
                              BgrxFrame* picture) {
    return false;
  }
};
// Set while a desktop is there: every top-level window made from then on
// gets a peer from it. Null switches it off.
using NativeWindowFactory = std::function<std::unique_ptr<NativeWindowPeer>(CefWindow* window)>;
void SetNativeWindowFactory(NativeWindowFactory factory);
}  // namespace cef_engine

typedef enum {
  CEF_DOCKING_MODE_TOP_LEFT = 1,
  CEF_DOCKING_MODE_TOP_RIGHT,
  CEF_DOCKING_MODE_BOTTOM_LEFT,
  CEF_DOCKING_MODE_BOTTOM_RIGHT,
  CEF_DOCKING_MODE_CUSTOM,
} cef_docking_mode_t;

typedef enum {
  CEF_SHOW_STATE_NORMAL = 1,
  CEF_SHOW_STATE_MINIMIZED,
  CEF_SHOW_STATE_MAXIMIZED,
  CEF_SHOW_STATE_FULLSCREEN,
  CEF_SHOW_STATE_HIDDEN,
} cef_show_state_t;

typedef enum {
  CEF_MENU_ANCHOR_TOPLEFT = 0,
  CEF_MENU_ANCHOR_TOPRIGHT,
  CEF_MENU_ANCHOR_BOTTOMCENTER,
} cef_menu_anchor_position_t;

class CefImage : public CefBaseRefCounted {
 public:
  static CefRefPtr<CefImage> CreateImage();
  bool IsEmpty() { return pngs_.empty(); }
  // false when the bytes are not a PNG.
  bool AddPng(float scale_factor, const void* png_data, size_t png_data_size);
  // The PNG added for `scale_factor` (else the first one), as it was added;
  // null when the image is empty. The pixel size is read from its header.
  CefRefPtr<CefBinaryValue> GetAsPNG(float scale_factor, bool with_transparency, int& pixel_width,
                                     int& pixel_height);
  size_t GetWidth() { return width_; }
  size_t GetHeight() { return height_; }

 private:
  std::vector<std::pair<float, std::string>> pngs_;
  size_t width_ = 0;
  size_t height_ = 0;
  IMPLEMENT_REFCOUNTING(CefImage);
};

class CefDisplay : public CefBaseRefCounted {
 public:
  static CefRefPtr<CefDisplay> GetPrimaryDisplay();
  static CefRefPtr<CefDisplay> GetDisplayNearestPoint(const CefPoint& point, bool input_pixel_coords);
  static CefRefPtr<CefDisplay> GetDisplayMatchingBounds(const CefRect& bounds, bool input_pixel_coords);
  static size_t GetDisplayCount();
  static void GetAllDisplays(std::vector<CefRefPtr<CefDisplay>>& displays);

  int64_t GetID() { CEF_REQUIRE_UI_THREAD(); return id_; }
  float GetDeviceScaleFactor() { CEF_REQUIRE_UI_THREAD(); return scale_; }
  CefRect GetBounds() { CEF_REQUIRE_UI_THREAD(); return bounds_; }
  CefRect GetWorkArea() { CEF_REQUIRE_UI_THREAD(); return work_area_; }
  int GetRotation() { CEF_REQUIRE_UI_THREAD(); return 0; }

  CefDisplay(int64_t id, const CefRect& bounds, const CefRect& work_area, float scale)
      : id_(id), bounds_(bounds), work_area_(work_area), scale_(scale) {}

 private:
  int64_t id_;
  CefRect bounds_;
  CefRect work_area_;
  float scale_;
  IMPLEMENT_REFCOUNTING(CefDisplay);
};

namespace cef_engine {
struct DisplaySpec {
  CefRect bounds;
  CefRect work_area;
  float scale = 1.0f;
};
// Replaces the displays (the first is the primary). An empty list means none.
void SetDisplays(const std::vector<DisplaySpec>& displays);
}  // namespace cef_engine

class CefOverlayController : public CefBaseRefCounted {
 public:
  bool IsValid() { CEF_REQUIRE_UI_THREAD(); return window_ != nullptr; }
  bool IsSame(CefRefPtr<CefOverlayController> that) { CEF_REQUIRE_UI_THREAD(); return that.get() == this; }
  CefRefPtr<CefView> GetContentsView() { CEF_REQUIRE_UI_THREAD(); return view_; }
  CefRefPtr<CefWindow> GetWindow();
  cef_docking_mode_t GetDockingMode() { CEF_REQUIRE_UI_THREAD(); return docking_mode_; }
  // Removes the overlay from its window.
  void Destroy();
  // Window coordinates.
  void SetBounds(const CefRect& bounds);
  CefRect GetBounds() { CEF_REQUIRE_UI_THREAD(); return bounds_; }
  CefRect GetBoundsInScreen();
  void SetSize(const CefSize& size) { SetBounds(CefRect(bounds_.x, bounds_.y, size.width, size.height)); }
  CefSize GetSize() { CEF_REQUIRE_UI_THREAD(); return CefSize(bounds_.width, bounds_.height); }
  void SetPosition(const CefPoint& position) {
    SetBounds(CefRect(position.x, position.y, bounds_.width, bounds_.height));
  }
  CefPoint GetPosition() { CEF_REQUIRE_UI_THREAD(); return CefPoint(bounds_.x, bounds_.y); }
  void SetInsets(const CefInsets& insets) { CEF_REQUIRE_UI_THREAD(); insets_ = insets; }
  CefInsets GetInsets() { CEF_REQUIRE_UI_THREAD(); return insets_; }
  void SizeToPreferredSize();
  void SetVisible(bool visible);
  bool IsVisible() { CEF_REQUIRE_UI_THREAD(); return visible_; }
  bool IsDrawn();

  // Engine side.
  CefOverlayController(CefWindow* window, CefRefPtr<CefView> view, cef_docking_mode_t mode, bool can_activate);
  bool can_activate() const { return can_activate_; }
  void Detach();

 private:
  CefWindow* window_;
  CefRefPtr<CefView> view_;
  cef_docking_mode_t docking_mode_;
  bool can_activate_;
  CefRect bounds_;
  CefInsets insets_;
  bool visible_ = true;
  IMPLEMENT_REFCOUNTING(CefOverlayController);
};

class CefWindowDelegate : public CefPanelDelegate {
 public:
  virtual void OnWindowCreated(CefRefPtr<CefWindow> window) {}
  virtual void OnWindowClosing(CefRefPtr<CefWindow> window) {}
  virtual void OnWindowDestroyed(CefRefPtr<CefWindow> window) {}
  virtual void OnWindowActivationChanged(CefRefPtr<CefWindow> window, bool active) {}
  virtual void OnWindowBoundsChanged(CefRefPtr<CefWindow> window, const CefRect& new_bounds) {}
  virtual void OnWindowFullscreenTransition(CefRefPtr<CefWindow> window, bool is_completed) {}
  virtual CefRefPtr<CefWindow> GetParentWindow(CefRefPtr<CefWindow> window, bool* is_menu, bool* can_activate_menu) {
    return nullptr;
  }
  virtual bool IsWindowModalDialog(CefRefPtr<CefWindow> window) { return false; }
  // Screen coordinates; empty centres the preferred (or a default) size on
  // the primary display.
  virtual CefRect GetInitialBounds(CefRefPtr<CefWindow> window) { return CefRect(); }
  virtual cef_show_state_t GetInitialShowState(CefRefPtr<CefWindow> window) { return CEF_SHOW_STATE_NORMAL; }
  virtual bool IsFrameless(CefRefPtr<CefWindow> window) { return false; }
  virtual bool WithStandardWindowButtons(CefRefPtr<CefWindow> window) { return !IsFrameless(window); }
  virtual bool GetTitlebarHeight(CefRefPtr<CefWindow> window, float* titlebar_height) { return false; }
  virtual bool CanResize(CefRefPtr<CefWindow> window) { return true; }
  virtual bool CanMaximize(CefRefPtr<CefWindow> window) { return true; }
  virtual bool CanMinimize(CefRefPtr<CefWindow> window) { return true; }
  virtual bool CanClose(CefRefPtr<CefWindow> window) { return true; }
  virtual bool OnAccelerator(CefRefPtr<CefWindow> window, int command_id) { return false; }
  virtual bool OnKeyEvent(CefRefPtr<CefWindow> window, const CefKeyEvent& event) { return false; }
  virtual cef_runtime_style_t GetWindowRuntimeStyle() { return CEF_RUNTIME_STYLE_DEFAULT; }
};

class CefWindow : public CefPanel {
 public:
  // Calls the delegate's OnWindowCreated before returning.
  static CefRefPtr<CefWindow> CreateTopLevelWindow(CefRefPtr<CefWindowDelegate> delegate);

  CefRefPtr<CefWindow> AsWindow() override { CEF_REQUIRE_UI_THREAD(); return this; }
  CefString GetTypeString() override { CEF_REQUIRE_UI_THREAD(); return "Window"; }
  void Show();
  void ShowAsBrowserModalDialog(CefRefPtr<CefBrowserView> browser_view) { CEF_REQUIRE_UI_THREAD(); Show(); }
  void Hide();
  void CenterWindow(const CefSize& size);
  // Asks the delegate's CanClose; when it agrees the window closes and is
  // destroyed (OnWindowClosing, OnWindowDestroyed), its views released.
  void Close();
  bool IsClosed() { CEF_REQUIRE_UI_THREAD(); return closed_; }
  void Activate();
  void Deactivate();
  bool IsActive() { CEF_REQUIRE_UI_THREAD(); return active_; }
  void BringToTop() { CEF_REQUIRE_UI_THREAD(); Activate(); }
  void SetAlwaysOnTop(bool on_top) { CEF_REQUIRE_UI_THREAD(); always_on_top_ = on_top; }
  bool IsAlwaysOnTop() { CEF_REQUIRE_UI_THREAD(); return always_on_top_; }
  void Maximize();
  void Minimize();
  void Restore();
  void SetFullscreen(bool fullscreen);
  bool IsMaximized() { CEF_REQUIRE_UI_THREAD(); return state_ == CEF_SHOW_STATE_MAXIMIZED; }
  bool IsMinimized() { CEF_REQUIRE_UI_THREAD(); return state_ == CEF_SHOW_STATE_MINIMIZED; }
  bool IsFullscreen() { CEF_REQUIRE_UI_THREAD(); return state_ == CEF_SHOW_STATE_FULLSCREEN; }
  void SetTitle(const CefString& title);
  CefString GetTitle() { CEF_REQUIRE_UI_THREAD(); return title_; }
  void SetWindowIcon(CefRefPtr<CefImage> image);
  CefRefPtr<CefImage> GetWindowIcon() { CEF_REQUIRE_UI_THREAD(); return icon_; }
  void SetWindowAppIcon(CefRefPtr<CefImage> image);
  CefRefPtr<CefImage> GetWindowAppIcon() { CEF_REQUIRE_UI_THREAD(); return app_icon_; }
  CefRefPtr<CefOverlayController> AddOverlayView(CefRefPtr<CefView> view, cef_docking_mode_t docking_mode,
                                                 bool can_activate);
  // The menu is recorded as the window's shown menu with its point and
  // anchor (read it with shown_menu(); choose from it with cef_engine::
  // ChooseMenuItem, menu_choice.h); on a desktop the native window draws it
  // as a popup. A menu already shown is cancelled first.
  void ShowMenu(CefRefPtr<CefMenuModel> menu_model, const CefPoint& screen_point,
                cef_menu_anchor_position_t anchor_position);
  // Closes the shown menu (its delegate hears MenuClosed); nothing when no
  // menu is shown.
  void CancelMenu();
  CefRefPtr<CefDisplay> GetDisplay();
  CefRect GetClientAreaBoundsInScreen() { CEF_REQUIRE_UI_THREAD(); return window_bounds_; }
  // Window coordinates; replaces the regions.
  void SetDraggableRegions(const std::vector<CefDraggableRegion>& regions);
  // The native window's id on a desktop; 0 when the window is only a model.
  void* GetWindowHandle() { CEF_REQUIRE_UI_THREAD(); return native_ ? native_->Handle() : nullptr; }
  void SetBounds(const CefRect& bounds) override;

  // Engine side.
  CefRect window_bounds() const { return window_bounds_; }
  const std::vector<CefDraggableRegion>& draggable_regions() const { return draggable_regions_; }
  const std::vector<CefRefPtr<CefOverlayController>>& overlays() const { return overlays_; }
  void RemoveOverlay(CefOverlayController* overlay);
  CefRefPtr<CefMenuModel> shown_menu() const { return shown_menu_; }
  // Where the shown menu was asked for: screen point and anchor.
  CefPoint shown_menu_point() const { return shown_menu_point_; }
  cef_menu_anchor_position_t shown_menu_anchor() const { return shown_menu_anchor_; }
  CefRefPtr<CefView> focused_view() const { return focused_view_; }
  void SetFocusedView(CefRefPtr<CefView> view);
  bool shown() const { return shown_; }
  CefRefPtr<CefWindowDelegate> window_delegate() const { return window_delegate_; }
  // Lays out the whole window: contents, then overlay contents.
  void LayoutWindow();
  // Where the pointer is over the window's client area, in DIP; empty while
  // it is over another window or outside. The layout model has no pointer of
  // its own: whoever knows (the window system's motion and leave events
  // where a real window is shown, tests in headless mode) sets it here.
  void SetPointerPosition(const std::optional<CefPoint>& client_dip) { pointer_ = client_dip; }
  std::optional<CefPoint> pointer_position() const { return pointer_; }
  // Tells the native window (if any) that something it shows changed.
  void NotifyNative(cef_engine::NativeWindowPeer::Change change);
  cef_engine::NativeWindowPeer* native_peer() const { return native_.get(); }
  // Runs after a page drawn in this window got a new frame on the desktop,
  // with the view that shows it (those who show a copy of the window's
  // pixels refresh it). One observer; null removes it.
  void SetFrameObserver(std::function<void(CefRefPtr<CefView> view)> observer) { frame_observer_ = std::move(observer); }
  void NotifyFrame(CefRefPtr<CefView> view) {
    if (frame_observer_) frame_observer_(view);
  }
  ~CefWindow() override;

 private:
  explicit CefWindow(CefRefPtr<CefWindowDelegate> delegate);
  void SetWindowBounds(const CefRect& bounds);

  CefRefPtr<CefWindowDelegate> window_delegate_;
  CefRect window_bounds_;
  CefRect restore_bounds_;
  cef_show_state_t state_ = CEF_SHOW_STATE_NORMAL;
  bool shown_ = false;
  bool active_ = false;
  bool closed_ = false;
  bool always_on_top_ = false;
  bool laying_out_ = false;
  CefString title_;
  CefRefPtr<CefImage> icon_;
  CefRefPtr<CefImage> app_icon_;
  std::vector<CefRefPtr<CefOverlayController>> overlays_;
  std::vector<CefDraggableRegion> draggable_regions_;
  CefRefPtr<CefMenuModel> shown_menu_;
  CefPoint shown_menu_point_;
  cef_menu_anchor_position_t shown_menu_anchor_ = CEF_MENU_ANCHOR_TOPLEFT;
  CefRefPtr<CefView> focused_view_;
  std::optional<CefPoint> pointer_;
  // ---- desktop window (x11_window.cc) ----
  std::unique_ptr<cef_engine::NativeWindowPeer> native_;
  std::function<void(CefRefPtr<CefView>)> frame_observer_;
};

namespace cef_engine {
// Every window that is open (created and not yet destroyed).
std::vector<CefRefPtr<CefWindow>> OpenWindows();
}  // namespace cef_engine
