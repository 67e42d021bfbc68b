// The main window over the engine's views model and the in-process fake
// Chromium: the view tree's bounds as the window, the sidebar and the chrome
// change, the tab views in the content panel, the overlays, drag regions,
// window control, and the close road that must leave the UI browsers free.
#include "browser/main_window.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "browser/ui_surface.h"
#include "engine/cef_browser_view.h"
#include "engine/cef_window.h"
#include "support/engine_test_env.h"
#include "support/fake_chromium.h"
#include "support/scoped_env.h"
#include "support/window_stubs.h"

namespace {

using quorl::MainWindow;
using test_support::RecordingClient;
using test_support::RunUntil;

using test_support::RecordingWindowDelegate;
using test_support::StubUiViewDelegate;

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.Install();
    ASSERT_TRUE(test_support::StartEngine());
    cef_engine::SetDisplays({{CefRect(0, 0, 1920, 1080), CefRect(0, 0, 1920, 1040), 1.0f}});
    const CefSize sizes[quorl::kUiSurfaceCount] = {CefSize(240, 1), CefSize(1, 44), CefSize(), CefSize(), CefSize()};
    for (int page = 0; page < quorl::kUiSurfaceCount; ++page) {
      clients_[page] = new RecordingClient();
      delegates_[page] = new StubUiViewDelegate(sizes[page]);
      views_[page] = CefBrowserView::CreateBrowserView(clients_[page], "http://ui.test/" + std::to_string(page),
                                                      CefBrowserSettings(), nullptr, nullptr, delegates_[page]);
      ASSERT_TRUE(views_[page]);
    }
    ASSERT_TRUE(RunUntil([&] {
      for (const auto& client : clients_) {
        if (client->loads < 1) return false;
      }
      return true;
    }));
    main_ = new MainWindow(&delegate_, views_[quorl::kUiSidebar], views_[quorl::kUiToolbar], views_[quorl::kUiSheet],
                           views_[quorl::kUiPeek], views_[quorl::kUiSuggest]);
    ASSERT_TRUE(main_->window());
  }

  void TearDown() override {
    if (main_ && main_->window()) {
      delegate_.allow_close = true;
      main_->window()->Close();
    }
    main_ = nullptr;
    views_ = {};
    cef_engine::SetDisplays({{CefRect(0, 0, 1920, 1080), CefRect(0, 0, 1920, 1080), 1.0f}});
    test_support::StopEngine();
    fake_.Uninstall();
  }

  CefRefPtr<CefBrowserView> View(int page) { return views_[page]; }

  // A tab's browser view.
  CefRefPtr<CefBrowserView> NewTabView() {
    CefRefPtr<RecordingClient> client = new RecordingClient();
    tab_clients_.push_back(client);
    return CefBrowserView::CreateBrowserView(client, "http://tab.test/", CefBrowserSettings(), nullptr, nullptr,
                                             nullptr);
  }

  test_support::FakeChromium fake_;
  RecordingWindowDelegate delegate_;
  std::array<CefRefPtr<RecordingClient>, quorl::kUiSurfaceCount> clients_;
  std::array<CefRefPtr<StubUiViewDelegate>, quorl::kUiSurfaceCount> delegates_;
  std::array<CefRefPtr<CefBrowserView>, quorl::kUiSurfaceCount> views_;
  std::vector<CefRefPtr<RecordingClient>> tab_clients_;
  CefRefPtr<MainWindow> main_;
};

TEST(MainWindowBoundsTest, InitialBoundsAreCentredInTheWorkArea) {
  struct Row {
    std::optional<CefRect> work_area;
    CefRect expected;
  };
  const Row rows[] = {
      {CefRect(0, 0, 1920, 1040), CefRect(280, 70, 1360, 900)},   // capped at 1360 x 900
      {CefRect(0, 0, 1280, 720), CefRect(40, 30, 1200, 660)},     // 80 x 60 smaller than the area
      {std::nullopt, CefRect(40, 30, 1360, 840)},                 // no display: 1440 x 900 assumed
      {CefRect(1920, 24, 1280, 1000), CefRect(1960, 74, 1200, 900)},  // a second display's offset
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected.x);
    EXPECT_EQ(quorl::InitialWindowBounds(row.work_area), row.expected);
  }
}

