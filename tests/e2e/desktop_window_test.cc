// The executable on a desktop, used as a person would: under a private Xvfb
// the browser shows a real window; a click in the omnibox, a typed loopback
// URL and Enter load the page in the content view; a click on a link follows
// it; a shortcut reaches the keyboard handler; the sidebar's new-tab button
// adds a tab; the spaces sheet opens over the content; a resize is followed
// by the layout; the window's close button ends the program with its
// session saved. Screenshots of every step stay in build/artifacts/xwindow/.
// Skipped, with the reason, where Xvfb or xdotool is not installed.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>
// After gtest: X's headers define None.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "browser/file_util.h"
#include "platform/command_output.h"
#include "platform/process.h"
#include "support/loopback_http_server.h"
#include "support/poll.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/xvfb_display.h"

namespace {

namespace fs = std::filesystem;

const std::string kExe = std::string(OMBRIX_BINARY_DIR) + "/ombrix";
const fs::path kArtifacts = fs::path(OMBRIX_BINARY_DIR) / "artifacts" / "xwindow";

bool WaitUntil(const std::function<bool()>& condition, int seconds = 60) {
  return test_support::PollUntil(condition, seconds * 1000, 50);
}

std::string Trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

class DesktopWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xvfb_.Available()) GTEST_SKIP() << xvfb_.why();
    if (!platform::HasProgram("xdotool")) GTEST_SKIP() << "xdotool is not installed (scripts/setup.sh installs it)";
    env_.Set("DISPLAY", xvfb_.name());
    display_ = XOpenDisplay(xvfb_.name().c_str());
    ASSERT_NE(display_, nullptr);
    fs::create_directories(temp_.path() / "data");
    fs::create_directories(kArtifacts);
  }
  void TearDown() override {
    if (pid_ > 0) platform::StopProcess(pid_, 2000);
    if (display_) XCloseDisplay(display_);
  }

  void Start() {
    const int fd = ::open((temp_.path() / "browser.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    platform::SpawnOptions options;
    options.argv = {kExe};
    options.extra_env = {"QUORL_USER_DATA_DIR=" + (temp_.path() / "data").string(),
                         "XDG_RUNTIME_DIR=" + runtime_.path().string(), "QUORL_DEBUG_VIEWS=1",
                         "DISPLAY=" + xvfb_.name()};
    options.fd_map = {{2, fd}};
    std::string error;
    pid_ = platform::Spawn(options, &error).value_or(-1);
    ::close(fd);
    ASSERT_GT(pid_, 0) << error;
  }

  std::string Log() { return quorl::ReadFile(temp_.path() / "browser.log").value_or(""); }

  std::string Xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::optional<platform::CommandResult> result = platform::RunCommand(argv, "", 15000);
    return result && result->exit_code == 0 ? Trim(result->output) : "";
  }

  std::string Title() { return Xdotool({"getwindowname", std::to_string(window_)}); }

  // Window-relative click, as a person's pointer would do it.
  void Click(int x, int y) {
    Xdotool({"mousemove", "--window", std::to_string(window_), std::to_string(x), std::to_string(y)});
    Xdotool({"click", "1"});
  }

  void Screenshot(const std::string& name) {
    platform::RunCommand({"import", "-display", xvfb_.name(), "-window", "root", (kArtifacts / (name + ".png")).string()},
                         "", 15000);
  }

  // How many pixels of the window's rectangle are not plain white.
  int InkIn(int x, int y, int width, int height) {
    XImage* image = XGetImage(display_, window_, x, y, width, height, AllPlanes, ZPixmap);
    if (!image) return -1;
    int ink = 0;
    for (int row = 0; row < height; ++row) {
      for (int column = 0; column < width; ++column) {
        if ((XGetPixel(image, column, row) & 0xFFFFFF) != 0xFFFFFF) ++ink;
      }
    }
    XDestroyImage(image);
    return ink;
  }

  // A digest of the window's rectangle, to see that it changed.
  size_t PictureOf(int x, int y, int width, int height) {
    XImage* image = XGetImage(display_, window_, x, y, width, height, AllPlanes, ZPixmap);
    if (!image) return 0;
    size_t digest = 1469598103934665603ull;
    for (int row = 0; row < height; ++row) {
      for (int column = 0; column < width; ++column) digest = (digest ^ XGetPixel(image, column, row)) * 1099511628211ull;
    }
    XDestroyImage(image);
    return digest;
  }

  void SendCloseRequest() {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window_;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window_, False, NoEventMask, &event);
    XFlush(display_);
  }

  test_support::XvfbDisplay xvfb_;
  test_support::ScopedEnv env_;
  test_support::TempDir temp_;
  test_support::TempDir runtime_;
  Display* display_ = nullptr;
  Window window_ = 0;
  pid_t pid_ = -1;
};

