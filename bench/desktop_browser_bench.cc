// The browser executable on a desktop (a private Xvfb, real Chromium), as a
// person meets it; every figure is wall time or CPU seen from outside:
//   BM_DesktopSheetKey       Ctrl+, (a key press sent to the window) until
//                            the window shows the settings sheet (its
//                            dialog, and the page under its scrim), Escape
//                            between rounds; with /1 one busy process per
//                            core it may run on (its affinity) runs beside
//                            it. Goal: median <= 150 ms
//                            idle, <= 500 ms busy.
//   BM_DesktopHoverSweep     the pointer moves across 100 links of a page
//                            (every link's address becomes the status line):
//                            the browser process's CPU during the sweep,
//                            minus its CPU while the pointer moves the same
//                            way over a page without links. Chromium's own
//                            processes are not counted. Goal: < 5 % of one
//                            core.
//   BM_DesktopLargeSessionStart  1,000 restored tabs: from the window's map
//                            until the sidebar shows its tab rows. Goal:
//                            <= 2 s on an idle machine.
// Run by hand (the machine's load changes every figure; report it beside):
//   ./build/bench/ombrix_bench --benchmark_filter=Desktop(SheetKey|HoverSweep|LargeSession)
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "browser/file_util.h"
#include "browser/workspace_store.h"
#include "platform/process.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"
#include "support/workspace_fixture.h"
#include "support/xvfb_display.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kExe = std::string(OMBRIX_BENCH_BINARY_DIR) + "/ombrix";

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double LoadAverage() {
  double load = -1;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

// The cores this process may run on (its affinity, as taskset sets it):
// the busy loops load those, not cores the browser can never be put on.
int UsableCores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (::sched_getaffinity(0, sizeof(cores), &cores) != 0) return static_cast<int>(std::thread::hardware_concurrency());
  return CPU_COUNT(&cores);
}

// Busy loops in child processes, one per core, for the length of a scope.
class BusyCores {
 public:
  explicit BusyCores(int count) {
    for (int i = 0; i < count; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        volatile unsigned long spin = 0;
        for (;;) ++spin;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyCores() {
    for (pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }

 private:
  std::vector<pid_t> pids_;
};

// CPU milliseconds the process has used (user and system).
double ProcessCpuMs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double utime = 0;
  double stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) stime = std::stod(field);
  }
  return (utime + stime) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The browser on its own Xvfb with a saved workspace; the window found once
// it maps.
class DesktopBrowser {
 public:
  explicit DesktopBrowser(const quorl::WorkspaceDocument& document) {
    if (!xvfb_.Available()) {
      why_ = xvfb_.why();
      return;
    }
    display_ = XOpenDisplay(xvfb_.name().c_str());
    if (!display_) {
      why_ = "no X connection";
      return;
    }
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    fs::create_directories(temp_.path() / "data");
    std::ofstream(temp_.path() / "data" / "workspace.json")
        << quorl::WorkspaceToJson(quorl::Workspace(quorl::WorkspaceDocument(document)));
    const int fd = ::open((temp_.path() / "browser.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    platform::SpawnOptions options;
    options.argv = {kExe};
    options.extra_env = {"QUORL_USER_DATA_DIR=" + (temp_.path() / "data").string(),
                         "XDG_RUNTIME_DIR=" + runtime_.path().string(), "DISPLAY=" + xvfb_.name()};
    options.fd_map = {{2, fd}};
    started_ = Clock::now();
    pid_ = platform::Spawn(options, &why_).value_or(-1);
    ::close(fd);
    // The first top-level window mapped on this display is the browser's.
    while (pid_ > 0 && Clock::now() - started_ < std::chrono::seconds(90)) {
      while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == MapNotify && !window_) {
          window_ = event.xmap.window;
          mapped_at_ = Clock::now();
        }
      }
      if (window_) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!window_) why_ = "the window never mapped";
  }
  ~DesktopBrowser() {
    if (pid_ > 0) platform::StopProcess(pid_, 5000);
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return window_ != 0; }
  const std::string& why() const { return why_; }
  pid_t pid() const { return pid_; }
  Display* display() const { return display_; }
  Window window() const { return window_; }
  Clock::time_point mapped_at() const { return mapped_at_; }

