// MainWindow: construction, the view tree, the window's delegate answers,
// window control, drag regions and the window's life. Layout is in
// main_window_layout.cc, the overlays in main_window_overlays.cc.
#include "browser/main_window.h"

#include <algorithm>
#include <cstdlib>

#include "browser/app_paths.h"
#include "browser/file_util.h"
#include "browser/system_info.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"

namespace quorl {
namespace {

constexpr int kMinimumWidth = 640;
constexpr int kMinimumHeight = 420;
constexpr int kMaximumInitialWidth = 1360;
constexpr int kMaximumInitialHeight = 900;
constexpr float kMacTitlebarHeight = 44.0f;
// These keys index drag_regions_, where each UI page's regions are stored separately.
constexpr int kSidebarRegionKey = 0;
constexpr int kToolbarRegionKey = 1;

// As the engine's log reads it: set and not empty.
bool DebugViews() {
  const char* value = std::getenv("QUORL_DEBUG_VIEWS");
  return value && *value;
}

// With a default flex of 0, children keep their own size along the main axis unless SetFlexForView
// gives them a share of the rest; across it they are stretched.
CefBoxLayoutSettings StackSettings(bool horizontal) {
  CefBoxLayoutSettings settings;
  settings.horizontal = horizontal ? 1 : 0;
  settings.main_axis_alignment = CEF_AXIS_ALIGNMENT_START;
  settings.cross_axis_alignment = CEF_AXIS_ALIGNMENT_STRETCH;
  settings.minimum_cross_axis_size = 0;
  settings.default_flex = 0;
  return settings;
}

// Adds an overlay that starts hidden; only SetBounds places it.
CefRefPtr<CefOverlayController> AddHiddenOverlay(CefRefPtr<CefWindow> window, CefRefPtr<CefView> view,
                                                 bool can_activate) {
  // A page that does not exist yet leaves its overlay null, which lets AddOverlayPages try again
  // later.
  if (!view) return nullptr;
  CefRefPtr<CefOverlayController> overlay = window->AddOverlayView(view, CEF_DOCKING_MODE_CUSTOM, can_activate);
  if (overlay) overlay->SetVisible(false);
  return overlay;
}

}  // namespace

void ContentPanelDelegate::OnThemeChanged(CefRefPtr<CefView> view) {
  // The colour is applied again at each theme change; 0 means none was chosen, and the view is
  // left alone.
  if (color != 0 && view) view->SetBackgroundColor(color);
}

CefRect InitialWindowBounds(const std::optional<CefRect>& work_area) {
  // Without a known display, 1440x900 is assumed, giving a 1360x840 window at (40, 30). On a
  // 1920x1040 work area the caps apply instead: 1360x900 at (280, 70).
  const CefRect work = work_area.value_or(CefRect(0, 0, 1440, 900));
  const int width = std::min(work.width - 80, kMaximumInitialWidth);
  const int height = std::min(work.height - 60, kMaximumInitialHeight);
  return CefRect(work.x + (work.width - width) / 2, work.y + (work.height - height) / 2, width, height);
}

// The views are stored before the window is requested, because OnWindowCreated builds the tree
// from these members.
MainWindow::MainWindow(MainWindowDelegate* delegate, CefRefPtr<CefBrowserView> sidebar_view,
                       CefRefPtr<CefBrowserView> toolbar_view, CefRefPtr<CefBrowserView> sheet_view,
                       CefRefPtr<CefBrowserView> peek_view, CefRefPtr<CefBrowserView> suggest_view)
    : delegate_(delegate),
      sidebar_view_(sidebar_view),
      toolbar_view_(toolbar_view),
      sheet_view_(sheet_view),
      peek_view_(peek_view),
      suggest_view_(suggest_view) {
  CEF_REQUIRE_UI_THREAD();
  // The window holds a reference to this delegate from here on, so the
  // count never falls back to zero while the constructor runs.
  CefWindow::CreateTopLevelWindow(this);
}

// ---- The window's life ----

void MainWindow::OnWindowCreated(CefRefPtr<CefWindow> window) {
  CEF_REQUIRE_UI_THREAD();
  window_ = window;
  // The tree is built before Show, so the window first appears with its toolbar, sidebar and
  // content panel in place.
  BuildViewTree();
  window_->SetTitle("Ombrix");
  SetWindowIcon();
  window_->Show();
  // The rounded frame of the platform's window manager has nothing to act on
  // here: the window is the engine's layout model, without a native handle.
  window_->Activate();
  // Told last, so the owner gets a window that already has its views, title and icon.
  if (delegate_) delegate_->OnWindowReady(window_);
}

void MainWindow::BuildViewTree() {
  // The window is a column: the toolbar on top, and below it a row with the sidebar and the
  // content panel.
  CefRefPtr<CefBoxLayout> column = window_->SetToBoxLayout(StackSettings(false));
  if (toolbar_view_) window_->AddChildView(toolbar_view_);

  row_panel_ = CefPanel::CreatePanel(nullptr);
  CefRefPtr<CefBoxLayout> row = row_panel_->SetToBoxLayout(StackSettings(true));
  if (sidebar_view_) row_panel_->AddChildView(sidebar_view_);

  content_panel_delegate_ = new ContentPanelDelegate();
  content_panel_ = CefPanel::CreatePanel(content_panel_delegate_);
  content_panel_->SetToFillLayout();
  row_panel_->AddChildView(content_panel_);
  // Only the content panel and the row have flex, so they take up the space the toolbar and
  // sidebar leave when the window is resized.
  row->SetFlexForView(content_panel_, 1);

  window_->AddChildView(row_panel_);
  column->SetFlexForView(row_panel_, 1);

  AddOverlayPages();
}

void MainWindow::AttachOverlayPages(CefRefPtr<CefBrowserView> sheet_view, CefRefPtr<CefBrowserView> peek_view,
                                    CefRefPtr<CefBrowserView> suggest_view) {
  CEF_REQUIRE_UI_THREAD();
  // A page already set is kept, so a later call can only fill gaps. Before the window exists the
  // views are just stored, and BuildViewTree adds them.
  if (!sheet_view_) sheet_view_ = sheet_view;
  if (!peek_view_) peek_view_ = peek_view;
  if (!suggest_view_) suggest_view_ = suggest_view;
  if (window_) AddOverlayPages();
}

void MainWindow::AddOverlayPages() {
  // Order matters for stacking: the suggestion popup sits above the sheet,
  // the sheet above the peek.
  if (!peek_overlay_) peek_overlay_ = AddHiddenOverlay(window_, peek_view_, true);
  // The null checks make repeated calls harmless: an overlay that exists is kept, and one whose
  // page came later is added now.
  if (!sheet_overlay_) sheet_overlay_ = AddHiddenOverlay(window_, sheet_view_, true);
  // Unlike the other two, this overlay cannot be activated, so showing suggestions does not take
  // the focus from the field being typed in.
  if (!suggest_overlay_) suggest_overlay_ = AddHiddenOverlay(window_, suggest_view_, false);
}

void MainWindow::SetWindowIcon() {
  // The icon is optional: a file that cannot be read or is not a valid PNG leaves the window
  // without one, and startup goes on.
  const std::optional<std::string> bytes = ReadFile(GetAppIconPath());
  if (!bytes) return;
  CefRefPtr<CefImage> image = CefImage::CreateImage();
  if (!image->AddPng(1.0f, bytes->data(), bytes->size())) return;
  window_->SetWindowAppIcon(image);
  window_->SetWindowIcon(image);
}

void MainWindow::OnWindowDestroyed(CefRefPtr<CefWindow> window) {
  CEF_REQUIRE_UI_THREAD();
  // Overlays are destroyed while the views and the window are still referenced; the members are
  // dropped afterwards.
  ReleaseOverlays();
  suggest_view_ = nullptr;
  sheet_view_ = nullptr;
  peek_view_ = nullptr;
  sidebar_view_ = nullptr;
  toolbar_view_ = nullptr;
  content_panel_ = nullptr;
  row_panel_ = nullptr;
  window_ = nullptr;
  // Comes after every member is cleared, so an owner calling back in finds window_ null and the
  // window calls do nothing.
  if (delegate_) delegate_->OnWindowDestroyed();
}

void MainWindow::ReleaseOverlays() {
  // Goes over the addresses of the members so that each member itself is cleared. A second run
  // finds only nulls, which matters because both DetachUiViews and OnWindowDestroyed call this.
  for (CefRefPtr<CefOverlayController>* overlay :
       {&popup_overlay_, &sheet_overlay_, &peek_overlay_, &suggest_overlay_}) {
    if (*overlay) (*overlay)->Destroy();
    *overlay = nullptr;
  }
}

void MainWindow::ResetDelegate() {
  CEF_REQUIRE_UI_THREAD();
  // From here on window events are no longer forwarded: CanClose agrees at once and key events are
  // reported as not handled.
  delegate_ = nullptr;
}

void MainWindow::DetachUiViews() {
  CEF_REQUIRE_UI_THREAD();
  // Takes the UI pages out of a window that stays open; the content panel and its row remain.
  ReleaseOverlays();
  sheet_view_ = nullptr;
  peek_view_ = nullptr;
  suggest_view_ = nullptr;
  // The view must leave its parent before the member is cleared below, or the panel would go on
  // holding it.
  if (sidebar_view_ && row_panel_) row_panel_->RemoveChildView(sidebar_view_);
  if (toolbar_view_ && window_) window_->RemoveChildView(toolbar_view_);
  sidebar_view_ = nullptr;
  toolbar_view_ = nullptr;
}

// ---- Drag regions ----

void MainWindow::SetDraggableRegions(CefRefPtr<CefView> view, const std::vector<CefDraggableRegion>& regions) {
  CEF_REQUIRE_UI_THREAD();
  if (view) {
    // Regions replace what the same page reported before. Those of a view other than the sidebar
    // or toolbar are not stored.
    if (sidebar_view_ && view->IsSame(sidebar_view_.get())) {
      drag_regions_[kSidebarRegionKey] = regions;
    } else if (toolbar_view_ && view->IsSame(toolbar_view_.get())) {
      drag_regions_[kToolbarRegionKey] = regions;
    }
  }
  ApplyDraggableRegions();
}

// Rebuilds the window's whole list from the stored regions, which are relative to their page. With
// the sidebar at (0, 44), its region at (10, 5) lands at (10, 49).
void MainWindow::ApplyDraggableRegions() {
  if (!window_) return;
  std::vector<CefDraggableRegion> all;
  const std::pair<int, CefRefPtr<CefBrowserView>> sources[] = {{kSidebarRegionKey, sidebar_view_},
                                                                {kToolbarRegionKey, toolbar_view_}};
  for (const auto& [key, view] : sources) {
    // A hidden or empty page contributes nothing, so no invisible drag area is left behind; its
    // stored regions count again once it is drawn.
    if (!view || !view->IsDrawn()) continue;
    const CefSize size = view->GetSize();
    if (size.width <= 0 || size.height <= 0) continue;
    auto stored = drag_regions_.find(key);
    if (stored == drag_regions_.end()) continue;
    // Starts as the page's top-left corner and is rewritten in place to window coordinates.
    CefPoint origin(0, 0);
    if (!view->ConvertPointToWindow(origin)) continue;
    // Taken by value on purpose: shifting the stored region itself would add the offset again on
    // every call.
    for (CefDraggableRegion region : stored->second) {
      region.bounds.x += origin.x;
      region.bounds.y += origin.y;
      all.push_back(region);
    }
  }
  if (DebugViews()) {
    for (const CefDraggableRegion& region : all) {
      LOG(WARNING) << "drag region " << (region.draggable ? "drag " : "no-drag ") << region.bounds.x << ","
                   << region.bounds.y << " " << region.bounds.width << "x" << region.bounds.height;
    }
  }
  // Sent even when the list is empty, which clears regions set earlier.
  window_->SetDraggableRegions(all);
}

// ---- Window control ----

void MainWindow::SetTitle(const std::string& title) {
  CEF_REQUIRE_UI_THREAD();
  if (window_) window_->SetTitle(title);
}

void MainWindow::WindowControl(const std::string& action) {
  CEF_REQUIRE_UI_THREAD();
  if (!window_) return;
  if (action == "close") {
    // The window still asks CanClose, so the owner can refuse or delay this.
    window_->Close();
  } else if (action == "minimize") {
    window_->Minimize();
  } else if (action == "restore") {
    window_->Restore();
  } else if (action == "maximize") {
    // "maximize" works as a toggle, whereas "restore" goes one way only. An action with another
    // name is ignored.
    if (window_->IsMaximized()) {
      window_->Restore();
    } else {
      window_->Maximize();
    }
  }
}

bool MainWindow::IsMaximized() {
  CEF_REQUIRE_UI_THREAD();
  return window_ && window_->IsMaximized();
}

void MainWindow::SetFullscreen(bool on) {
  CEF_REQUIRE_UI_THREAD();
  // Asks for a change only when the state differs, so repeating the same request has no effect.
  if (window_ && window_->IsFullscreen() != on) window_->SetFullscreen(on);
}

// ---- The window's delegate answers ----

CefSize MainWindow::GetMinimumSize(CefRefPtr<CefView> view) { return CefSize(kMinimumWidth, kMinimumHeight); }

void MainWindow::OnWindowActivationChanged(CefRefPtr<CefWindow> window, bool active) {
  CEF_REQUIRE_UI_THREAD();
  // Only gaining activation is passed on; losing it is not reported.
  if (active && delegate_) delegate_->OnWindowActivated();
}

void MainWindow::OnWindowBoundsChanged(CefRefPtr<CefWindow> window, const CefRect& new_bounds) {
  CEF_REQUIRE_UI_THREAD();
  // A resize can move or hide the pages, so the window-relative regions are worked out again
  // before the owner hears of it.
  ApplyDraggableRegions();
  if (delegate_) delegate_->OnWindowBoundsChanged();
}

CefRect MainWindow::GetInitialBounds(CefRefPtr<CefWindow> window) {
  CefRefPtr<CefDisplay> display = CefDisplay::GetPrimaryDisplay();
  // No primary display means no work area, and InitialWindowBounds uses its assumed screen.
  return InitialWindowBounds(display ? std::optional<CefRect>(display->GetWorkArea()) : std::nullopt);
}

bool MainWindow::IsFrameless(CefRefPtr<CefWindow> window) { return UseCustomTitlebar(); }

bool MainWindow::WithStandardWindowButtons(CefRefPtr<CefWindow> window) { return true; }

bool MainWindow::GetTitlebarHeight(CefRefPtr<CefWindow> window, float* titlebar_height) {
  // Answering false leaves the title bar height to the platform; the output is written only on
  // macOS.
  if (OsName() != "mac" || !titlebar_height) return false;
  *titlebar_height = kMacTitlebarHeight;
  return true;
}

bool MainWindow::CanResize(CefRefPtr<CefWindow> window) { return true; }
bool MainWindow::CanMaximize(CefRefPtr<CefWindow> window) { return true; }
bool MainWindow::CanMinimize(CefRefPtr<CefWindow> window) { return true; }

bool MainWindow::CanClose(CefRefPtr<CefWindow> window) {
  CEF_REQUIRE_UI_THREAD();
  // Without an owner nobody is left to finish the shutdown: let it go.
  return !delegate_ || delegate_->OnWindowCloseRequested();
}

bool MainWindow::OnKeyEvent(CefRefPtr<CefWindow> window, const CefKeyEvent& event) {
  CEF_REQUIRE_UI_THREAD();
  // Without an owner the answer is false, so the key goes on to its normal handling.
  return delegate_ && delegate_->OnPreKeyEvent(event);
}

cef_runtime_style_t MainWindow::GetWindowRuntimeStyle() { return CEF_RUNTIME_STYLE_ALLOY; }

}  // namespace quorl
