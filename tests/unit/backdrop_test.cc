// Backdrops: which views are cut for an area, that the cut comes from the
// window's own picture beneath the sheet and suggestion overlays (never
// from a page), handed over later and named by their bytes, so an unchanged view
// keeps its address; that a window without a
// desktop gives none; and that a new frame beneath an open overlay sends it
// a fresh backdrop while frames of the overlay itself or beside it do not.
#include <gtest/gtest.h>

#include "browser/backdrop_capture.h"
#include "chrome_fixture.h"
#include "engine/x11_page_stream.h"

namespace {

using quorl::kUiSheet;
using quorl::kUiSuggest;

TEST(BackdropCoversTest, OverlapNotTouching) {
  struct Row {
    CefRect rect;
    bool covered;
  };
  const CefRect area(0, 44, 1200, 756);
  const Row rows[] = {
      {{0, 44, 240, 756}, true},    // the sidebar
      {{240, 44, 960, 756}, true},  // the tab
      {{0, 0, 1200, 44}, false},    // the toolbar touches the top edge only
      {{0, 0, 1200, 45}, true},     // one row inside
      {{1200, 44, 10, 10}, false},  // right of it
      {{0, 44, 0, 756}, false},     // no width: not drawn
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.rect.y * 10000 + row.rect.height);
    EXPECT_EQ(quorl::BackdropCovers(area, row.rect), row.covered);
  }
  EXPECT_FALSE(quorl::BackdropCovers(CefRect(), CefRect(0, 0, 10, 10)));
}

class BackdropTest : public test_support::ChromeTest {};

TEST_F(BackdropTest, CutsTheCoveredViewsFromTheWindowAtOnce) {
  quorl::BrowserController& controller = StartChrome();
  const CefRect area = controller.SheetArea();
  std::vector<json> ready;
  controller.RequestBackdrop(area, [&](json pieces) { ready.push_back(pieces); });
  // Cut inside the call, handed over later (never inside the request: its
  // caller finishes its own step first); no page asked.
  EXPECT_TRUE(ready.empty());
  Settle();
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(Screenshots(), 0);
  const CefRect sidebar = Window().SidebarBounds();
  const CefRect content = Window().ContentBounds();
  // The sidebar and the tab, bottom layer first; the toolbar only touches.
  ASSERT_EQ(cuts_.rects.size(), 2u);
  EXPECT_EQ(cuts_.rects[0], sidebar);
  EXPECT_EQ(cuts_.rects[1], content);
  const std::string sidebarName = quorl::BackdropImageName(Window().PictureBelowOverlays(sidebar, 92));
  const std::string contentName = quorl::BackdropImageName(Window().PictureBelowOverlays(content, 92));
  EXPECT_NE(sidebarName, contentName);
  const json expected = json::array(
      {{{"h", sidebar.height}, {"src", "ombrix://ui/backdrop/" + sidebarName}, {"w", sidebar.width}, {"x", 0},
        {"y", 0}, {"z", 0}},
       {{"h", content.height}, {"src", "ombrix://ui/backdrop/" + contentName}, {"w", content.width},
        {"x", content.x - area.x}, {"y", content.y - area.y}, {"z", 2}}});
  EXPECT_EQ(ready[0], expected);
  // Cut again unchanged, the pictures keep their addresses; changed, they
  // get new ones.
  controller.RequestBackdrop(area, [&](json pieces) { ready.push_back(pieces); });
  Settle();
  ASSERT_EQ(ready.size(), 2u);
  EXPECT_EQ(ready[1], expected);
  cuts_.red = 90;
  controller.RequestBackdrop(area, [&](json pieces) { ready.push_back(pieces); });
  Settle();
  ASSERT_EQ(ready.size(), 3u);
  EXPECT_NE(ready[2][0]["src"], expected[0]["src"]);
  EXPECT_NE(ready[2][1]["src"], expected[1]["src"]);
  cuts_.red = 200;

  // The picture is the window's own, as a JPEG.
  const std::string jpeg = Window().PictureBelowOverlays(content, 92);
  cef_engine::BgrxFrame decoded;
  ASSERT_TRUE(cef_engine::DecodeJpegToBgrx(jpeg, &decoded));
  EXPECT_EQ(decoded.width, content.width);
  EXPECT_EQ(decoded.height, content.height);
  EXPECT_NEAR(decoded.pixels[2], 200, 8);  // red
  EXPECT_NEAR(decoded.pixels[0], 0, 8);

  // Cut beneath the sheet and the suggestion popup; the peek and the pages
  // below are part of the picture.
  ASSERT_TRUE(cuts_.lastSkip);
  EXPECT_TRUE(cuts_.lastSkip(controller.uiViews[quorl::kUiSheet].get()));
  EXPECT_TRUE(cuts_.lastSkip(controller.uiViews[quorl::kUiSuggest].get()));
  EXPECT_FALSE(cuts_.lastSkip(controller.uiViews[quorl::kUiPeek].get()));
  EXPECT_FALSE(cuts_.lastSkip(controller.uiViews[quorl::kUiSidebar].get()));

  // With the sidebar collapsed the suggestion popup gets only the tab.
  controller.SetSidebarOpen(false);
  Advance(400);
  controller.SetOmniboxRect(CefRect(180, 6, 600, 32), 0, 0);
  const CefRect popup = quorl::SuggestionRect(Window().WindowBounds(), Window().ToolbarBounds(), controller.omniboxRect);
  std::shared_ptr<quorl::BackdropJob> job = controller.StartBackdrop(popup);
  ASSERT_EQ(job->pieces.size(), 1u);
  EXPECT_EQ(job->pieces[0]["z"], 2);
}

