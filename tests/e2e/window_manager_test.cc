// The executable under a real window manager (Debian's openbox on a private
// Xvfb), as a person uses the window: minimised with the toolbar's "–" and
// brought back by the window manager (a task bar's click, here its
// _NET_ACTIVE_WINDOW request), the whole window comes back, tab included;
// resized by the window manager and maximised by it, every view is drawn at
// its new size (the page fills the wider content, the toolbar's buttons sit
// at the new right edge) without anything else asking for a repaint.
// Screenshots of every step stay in build/artifacts/xwindow-wm/. Skipped,
// with the reason, where Xvfb, xdotool or openbox is not installed.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <chrono>
#include <functional>

#include <gtest/gtest.h>
// After gtest: X's headers define None.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "browser/file_util.h"
#include "browser/workspace_store.h"
#include "platform/command_output.h"
#include "platform/process.h"
#include "support/loopback_http_server.h"
#include "support/poll.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/workspace_fixture.h"
#include "support/xvfb_display.h"

namespace {

namespace fs = std::filesystem;

const std::string kExe = std::string(OMBRIX_BINARY_DIR) + "/ombrix";
const fs::path kArtifacts = fs::path(OMBRIX_BINARY_DIR) / "artifacts" / "xwindow-wm";

bool WaitUntil(const std::function<bool()>& condition, int seconds = 60) {
  return test_support::PollUntil(condition, seconds * 1000, 50);
}

class DesktopWindowManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xvfb_.Available()) GTEST_SKIP() << xvfb_.why();
    for (const char* program : {"xdotool", "openbox"}) {
      if (!platform::HasProgram(program)) GTEST_SKIP() << program << " is not installed (scripts/setup.sh installs it)";
    }
    // xdotool, run from this process, acts on the private display too.
    env_.Set("DISPLAY", xvfb_.name());
    display_ = XOpenDisplay(xvfb_.name().c_str());
    ASSERT_NE(display_, nullptr);
    fs::create_directories(temp_.path() / "data");
    fs::create_directories(kArtifacts);
    platform::SpawnOptions options;
    options.argv = {"openbox", "--sm-disable"};
    options.extra_env = {"DISPLAY=" + xvfb_.name(), "HOME=" + temp_.path().string()};
    std::string error;
    wm_pid_ = platform::Spawn(options, &error).value_or(-1);
    ASSERT_GT(wm_pid_, 0) << error;
    ASSERT_TRUE(WaitUntil([&] { return !Property(DefaultRootWindow(display_), "_NET_SUPPORTING_WM_CHECK").empty(); }, 30));
    // Openbox names itself on the root window before it takes windows: a
    // window mapped in that moment was left unmanaged, never shown, on a
    // loaded machine. It is in charge once it has framed a window of ours.
    ASSERT_TRUE(ManagerFramesNewWindows()) << "openbox did not take a new window";
  }
  // Maps a probe window until the manager reparents it into a frame (a
  // request it dropped is made again), then destroys it.
  bool ManagerFramesNewWindows() {
    const Window root = DefaultRootWindow(display_);
    const Window probe = XCreateSimpleWindow(display_, root, 0, 0, 16, 16, 0, 0, 0);
    const auto framed = [&] {
      Window root_return = 0;
      Window parent = 0;
      Window* children = nullptr;
      unsigned int count = 0;
      if (!XQueryTree(display_, probe, &root_return, &parent, &children, &count)) return false;
      if (children) XFree(children);
      return parent != root;
    };
    bool done = false;
    for (int attempt = 0; attempt < 15 && !done; ++attempt) {
      XUnmapWindow(display_, probe);
      XMapWindow(display_, probe);
      XFlush(display_);
      done = WaitUntil(framed, 2);
    }
    XDestroyWindow(display_, probe);
    XSync(display_, False);
    return done;
  }
  void TearDown() override {
    if (pid_ > 0) platform::StopProcess(pid_, 2000);
    if (wm_pid_ > 0) platform::StopProcess(wm_pid_, 2000);
    if (display_) XCloseDisplay(display_);
  }

  std::vector<long> Property(Window window, const char* name) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<long> values;
    if (XGetWindowProperty(display_, window, XInternAtom(display_, name, False), 0, 64, False, AnyPropertyType, &type,
                           &format, &count, &after, &data) == Success && data && format == 32) {
      values.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
    }
    if (data) XFree(data);
    return values;
  }

  void Start() {
    const int fd = ::open((temp_.path() / "browser.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    platform::SpawnOptions options;
    options.argv = {kExe};
    options.extra_env = {"QUORL_USER_DATA_DIR=" + (temp_.path() / "data").string(),
                         "XDG_RUNTIME_DIR=" + runtime_.path().string(), "DISPLAY=" + xvfb_.name()};
    options.fd_map = {{2, fd}};
    std::string error;
    pid_ = platform::Spawn(options, &error).value_or(-1);
    ::close(fd);
    ASSERT_GT(pid_, 0) << error;
  }

  // A session of one tab showing a green page, started, and its window found.
  void StartWithGreenTab() {
    quorl::WorkspaceDocument document;
    quorl::Space home = test_support::MakeSpace("home");
    home.active_tab_id = "t1";
    document.spaces = {home};
    quorl::Tab tab = test_support::MakeTab("t1", "home");
    tab.url = green_.Url("/green");
    document.tabs = {tab};
    document.active_space_id = "home";
    document.settings.onboarded = true;
    std::ofstream(temp_.path() / "data" / "workspace.json")
        << quorl::WorkspaceToJson(quorl::Workspace(std::move(document)));
    Start();
    ASSERT_TRUE(WaitUntil([&] {
      const std::string found = Xdotool({"search", "--class", "Ombrix"});
      if (found.empty()) return false;
      window_ = static_cast<Window>(std::stoul(found.substr(0, found.find('\n'))));
      return true;
    })) << Log();
  }

  // The window's top-left corner on the screen.
  std::pair<int, int> Place() {
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return {x, y};
  }

  std::string Log() { return quorl::ReadFile(temp_.path() / "browser.log").value_or(""); }

  std::string Xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::optional<platform::CommandResult> result = platform::RunCommand(argv, "", 15000);
    if (!result || result->exit_code != 0) return "";
    std::string text = result->output;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }

  void Click(int x, int y) {
    Xdotool({"mousemove", "--window", std::to_string(window_), std::to_string(x), std::to_string(y)});
    Xdotool({"click", "1"});
  }

  void Screenshot(const std::string& name) {
    platform::RunCommand({"import", "-display", xvfb_.name(), "-window", "root", (kArtifacts / (name + ".png")).string()},
                         "", 15000);
  }

  bool Viewable() {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display_, window_, &attributes) && attributes.map_state == IsViewable;
  }

  struct WindowSize {
    int width = 0;
    int height = 0;
  };
  WindowSize Size() {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, window_, &attributes)) return WindowSize();
    return WindowSize{attributes.width, attributes.height};
  }

  // How many pixels of the window's rectangle have the page's colour, and
  // how many are not plain white.
  // A window that is not viewable at this moment (not yet mapped, taken
  // away by the manager, a resize in flight) answers BadMatch: -1 then,
  // rather than an end of the test process through Xlib's default handler.
  int Matching(int x, int y, int width, int height, unsigned long rgb) {
    XSync(display_, False);
    auto* previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XImage* image = XGetImage(display_, window_, x, y, width, height, AllPlanes, ZPixmap);
    XSync(display_, False);
    XSetErrorHandler(previous);
    if (!image) return -1;
    int count = 0;
    for (int row = 0; row < height; ++row) {
      for (int column = 0; column < width; ++column) {
        const unsigned long pixel = XGetPixel(image, column, row) & 0xFFFFFF;
        count += rgb == kInk ? pixel != 0xFFFFFF : Near(pixel, rgb);
      }
    }
    XDestroyImage(image);
    return count;
  }
  // A page's picture comes as a JPEG frame: its colour within a few steps.
  static bool Near(unsigned long pixel, unsigned long rgb) {
    for (int shift : {0, 8, 16}) {
      const int a = static_cast<int>((pixel >> shift) & 0xFF);
      const int b = static_cast<int>((rgb >> shift) & 0xFF);
      if (a - b > 12 || b - a > 12) return false;
    }
    return true;
  }
  static constexpr unsigned long kInk = 0x1000000;
  static constexpr unsigned long kPage = 0x22AA66;

  // A window manager's own maximise, as a pager or a task bar asks for it.
  void AskManagerToMaximize() {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window_;
    event.xclient.message_type = XInternAtom(display_, "_NET_WM_STATE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1;  // add
    event.xclient.data.l[1] = static_cast<long>(XInternAtom(display_, "_NET_WM_STATE_MAXIMIZED_VERT", False));
    event.xclient.data.l[2] = static_cast<long>(XInternAtom(display_, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
    event.xclient.data.l[3] = 2;  // a pager
    XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display_);
  }

  test_support::LoopbackHttpServer green_{[](const test_support::HttpRequest&, test_support::HttpConnection& c) {
    c.Respond(200, "<title>Green</title><body style='margin:0;background:#22aa66'>", "text/html");
  }};
  test_support::XvfbDisplay xvfb_{1600, 1000};
  test_support::ScopedEnv env_;
  test_support::TempDir temp_;
  test_support::TempDir runtime_;
  Display* display_ = nullptr;
  Window window_ = 0;
  pid_t pid_ = -1;
  pid_t wm_pid_ = -1;
};

TEST_F(DesktopWindowManagerTest, MinimiseRestoreResizeAndMaximiseRedrawTheWholeWindow) {
  StartWithGreenTab();
  ASSERT_NE(window_, 0u);
  const WindowSize size = Size();
  // The page fills the content; the toolbar and the sidebar are drawn.
  const int content_x = 300;
  // A generous deadline: Chromium and its four pages start on a machine that
  // may be running other browsers' tests on the same two cores.
  const bool drawn = WaitUntil([&] {
    return Matching(content_x, 100, 400, 300, kPage) == 400 * 300 && Matching(size.width - 100, 0, 100, 44, kInk) > 50;
  }, 120);
  Screenshot("01-started");
  ASSERT_TRUE(drawn) << Matching(content_x, 100, 400, 300, kPage) << " of the page's pixels\n" << Log();

  // The toolbar's "–": the window manager takes the window away.
  // On a small, busy machine the toolbar's picture can be up before its page
  // takes clicks: a click that changed nothing is made again, a few seconds
  // on (a second minimise of a minimised window does nothing).
  auto lastClick = std::chrono::steady_clock::now();
  Click(size.width - 80, 22);
  ASSERT_TRUE(WaitUntil(
      [&] {
        if (!Viewable()) return true;
        if (std::chrono::steady_clock::now() - lastClick > std::chrono::seconds(5)) {
          lastClick = std::chrono::steady_clock::now();
          Click(size.width - 80, 22);
        }
        return false;
      },
      60))
      << Log();
  // Brought back by the window manager: all of it, the tab too.
  Xdotool({"windowactivate", std::to_string(window_)});
  ASSERT_TRUE(WaitUntil([&] { return Viewable(); }, 30)) << Log();
  EXPECT_TRUE(WaitUntil([&] {
    return Matching(content_x, 100, 400, 300, kPage) == 400 * 300 && Matching(size.width - 100, 0, 100, 44, kInk) > 50;
  }, 20)) << Log();
  Screenshot("02-restored");

  // Wider and taller by the window manager: the page fills the new content
  // and the toolbar's buttons follow the right edge at once.
  Xdotool({"windowsize", std::to_string(window_), "1500", "960"});
  ASSERT_TRUE(WaitUntil([&] { return Size().width == 1500 && Size().height == 960; }, 30)) << Log();
  EXPECT_TRUE(WaitUntil([&] {
    return Matching(1380, 100, 100, 840, kPage) == 100 * 840 && Matching(1400, 0, 100, 44, kInk) > 50;
  }, 20)) << Matching(1380, 100, 100, 840, kPage) << " of 84000 page pixels at the new right edge, "
          << Matching(1400, 0, 100, 44, kInk) << " toolbar pixels there\n"
          << Log();
  Screenshot("03-resized");

  // The window manager's maximise: the whole screen, drawn at that size.
  AskManagerToMaximize();
  ASSERT_TRUE(WaitUntil([&] { return Size().width == 1600 && Size().height == 1000; }, 30)) << Log();
  EXPECT_TRUE(WaitUntil([&] {
    return Matching(1480, 100, 100, 880, kPage) == 100 * 880 && Matching(1500, 0, 100, 44, kInk) > 50;
  }, 20)) << Matching(1480, 100, 100, 880, kPage) << " of 88000 page pixels at the new right edge, "
          << Matching(1500, 0, 100, 44, kInk) << " toolbar pixels there\n"
          << Log();
  Screenshot("04-maximised");
}

// The README's promise: the window moves by the empty parts of the sidebar,
// the space below the tab list too (not only the header strip), dragged with
// the mouse as a person does.
TEST_F(DesktopWindowManagerTest, TheSidebarBelowTheTabListMovesTheWindow) {
  StartWithGreenTab();
  ASSERT_NE(window_, 0u);
  const WindowSize size = Size();
  ASSERT_TRUE(WaitUntil([&] {
    return Matching(300, 100, 400, 300, kPage) == 400 * 300 && Matching(0, 60, 250, 300, kInk) > 50;
  }, 120)) << Log();
  Screenshot("10-before-drag");

  // Half-way down the sidebar, well below its one tab and above the
  // workspace bar.
  const int x = 100;
  const int y = size.height / 2;
  const auto [start_x, start_y] = Place();
  // The sidebar's areas reach the window a little after its first picture:
  // a drag that moved nothing is made again a few seconds on.
  auto lastDrag = std::chrono::steady_clock::now() - std::chrono::seconds(10);
  const bool moved = WaitUntil(
      [&] {
        const auto [now_x, now_y] = Place();
        if (now_x - start_x >= 100 && now_y - start_y >= 60) return true;
        if (std::chrono::steady_clock::now() - lastDrag > std::chrono::seconds(5)) {
          lastDrag = std::chrono::steady_clock::now();
          Xdotool({"mousemove", "--window", std::to_string(window_), std::to_string(x), std::to_string(y)});
          Xdotool({"mousedown", "1"});
          for (int step = 1; step <= 6; ++step) {
            Xdotool({"mousemove_relative", "--", "20", "12"});
          }
          Xdotool({"mouseup", "1"});
        }
        return false;
      },
      60);
  Screenshot("11-after-drag");
  const auto [end_x, end_y] = Place();
  EXPECT_TRUE(moved) << "the window went from " << start_x << "," << start_y << " to " << end_x << "," << end_y
                     << "\n"
                     << Log();
}

}  // namespace
