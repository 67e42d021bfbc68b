// Where the DevTools window opens beside the browser window, and the window
// it gets on the layout model: its own top-level window at that place, its
// minimum size, and a close that waits for the DevTools browser.
#include <gtest/gtest.h>

#include "browser/devtools_window.h"
#include "support/engine_test_env.h"
#include "support/fake_chromium.h"
#include "support/window_stubs.h"

namespace {

TEST(DevToolsWindowBoundsTest, OpensBesideTheBrowserWindowInsideTheWorkArea) {
  struct Row {
    CefRect source, work, expected;
  };
  const Row rows[] = {
      {{100, 50, 1360, 900}, {0, 0, 1920, 1040}, {456, 50, 980, 900}},  // overlaps the right part
      {{0, 0, 800, 600}, {0, 0, 2560, 1400}, {808, 20, 980, 600}},      // room on the right
      {{200, 900, 800, 400}, {0, 0, 1920, 1040}, {20, 640, 980, 400}},  // the bottom limit wins
      {{0, 0, 0, 0}, {0, 0, 1920, 1040}, {8, 20, 980, 760}},            // no browser window
      {{0, 0, 0, 0}, {0, 0, 900, 700}, {8, 20, 860, 660}},              // narrow and low work area
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected.x);
    EXPECT_EQ(quorl::DevToolsWindowBounds(row.source, row.work), row.expected);
  }
}

TEST(DevToolsWindowTest, OpensItsOwnWindowAndClosesThroughTheBrowser) {
  test_support::FakeChromium fake;
  fake.Install();
  ASSERT_TRUE(test_support::StartEngine());
  cef_engine::SetDisplays({{CefRect(0, 0, 1920, 1080), CefRect(0, 0, 1920, 1040), 1.0f}});
  CefRefPtr<test_support::RecordingClient> client = new test_support::RecordingClient();
  CefRefPtr<CefBrowserView> view = CefBrowserView::CreateBrowserView(client, "http://devtools.test/",
                                                                     CefBrowserSettings(), nullptr, nullptr, nullptr);
  ASSERT_TRUE(test_support::RunUntil([&] { return client->loads >= 1; }));
  const size_t before = cef_engine::OpenWindows().size();
  quorl::OpenDevToolsWindow(view, CefRect(100, 50, 1360, 900), "Developer Tools \u2014 http://devtools.test/");
  const std::vector<CefRefPtr<CefWindow>> windows = cef_engine::OpenWindows();
  ASSERT_EQ(windows.size(), before + 1);
  CefRefPtr<CefWindow> window = windows.back();
  EXPECT_EQ(window->window_bounds(), CefRect(456, 50, 980, 900));
  EXPECT_EQ(window->GetTitle().ToString(), "Developer Tools \u2014 http://devtools.test/");
  EXPECT_TRUE(window->shown());
  EXPECT_EQ(window->GetChildViewCount(), 1u);
  window->SetBounds(CefRect(0, 0, 100, 100));
  EXPECT_EQ(window->window_bounds(), CefRect(0, 0, 480, 320));  // the minimum size

  // The browser decides: the first close asks it to close, the window goes
  // once it has.
  view = nullptr;
  window->Close();
  EXPECT_TRUE(test_support::RunUntil([&] {
    if (!window->IsClosed()) window->Close();
    return window->IsClosed();
  }));
  EXPECT_TRUE(client->closed || test_support::RunUntil([&] { return client->closed; }));
  window = nullptr;
  cef_engine::SetDisplays({{CefRect(0, 0, 1920, 1080), CefRect(0, 0, 1920, 1080), 1.0f}});
  test_support::StopEngine();
  fake.Uninstall();
}

}  // namespace
