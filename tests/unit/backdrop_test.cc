// Backdrop capture runs: which views are captured for an area, the one
// delivery (complete, or at the deadline with what arrived), late pieces,
// failed screenshots that use no image number, and the numbering across
// runs in answer order.
#include <gtest/gtest.h>

#include "browser/backdrop_capture.h"
#include "chrome_fixture.h"

namespace {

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

class BackdropTest : public test_support::ChromeTest {
 protected:
  // The message ids of the screenshots still waiting, in sending order.
  std::vector<int> Waiting() {
    std::vector<int> ids;
    for (const auto& [id, pending] : controller_->devTools.pending) ids.push_back(id);
    return ids;
  }
};

TEST_F(BackdropTest, DeliversOnceAtTheDeadlineAndSendsLatePiecesAfter) {
  quorl::BrowserController& controller = StartChrome();
  fake_.SetSilent("Page.captureScreenshot");
  const CefRect area = controller.SheetArea();
  std::vector<json> ready;
  std::vector<json> late;
  std::shared_ptr<quorl::BackdropJob> job = controller.StartBackdrop(area);
  EXPECT_EQ(job->pending, 2);  // sidebar and tab; the toolbar only touches
  controller.DeliverBackdrop(
      job, 260, [&](json pieces) { ready.push_back(pieces); }, [&](json piece) { late.push_back(piece); });
  Settle();
  const std::vector<int> ids = Waiting();
  ASSERT_EQ(ids.size(), 2u);

  // One answer in time, one failure: the failure takes no number.
  const int first = controller.backdropImageCounter;
  controller.OnDevToolsResult(ids[0], false, R"({"message":"gone"})");
  Settle();
  Advance(259);
  EXPECT_TRUE(ready.empty());
  Advance(1);
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0], json::array());
  EXPECT_EQ(controller.backdropImageCounter, first);

  controller.OnDevToolsResult(ids[1], true, R"({"data":"/9j/4AAQ"})");
  Settle();
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0]["src"], "ombrix://ui/backdrop/" + std::to_string(first + 1) + ".jpg");
  EXPECT_EQ(late[0]["z"], 2);
  EXPECT_EQ(late[0]["x"], Window().ContentBounds().x - area.x);
  EXPECT_EQ(ready.size(), 1u);  // delivered once only
  EXPECT_TRUE(job->complete);
  EXPECT_EQ(job->pieces.size(), 1u);
}

TEST_F(BackdropTest, ARunWithNothingToCaptureDeliversAnEmptyListAtOnce) {
  quorl::BrowserController& controller = StartChrome(/*sidebarOpen=*/false);
  // A strip inside the toolbar's height but right of nothing but the toolbar,
  // which lies outside it: nothing overlaps.
  const CefRect outside(0, Window().WindowBounds().height + 10, 100, 100);
  std::vector<json> ready;
  controller.RequestBackdrop(outside, [&](json pieces) { ready.push_back(pieces); }, nullptr);
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0], json::array());

  // With the sidebar collapsed the suggestion popup captures only the tab.
  controller.SetOmniboxRect(CefRect(180, 6, 600, 32), 0, 0);
  const CefRect popup = quorl::SuggestionRect(Window().WindowBounds(), Window().ToolbarBounds(), controller.omniboxRect);
  std::shared_ptr<quorl::BackdropJob> job = controller.StartBackdrop(popup);
  EXPECT_EQ(job->pending, 1);
  Settle();
  ASSERT_EQ(job->pieces.size(), 1u);
  EXPECT_EQ(job->pieces[0]["z"], 2);
}

}  // namespace
