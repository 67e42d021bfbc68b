// The views layout model with real pages: browser views sized by a box
// layout, and the window picture showing both pages at their bounds.
#include <gtest/gtest.h>

#include "engine/cef_browser_view.h"
#include "engine/cef_window.h"
#include "engine/window_picture.h"
#include "support/engine_test_env.h"
#include "support/loopback_http_server.h"

namespace {

using test_support::RecordingClient;
using test_support::RunUntil;

class FixedWindow : public CefWindowDelegate {
 public:
  CefRect GetInitialBounds(CefRefPtr<CefWindow> window) override { return CefRect(100, 100, 400, 200); }
  IMPLEMENT_REFCOUNTING(FixedWindow);
};

// The RGB of a pixel.
uint32_t Pixel(const cef_engine::RgbaImage& image, int x, int y) {
  const uint8_t* p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
  return (p[0] << 16) | (p[1] << 8) | p[2];
}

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
  layout->SetFlexForView(left, 1);
  layout->SetFlexForView(right, 3);
  window->Show();
  EXPECT_EQ(left->GetBounds(), CefRect(0, 0, 100, 200));
  EXPECT_EQ(right->GetBounds(), CefRect(100, 0, 300, 200));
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
  EXPECT_EQ(Pixel(image, 99, 199), 0xff0000u);
  EXPECT_EQ(Pixel(image, 100, 0), 0x0000ffu);
  EXPECT_EQ(Pixel(image, 399, 150), 0x0000ffu);

  // A hidden view leaves the window's background in its place.
  left->SetVisible(false);
  EXPECT_EQ(right->GetBounds(), CefRect(0, 0, 400, 200));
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
  left = right = nullptr;
  // Released views close their browsers.
  EXPECT_TRUE(RunUntil([&] { return left_client->closed && right_client->closed; }));
}

}  // namespace
