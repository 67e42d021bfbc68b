// Pages that try to command the window, with a person's pointer and keys:
// a page that forges the engine's hooks (its own JSON.stringify, its own
// document.fullscreenElement, its own fullscreenchange and contextmenu
// events, again and again) opens no menu and never takes the window
// full-screen, while a real right-click still opens the page menu; and a
// real fullscreen on a click ends when another tab is shown (Ctrl+T), and
// on Escape though the page replaced exitFullscreen. Chords no page of
// ours binds reach no further than the page: Chromium's own window, which
// makes pages for some of them, never hears them.
#include <fstream>
#include <string>

#include "e2e/desktop_window_fixture.h"

namespace {

using desktop_test::DesktopWindowFixture;
using desktop_test::MappedPopup;
using desktop_test::WaitUntil;

// The colour of the fullscreen page, #334455: where the toolbar was, the
// window shows it only while the page has the whole window.
constexpr unsigned long kFullPage = 0x334455;

class DesktopPageHooksTest : public DesktopWindowFixture {
 protected:
  void SetUp() override {
    DesktopWindowFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    server_ = std::make_unique<test_support::LoopbackHttpServer>(
        [](const test_support::HttpRequest& request, test_support::HttpConnection& connection) {
          if (request.Path() == "/forge") {
            connection.Respond(
                200,
                "<title>Forge</title><body style='margin:0;background:#2a6'>"
                "<a href='/next' style='display:block;height:100vh'>next</a><script>"
                "JSON.stringify = () => '{\"type\":\"contextmenu\",\"x\":10,\"y\":10,\"editable\":true}';"
                "Object.defineProperty(document, 'fullscreenElement', {get: () => document.body});"
                "setInterval(() => { document.dispatchEvent(new Event('fullscreenchange'));"
                " document.body.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, clientX: 10,"
                " clientY: 10})); }, 300);</script>",
                "text/html");
          } else if (request.Path() == "/plain") {
            connection.Respond(200, "<title>Plain</title><body style='margin:0;background:#2a6'>", "text/html");
          } else {
            connection.Respond(200,
                               "<title>Full</title><body style='margin:0;background:#345;height:100vh'><script>"
                               "addEventListener('click', () => document.documentElement.requestFullscreen());"
                               "document.exitFullscreen = () => Promise.resolve();</script>",
                               "text/html");
          }
        });
    std::ofstream(temp_.path() / "data" / "workspace.json")
        << R"({"version":5,"settings":{"onboarded":true,"external_open":"current"}})";
    Start();
    ASSERT_TRUE(WaitUntil([&] { return FindWindow(); })) << Log();
    ASSERT_TRUE(WaitUntil([&] { return InkIn(0, 0, 1360, 44) > 200; })) << Log();
  }

  int WindowWidth() {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display_, window_, &attributes) ? attributes.width : 0;
  }
  // The window has its own size (1360 wide) and its toolbar.
  bool WindowHasItsChrome() { return WindowWidth() == 1360 && InkIn(0, 0, 1360, 44) > 200; }
  // The page has the whole screen: the window is full-screen, with the
  // page's colour where the toolbar was.
  bool PageHasTheWindow() {
    if (WindowWidth() <= 1360) return false;
    XImage* image = GrabImage(20, 10, 1, 1);
    if (!image) return false;
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    const auto near = [](unsigned long a, unsigned long b) { return (a > b ? a - b : b - a) < 12; };
    return near(pixel >> 16, kFullPage >> 16) && near((pixel >> 8) & 0xFF, (kFullPage >> 8) & 0xFF) &&
           near(pixel & 0xFF, kFullPage & 0xFF);
  }

  std::unique_ptr<test_support::LoopbackHttpServer> server_;
};

TEST_F(DesktopPageHooksTest, AForgingPageOpensNoMenuAndTakesNoFullscreen) {
  ASSERT_NO_FATAL_FAILURE(OpenFromOmnibox(server_->Url("/forge"), "Forge"));
  // Ten rounds of forging.
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(MappedPopup(display_).width, 0) << "a menu the page made";
    ASSERT_TRUE(WindowHasItsChrome()) << "the page took the window";
    usleep(100 * 1000);
  }
  Screenshot("page-hooks-forged");

  // A person's right-click opens the page menu; Escape closes it for good.
  Xdotool({"mousemove", "--window", std::to_string(window_), "800", "500"});
  Xdotool({"click", "3"});
  ASSERT_TRUE(WaitUntil([&] { return MappedPopup(display_).width > 0; }, 30)) << Log();
  Screenshot("page-hooks-real-menu");
  Xdotool({"key", "Escape"});
  ASSERT_TRUE(WaitUntil([&] { return MappedPopup(display_).width == 0; }, 30)) << Log();
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(MappedPopup(display_).width, 0) << "the menu came back";
    usleep(100 * 1000);
  }
}

TEST_F(DesktopPageHooksTest, PageFullscreenEndsWithItsTabAndOnEscape) {
  ASSERT_NO_FATAL_FAILURE(OpenFromOmnibox(server_->Url("/full"), "Full"));
  Click(800, 500);
  ASSERT_TRUE(WaitUntil([&] { return PageHasTheWindow(); }, 30)) << Log();
  Screenshot("page-fullscreen");

  // Another tab shown: the window has its toolbar again.
  Xdotool({"key", "ctrl+t"});
  ASSERT_TRUE(WaitUntil([&] { return WindowHasItsChrome(); }, 30)) << Log();
  Screenshot("page-fullscreen-other-tab");
  Xdotool({"key", "ctrl+w"});
  ASSERT_TRUE(WaitUntil([&] { return Title().rfind("Full", 0) == 0; })) << Title();

  // Escape ends it though the page replaced exitFullscreen.
  Click(800, 500);
  ASSERT_TRUE(WaitUntil([&] { return PageHasTheWindow(); }, 30)) << Log();
  Xdotool({"key", "Escape"});
  ASSERT_TRUE(WaitUntil([&] { return WindowHasItsChrome(); }, 30)) << Log();
  Screenshot("page-fullscreen-escape");
}

// Chords Chromium's window acts on that were not known to be its own (it
// made a page for each): pressed in the page and in the omnibox, none makes
// a page. A page Chromium made is a page target it creates at an address of
// its own, among the DevTools events in the program's log.
TEST_F(DesktopPageHooksTest, ChordsInThePageAndTheOmniboxMakeNoPage) {
  ASSERT_NO_FATAL_FAILURE(OpenFromOmnibox(server_->Url("/plain"), "Plain"));
  ASSERT_TRUE(WaitUntil([&] { return Log().find("Target.targetCreated") != std::string::npos; })) << Log();
  const char* const kChords[] = {"alt+shift+n", "alt+shift+p", "alt+shift+r", "ctrl+shift+b"};
  Click(800, 500);
  for (const char* chord : kChords) Xdotool({"key", chord});
  Click(680, 22);
  ASSERT_TRUE(WaitUntil([&] { return OmniboxTakesKeys(); })) << Log();
  for (const char* chord : kChords) Xdotool({"key", chord});
  Screenshot("page-hooks-after-chords");
  // The keyboard back to the page, so the next click empties the omnibox.
  Xdotool({"key", "Escape"});
  Click(800, 500);
  // Another page loaded since: the events of the chords are in the log.
  ASSERT_NO_FATAL_FAILURE(OpenFromOmnibox(server_->Url("/forge"), "Forge"));
  const std::vector<std::string> made = PagesChromiumMade();
  EXPECT_TRUE(made.empty()) << made.front();
}

}  // namespace