TEST_F(MainWindowTest, BuildsTheViewTreeAndFollowsResizeSidebarAndFullscreen) {
  CefRefPtr<CefWindow> window = main_->window();
  EXPECT_EQ(delegate_.ready, 1);
  EXPECT_EQ(delegate_.activations, 1);
  EXPECT_TRUE(window->shown());
  EXPECT_EQ(window->GetTitle().ToString(), "Ombrix");
  EXPECT_EQ(window->window_bounds(), CefRect(280, 70, 1360, 900));
  EXPECT_EQ(main_->WindowBounds(), CefRect(0, 0, 1360, 900));
  EXPECT_EQ(main_->ToolbarBounds(), CefRect(0, 0, 1360, 44));
  EXPECT_EQ(main_->SidebarBounds(), CefRect(0, 44, 240, 856));
  EXPECT_EQ(main_->ContentBounds(), CefRect(240, 44, 1120, 856));
  EXPECT_FALSE(main_->IsSheetVisible());
  EXPECT_FALSE(main_->IsPeekVisible());
  EXPECT_FALSE(main_->IsSuggestVisible());

  // A resize lays everything out again and is reported; never below 640 x 420.
  window->SetBounds(CefRect(0, 0, 1000, 700));
  EXPECT_EQ(delegate_.bounds_changes, 1);
  EXPECT_EQ(main_->ToolbarBounds(), CefRect(0, 0, 1000, 44));
  EXPECT_EQ(main_->ContentBounds(), CefRect(240, 44, 760, 656));
  window->SetBounds(CefRect(0, 0, 300, 200));
  EXPECT_EQ(main_->WindowBounds(), CefRect(0, 0, 640, 420));
  window->SetBounds(CefRect(0, 0, 1000, 700));

  // The sidebar animation changes the preferred width, then relays out.
  delegates_[quorl::kUiSidebar]->size = CefSize(120, 1);
  main_->Relayout();
  EXPECT_EQ(main_->SidebarBounds(), CefRect(0, 44, 120, 656));
  EXPECT_EQ(main_->ContentBounds(), CefRect(120, 44, 880, 656));
  delegates_[quorl::kUiSidebar]->size = CefSize(240, 1);

  // Collapsed sidebar: the content takes the row.
  main_->SetSidebarShown(false);
  EXPECT_EQ(main_->SidebarBounds(), CefRect());
  EXPECT_EQ(main_->ContentBounds(), CefRect(0, 44, 1000, 656));

  // Tab fullscreen: chrome hidden, the content fills the display.
  main_->SetChromeVisible(false);
  main_->SetFullscreen(true);
  EXPECT_TRUE(window->IsFullscreen());
  EXPECT_EQ(main_->ToolbarBounds(), CefRect());
  EXPECT_EQ(main_->ContentBounds(), CefRect(0, 0, 1920, 1080));

  // Chrome back while the sidebar is still collapsed: toolbar only.
  main_->SetFullscreen(false);
  main_->SetChromeVisible(true);
  EXPECT_FALSE(window->IsFullscreen());
  EXPECT_EQ(main_->SidebarBounds(), CefRect());
  EXPECT_EQ(main_->ContentBounds(), CefRect(0, 44, 1000, 656));

  // A sidebar shown during fullscreen waits for the chrome.
  main_->SetChromeVisible(false);
  main_->SetSidebarShown(true);
  EXPECT_EQ(main_->SidebarBounds(), CefRect());
  main_->SetChromeVisible(true);
  EXPECT_EQ(main_->SidebarBounds(), CefRect(0, 44, 240, 656));
  EXPECT_EQ(main_->ContentBounds(), CefRect(240, 44, 760, 656));
}

