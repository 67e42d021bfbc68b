// MainWindow: the delegate of the browser's one top-level window, a
// frameless window of the engine's views. It lays the five UI pages out
// around the content panel that holds one browser view per tab:
//
//   window (vertical box)
//   +-- toolbar view (page 1; its preferred height, full width)
//   +-- row panel (horizontal box, flex 1)
//       +-- sidebar view (page 0; its preferred width, full height)
//       +-- content panel (fill layout, flex 1): the tab browser views
//   overlays: peek (page 3), sheet (page 2), suggestion popup (page 4) and,
//   while one is open, an extension action popup; placed only by their
//   bounds in window coordinates.
//
// It turns the drag regions of the sidebar and toolbar pages into the
// window's draggable regions and reports window events (ready, close
// question, destroyed, bounds, activation, keys) to its MainWindowDelegate.
//
// Owner: the controller creates it once at start-up, after the five UI
// browser views exist, and keeps the reference until the delegate hears
// OnWindowDestroyed. The constructor creates the window at once; the view
// tree is built in OnWindowCreated, before the constructor returns.
//
// Thread: UI thread only; every public entry asserts it. Every operation does
// nothing (or returns an empty rectangle, false or null) while the window,
// or the view or overlay it names, does not exist.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "browser/controller_delegates.h"
#include "engine/cef_browser_view.h"
#include "engine/cef_geometry.h"
#include "engine/cef_window.h"

namespace quorl {

// The content panel's delegate: keeps the tab background colour so that a
// theme change, which resets a panel's background, cannot lose it.
class ContentPanelDelegate : public CefPanelDelegate {
 public:
  // CefViewDelegate methods:
  void OnThemeChanged(CefRefPtr<CefView> view) override;

  // 0 = none set.
  cef_color_t color = 0;

 private:
  IMPLEMENT_REFCOUNTING(ContentPanelDelegate);
};

// The window's initial rectangle: centred in `work_area` (the primary
// display's; none: {0, 0, 1440, 900}), at most 1360 x 900 and 80 x 60 smaller
// than the work area.
CefRect InitialWindowBounds(const std::optional<CefRect>& work_area);

class MainWindow : public CefWindowDelegate {
 public:
  // Stores the delegate (not owned; it outlives the window, or is reset
  // first) and the five UI views in page order, then creates the top-level
  // window, which builds the view tree before this returns.
  MainWindow(MainWindowDelegate* delegate, CefRefPtr<CefBrowserView> sidebar_view,
             CefRefPtr<CefBrowserView> toolbar_view, CefRefPtr<CefBrowserView> sheet_view,
             CefRefPtr<CefBrowserView> peek_view, CefRefPtr<CefBrowserView> suggest_view);
  MainWindow(const MainWindow&) = delete;
  // Adds the overlay pages (sheet, peek, suggestion popup) made after the
  // window, hidden and in their stacking order; views given already, or
  // null, are left as they are.
  void AttachOverlayPages(CefRefPtr<CefBrowserView> sheet_view, CefRefPtr<CefBrowserView> peek_view,
                          CefRefPtr<CefBrowserView> suggest_view);
  MainWindow& operator=(const MainWindow&) = delete;

  // The window; null before OnWindowCreated and after OnWindowDestroyed.
  CefRefPtr<CefWindow> window() const { return window_; }
  // The owner is going away: nothing more is reported to it, and a close
  // request is no longer refused.
  void ResetDelegate();

  // ---- Tab views (main_window_layout.cc) ----
  // Hides the tab's view and appends it to the content panel.
  void AddContentView(CefRefPtr<CefBrowserView> view);
  // Makes `view` the only visible child of the content panel; null, or a
  // view that is not in the panel, hides every tab view. Then lays the panel
  // out.
  void ShowOnlyContentView(CefRefPtr<CefBrowserView> view);
  // Removes the view from the content panel when it is attached there;
  // anything else does nothing.
  void RemoveContentView(CefRefPtr<CefBrowserView> view);
  // Keyboard focus to the first visible tab view, if any.
  void FocusContent();
  // The browser view of the first visible child of the content panel, or
  // null.
  CefRefPtr<CefBrowserView> VisibleContentView();
  // ARGB background of the content panel, kept across theme changes.
  void SetContentBackground(cef_color_t color);

  // ---- Chrome (main_window_layout.cc) ----
  // false while a tab is fullscreen: toolbar and sidebar hidden. Nothing
  // when unchanged.
  void SetChromeVisible(bool visible);
  // The sidebar's wish to be shown; it is drawn only while the chrome is
  // visible too.
  void SetSidebarShown(bool shown);
  // Lays the window out again after the sidebar's or toolbar's preferred
  // size changed (the sidebar animation), and re-applies the drag regions.
  void Relayout();
  void FocusToolbar();
  // True while the toolbar or the sidebar holds the keyboard: what a person
  // types there (an address, a tab's new name) is not taken from them.
  bool ChromeHasFocus();

  // ---- Window (main_window.cc) ----
  // UTF-8; "" gives an empty title.
  void SetTitle(const std::string& title);
  // "close", "minimize", "restore", or "maximize" (which restores a
  // maximised window); anything else, or another case, does nothing.
  void WindowControl(const std::string& action);
  bool IsMaximized();
  // Enters or leaves fullscreen only when that differs from the state now.
  void SetFullscreen(bool on);

