// The sidebar column and the left-edge peek on the layout model, with the
// task clock in the test's hand: the eased widths at given times, the width
// clamp and its saving, and the peek's rules (dwell at the edge, leaving a
// hover-opened peek, toggling right after a close, the slide-out, and the
// generation that makes stale steps do nothing).
#include <gtest/gtest.h>

#include "chrome_fixture.h"

namespace {

using quorl::kUiPeek;

class SidebarTest : public test_support::ChromeTest {};

TEST_F(SidebarTest, OpeningAndCollapsingEaseTheWidthOver240Ms) {
  quorl::BrowserController& controller = StartChrome(/*sidebarOpen=*/false);
  EXPECT_EQ(controller.sidebarAnimatedWidth, 1);
  EXPECT_FALSE(Window().SidebarBounds().width > 0);

  controller.SetSidebarOpen(true);
  // Shown at once, then grown: 1 - (1 - t)^5 of the way at t = elapsed / 240.
  struct Sample {
    int atMs;
    int width;
  };
  const Sample opening[] = {
      {0, 1},      // the first step runs at once
      {120, 233},  // t = 0.5: eased 0.96875
      {232, 240},  // rounding reaches the target before the end
      {240, 240},
  };
  int elapsed = 0;
  for (const Sample& sample : opening) {
    Advance(sample.atMs - elapsed);
    elapsed = sample.atMs;
    SCOPED_TRACE(sample.atMs);
    EXPECT_EQ(controller.sidebarAnimatedWidth, sample.width);
    EXPECT_EQ(Window().SidebarBounds().width, sample.width);
  }
  EXPECT_FALSE(controller.sidebarAnimating);

  controller.SetSidebarOpen(false);
  Advance(120);
  EXPECT_EQ(controller.sidebarAnimatedWidth, 8);  // 240 - 0.96875 * 239 + 0.5
  EXPECT_GT(Window().SidebarBounds().width, 0);   // still shown while it shrinks
  Advance(120);
  EXPECT_EQ(controller.sidebarAnimatedWidth, 1);
  EXPECT_EQ(Window().SidebarBounds().width, 0);  // hidden at the end

  // The same value again: no animation, no save.
  controller.savePending = false;
  controller.SetSidebarOpen(false);
  EXPECT_FALSE(controller.sidebarAnimating);
  EXPECT_FALSE(controller.savePending);
}

TEST_F(SidebarTest, WidthIsClampedAndOnlyCommitSavesIt) {
  quorl::BrowserController& controller = StartChrome();
  struct Row {
    int width;
    int stored;
  };
  const Row rows[] = {{150, 200}, {200, 200}, {201, 201}, {500, 420}, {420, 420}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.width);
    controller.SetSidebarWidth(row.width, false);
    EXPECT_EQ(controller.model.settings.sidebar_width, row.stored);
    EXPECT_EQ(Window().SidebarBounds().width, row.stored);
  }
  controller.savePending = false;
  controller.SetSidebarWidth(420, false);
  EXPECT_FALSE(controller.savePending);
  controller.SetSidebarWidth(420, true);  // unchanged, but committed
  EXPECT_TRUE(controller.savePending);

  // Collapsed: the setting changes, the column does not; opening goes there.
  controller.SetSidebarOpen(false);
  Advance(240);
  controller.SetSidebarWidth(300, false);
  EXPECT_EQ(controller.sidebarAnimatedWidth, 1);
  controller.SetSidebarOpen(true);
  Advance(240);
  EXPECT_EQ(Window().SidebarBounds().width, 300);
}

TEST_F(SidebarTest, PointerRestingAtTheLeftEdgeOpensThePeekAndLeavingClosesIt) {
  quorl::BrowserController& controller = StartChrome(/*sidebarOpen=*/false);
  const CefRect toolbar = Window().ToolbarBounds();
  const CefRect window = Window().WindowBounds();

  // Outside the zone, or in the toolbar's top 6 DIP: never.
  for (CefPoint point : {CefPoint(18, 300), CefPoint(5, toolbar.y + 5), CefPoint(-1, 300)}) {
    SCOPED_TRACE(point.x * 1000 + point.y);
    SetPointer(point.x, point.y);
    Advance(200);
    EXPECT_TRUE(Events(kUiPeek, "peek").empty());
  }

  // A minimised window has no pointer over it.
  SetPointer(5, 300);
  Window().window()->Minimize();
  Advance(200);
  EXPECT_TRUE(Events(kUiPeek, "peek").empty());
  Window().window()->Restore();
  ClearPointer();
  Advance(20);

  // Resting at x = 5: seen by one poll, opened by the first poll at least
  // 35 ms later; with polls every 20 ms that is the third poll.
  SetPointer(5, 300);
  int waited = 0;
  while (Events(kUiPeek, "peek").empty() && waited < 100) {
    Advance(1);
    ++waited;
  }
  EXPECT_GT(waited, 40);
  EXPECT_LE(waited, 60);
  ASSERT_EQ(Events(kUiPeek, "peek").size(), 1u);
  EXPECT_TRUE(controller.peekOpenedByHover);
  EXPECT_EQ(controller.peekRect, CefRect(0, toolbar.y + toolbar.height, 240, window.height - toolbar.height));
  EXPECT_EQ(LastEvent(kUiPeek, "peek"), (json{{"floating", false}, {"gen", controller.peekGeneration}}));
  // Without "peek.ready" the slide starts after 30 ms and takes 200 ms.
  EXPECT_FALSE(Window().IsPeekVisible());
  Advance(30);
  EXPECT_TRUE(Window().IsPeekVisible());
  Advance(200);
  EXPECT_EQ(controller.peekCurrentWidth, 240);

  // Inside the peek and within 68 DIP right of it the peek stays.
  SetPointer(300, 300);
  Advance(1000);
  EXPECT_TRUE(Window().IsPeekVisible());
  // Further right: it closes once the pointer has been away 520 ms.
  SetPointer(309, 300);
  Advance(500);
  EXPECT_TRUE(Window().IsPeekVisible());
  EXPECT_TRUE(Events(kUiPeek, "peekClosed").empty());
  Advance(40);
  EXPECT_EQ(Events(kUiPeek, "peekClosed").size(), 1u);
  Advance(160);
  EXPECT_FALSE(Window().IsPeekVisible());
}