TEST_F(MainWindowTest, OverlaysShowHideAndSitAtTheirRectangles) {
  struct Overlay {
    const char* name;
    int page;
    std::function<void(const CefRect&)> show;
    std::function<void()> hide;
    std::function<bool()> visible;
  };
  const Overlay overlays[] = {
      {"sheet", quorl::kUiSheet, [&](const CefRect& r) { main_->ShowSheetOverlay(r, false); },
       [&] { main_->HideSheetOverlay(); }, [&] { return main_->IsSheetVisible(); }},
      {"peek", quorl::kUiPeek, [&](const CefRect& r) { main_->ShowPeekOverlay(r); },
       [&] { main_->HidePeekOverlay(); }, [&] { return main_->IsPeekVisible(); }},
      {"suggest", quorl::kUiSuggest, [&](const CefRect& r) { main_->ShowSuggestOverlay(r); },
       [&] { main_->HideSuggestOverlay(); }, [&] { return main_->IsSuggestVisible(); }},
  };
  for (const Overlay& overlay : overlays) {
    SCOPED_TRACE(overlay.name);
    CefRefPtr<CefBrowserView> view = View(overlay.page);
    EXPECT_FALSE(view->IsDrawn());
    overlay.show(CefRect(156, 44, 648, 756));
    EXPECT_TRUE(overlay.visible());
    EXPECT_TRUE(view->IsDrawn());
    EXPECT_EQ(view->GetSize(), CefSize(648, 756));
    CefPoint origin(0, 0);
    ASSERT_TRUE(view->ConvertPointToWindow(origin));
    EXPECT_EQ(origin, CefPoint(156, 44));
    // Showing again moves it.
    overlay.show(CefRect(0, 44, 240, 856));
    EXPECT_EQ(view->GetSize(), CefSize(240, 856));
    overlay.hide();
    EXPECT_FALSE(overlay.visible());
    EXPECT_FALSE(view->IsDrawn());
    overlay.hide();
    EXPECT_FALSE(overlay.visible());
  }
  // Only the sheet asks for the focus, and only when told.
  main_->ShowSheetOverlay(CefRect(100, 100, 400, 300), true);
  EXPECT_TRUE(View(quorl::kUiSheet)->HasFocus());
  // The overlay stacking: peek, sheet, suggestion popup.
  const auto& stack = main_->window()->overlays();
  ASSERT_EQ(stack.size(), 3u);
  EXPECT_TRUE(stack[0]->GetContentsView()->IsSame(View(quorl::kUiPeek).get()));
  EXPECT_TRUE(stack[1]->GetContentsView()->IsSame(View(quorl::kUiSheet).get()));
  EXPECT_TRUE(stack[2]->GetContentsView()->IsSame(View(quorl::kUiSuggest).get()));

  // The extension popup: a fresh overlay per popup, replacing the last one.
  CefRefPtr<CefBrowserView> first = NewTabView();
  CefRefPtr<CefBrowserView> second = NewTabView();
  main_->ShowPopupOverlay(first, CefRect(900, 44, 320, 400));
  EXPECT_TRUE(first->HasFocus());
  main_->ShowPopupOverlay(second, CefRect(900, 44, 320, 400));
  EXPECT_FALSE(first->IsAttached());
  EXPECT_EQ(stack.size(), 4u);
  main_->SetPopupOverlayBounds(CefRect(900, 44, 360, 500));
  EXPECT_EQ(second->GetSize(), CefSize(360, 500));
  main_->ClosePopupOverlay();
  EXPECT_FALSE(second->IsAttached());
  EXPECT_EQ(stack.size(), 3u);
}

