// The program on a private Xvfb, driven as a person drives it: the fixture
// of the window tests starts the executable on a data folder of its own,
// finds its window, clicks and types with xdotool, reads the window's
// title and pixels, and keeps screenshots in build/artifacts/xwindow/.
// Tests derive their suite from DesktopWindowFixture; SetUp skips, with the
// reason, where Xvfb or xdotool is not installed. The program is stopped
// after each test, also after a failure.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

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

namespace desktop_test {

namespace fs = std::filesystem;

inline const std::string kExe = std::string(OMBRIX_BINARY_DIR) + "/ombrix";
inline const fs::path kArtifacts = fs::path(OMBRIX_BINARY_DIR) / "artifacts" / "xwindow";

inline bool WaitUntil(const std::function<bool()>& condition, int seconds = 60) {
  return test_support::PollUntil(condition, seconds * 1000, 50);
}

inline std::string Trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// A popup menu of the program on the screen: a mapped override-redirect
// child of the root. Its rectangle, or an empty one. A window listed by the
// tree may be destroyed before its attributes are read (a popup closing
// meanwhile): that BadWindow is ignored instead of ending the test process
// through Xlib's default error handler.
inline XRectangle MappedPopup(Display* display) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  XRectangle found{};
  XSync(display, False);
  auto* previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display, children[i], &attributes) && attributes.override_redirect &&
          attributes.map_state == IsViewable) {
        found = {static_cast<short>(attributes.x), static_cast<short>(attributes.y),
                 static_cast<unsigned short>(attributes.width), static_cast<unsigned short>(attributes.height)};
      }
    }
  }
  XSync(display, False);
  XSetErrorHandler(previous);
  if (children) XFree(children);
  return found;
}

class DesktopWindowFixture : public ::testing::Test {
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