TEST_F(SidebarTest, PeekOpenedByTheUiIgnoresThePointerAndTogglesRespectTheCloseGuard) {
  quorl::BrowserController& controller = StartChrome(/*sidebarOpen=*/false);
  controller.TogglePeek();
  const int gen = controller.peekGeneration;
  controller.BeginPeekSlide(gen);  // the page answered "peek.ready"
  controller.BeginPeekSlide(gen);  // a second answer finds nothing to do
  Advance(200);
  EXPECT_TRUE(Window().IsPeekVisible());
  SetPointer(900, 10);
  Advance(2000);
  EXPECT_TRUE(Window().IsPeekVisible());  // not opened by hover: stays

  // The slide-out: 240 * (1 - x^3) at x = elapsed / 160. A toggle 100 ms
  // after the close began is the same click: nothing; 200 ms after, it shows.
  controller.TogglePeek();
  EXPECT_TRUE(controller.peekClosing);
  Advance(80);
  EXPECT_EQ(controller.peekCurrentWidth, 210);
  Advance(20);
  const size_t shows = Events(kUiPeek, "peek").size();
  controller.TogglePeek();
  EXPECT_EQ(Events(kUiPeek, "peek").size(), shows);
  Advance(40);
  EXPECT_TRUE(Window().IsPeekVisible());
  Advance(20);
  EXPECT_FALSE(Window().IsPeekVisible());
  Advance(40);
  controller.TogglePeek();
  EXPECT_EQ(Events(kUiPeek, "peek").size(), shows + 1);

  // A hide before the slide began: the armed fallback is stale.
  controller.SetPeekVisible(false, true);
  Advance(300);
  EXPECT_FALSE(Window().IsPeekVisible());
}

TEST_F(SidebarTest, PeekNeverShowsOverAnOpenSidebarAndOpeningTheSidebarHidesIt) {
  quorl::BrowserController& controller = StartChrome(/*sidebarOpen=*/false);
  controller.SetPeekVisible(true, false);
  Advance(230);
  ASSERT_TRUE(Window().IsPeekVisible());
  controller.SetSidebarOpen(true);
  EXPECT_FALSE(Window().IsPeekVisible());  // at once, no slide
  controller.SetPeekVisible(true, false);
  Advance(100);
  EXPECT_FALSE(Window().IsPeekVisible());
  // The watcher stopped with the sidebar open.
  SetPointer(5, 300);
  Advance(200);
  EXPECT_FALSE(controller.edgeWatcherRunning);
}

TEST_F(SidebarTest, AShownSheetOrTabFullscreenKeepsTheEdgeFromOpeningThePeek) {
  quorl::BrowserController& controller = StartChrome(/*sidebarOpen=*/false);
  controller.ShowSheet("settings", json::object());
  Settle();
  controller.OnSheetReady(controller.sheetGeneration);
  ASSERT_TRUE(Window().IsSheetVisible());
  SetPointer(5, 300);
  Advance(200);
  EXPECT_TRUE(Events(kUiPeek, "peek").empty());

  controller.fullscreen = true;  // no pointer counts in fullscreen
  controller.CloseSheet(false);
  Advance(200);
  EXPECT_TRUE(Events(kUiPeek, "peek").empty());

  controller.fullscreen = false;
  Advance(60);
  EXPECT_EQ(Events(kUiPeek, "peek").size(), 1u);
}

TEST_F(SidebarTest, StatusTextClearsAfterAPauseUnlessANewOneComes) {
  quorl::BrowserController& controller = StartChrome();
  // Each change travels alone as a small event; the state is not pushed.
  auto statePushes = [&] {
    int pushes = 0;
    for (const auto& call : fake_.Calls()) {
      pushes += call.method == "Runtime.evaluate" &&
                call.params.value("expression", "").rfind("window.quorl&&quorl._state(", 0) == 0;
    }
    return pushes;
  };
  const int pushesBefore = statePushes();
  controller.RefreshStatusBubble("https://a.test/", false);
  EXPECT_EQ(controller.statusBubbleText, "https://a.test/");
  EXPECT_EQ(LastEvent(quorl::kUiSidebar, "statusUrl"), (json{{"url", "https://a.test/"}}));
  controller.RefreshStatusBubble("", false);
  Advance(50);
  controller.RefreshStatusBubble("https://b.test/", false);
  Advance(100);
  EXPECT_EQ(controller.statusBubbleText, "https://b.test/");
  controller.RefreshStatusBubble("", false);
  Advance(74);
  EXPECT_EQ(controller.statusBubbleText, "https://b.test/");
  Advance(1);
  EXPECT_EQ(controller.statusBubbleText, "");
  Settle();
  EXPECT_EQ(LastEvent(quorl::kUiSidebar, "statusUrl"), (json{{"url", ""}}));
  EXPECT_EQ(Events(quorl::kUiSidebar, "statusUrl").size(), 3u);
  EXPECT_EQ(statePushes(), pushesBefore);
}

}  // namespace