  // Counts the pixels of a window rectangle that `test` accepts (0xRRGGBB).
  int Count(int x, int y, int width, int height, const std::function<bool(unsigned long)>& test) {
    XImage* image = XGetImage(display_, window_, x, y, width, height, AllPlanes, ZPixmap);
    if (!image) return -1;
    int count = 0;
    for (int row = 0; row < height; ++row) {
      for (int column = 0; column < width; ++column) count += test(XGetPixel(image, column, row) & 0xFFFFFF);
    }
    XDestroyImage(image);
    return count;
  }
  size_t Digest(int x, int y, int width, int height) {
    size_t digest = 1469598103934665603ull;
    Count(x, y, width, height, [&](unsigned long pixel) {
      digest = (digest ^ pixel) * 1099511628211ull;
      return false;
    });
    return digest;
  }
  bool WaitFor(const std::function<bool()>& condition, int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < deadline) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  void Key(KeySym symbol, unsigned int state) {
    XEvent event{};
    event.xkey.display = display_;
    event.xkey.window = window_;
    event.xkey.root = DefaultRootWindow(display_);
    event.xkey.keycode = XKeysymToKeycode(display_, symbol);
    event.xkey.state = state;
    event.xkey.same_screen = True;
    event.xkey.type = KeyPress;
    XSendEvent(display_, window_, True, KeyPressMask, &event);
    event.xkey.type = KeyRelease;
    XSendEvent(display_, window_, True, KeyReleaseMask, &event);
    XFlush(display_);
  }
  // The real pointer, as a person's mouse moves it.
  void MovePointer(int x, int y) {
    XWarpPointer(display_, 0, window_, 0, 0, 0, 0, x, y);
    XFlush(display_);
  }
  std::string Log() { return quorl::ReadFile(temp_.path() / "browser.log").value_or(""); }

 private:
  test_support::XvfbDisplay xvfb_{1600, 1000};
  test_support::TempDir temp_;
  test_support::TempDir runtime_;
  Display* display_ = nullptr;
  Window window_ = 0;
  pid_t pid_ = -1;
  Clock::time_point started_;
  Clock::time_point mapped_at_;
  std::string why_;
};

quorl::WorkspaceDocument OneTab(const std::string& url, int extra_tabs = 0) {
  quorl::WorkspaceDocument document;
  quorl::Space home = test_support::MakeSpace("home");
  home.active_tab_id = "t0";
  document.spaces = {home};
  quorl::Tab tab = test_support::MakeTab("t0", "home");
  tab.url = url;
  tab.title = "Start";
  document.tabs = {tab};
  for (int i = 1; i <= extra_tabs; ++i) {
    quorl::Tab more = test_support::MakeTab("t" + std::to_string(i), "home");
    more.url = "https://site" + std::to_string(i) + ".example.test/page";
    more.title = "Restored tab number " + std::to_string(i);
    document.tabs.push_back(more);
  }
  document.active_space_id = "home";
  document.settings.onboarded = true;
  return document;
}

bool Near(unsigned long pixel, unsigned long rgb) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(static_cast<int>((pixel >> shift) & 0xFF) - static_cast<int>((rgb >> shift) & 0xFF)) > 12) return false;
  }
  return true;
}