TEST_F(BackdropTest, WithoutADesktopNobodySeesABackdropAndTheSheetOpensAtOnce) {
  quorl::BrowserController& controller = StartChrome(/*sidebarOpen=*/true, 240, /*desktop=*/false);
  controller.ShowSheet("settings", json::object());
  Settle();
  // "open" went out with nothing to wait for, with an empty backdrop; no
  // page was asked for a picture.
  const json open = LastEvent(kUiSheet, "open");
  ASSERT_TRUE(open.is_object());
  EXPECT_EQ(open["backdrop"], json::array());
  Settle();
  EXPECT_EQ(Screenshots(), 0);
}

// A refresh whose sheet closed before its pieces came sends nothing.
TEST_F(BackdropTest, ARefreshForASheetThatClosedSendsNothing) {
  quorl::BrowserController& controller = StartChrome();
  controller.ShowSheet("settings", json::object());
  Settle();
  controller.OnSheetReady(controller.sheetGeneration);
  ASSERT_TRUE(Window().IsSheetVisible());
  const size_t sent = Events(kUiSheet, "backdrop").size();
  controller.RefreshBackdrops();
  controller.CloseSheet(false);
  Settle();
  EXPECT_EQ(Events(kUiSheet, "backdrop").size(), sent);
}

TEST_F(BackdropTest, AFrameBeneathAnOpenOverlaySendsAFreshBackdrop) {
  quorl::BrowserController& controller = StartChrome();
  CefRefPtr<CefWindow> window = Window().window();
  auto frameOf = [&](int page) { window->NotifyFrame(controller.uiViews[page]); };

  // Nothing open: a frame changes nothing.
  frameOf(quorl::kUiSidebar);
  Advance(200);
  EXPECT_TRUE(Events(kUiSheet, "backdrop").empty());

  controller.ShowSheet("settings", json::object());
  Settle();
  controller.OnSheetReady(controller.sheetGeneration);
  ASSERT_TRUE(Window().IsSheetVisible());
  const int cutsAtOpen = Cuts();
  // Frames of the sidebar and the tab in a burst: one fresh backdrop.
  frameOf(quorl::kUiSidebar);
  window->NotifyFrame(Window().VisibleContentView());
  frameOf(quorl::kUiSidebar);
  Advance(149);
  EXPECT_TRUE(Events(kUiSheet, "backdrop").empty());
  Advance(1);
  ASSERT_EQ(Events(kUiSheet, "backdrop").size(), 1u);
  const json fresh = LastEvent(kUiSheet, "backdrop");
  EXPECT_EQ(fresh["frame"], quorl::RectToJson(controller.SheetArea()));
  EXPECT_EQ(fresh["backdrop"].size(), 2u);
  EXPECT_EQ(Cuts(), cutsAtOpen + 2);

  // The sheet's own frames and the toolbar's (above the sheet's area) do not.
  frameOf(quorl::kUiSheet);
  frameOf(quorl::kUiToolbar);
  Advance(300);
  EXPECT_EQ(Events(kUiSheet, "backdrop").size(), 1u);

  // The suggestion popup follows the tab beneath it, with its generation.
  controller.CloseSheet(false);
  controller.SetOmniboxRect(CefRect(400, 6, 600, 32), 0, 0);
  controller.OmniboxSuggest("a");
  Settle();
  ASSERT_EQ(Events(kUiSuggest, "open").size(), 1u);
  window->NotifyFrame(Window().VisibleContentView());
  Advance(150);
  ASSERT_EQ(Events(kUiSuggest, "backdrop").size(), 1u);
  EXPECT_EQ(LastEvent(kUiSuggest, "backdrop")["gen"], controller.suggestGeneration);
  EXPECT_TRUE(Events(kUiSheet, "backdrop").size() == 1u);
}

}  // namespace
