// Pictures of tabs that are not shown, on a desktop window under a private
// Xvfb with real Chromium. A link with target=_blank, clicked for real in
// the window, opens its page as a tab beside its opener in Chromium's own
// window: whichever of the two is not in front there is hidden, and Chromium
// draws nothing for a hidden page. The application's Page.captureScreenshot
// of such a page, and of a tab never shown, is answered all the same with a
// picture of that page, and the capture brings nothing to the front: the
// window keeps showing its page, and the captured page stays hidden.
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browser/text_util.h"
#include "engine/cef_browser_view.h"
#include "engine/cef_devtools_message_observer.h"
#include "engine/cef_window.h"
#include "engine/window_picture.h"
#include "engine/x11_desktop.h"
#include "engine/x11_window.h"
#include "platform/command_output.h"
#include "platform/process.h"
#include "support/engine_test_env.h"
#include "support/loopback_http_server.h"
#include "support/scoped_env.h"
#include "support/xvfb_display.h"

namespace {

using test_support::EvaluateInPage;
using test_support::RunUntil;

// Each page in a colour of its own; the opener's link fills its top left.
constexpr long kOpenerRgb = 0x2266cc;
constexpr long kBesideRgb = 0x22aa44;
constexpr long kNeverShownRgb = 0xcc2266;
// How long a tab stays behind before it is captured: longer than Chromium
// keeps the last picture of a page that went behind (under a second).
constexpr int kLeftBehindMs = 2000;

std::string ColourPage(long rgb, const std::string& body) {
  char colour[8];
  std::snprintf(colour, sizeof(colour), "%06lx", rgb);
  return "<body style='margin:0;height:100vh;background:#" + std::string(colour) + "'>" + body + "</body>";
}

// A painted pixel (-1 for none) within 16 of `rgb` in each channel.
bool NearRgb(long pixel, long rgb) {
  for (int shift : {0, 8, 16}) {
    if (pixel < 0 || std::abs(((pixel >> shift) & 0xFF) - ((rgb >> shift) & 0xFF)) > 16) return false;
  }
  return true;
}

// How much of a PNG picture is `rgb`: a picture of one of the pages here is
// mostly its colour; -1 for no picture.
double ShareOf(const std::string& base64_png, long rgb) {
  const std::optional<std::string> png = quorl::Base64Decode(base64_png);
  cef_engine::RgbaImage image;
  if (!png || !cef_engine::DecodePng(*png, &image) || image.width <= 0 || image.height <= 0) return -1;
  size_t matching = 0;
  for (size_t at = 0; at + 3 < image.pixels.size(); at += 4) {
    const long pixel = (image.pixels[at] << 16) | (image.pixels[at + 1] << 8) | image.pixels[at + 2];
    matching += NearRgb(pixel, rgb);
  }
  return static_cast<double>(matching) / (static_cast<double>(image.width) * image.height);
}

// The application's screenshots of its pages, by message id: the picture,
// or "" for a refusal.
class ScreenshotReplies : public CefDevToolsMessageObserver {
 public:
  void OnDevToolsMethodResult(CefRefPtr<CefBrowser>, int message_id, bool success, const void* result,
                              size_t result_size) override {
    const nlohmann::json reply =
        nlohmann::json::parse(std::string(static_cast<const char*>(result), result_size), nullptr, false);
    pictures[message_id] = success && reply.is_object() ? reply.value("data", "") : "";
  }
  std::map<int, std::string> pictures;
  IMPLEMENT_REFCOUNTING(ScreenshotReplies);
};

class PlainWindow : public CefWindowDelegate {
 public:
  CefRect GetInitialBounds(CefRefPtr<CefWindow>) override { return CefRect(0, 0, 700, 500); }
  IMPLEMENT_REFCOUNTING(PlainWindow);
};

// Counts the browsers of one client that closed.
class ClosingClient : public test_support::RecordingClient {
 public:
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override {
    ++closes;
    RecordingClient::OnBeforeClose(browser);
  }
  int closes = 0;
};

class DesktopBackgroundCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xvfb_.Available()) GTEST_SKIP() << xvfb_.why();
    if (!platform::HasProgram("xdotool")) GTEST_SKIP() << "xdotool is not installed (scripts/setup.sh installs it)";
    env_.Set("DISPLAY", xvfb_.name());
    ASSERT_TRUE(test_support::StartEngine({"window"}));
    engine_started_ = true;
    ASSERT_TRUE(cef_engine::DesktopWindowsActive());
    server_ = std::make_unique<test_support::LoopbackHttpServer>(
        [](const test_support::HttpRequest& request, test_support::HttpConnection& connection) {
          const std::string path = request.Path();
          const std::string page =
              path == "/beside"        ? ColourPage(kBesideRgb, "beside")
              : path == "/never-shown" ? ColourPage(kNeverShownRgb, "")
                                       : ColourPage(kOpenerRgb, "<a href='/beside' target='_blank' style='display:block;"
                                                                "width:300px;height:100px;background:#fff'>beside</a>");
          connection.Respond(200, page, "text/html");
        });
  }
  void TearDown() override {
    if (window_) window_->Close();
    for (CefRefPtr<CefBrowser> browser : {beside_, never_shown_}) {
      if (browser) browser->GetHost()->CloseBrowser(true);
    }
    RunUntil([&] { return client_->closes >= (beside_ ? 2 : 1) && (!never_shown_ || other_client_->closes > 0); },
             10000);
    if (engine_started_) test_support::StopEngine();
  }

  cef_engine::X11Window* Native() const { return static_cast<cef_engine::X11Window*>(window_->native_peer()); }

  // Puts `view` alone in the window and gives it the keyboard focus, as the
  // program shows a tab; waits until the window paints its page.
  void Show(CefRefPtr<CefBrowserView> view, long rgb) {
    window_->RemoveAllChildViews();
    window_->AddChildView(view);
    window_->Layout();
    view->RequestFocus();
    ASSERT_TRUE(RunUntil([&] { return NearRgb(Native()->PaintedPixel(500, 300), rgb); }, 60000))
        << std::hex << Native()->PaintedPixel(500, 300);
  }

  // The application's Page.captureScreenshot of `browser`: its picture, ""
  // for a refusal, or nullopt when none came (a page that draws nothing
  // never answers; the deadline only ends the wait).
  std::optional<std::string> Capture(CefRefPtr<CefBrowser> browser) {
    CefRefPtr<ScreenshotReplies> replies = new ScreenshotReplies();
    CefRefPtr<CefRegistration> registration = browser->GetHost()->AddDevToolsMessageObserver(replies);
    CefRefPtr<CefDictionaryValue> params = CefDictionaryValue::Create();
    params->SetString("format", "png");
    const int id = browser->GetHost()->ExecuteDevToolsMethod(0, "Page.captureScreenshot", params);
    if (id == 0 || !RunUntil([&] { return replies->pictures.count(id) > 0; }, 30000)) return std::nullopt;
    return replies->pictures[id];
  }

  void ExpectPictureOf(CefRefPtr<CefBrowser> browser, long rgb, const std::string& what) {
    SCOPED_TRACE(what);
    const std::optional<std::string> picture = Capture(browser);
    ASSERT_TRUE(picture) << "no picture came";
    EXPECT_GT(ShareOf(*picture, rgb), 0.5) << "not a picture of the page";
  }

  test_support::XvfbDisplay xvfb_;
  test_support::ScopedEnv env_;
  bool engine_started_ = false;
  std::unique_ptr<test_support::LoopbackHttpServer> server_;
  CefRefPtr<ClosingClient> client_ = new ClosingClient();
  CefRefPtr<ClosingClient> other_client_ = new ClosingClient();
  CefRefPtr<CefWindow> window_;
  CefRefPtr<CefBrowser> beside_;
  CefRefPtr<CefBrowser> never_shown_;
};