  // ---- Geometry, window coordinates (main_window_layout.cc) ----
  // {0, 0, width, height}.
  CefRect WindowBounds();
  // The view's rectangle; {0, 0, 0, 0} when it is not drawn.
  CefRect ToolbarBounds();
  CefRect SidebarBounds();
  CefRect ContentBounds();

  // ---- Overlays (main_window_overlays.cc) ----
  // Places the sheet at `rect`, shows it, and with `focus` focuses its view.
  void ShowSheetOverlay(const CefRect& rect, bool focus);
  void HideSheetOverlay();
  bool IsSheetVisible();
  // Places the suggestion popup at `rect` and shows it when hidden.
  void ShowSuggestOverlay(const CefRect& rect);
  void HideSuggestOverlay();
  bool IsSuggestVisible();
  // Places the peek at `rect` and shows it when hidden.
  void ShowPeekOverlay(const CefRect& rect);
  void HidePeekOverlay();
  bool IsPeekVisible();
  // The extension action popup: replaces any open one with `view` at
  // `rect`, shown and focused.
  void ShowPopupOverlay(CefRefPtr<CefBrowserView> view, const CefRect& rect);
  void SetPopupOverlayBounds(const CefRect& rect);
  void ClosePopupOverlay();
  // What the window shows now of `rect` beneath the sheet, the suggestion
  // popup and the extension popup (the peek stays), cut from the pixels the
  // window composes itself, as JPEG bytes at `quality`. "" when the window
  // is not on a desktop (nobody sees it) or shows nothing there yet.
  std::string PictureBelowOverlays(const CefRect& rect, int quality);
  // Runs `observer` with the view after each new frame of a page the window
  // shows on the desktop (the sheet, suggestion and extension popup pages
  // excepted: nothing below them changes with their frames). Null removes it.
  void WatchFramesBelowOverlays(std::function<void(CefRefPtr<CefView> view)> observer);

  // ---- Drag regions (main_window.cc) ----
  // Stores the regions of the sidebar view or the toolbar view, in that
  // view's coordinates (any other view: stored nowhere), then applies all.
  // A null view only re-applies.
  void SetDraggableRegions(CefRefPtr<CefView> view, const std::vector<CefDraggableRegion>& regions);

  // ---- Closing (main_window.cc) ----
  // Before the UI browsers close: destroys the overlays and lets go of the
  // five UI views (the sidebar and toolbar leave the tree), so nothing in the
  // window keeps a UI browser alive.
  void DetachUiViews();

  // CefViewDelegate methods:
  CefSize GetMinimumSize(CefRefPtr<CefView> view) override;

  // CefWindowDelegate methods:
  void OnWindowCreated(CefRefPtr<CefWindow> window) override;
  void OnWindowDestroyed(CefRefPtr<CefWindow> window) override;
  void OnWindowActivationChanged(CefRefPtr<CefWindow> window, bool active) override;
  void OnWindowBoundsChanged(CefRefPtr<CefWindow> window, const CefRect& new_bounds) override;
  CefRect GetInitialBounds(CefRefPtr<CefWindow> window) override;
  bool IsFrameless(CefRefPtr<CefWindow> window) override;
  bool WithStandardWindowButtons(CefRefPtr<CefWindow> window) override;
  bool GetTitlebarHeight(CefRefPtr<CefWindow> window, float* titlebar_height) override;
  bool CanResize(CefRefPtr<CefWindow> window) override;
  bool CanMaximize(CefRefPtr<CefWindow> window) override;
  bool CanMinimize(CefRefPtr<CefWindow> window) override;
  bool CanClose(CefRefPtr<CefWindow> window) override;
  bool OnKeyEvent(CefRefPtr<CefWindow> window, const CefKeyEvent& event) override;
  cef_runtime_style_t GetWindowRuntimeStyle() override;

 private:
  // Builds the toolbar / row / content tree and the overlays.
  void BuildViewTree();
  void SetWindowIcon();
  // The stored regions, moved into window coordinates, to the window.
  void ApplyDraggableRegions();
  // The rectangle of a drawn view in window coordinates, else empty.
  CefRect DrawnBounds(CefRefPtr<CefView> view);
  void ReleaseOverlays();
  // Adds an overlay for each overlay page given and not yet added.
  void AddOverlayPages();
  // The sheet, suggestion and extension popup views and what lies in them.
  bool IsAboveBackdrops(CefView* view) const;

  MainWindowDelegate* delegate_;
  CefRefPtr<CefWindow> window_;
  CefRefPtr<CefBrowserView> sidebar_view_;
  CefRefPtr<CefBrowserView> toolbar_view_;
  CefRefPtr<CefBrowserView> sheet_view_;
  CefRefPtr<CefBrowserView> peek_view_;
  CefRefPtr<CefBrowserView> suggest_view_;
  CefRefPtr<CefOverlayController> suggest_overlay_;
  CefRefPtr<CefOverlayController> sheet_overlay_;
  CefRefPtr<CefOverlayController> peek_overlay_;
  // Exists only while an extension action popup is open.
  CefRefPtr<CefOverlayController> popup_overlay_;
  CefRefPtr<CefPanel> row_panel_;
  bool sidebar_shown_ = true;
  bool chrome_visible_ = true;
  CefRefPtr<CefPanel> content_panel_;
  CefRefPtr<ContentPanelDelegate> content_panel_delegate_;
  // Key 0: the sidebar page's regions, key 1: the toolbar page's, each in
  // its own view's coordinates.
  std::map<int, std::vector<CefDraggableRegion>> drag_regions_;

  IMPLEMENT_REFCOUNTING(MainWindow);
};

}  // namespace quorl