TEST_F(MainWindowTest, ContentPanelShowsOneTabViewAtATime) {
  CefRefPtr<CefBrowserView> a = NewTabView();
  CefRefPtr<CefBrowserView> b = NewTabView();
  main_->AddContentView(a);
  main_->AddContentView(b);
  EXPECT_FALSE(a->IsVisible());
  EXPECT_FALSE(b->IsVisible());
  EXPECT_FALSE(main_->VisibleContentView());

  main_->ShowOnlyContentView(b);
  EXPECT_FALSE(a->IsVisible());
  EXPECT_TRUE(b->IsDrawn());
  EXPECT_EQ(b->GetSize(), CefSize(1120, 856));
  EXPECT_EQ(main_->VisibleContentView().get(), b.get());
  main_->FocusContent();
  EXPECT_TRUE(b->HasFocus());

  main_->ShowOnlyContentView(nullptr);
  EXPECT_FALSE(a->IsVisible());
  EXPECT_FALSE(b->IsVisible());
  EXPECT_FALSE(main_->VisibleContentView());

  // A view that is not in the panel: every tab view hidden.
  main_->ShowOnlyContentView(a);
  main_->ShowOnlyContentView(NewTabView());
  EXPECT_FALSE(a->IsVisible());

  // Removing a view that is not attached, or attached elsewhere, does nothing.
  CefRefPtr<CefBrowserView> loose = NewTabView();
  main_->RemoveContentView(loose);
  CefRefPtr<CefPanel> elsewhere = CefPanel::CreatePanel(nullptr);
  CefRefPtr<CefBrowserView> foreign = NewTabView();
  elsewhere->AddChildView(foreign);
  main_->RemoveContentView(foreign);
  EXPECT_EQ(foreign->GetParentView().get(), elsewhere.get());
  main_->RemoveContentView(View(quorl::kUiSidebar));
  EXPECT_TRUE(View(quorl::kUiSidebar)->IsDrawn());

  main_->RemoveContentView(a);
  EXPECT_FALSE(a->IsAttached());
  EXPECT_TRUE(b->IsAttached());

  // The tab background survives a theme change.
  main_->SetContentBackground(0xFF202124);
  CefRefPtr<CefView> panel = b->GetParentView();
  panel->SetBackgroundColor(0);
  panel->GetDelegate()->OnThemeChanged(panel);
  EXPECT_EQ(panel->GetBackgroundColor(), 0xFF202124u);
}

TEST_F(MainWindowTest, DragRegionsOfSidebarAndToolbarReachTheWindowInWindowCoordinates) {
  const CefDraggableRegion sidebar_drag(CefRect(0, 0, 240, 30), true);
  const CefDraggableRegion toolbar_drag(CefRect(0, 0, 1360, 44), true);
  const CefDraggableRegion toolbar_button(CefRect(1300, 8, 28, 28), false);
  main_->SetDraggableRegions(View(quorl::kUiSidebar), {sidebar_drag});
  main_->SetDraggableRegions(View(quorl::kUiToolbar), {toolbar_drag, toolbar_button});
  // Other pages' regions are dropped.
  main_->SetDraggableRegions(View(quorl::kUiSheet), {CefDraggableRegion(CefRect(0, 0, 50, 50), true)});

  auto regions = [&] {
    std::vector<std::pair<CefRect, bool>> out;
    for (const CefDraggableRegion& region : main_->window()->draggable_regions()) {
      out.emplace_back(region.bounds, region.draggable);
    }
    return out;
  };
  using Regions = std::vector<std::pair<CefRect, bool>>;
  const Regions toolbar_only = {{CefRect(0, 0, 1360, 44), true}, {CefRect(1300, 8, 28, 28), false}};
  Regions all = {{CefRect(0, 44, 240, 30), true}};
  all.insert(all.end(), toolbar_only.begin(), toolbar_only.end());
  EXPECT_EQ(regions(), all);

  main_->SetSidebarShown(false);
  EXPECT_EQ(regions(), toolbar_only);
  main_->SetChromeVisible(false);
  EXPECT_EQ(regions(), Regions());
  main_->SetChromeVisible(true);
  main_->SetSidebarShown(true);
  EXPECT_EQ(regions(), all);
  // A null view only re-applies; a new report replaces the old.
  main_->SetDraggableRegions(nullptr, {});
  EXPECT_EQ(regions(), all);
  main_->SetDraggableRegions(View(quorl::kUiSidebar), {});
  EXPECT_EQ(regions(), toolbar_only);

  // View diagnostics list what the window got.
  test_support::ScopedEnv env;
  env.Set("QUORL_DEBUG_VIEWS", "1");
  testing::internal::CaptureStderr();
  main_->SetDraggableRegions(nullptr, {});
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("drag region drag 0,0 1360x44"), std::string::npos) << log;
  EXPECT_NE(log.find("drag region no-drag 1300,8 28x28"), std::string::npos) << log;
}

