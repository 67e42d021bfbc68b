// The views layout model with real pages: browser views sized by a box
// layout, the window picture showing both pages at their bounds, and the
// main window's toolbar, sidebar, tab and sheet where a person would see them.
#include <gtest/gtest.h>

#include <array>

#include "browser/main_window.h"
#include "browser/ui_surface.h"
#include "engine/cef_browser_view.h"
#include "engine/cef_window.h"
#include "engine/window_picture.h"
#include "support/engine_test_env.h"
#include "support/loopback_http_server.h"
#include "support/window_stubs.h"

namespace {

using test_support::RecordingClient;
using test_support::RunUntil;

// The window is 400 by 200. The bounds and pixels checked below count from the window's own
// corner, so the 100, 100 screen position never shows up in them.
class FixedWindow : public CefWindowDelegate {
 public:
  CefRect GetInitialBounds(CefRefPtr<CefWindow> window) override { return CefRect(100, 100, 400, 200); }
  IMPLEMENT_REFCOUNTING(FixedWindow);
};

// Runs the loop until the picture's callback has answered, turning it into a plain return value.
// Failures use ADD_FAILURE because the ASSERT macros need a void function. The image is written
// only when the capture succeeded, since the last line decodes nothing otherwise.
bool Capture(CefRefPtr<CefWindow> window, cef_engine::RgbaImage* image) {
  bool done = false;
  bool ok = false;
  std::string png;
  cef_engine::CaptureWindowPicture(window, [&](bool success, std::string picture) {
    ok = success;
    png = std::move(picture);
    done = true;
  });
  // Every page of the window draws a new frame for it: on a machine busy with
  // other suites that can take a while.
  if (!RunUntil([&] { return done; }, 60000)) {
    ADD_FAILURE() << "the window's picture was not answered";
    return false;
  }
  if (!ok) ADD_FAILURE() << "a page of the window could not be captured";
  return ok && cef_engine::DecodePng(png, image);
}

// The RGB of a pixel.
uint32_t Pixel(const cef_engine::RgbaImage& image, int x, int y) {
  // Rows follow each other without padding, four bytes to a pixel. In a picture 400 wide, (50,
  // 100) starts at byte (100 * 400 + 50) * 4 = 160200. The point must lie inside the picture.
  const uint8_t* p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
  // Red goes in the high byte and the fourth byte is ignored, so bytes 255, 0, 0 compare equal to
  // 0xff0000.
  return (p[0] << 16) | (p[1] << 8) | p[2];
}

// Two plain pages share a window by flex weight. The picture must agree with the computed bounds,
// first with both views shown and then with one hidden.
TEST(ViewsTest, WindowPictureShowsBothBrowserViewsAtTheirBounds) {
  test_support::LoopbackHttpServer server([](const test_support::HttpRequest& request,
                                             test_support::HttpConnection& connection) {
    const std::string color = request.Path() == "/red" ? "#ff0000" : "#0000ff";
    connection.Respond(200, "<html><body style='margin:0;background:" + color + "'></body></html>", "text/html");
  });
  CefRefPtr<CefWindow> window = CefWindow::CreateTopLevelWindow(new FixedWindow());
  CefBoxLayoutSettings settings;
  settings.horizontal = 1;
  CefRefPtr<CefBoxLayout> layout = window->SetToBoxLayout(settings);
  CefRefPtr<RecordingClient> left_client = new RecordingClient();
  CefRefPtr<RecordingClient> right_client = new RecordingClient();
  CefRefPtr<CefBrowserView> left = CefBrowserView::CreateBrowserView(left_client, server.Url("/red"),
                                                                     CefBrowserSettings(), nullptr, nullptr, nullptr);
  CefRefPtr<CefBrowserView> right = CefBrowserView::CreateBrowserView(
      right_client, server.Url("/blue"), CefBrowserSettings(), nullptr, nullptr, nullptr);
  window->AddChildView(left);
  window->AddChildView(right);
  // Weights 1 and 3 split the 400 pixels of width into 100 for the left view and 300 for the
  // right.
  layout->SetFlexForView(left, 1);
  layout->SetFlexForView(right, 3);
  window->Show();
  // Nothing runs the loop between Show and these checks, so the layout must be complete when Show
  // returns.
  EXPECT_EQ(left->GetBounds(), CefRect(0, 0, 100, 200));
  EXPECT_EQ(right->GetBounds(), CefRect(100, 0, 300, 200));
  // Both pages must have loaded before the capture, or their colours might not be in the picture
  // yet.
  ASSERT_TRUE(RunUntil([&] { return left_client->loads >= 1 && right_client->loads >= 1; }, 30000));
  EXPECT_TRUE(left->GetBrowser());

  std::string png;
  bool done = false;
  bool ok = false;
  cef_engine::CaptureWindowPicture(window, [&](bool success, std::string picture) {
    ok = success;
    png = std::move(picture);
    done = true;
  });
  ASSERT_TRUE(RunUntil([&] { return done; }));
  ASSERT_TRUE(ok);
  cef_engine::RgbaImage image;
  ASSERT_TRUE(cef_engine::DecodePng(png, &image));
  EXPECT_EQ(image.width, 400);
  EXPECT_EQ(image.height, 200);
  EXPECT_EQ(Pixel(image, 50, 100), 0xff0000u);
  // Columns 99 and 100 are the last of the left view and the first of the right, so these two
  // checks fail if the border moves by a single pixel.
  EXPECT_EQ(Pixel(image, 99, 199), 0xff0000u);
  EXPECT_EQ(Pixel(image, 100, 0), 0x0000ffu);
  EXPECT_EQ(Pixel(image, 399, 150), 0x0000ffu);

  // A hidden view leaves the window's background in its place.
  left->SetVisible(false);
  // The hidden view no longer takes part in the flex split, so the right view grows from 300 to
  // the full 400. That is why the pixel at (50, 100) turns from red to blue below.
  EXPECT_EQ(right->GetBounds(), CefRect(0, 0, 400, 200));
  // Without this reset the next wait would end at once, on the flag left by the first capture.
  done = false;
  cef_engine::CaptureWindowPicture(window, [&](bool success, std::string picture) {
    ok = success;
    png = std::move(picture);
    done = true;
  });
  ASSERT_TRUE(RunUntil([&] { return done; }));
  ASSERT_TRUE(ok && cef_engine::DecodePng(png, &image));
  EXPECT_EQ(Pixel(image, 50, 100), 0x0000ffu);

  window->Close();
  EXPECT_TRUE(window->IsClosed());
  // The clients keep their own references, so their closed flags can still be read after the views
  // are gone.
  left = right = nullptr;
  // Released views close their browsers.
  EXPECT_TRUE(RunUntil([&] { return left_client->closed && right_client->closed; }));
}

TEST(ViewsTest, MainWindowPictureShowsTheChromeAroundTheTabAndTheSheetAbove) {
  test_support::LoopbackHttpServer server([](const test_support::HttpRequest& request,
                                             test_support::HttpConnection& connection) {
    // The path is the colour: "/ff00ff" loses its slash and becomes "#ff00ff".
    const std::string color = "#" + request.Path().substr(1);
    connection.Respond(200, "<html><body style='margin:0;background:" + color + "'></body></html>", "text/html");
  });
  cef_engine::SetDisplays({{CefRect(0, 0, 1280, 720), CefRect(0, 0, 1280, 720), 1.0f}});
  // Page order: sidebar, toolbar, sheet, peek, suggestion popup.
  const char* colors[quorl::kUiSurfaceCount] = {"00ff00", "ff0000", "0000ff", "ff00ff", "00ffff"};
  // The sidebar's width of 240 and the toolbar's height of 44 decide which pixels can be sampled
  // below: (600, 20) is within the toolbar's height, and (100, 300) is below it and within the
  // sidebar's width.
  const CefSize sizes[quorl::kUiSurfaceCount] = {CefSize(240, 1), CefSize(1, 44), CefSize(), CefSize(), CefSize()};
  std::array<CefRefPtr<RecordingClient>, quorl::kUiSurfaceCount> clients;
  std::array<CefRefPtr<CefBrowserView>, quorl::kUiSurfaceCount> views;
  for (int page = 0; page < quorl::kUiSurfaceCount; ++page) {
    clients[page] = new RecordingClient();
    views[page] = CefBrowserView::CreateBrowserView(clients[page], server.Url(std::string("/") + colors[page]),
                                                    CefBrowserSettings(), nullptr, nullptr,
                                                    new test_support::StubUiViewDelegate(sizes[page]));
  }
  CefRefPtr<RecordingClient> tab_client = new RecordingClient();
  CefRefPtr<CefBrowserView> tab = CefBrowserView::CreateBrowserView(tab_client, server.Url("/ffff00"),
                                                                    CefBrowserSettings(), nullptr, nullptr, nullptr);
  test_support::RecordingWindowDelegate delegate;
  delegate.allow_close = true;
  // Views are picked here by the kUi constants, while colours and sizes were given by position, so
  // both arrays above must keep the order of those constants.
  CefRefPtr<quorl::MainWindow> main =
      new quorl::MainWindow(&delegate, views[quorl::kUiSidebar], views[quorl::kUiToolbar], views[quorl::kUiSheet],
                            views[quorl::kUiPeek], views[quorl::kUiSuggest]);
  main->AddContentView(tab);
  main->ShowOnlyContentView(tab);
  // The sheet covers x 600 to 899 and y 200 to 399. Its centre (750, 300) is sampled below, while
  // (400, 600) lies outside it and shows the tab.
  main->ShowSheetOverlay(CefRect(600, 200, 300, 200), false);
  ASSERT_TRUE(RunUntil(
      [&] {
        // All UI pages must load, including the peek and suggestion pages that this test never
        // shows.
        for (const auto& client : clients) {
          if (client->loads < 1) return false;
        }
        return tab_client->loads >= 1;
      },
      30000));

  cef_engine::RgbaImage image;
  ASSERT_TRUE(Capture(main->window(), &image));
  EXPECT_EQ(image.width, 1200);
  EXPECT_EQ(image.height, 660);
  EXPECT_EQ(Pixel(image, 600, 20), 0xff0000u);   // toolbar
  EXPECT_EQ(Pixel(image, 100, 300), 0x00ff00u);  // sidebar
  EXPECT_EQ(Pixel(image, 400, 600), 0xffff00u);  // the tab
  EXPECT_EQ(Pixel(image, 750, 300), 0x0000ffu);  // the sheet above it

  // Collapsed sidebar, sheet hidden: the tab takes the row.
  main->SetSidebarShown(false);
  main->HideSheetOverlay();
  // Both points sampled again now fall on the tab: the first was sidebar and the second was sheet.
  ASSERT_TRUE(Capture(main->window(), &image));
  EXPECT_EQ(Pixel(image, 100, 300), 0xffff00u);
  EXPECT_EQ(Pixel(image, 750, 300), 0xffff00u);

  // The close road: the UI views leave, the UI browsers close, the window ends.
  main->DetachUiViews();
  // The test's own references must go too, as a view closes its browser only once released. The
  // clients live in a separate array and stay readable.
  views = {};
  EXPECT_TRUE(RunUntil([&] {
    for (const auto& client : clients) {
      if (!client->closed) return false;
    }
    return true;
  }));
  main->window()->Close();
  // The main window gives up its window on close, so window() must not be dereferenced from here
  // on.
  EXPECT_FALSE(main->window());
  main = nullptr;
  tab = nullptr;
  EXPECT_TRUE(RunUntil([&] { return tab_client->closed; }));
  // The display list is not tied to this window, so the small display is replaced before other
  // tests run.
  cef_engine::SetDisplays({{CefRect(0, 0, 1920, 1080), CefRect(0, 0, 1920, 1080), 1.0f}});
}

}  // namespace
