// A page's app-region areas reach its client's drag handler, in page order
// and view coordinates, again whenever they change.
#include <gtest/gtest.h>

#include "engine/cef_browser_view.h"
#include "support/engine_test_env.h"
#include "support/loopback_http_server.h"

namespace {

using test_support::RunUntil;

// One object is both the client and its drag handler, so every report lands next to the load and
// close state the tests wait on.
class RegionsClient : public test_support::RecordingClient, public CefDragHandler {
 public:
  CefRefPtr<CefDragHandler> GetDragHandler() override { return this; }
  void OnDraggableRegionsChanged(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                 const std::vector<CefDraggableRegion>& regions) override {
    // Copies the list, so earlier reports stay available and their number shows whether a new one
    // has come.
    reports.push_back(regions);
  }
  std::vector<std::vector<CefDraggableRegion>> reports;
  IMPLEMENT_REFCOUNTING(RegionsClient);
};

TEST(DragRegionsTest, AppRegionAreasReachTheDragHandlerAndFollowChanges) {
  test_support::LoopbackHttpServer pages([](const test_support::HttpRequest&, test_support::HttpConnection& c) {
    c.Respond(200,
              "<body style='margin:0'>"
              "<div id=bar style='app-region:drag;position:absolute;left:0;top:0;width:300px;height:40px'>"
              "<button style='-webkit-app-region:no-drag;position:absolute;left:100px;top:5px;width:50px;"
              "height:30px'>b</button></div><p>no region here</p></body>",
              "text/html");
  });
  CefRefPtr<RegionsClient> client = new RegionsClient();
  CefRefPtr<CefBrowserView> view =
      CefBrowserView::CreateBrowserView(client, pages.Url("/"), CefBrowserSettings(), nullptr, nullptr, nullptr);
  // Waits for both the load and a first report, so neither order of arrival matters.
  ASSERT_TRUE(RunUntil([&] { return client->loads >= 1 && !client->reports.empty(); }, 30000));
  // Fatal on a mismatch, because the checks below index both entries.
  ASSERT_EQ(client->reports.back().size(), 2u);
  EXPECT_EQ(client->reports.back()[0].bounds, CefRect(0, 0, 300, 40));
  EXPECT_TRUE(client->reports.back()[0].draggable);
  // The button is placed relative to the bar, which sits at 0,0, so its left 100 and top 5 are
  // also its view coordinates. It uses the prefixed property and the bar the plain one, so both
  // spellings are covered.
  EXPECT_EQ(client->reports.back()[1].bounds, CefRect(100, 5, 50, 30));
  EXPECT_FALSE(client->reports.back()[1].draggable);

  // Counted before the script runs: the reports already held would otherwise end the wait at once,
  // and the check would read the old width of 300.
  const size_t before = client->reports.size();
  test_support::EvaluateInPage(client->browser, "document.getElementById('bar').style.width = '500px'");
  ASSERT_TRUE(RunUntil([&] { return client->reports.size() > before; }));
  EXPECT_EQ(client->reports.back()[0].bounds, CefRect(0, 0, 500, 40));
  // Drops the test's reference to the view and waits for the close while the client and the server
  // still exist.
  view = nullptr;
  EXPECT_TRUE(RunUntil([&] { return client->closed; }));
}

// The region is inherited: a long no-drag list is one area, not one per row
// (measuring each row forced the layout of every row out of view), and an
// area marked inside it still counts, after the list's.
TEST(DragRegionsTest, OnlyElementsThatChangeTheRegionStartAnArea) {
  std::string rows;
  // 300 rows of 20px make 6000px of content in a 100px box, so nearly all rows are out of view.
  // Neither the rows nor their buttons set a region of their own.
  for (int i = 0; i < 300; ++i) rows += "<div class=row><span>row</span><button>x</button></div>";
  const std::string page =
      "<style>.row{height:20px;content-visibility:auto}</style><body style='margin:0;app-region:drag'>"
      "<div id=list style='app-region:no-drag;height:100px;overflow:auto'>"
      "<div style='app-region:drag;height:10px'></div>" + rows + "</div></body>";
  test_support::LoopbackHttpServer pages([&](const test_support::HttpRequest&, test_support::HttpConnection& c) {
    c.Respond(200, page, "text/html");
  });
  CefRefPtr<RegionsClient> client = new RegionsClient();
  CefRefPtr<CefBrowserView> view =
      CefBrowserView::CreateBrowserView(client, pages.Url("/"), CefBrowserSettings(), nullptr, nullptr, nullptr);
  ASSERT_TRUE(RunUntil([&] { return client->loads >= 1 && !client->reports.empty(); }, 30000));
  // A reference into the client's vector, which another report could reallocate; it is read only
  // before the next wait.
  const std::vector<CefDraggableRegion>& regions = client->reports.back();
  // Body, list and grip each change the value they inherit, which makes three areas; the 300 rows
  // add none.
  ASSERT_EQ(regions.size(), 3u);
  EXPECT_TRUE(regions[0].draggable);  // the page
  EXPECT_FALSE(regions[1].draggable);
  EXPECT_EQ(regions[1].bounds.height, 100);  // the list as a whole
  EXPECT_TRUE(regions[2].draggable);
  EXPECT_EQ(regions[2].bounds.height, 10);  // the grip inside it
  view = nullptr;
  EXPECT_TRUE(RunUntil([&] { return client->closed; }));
}

}  // namespace
