// The views layout model without pages: box and fill layouts, visibility,
// coordinates, overlays, window state, the window's life, and the UI-thread
// check at its entries.
#include <gtest/gtest.h>

#include <thread>

#include "engine/cef_window.h"
#include "support/engine_loop.h"

namespace {

// Gives a panel a fixed preferred size. A box layout takes only the part along its own direction:
// (1, 44) in a column means 44 high, and the width of 1 is stretched to the full 1000.
class SizedDelegate : public CefPanelDelegate {
 public:
  explicit SizedDelegate(CefSize size) : size_(size) {}
  CefSize GetPreferredSize(CefRefPtr<CefView> view) override { return size_; }
  void OnLayoutChanged(CefRefPtr<CefView> view, const CefRect& bounds) override { ++layouts; }
  CefSize size_;
  int layouts = 0;
  IMPLEMENT_REFCOUNTING(SizedDelegate);
};

class WindowDelegate : public CefWindowDelegate {
 public:
  // The origin is not zero, so window and screen coordinates differ and a mix-up of the two shows
  // in the conversions.
  CefRect GetInitialBounds(CefRefPtr<CefWindow> window) override { return CefRect(10, 20, 1000, 700); }
  CefSize GetMinimumSize(CefRefPtr<CefView> view) override { return CefSize(640, 420); }
  // Refuses to close until a test sets allow_close, so both outcomes of Close() can be seen on one
  // window.
  bool CanClose(CefRefPtr<CefWindow> window) override { return allow_close; }
  void OnWindowCreated(CefRefPtr<CefWindow> window) override { ++created; }
  void OnWindowDestroyed(CefRefPtr<CefWindow> window) override { ++destroyed; }
  void OnWindowBoundsChanged(CefRefPtr<CefWindow> window, const CefRect& bounds) override { last_bounds = bounds; }
  bool allow_close = false;
  int created = 0;
  int destroyed = 0;
  CefRect last_bounds;
  IMPLEMENT_REFCOUNTING(WindowDelegate);
};

// The test's thread is the UI thread, as the views require.
class ViewsModelTest : public ::testing::Test {
 protected:
  // As a fixture member it is set up before the test body and outlives the body's local windows
  // and panels.
  test_support::EngineThreads threads_;
};

// The layout of the main window: a toolbar above a row of sidebar and content.
TEST_F(ViewsModelTest, BoxLayoutsShareSpaceByPreferredSizeAndFlex) {
  CefRefPtr<WindowDelegate> delegate = new WindowDelegate();
  CefRefPtr<CefWindow> window = CefWindow::CreateTopLevelWindow(delegate);
  EXPECT_EQ(delegate->created, 1);
  CefBoxLayoutSettings vertical;
  CefRefPtr<CefBoxLayout> column = window->SetToBoxLayout(vertical);
  CefRefPtr<CefPanel> toolbar = CefPanel::CreatePanel(new SizedDelegate(CefSize(1, 44)));
  CefRefPtr<CefPanel> row = CefPanel::CreatePanel(nullptr);
  CefBoxLayoutSettings horizontal;
  horizontal.horizontal = 1;
  CefRefPtr<CefBoxLayout> row_layout = row->SetToBoxLayout(horizontal);
  CefRefPtr<SizedDelegate> sidebar_delegate = new SizedDelegate(CefSize(240, 1));
  CefRefPtr<CefPanel> sidebar = CefPanel::CreatePanel(sidebar_delegate);
  CefRefPtr<CefPanel> content = CefPanel::CreatePanel(nullptr);
  // A fill layout gives every child the whole area, so the two tabs lie on top of each other with
  // equal bounds.
  content->SetToFillLayout();
  CefRefPtr<CefPanel> tab_a = CefPanel::CreatePanel(nullptr);
  CefRefPtr<CefPanel> tab_b = CefPanel::CreatePanel(nullptr);
  content->AddChildView(tab_a);
  content->AddChildView(tab_b);
  window->AddChildView(toolbar);
  row->AddChildView(sidebar);
  row->AddChildView(content);
  // The weight is set once content is a child of the row. Sidebar has none and keeps its preferred
  // width, while content takes what is left.
  row_layout->SetFlexForView(content, 1);
  window->AddChildView(row);
  column->SetFlexForView(row, 1);
  window->Show();

  EXPECT_EQ(toolbar->GetBounds(), CefRect(0, 0, 1000, 44));
  // The row has the only flex weight in the column, so it gets 700 - 44 = 656 in height.
  EXPECT_EQ(row->GetBounds(), CefRect(0, 44, 1000, 656));
  EXPECT_EQ(sidebar->GetBounds(), CefRect(0, 0, 240, 656));
  // Bounds are relative to the parent: x is the sidebar's 240, and the width is 1000 - 240 = 760.
  EXPECT_EQ(content->GetBounds(), CefRect(240, 0, 760, 656));
  EXPECT_EQ(tab_b->GetBounds(), CefRect(0, 0, 760, 656));

  CefPoint point(0, 0);
  ASSERT_TRUE(tab_a->ConvertPointToWindow(point));
  // The offsets of the ancestors add up: 240 from content within the row, 44 from the row within
  // the window.
  EXPECT_EQ(point, CefPoint(240, 44));
  point = CefPoint(0, 0);
  ASSERT_TRUE(tab_a->ConvertPointToScreen(point));
  // The window's origin (10, 20) comes on top: 240 + 10 and 44 + 20.
  EXPECT_EQ(point, CefPoint(250, 64));

  // Hidden children take no space; drawn means visible up to a shown window.
  sidebar->SetVisible(false);
  // The new bounds are there without another Show(): hiding the sidebar hands its 240 to content
  // at once.
  EXPECT_EQ(content->GetBounds(), CefRect(0, 0, 1000, 656));
  EXPECT_FALSE(sidebar->IsDrawn());
  EXPECT_TRUE(tab_a->IsDrawn());
  row->SetVisible(false);
  // The tab's own visibility was not touched; a hidden ancestor is enough.
  EXPECT_FALSE(tab_a->IsDrawn());
  row->SetVisible(true);
  sidebar->SetVisible(true);

  // Resizing the window lays everything out again, never below the minimum.
  window->SetBounds(CefRect(0, 0, 800, 300));
  // The height 300 is raised to the minimum 420, while the width 800 is above 640 and stays.
  EXPECT_EQ(delegate->last_bounds, CefRect(0, 0, 800, 420));
  // The layout uses the raised height: 420 - 44 = 376, and 800 - 240 = 560 in width.
  EXPECT_EQ(content->GetBounds(), CefRect(240, 0, 560, 376));

  // Removing a child releases it from the tree.
  content->RemoveChildView(tab_b);
  EXPECT_FALSE(tab_b->IsAttached());
  EXPECT_EQ(content->GetChildViewCount(), 1u);
  EXPECT_FALSE(tab_b->GetWindow());

  // Closing asks the delegate.
  window->Close();
  EXPECT_FALSE(window->IsClosed());
  delegate->allow_close = true;
  window->Close();
  EXPECT_TRUE(window->IsClosed());
  EXPECT_EQ(delegate->destroyed, 1);
  // Closing takes the tree apart too; the toolbar object lives on only through the reference held
  // here.
  EXPECT_FALSE(toolbar->IsAttached());
}

TEST_F(ViewsModelTest, OverlaysSitAtTheirBoundsAboveTheContents) {
  CefRefPtr<CefWindow> window = CefWindow::CreateTopLevelWindow(new WindowDelegate());
  window->Show();
  CefRefPtr<CefPanel> sheet = CefPanel::CreatePanel(nullptr);
  CefRefPtr<CefPanel> inner = CefPanel::CreatePanel(nullptr);
  sheet->SetToFillLayout();
  sheet->AddChildView(inner);
  CefRefPtr<CefOverlayController> overlay = window->AddOverlayView(sheet, CEF_DOCKING_MODE_CUSTOM, true);
  ASSERT_TRUE(overlay);
  overlay->SetBounds(CefRect(100, 50, 300, 200));
  // The controller holds the position in the window, so the sheet itself starts at (0, 0) and
  // takes only the size.
  EXPECT_EQ(sheet->GetBounds(), CefRect(0, 0, 300, 200));
  EXPECT_EQ(inner->GetBounds(), CefRect(0, 0, 300, 200));
  CefPoint point(5, 5);
  ASSERT_TRUE(inner->ConvertPointToWindow(point));
  // The overlay's origin counts in the conversion: 5 + 100 and 5 + 50.
  EXPECT_EQ(point, CefPoint(105, 55));
  EXPECT_TRUE(inner->IsDrawn());
  overlay->SetVisible(false);
  EXPECT_FALSE(inner->IsDrawn());
  // A hidden overlay still belongs to the window; it leaves the list when it is destroyed.
  EXPECT_EQ(window->overlays().size(), 1u);
  overlay->Destroy();
  EXPECT_FALSE(overlay->IsValid());
  EXPECT_TRUE(window->overlays().empty());
  EXPECT_FALSE(sheet->GetWindow());
}

TEST_F(ViewsModelTest, WindowStatesFollowTheDisplay) {
  // The work area is 40 shorter than the display, which tells the two states apart: maximizing
  // fills the work area, fullscreen the whole display.
  cef_engine::SetDisplays({{CefRect(0, 0, 1920, 1080), CefRect(0, 0, 1920, 1040), 1.0f}});
  CefRefPtr<CefWindow> window = CefWindow::CreateTopLevelWindow(new WindowDelegate());
  window->Maximize();
  EXPECT_TRUE(window->IsMaximized());
  EXPECT_EQ(window->window_bounds(), CefRect(0, 0, 1920, 1040));
  window->Restore();
  // The bounds from before the maximize come back, here the delegate's initial ones.
  EXPECT_EQ(window->window_bounds(), CefRect(10, 20, 1000, 700));
  window->SetFullscreen(true);
  EXPECT_TRUE(window->IsFullscreen());
  EXPECT_EQ(window->window_bounds(), CefRect(0, 0, 1920, 1080));
  window->SetFullscreen(false);
  EXPECT_EQ(window->window_bounds(), CefRect(10, 20, 1000, 700));
  cef_engine::SetDisplays({});
  EXPECT_FALSE(CefDisplay::GetPrimaryDisplay());
  // The list is not tied to this window, so the test leaves a display in place after emptying it.
  cef_engine::SetDisplays({{CefRect(0, 0, 1920, 1080), CefRect(0, 0, 1920, 1080), 1.0f}});
}

TEST_F(ViewsModelTest, AnEntryCalledOffTheUiThreadFailsTheCheck) {
  // The threadsafe style runs the test afresh in a child process instead of only forking, which
  // matters because threads are involved.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CefRefPtr<CefWindow> window = CefWindow::CreateTopLevelWindow(new WindowDelegate());
  // The window is created on the UI thread, so the call to Show() is the only one made from the
  // wrong thread.
  EXPECT_DEATH(std::thread([&] { window->Show(); }).join(), "Check failed: CefCurrentlyOn\\(TID_UI\\)");
  EXPECT_DEATH(std::thread([&] { CefDisplay::GetPrimaryDisplay(); }).join(), "Check failed");
}

}  // namespace