void BM_DesktopSheetKey(benchmark::State& state) {
  test_support::LoopbackHttpServer server([](const test_support::HttpRequest&, test_support::HttpConnection& c) {
    c.Respond(200, "<body style='margin:0;background:#22aa66'>", "text/html");
  });
  DesktopBrowser browser(OneTab(server.Url("/")));
  if (!browser.ok()) {
    state.SkipWithError(browser.why().c_str());
    return;
  }
  // The page is shown: the content's middle is the page's green.
  const auto green = [](unsigned long p) { return Near(p, 0x22AA66); };
  // The green under the sheet's scrim (black at 28 %).
  const auto scrimmed = [](unsigned long p) { return Near(p, 0x187A49); };
  if (!browser.WaitFor([&] { return browser.Count(700, 300, 200, 200, green) == 200 * 200; }, 90000)) {
    state.SkipWithError("the page never showed");
    return;
  }
  std::unique_ptr<BusyCores> busy;
  if (state.range(0)) busy = std::make_unique<BusyCores>(UsableCores());
  const double load_before = LoadAverage();
  std::vector<double> open_ms;
  int failures = 0;
  for (auto _ : state) {
    for (int round = 0; round < 20; ++round) {
      // The sheet is on screen: its dialog covers the page's middle, and
      // beside the dialog the page shows through the sheet's scrim (darker
      // green). The window shows the sheet page's pictures only from the
      // frame that drew this open, so the sheet of the round before cannot
      // count for this one.
      const auto sheetShown = [&] {
        return browser.Count(700, 300, 200, 200, green) < 200 * 200 / 2 &&
               browser.Count(1200, 300, 120, 200, scrimmed) > 120 * 200 * 9 / 10;
      };
      const auto sent = Clock::now();
      browser.Key(XK_comma, ControlMask);
      if (browser.WaitFor(sheetShown, 10000)) {
        open_ms.push_back(Ms(Clock::now() - sent));
      } else {
        ++failures;
      }
      browser.Key(XK_Escape, 0);
      browser.WaitFor([&] { return browser.Count(700, 300, 200, 200, green) == 200 * 200; }, 10000);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  }
  state.counters["open_ms_median"] = Median(open_ms);
  std::sort(open_ms.begin(), open_ms.end());
  state.counters["open_ms_p90"] = open_ms.empty() ? -1 : open_ms[open_ms.size() * 9 / 10];
  state.counters["opens"] = static_cast<double>(open_ms.size());
  state.counters["failures"] = failures;
  state.counters["load_avg_1m"] = std::max(load_before, LoadAverage());
}
BENCHMARK(BM_DesktopSheetKey)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_DesktopHoverSweep(benchmark::State& state) {
  // 100 links in a column of 8-pixel rows, each to its own address.
  std::string links = "<body style='margin:0;font:7px sans-serif'>";
  for (int i = 0; i < 100; ++i) {
    links += "<a style='display:block;height:8px' href='https://link" + std::to_string(i) + ".example.test/'>link " +
             std::to_string(i) + "</a>";
  }
  test_support::LoopbackHttpServer server([&](const test_support::HttpRequest& request, test_support::HttpConnection& c) {
    c.Respond(200, request.Path() == "/links" ? links : "<body style='margin:0;background:#22aa66'>", "text/html");
  });
  double sweep_pct = -1;
  double plain_pct = -1;
  for (auto _ : state) {
    for (const char* path : {"/plain", "/links"}) {
      DesktopBrowser browser(OneTab(server.Url(path)));
      if (!browser.ok()) {
        state.SkipWithError(browser.why().c_str());
        return;
      }
      // Loaded and settled: the content's top shows the page.
      browser.WaitFor([&] { return browser.Count(300, 50, 300, 200, [](unsigned long p) { return p != 0xFFFFFF; }) > 100; },
                      90000);
      std::this_thread::sleep_for(std::chrono::seconds(3));
      // Down the column of links and back, 5 times, 4 pointer steps a link.
      const double cpu_before = ProcessCpuMs(browser.pid());
      const auto started = Clock::now();
      for (int pass = 0; pass < 5; ++pass) {
        for (int step = 0; step < 400; ++step) {
          const int y = 44 + 2 + (pass % 2 ? 799 - step * 2 : step * 2);
          browser.MovePointer(300, y);
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      }
      const double wall = Ms(Clock::now() - started);
      const double pct = 100.0 * (ProcessCpuMs(browser.pid()) - cpu_before) / wall;
      (std::string(path) == "/links" ? sweep_pct : plain_pct) = pct;
    }
  }
  state.counters["links_cpu_pct"] = sweep_pct;
  state.counters["plain_cpu_pct"] = plain_pct;
  state.counters["added_cpu_pct"] = sweep_pct - plain_pct;
  state.counters["load_avg_1m"] = LoadAverage();
}
BENCHMARK(BM_DesktopHoverSweep)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_DesktopLargeSessionStart(benchmark::State& state) {
  test_support::LoopbackHttpServer server([](const test_support::HttpRequest&, test_support::HttpConnection& c) {
    c.Respond(200, "<title>Start</title><body>start", "text/html");
  });
  double first_rows_ms = -1;
  for (auto _ : state) {
    const double load = LoadAverage();
    DesktopBrowser browser(OneTab(server.Url("/"), 999));
    if (!browser.ok()) {
      state.SkipWithError(browser.why().c_str());
      return;
    }
    // Tab rows are text in the sidebar's list, grey for the 999 that sleep:
    // many pixels there well below the sidebar's light background.
    const auto dark = [](unsigned long p) {
      return ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 3 * 150;
    };
    if (browser.WaitFor([&] { return browser.Count(10, 200, 200, 500, dark) > 1500; }, 120000)) {
      first_rows_ms = Ms(Clock::now() - browser.mapped_at());
    } else {
      state.SkipWithError(("the sidebar never showed its rows\n" + browser.Log()).c_str());
    }
    state.counters["load_avg_1m"] = load;
  }
  state.counters["first_sidebar_rows_ms"] = first_rows_ms;
}
BENCHMARK(BM_DesktopLargeSessionStart)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