TEST_F(DesktopWindowTest, APersonBrowsesResizesAndClosesTheWindow) {
  test_support::LoopbackHttpServer server([](const test_support::HttpRequest& request,
                                              test_support::HttpConnection& connection) {
    if (request.Path() == "/first") {
      connection.Respond(200,
                         "<title>First page</title><body style='margin:0'>"
                         "<a href='/second' style='display:block;height:600px;background:#2a6'>to the second page</a>",
                         "text/html");
    } else if (request.Path() == "/second") {
      connection.Respond(200, "<title>Second page</title><body style='background:#a26'>second", "text/html");
    } else {
      connection.Respond(404, "");
    }
  });
  std::ofstream(temp_.path() / "data" / "workspace.json")
      << R"({"version":5,"settings":{"onboarded":true,"external_open":"current"}})";
  Start();

  // The window comes up, as the model places it on a 1600x1000 screen.
  ASSERT_TRUE(WaitUntil([&] {
    const std::string found = Xdotool({"search", "--class", "Ombrix"});
    if (found.empty()) return false;
    window_ = static_cast<Window>(std::stoul(found.substr(0, found.find('\n'))));
    return true;
  })) << Log();
  XWindowAttributes attributes;
  ASSERT_TRUE(XGetWindowAttributes(display_, window_, &attributes));
  EXPECT_EQ(attributes.width, 1360);
  EXPECT_EQ(attributes.height, 900);
  // The toolbar and the sidebar pages are drawn.
  ASSERT_TRUE(WaitUntil([&] { return InkIn(0, 0, 1360, 44) > 200 && InkIn(0, 44, 240, 400) > 200; })) << Log();
  Screenshot("01-started");

  // Omnibox: a click in the middle of the toolbar, a typed URL, Enter.
  Click(680, 22);
  Xdotool({"type", "--delay", "15", server.Url("/first")});
  Xdotool({"key", "Return"});
  ASSERT_TRUE(WaitUntil([&] { return Title().rfind("First page", 0) == 0; })) << Title() << "\n" << Log();
  // The page's green link fills the content view's top.
  ASSERT_TRUE(WaitUntil([&] { return InkIn(400, 100, 50, 50) == 2500; })) << Log();
  Screenshot("02-first-page");

  // A click on the link follows it.
  Click(500, 200);
  ASSERT_TRUE(WaitUntil([&] { return Title().rfind("Second page", 0) == 0; })) << Title() << "\n" << Log();
  Screenshot("03-second-page");

  // A shortcut goes to the keyboard handler before the page.
  Xdotool({"key", "ctrl+t"});
  ASSERT_TRUE(WaitUntil([&] { return Log().find("key 84 (modifiers 4) to the keyboard handler") != std::string::npos; }))
      << Log();
  Screenshot("04-shortcut");

  // The sidebar's new-tab button adds a tab, which becomes the shown one.
  Click(60, 44 + 48);
  ASSERT_TRUE(WaitUntil([&] { return Title().rfind("Second page", 0) != 0; })) << Title() << "\n" << Log();
  Screenshot("05-new-tab");

  // The spaces sheet opens over the content.
  const size_t before_sheet = PictureOf(400, 200, 600, 400);
  Click(222, 44 + 18);
  ASSERT_TRUE(WaitUntil([&] { return PictureOf(400, 200, 600, 400) != before_sheet; }, 30)) << Log();
  Screenshot("06-sheet");
  Xdotool({"key", "Escape"});

  // A resize: the window and its layout follow; the toolbar spans the new width.
  Xdotool({"windowsize", std::to_string(window_), "1000", "700"});
  ASSERT_TRUE(WaitUntil([&] {
    XWindowAttributes now;
    return XGetWindowAttributes(display_, window_, &now) && now.width == 1000 && now.height == 700;
  })) << Log();
  ASSERT_TRUE(WaitUntil([&] { return InkIn(900, 0, 100, 44) > 50; })) << Log();
  Screenshot("07-resized");

  // The close button of the window: the program saves and exits.
  SendCloseRequest();
  int status = 0;
  ASSERT_TRUE(platform::WaitForExit(pid_, 30000, &status)) << Log();
  pid_ = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Log();
  const std::string saved = quorl::ReadFile(temp_.path() / "data" / "workspace.json").value_or("");
  EXPECT_NE(saved.find(server.Url("/second")), std::string::npos) << saved;
}

}  // namespace