TEST_F(DesktopBackgroundCaptureTest, TabsNotShownAreCapturedWithoutComingToTheFront) {
  CefRefPtr<CefBrowserView> opener_view =
      CefBrowserView::CreateBrowserView(client_, server_->Url("/"), CefBrowserSettings(), nullptr, nullptr, nullptr);
  // A tab of its own that the window never shows.
  CefRefPtr<CefBrowserView> never_shown_view = CefBrowserView::CreateBrowserView(
      other_client_, server_->Url("/never-shown"), CefBrowserSettings(), nullptr, nullptr, nullptr);
  window_ = CefWindow::CreateTopLevelWindow(new PlainWindow());
  window_->SetToFillLayout();
  window_->Show();
  window_->Activate();
  ASSERT_NO_FATAL_FAILURE(Show(opener_view, kOpenerRgb));
  CefRefPtr<CefBrowser> opener = opener_view->GetBrowser();
  ASSERT_TRUE(RunUntil([&] { return other_client_->loads > 0; }, 60000));
  never_shown_ = never_shown_view->GetBrowser();

  // A person's click on the link opens its page beside the opener.
  const std::string xid = std::to_string(Native()->xid());
  platform::RunCommand({"xdotool", "mousemove", "--window", xid, "50", "40", "click", "1"}, "", 15000);
  ASSERT_TRUE(RunUntil([&] { return client_->browser && !client_->browser->IsSame(opener) && client_->loads > 1; },
                       60000));
  beside_ = client_->browser;
  CefRefPtr<CefBrowserView> beside_view = CefBrowserView::GetForBrowser(beside_);
  ASSERT_TRUE(beside_view);
  ASSERT_NO_FATAL_FAILURE(Show(beside_view, kBesideRgb));

  // The opener is shown again: the tab beside it is hidden behind it.
  ASSERT_NO_FATAL_FAILURE(Show(opener_view, kOpenerRgb));
  ASSERT_TRUE(RunUntil([&] { return EvaluateInPage(beside_, "document.visibilityState") == "hidden"; }, 30000));
  // Left behind for a while, as a background tab is: Chromium keeps a page's
  // last picture for a moment after it went behind, and a capture then
  // answers from it whether or not the page still draws.
  test_support::RunFor(kLeftBehindMs);
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ExpectPictureOf(beside_, kBesideRgb, "the tab beside its opener, behind it");
    ExpectPictureOf(never_shown_, kNeverShownRgb, "a tab never shown");
    ExpectPictureOf(opener, kOpenerRgb, "the shown tab");
  }
  EXPECT_EQ(EvaluateInPage(beside_, "document.visibilityState"), "hidden") << "the capture brought it to the front";
  EXPECT_TRUE(NearRgb(Native()->PaintedPixel(500, 300), kOpenerRgb)) << "the window still shows the opener";

  // The other way round: the opener, behind the tab beside it.
  ASSERT_NO_FATAL_FAILURE(Show(beside_view, kBesideRgb));
  ASSERT_TRUE(RunUntil([&] { return EvaluateInPage(opener, "document.visibilityState") == "hidden"; }, 30000));
  test_support::RunFor(kLeftBehindMs);
  ExpectPictureOf(opener, kOpenerRgb, "the opener behind the tab beside it");
  EXPECT_EQ(EvaluateInPage(opener, "document.visibilityState"), "hidden");
}

}  // namespace