TEST_F(MainWindowTest, WindowControlWordsAndTheCloseQuestion) {
  CefRefPtr<CefWindow> window = main_->window();
  main_->WindowControl("maximize");
  EXPECT_TRUE(main_->IsMaximized());
  main_->WindowControl("Maximize");
  EXPECT_TRUE(main_->IsMaximized());
  main_->WindowControl("maximize");
  EXPECT_FALSE(main_->IsMaximized());
  main_->WindowControl("minimize");
  EXPECT_TRUE(window->IsMinimized());
  main_->WindowControl("restore");
  EXPECT_FALSE(window->IsMinimized());
  main_->WindowControl("shrink");
  main_->SetTitle("Example — page");
  EXPECT_EQ(window->GetTitle().ToString(), "Example — page");

  CefKeyEvent key;
  EXPECT_TRUE(window->window_delegate()->OnKeyEvent(window, key));
  EXPECT_EQ(delegate_.keys, 1);

  // The controller says no until its browsers are gone.
  main_->WindowControl("close");
  EXPECT_EQ(delegate_.close_requests, 1);
  EXPECT_FALSE(window->IsClosed());
  EXPECT_TRUE(main_->window());
  // An owner that has gone cannot refuse, nor hear about the end.
  main_->ResetDelegate();
  main_->WindowControl("close");
  EXPECT_TRUE(window->IsClosed());
  EXPECT_EQ(delegate_.close_requests, 1);
  EXPECT_EQ(delegate_.destroyed, 0);
  EXPECT_FALSE(main_->window());
  // Operations after the end do nothing.
  EXPECT_FALSE(main_->IsMaximized());
  EXPECT_FALSE(main_->IsSheetVisible());
  EXPECT_EQ(main_->ContentBounds(), CefRect());
  main_->ShowSheetOverlay(CefRect(0, 0, 10, 10), true);
  main_->AddContentView(NewTabView());
  main_->WindowControl("close");
  EXPECT_EQ(delegate_.destroyed, 0);
}

TEST_F(MainWindowTest, DetachUiViewsLeavesTheUiBrowsersFreeToClose) {
  // Focus on an overlay must not pin its view once the overlay is gone.
  main_->ShowSheetOverlay(CefRect(100, 100, 400, 300), true);
  main_->ShowPopupOverlay(NewTabView(), CefRect(900, 44, 320, 400));
  main_->DetachUiViews();
  EXPECT_TRUE(main_->window()->overlays().empty());
  EXPECT_FALSE(main_->IsSheetVisible());
  for (int page = 0; page < quorl::kUiSurfaceCount; ++page) {
    SCOPED_TRACE(page);
    EXPECT_FALSE(View(page)->IsAttached());
  }
  // Nothing in the window holds them: when their owner lets go, they close.
  views_ = {};
  EXPECT_TRUE(RunUntil([&] {
    for (const auto& client : clients_) {
      if (!client->closed) return false;
    }
    return true;
  }));
  // The tab content is still there, and the window still closes normally.
  EXPECT_EQ(main_->ContentBounds().width, main_->WindowBounds().width);
  delegate_.allow_close = true;
  main_->window()->Close();
  EXPECT_EQ(delegate_.destroyed, 1);
}

}  // namespace