  // `extra_env`: further "NAME=value" entries for the program.
  void Start(const std::vector<std::string>& extra_env = {}) {
    const int fd = ::open((temp_.path() / "browser.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    platform::SpawnOptions options;
    options.argv = {kExe};
    options.extra_env = {"QUORL_USER_DATA_DIR=" + (temp_.path() / "data").string(),
                         "XDG_RUNTIME_DIR=" + runtime_.path().string(), "QUORL_DEBUG_VIEWS=1",
                         "DISPLAY=" + xvfb_.name()};
    options.extra_env.insert(options.extra_env.end(), extra_env.begin(), extra_env.end());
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

  // The program's window, once it has mapped one.
  bool FindWindow() {
    const std::string found = Xdotool({"search", "--class", "Ombrix"});
    if (found.empty()) return false;
    window_ = static_cast<Window>(std::stoul(found.substr(0, found.find('\n'))));
    return true;
  }
  std::string Title() { return Xdotool({"getwindowname", std::to_string(window_)}); }

  // Window-relative click, as a person's pointer would do it.
  void Click(int x, int y) {
    Xdotool({"mousemove", "--window", std::to_string(window_), std::to_string(x), std::to_string(y)});
    Xdotool({"click", "1"});
  }

  // Opens `url` as a person does: a click in the middle of the toolbar makes
  // the program focus the omnibox, which empties it; the address is typed
  // once the omnibox takes keys, then Enter. Waits until the window's title
  // starts with `title`.
  void OpenFromOmnibox(const std::string& url, const std::string& title, int key_delay_ms = 15) {
    Click(680, 22);
    ASSERT_TRUE(WaitUntil([&] { return OmniboxTakesKeys(); })) << Log();
    Xdotool({"type", "--delay", std::to_string(key_delay_ms), url});
    Xdotool({"key", "Return"});
    ASSERT_TRUE(WaitUntil([&] { return Title().rfind(title, 0) == 0; })) << Title() << "\n" << Log();
  }

  // The omnibox takes what is typed: the toolbar's script runs (it has
  // reported the omnibox's place; a key typed before is wiped by its first
  // drawing) and the field has the keyboard (its ring is the accent blue).
  // On a busy machine either can come well after the click or the start.
  bool OmniboxTakesKeys() {
    return Log().find("ui.omniboxRect") != std::string::npos && AccentIn(300, 4, 600, 6) > 300;
  }

  // How many pixels of the window's rectangle are of a blue accent (the
  // focus ring, a workspace's colour): blue well above red. -1 when the
  // window cannot be read.
  int AccentIn(int x, int y, int width, int height) {
    XImage* image = GrabImage(x, y, width, height);
    if (!image) return -1;
    int accent = 0;
    for (int row = 0; row < height; ++row) {
      for (int column = 0; column < width; ++column) {
        const unsigned long pixel = XGetPixel(image, column, row);
        accent += (pixel & 0xFF) > ((pixel >> 16) & 0xFF) + 60;
      }
    }
    XDestroyImage(image);
    return accent;
  }

  void Screenshot(const std::string& name) {
    platform::RunCommand({"import", "-display", xvfb_.name(), "-window", "root", (kArtifacts / (name + ".png")).string()},
                         "", 15000);
  }

  // A window that is not viewable at this moment (a popup being mapped or
  // unmapped, a resize in flight) answers BadMatch: no image then, rather
  // than an end of the test process through Xlib's default error handler.
  XImage* GrabImage(int x, int y, int width, int height) {
    XSync(display_, False);
    auto* previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XImage* image = XGetImage(display_, window_, x, y, width, height, AllPlanes, ZPixmap);
    XSync(display_, False);
    XSetErrorHandler(previous);
    return image;
  }

  // Clicks where the pointer is until a menu of the program shows. On a busy
  // machine the toolbar may show before its page takes clicks, so a click
  // that opened nothing is made again after a while.
  bool ClickUntilAMenuShows() {
    auto last_click = std::chrono::steady_clock::now();
    Xdotool({"click", "1"});
    return WaitUntil([&] {
      if (MappedPopup(display_).width > 0) return true;
      if (std::chrono::steady_clock::now() - last_click > std::chrono::seconds(5)) {
        last_click = std::chrono::steady_clock::now();
        Xdotool({"click", "1"});
      }
      return false;
    });
  }

  // How many pixels of the window's rectangle are not plain white.
  int InkIn(int x, int y, int width, int height) {
    XImage* image = GrabImage(x, y, width, height);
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

  // How many pixels of the window's rectangle are near white (a page's
  // picture is a JPEG frame: its white is not exactly white), not the
  // new-tab page's light grey.
  int NearWhiteIn(int x, int y, int width, int height) {
    XImage* image = GrabImage(x, y, width, height);
    if (!image) return -1;
    int white = 0;
    for (int row = 0; row < height; ++row) {
      for (int column = 0; column < width; ++column) {
        const unsigned long pixel = XGetPixel(image, column, row);
        white += (pixel & 0xFF) > 0xFA && ((pixel >> 8) & 0xFF) > 0xFA && ((pixel >> 16) & 0xFF) > 0xFA;
      }
    }
    XDestroyImage(image);
    return white;
  }

  // A digest of the window's rectangle, to see that it changed.
  size_t PictureOf(int x, int y, int width, int height) {
    XImage* image = GrabImage(x, y, width, height);
    if (!image) return 0;
    size_t digest = 1469598103934665603ull;
    for (int row = 0; row < height; ++row) {
      for (int column = 0; column < width; ++column) digest = (digest ^ XGetPixel(image, column, row)) * 1099511628211ull;
    }
    XDestroyImage(image);
    return digest;
  }

  // `pid` is the program or one of its descendants.
  bool DescendsFromProgram(pid_t pid) {
    for (int hops = 0; pid > 1 && hops < 16; ++hops) {
      if (pid == pid_) return true;
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      std::getline(stat, line);
      const size_t close = line.rfind(')');
      if (close == std::string::npos) return false;
      std::istringstream rest(line.substr(close + 2));
      char state = 0;
      rest >> state >> pid;
    }
    return false;
  }

  // The Chromium browser process the program started for its own pages (on
  // the engine's temporary profile); 0 while there is none.
  pid_t UiPagesChromium() {
    const std::string profile = "--user-data-dir=" + (fs::temp_directory_path() / "ombrix-engine-").string();
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string cmdline = quorl::ReadFile(entry.path() / "cmdline").value_or("");
      std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
      if (cmdline.find("--type=") != std::string::npos || cmdline.find(profile) == std::string::npos) continue;
      const pid_t pid = std::stoi(name);
      if (DescendsFromProgram(pid)) return pid;
    }
    return 0;
  }

  // A loopback page "/keys" whose title counts the key-downs for which the
  // script condition `heard` (on the event `e`) holds: "Keys 0", "Keys 1",
  // …; any other path is "Second page".
  static std::unique_ptr<test_support::LoopbackHttpServer> KeysServer(const std::string& heard) {
    return std::make_unique<test_support::LoopbackHttpServer>(
        [heard](const test_support::HttpRequest& request, test_support::HttpConnection& connection) {
          if (request.Path() == "/keys") {
            connection.Respond(200,
                               "<title>Keys 0</title><body style='margin:0;background:#2a6'>"
                               "<script>let heard = 0; addEventListener('keydown', e => {"
                               " if (" + heard + ") document.title = 'Keys ' + ++heard; });"
                               "</script>",
                               "text/html");
          } else {
            connection.Respond(200, "<title>Second page</title><body style='background:#a26'>second", "text/html");
          }
        });
  }

  // The program started with the program's own bindings of `shortcuts` (a
  // JSON object of the settings) taken away, showing the keys page.
  void StartOnTheKeysPage(const test_support::LoopbackHttpServer& server, const std::string& shortcuts) {
    std::ofstream(temp_.path() / "data" / "workspace.json")
        << R"({"version":5,"settings":{"onboarded":true,"external_open":"current","shortcuts":)" << shortcuts
        << "}}";
    Start();
    ASSERT_TRUE(WaitUntil([&] { return FindWindow(); })) << Log();
    ASSERT_TRUE(WaitUntil([&] { return InkIn(0, 0, 1360, 44) > 200; })) << Log();
    ASSERT_NO_FATAL_FAILURE(OpenFromOmnibox(server.Url("/keys"), "Keys 0"));
    ASSERT_TRUE(WaitUntil([&] { return InkIn(400, 100, 50, 50) == 2500; })) << Log();
  }

  // The addresses of the pages Chromium made by itself so far, read from
  // the DevTools events in the program's log: a page target created at an
  // address of its own. Every page the program makes starts blank and is
  // sent its address after.
  std::vector<std::string> PagesChromiumMade() {
    const std::string event = "devtools < {\"method\":\"Target.targetCreated\"";
    const std::string log = Log();
    std::vector<std::string> made;
    for (size_t at = log.find(event); at != std::string::npos; at = log.find(event, at + 1)) {
      const std::string line = log.substr(at, log.find('\n', at) - at);
      const size_t url = line.find("\"url\":\"");
      if (line.find("\"type\":\"page\"") == std::string::npos || url == std::string::npos) continue;
      const size_t begin = url + 7;
      const std::string address = line.substr(begin, line.find('"', begin) - begin);
      if (address != "about:blank") made.push_back(address);
    }
    return made;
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

}  // namespace desktop_test
