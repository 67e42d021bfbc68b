// The desktop window's latencies under a private Xvfb, with real Chromium:
//   frame_ms   a page changes its colour (Runtime.evaluate sent) until the
//              window has painted that colour
//   window_ms  the window's own part of frame_ms: from the frame's message
//              off the DevTools connection to painted (decode, compose, put)
//   input_ms   a button press sent to the X window until the page's
//              mousedown handler ran (page clock: performance.timeOrigin +
//              performance.now(), against this process's wall clock)
//   idle_paints   repaints in three seconds without change (must be 0)
//   idle_cpu_pct  this process's CPU in those seconds (the benchmark's own
//              1 ms loop pump included)
// Medians and 90th percentiles of OMBRIX_BENCH_ROUNDS rounds (30). Run by hand:
//   ./build/bench/ombrix_bench --benchmark_filter=DesktopWindow
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "engine/cef_browser_view.h"
#include "engine/cef_window.h"
#include "engine/x11_desktop.h"
#include "engine/x11_window.h"
#include "support/engine_test_env.h"
#include "support/loopback_http_server.h"
#include "support/xvfb_display.h"

namespace {

using Clock = std::chrono::steady_clock;

// Wall clock on purpose: performance.timeOrigin + performance.now() in the page is also
// milliseconds since the epoch, so the two can be subtracted. The steady clock used for frames has
// no such shared origin.
double EpochMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// User plus system time of all threads of this process; RUSAGE_SELF leaves out child processes
// such as Chromium's. 1 s and 250000 us together give 1250.
double CpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// Sorts its own copy and takes the nearest rank, without interpolation: of 30 values, 0.5 gives
// index 15 (14.5 + 0.5) and 0.9 gives index 26 (26.6 cut down). No values give 0, which reads like
// a very fast result unless the *_measured counters are looked at too.
double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5))];
}

class BenchWindow : public CefWindowDelegate {
 public:
  CefRect GetInitialBounds(CefRefPtr<CefWindow> window) override { return CefRect(0, 0, 800, 600); }
  IMPLEMENT_REFCOUNTING(BenchWindow);
};

// Compares a packed 0xRRGGBB pixel channel by channel, each allowed to be off by 12; a negative
// value never matches. The colours of successive rounds must stay further apart than this, or the
// old frame would pass for the new one.
bool Near(long painted, int r, int g, int b) {
  if (painted < 0) return false;
  return std::abs(static_cast<int>((painted >> 16) & 0xFF) - r) <= 12 &&
         std::abs(static_cast<int>((painted >> 8) & 0xFF) - g) <= 12 && std::abs(static_cast<int>(painted & 0xFF) - b) <= 12;
}

void BM_DesktopWindowLatency(benchmark::State& state) {
  test_support::XvfbDisplay xvfb(1280, 800);
  if (!xvfb.Available()) {
    state.SkipWithError(xvfb.why().c_str());
    return;
  }
  // Has to come before the engine starts, so that whatever opens the default display gets the
  // private server; the 1 replaces a DISPLAY already set.
  setenv("DISPLAY", xvfb.name().c_str(), 1);
  if (!test_support::StartEngine({"window"}) || !cef_engine::DesktopWindowsActive()) {
    state.SkipWithError("the engine did not start with a window");
    return;
  }
  const char* rounds_env = std::getenv("OMBRIX_BENCH_ROUNDS");
  // atoi gives 0 for text that is no number, so unset, junk, zero and negative values all fall
  // back to 30.
  const int rounds = rounds_env && std::atoi(rounds_env) > 0 ? std::atoi(rounds_env) : 30;
  // Every path gets this page. Its black background is what the readiness check below waits for,
  // and the capturing listener stamps the time in the page itself.
  test_support::LoopbackHttpServer server([](const test_support::HttpRequest&, test_support::HttpConnection& c) {
    c.Respond(200,
              "<body style='margin:0;height:100vh;background:rgb(0,0,0)'><script>"
              "addEventListener('mousedown', () => { window.__down = performance.timeOrigin + performance.now(); },"
              " true);</script>",
              "text/html");
  });
  CefRefPtr<test_support::RecordingClient> client = new test_support::RecordingClient();
  CefRefPtr<CefBrowserView> view =
      CefBrowserView::CreateBrowserView(client, server.Url("/"), CefBrowserSettings(), nullptr, nullptr, nullptr);
  CefRefPtr<CefWindow> window = CefWindow::CreateTopLevelWindow(new BenchWindow());
  window->SetToFillLayout();
  window->AddChildView(view);
  window->Show();
  window->Activate();
  auto* native = static_cast<cef_engine::X11Window*>(window->native_peer());
  std::vector<double> frame_ms;
  std::vector<double> window_ms;
  std::vector<double> input_ms;
  double idle_cpu_pct = 0;
  double idle_paints = 0;
  for (auto _ : state) {
    // Both conditions are needed: a loaded page may not be painted yet, and a black pixel alone
    // could precede the page. Failure breaks out rather than returns, so the window and engine are
    // still shut down below.
    if (!native || !test_support::RunUntil([&] { return client->loads > 0 && Near(native->PaintedPixel(20, 20), 0, 0, 0); },
                                           60000)) {
      state.SkipWithError("the page never reached the window");
      break;
    }
    // Frames: each round a new colour, timed until the window shows it.
    bool waiting = false;
    int want[3] = {0, 0, 0};
    Clock::time_point painted_at;
    Clock::time_point arrived_at;
    // Runs on paints and keeps only the first match of a round, as clearing waiting stops later
    // repaints from moving the times. It holds references to locals of this loop body, so it must
    // be removed before they go out of scope.
    cef_engine::SetDesktopPaintObserver([&](CefWindow*) {
      if (waiting && Near(native->PaintedPixel(20, 20), want[0], want[1], want[2])) {
        painted_at = Clock::now();
        arrived_at = native->painted_frame_arrived_at();
        waiting = false;
      }
    });
    CefRefPtr<cef_engine::BrowserImpl> browser = view->browser_impl();
    for (int round = 0; round < rounds; ++round) {
      // Round 0 wants 40,90,200 and round 1 wants 93,187,195. Red and green jump by far more than
      // Near allows; blue moves by only 5 and could not tell two rounds apart.
      want[0] = (round * 53 + 40) % 256;
      want[1] = (round * 97 + 90) % 256;
      want[2] = 200 - (round * 5) % 150;
      // Armed after the new colour is set and before the request goes out, so a quick paint is not
      // missed.
      waiting = true;
      const Clock::time_point sent = Clock::now();
      browser->SendToPage("Runtime.evaluate", {{"expression", "document.body.style.background='rgb(" +
                                                                  std::to_string(want[0]) + "," + std::to_string(want[1]) +
                                                                  "," + std::to_string(want[2]) + ")'"}});
      // A round that times out adds no sample, and a late paint of its colour does not match the
      // next round's.
      if (!test_support::RunUntil([&] { return !waiting; }, 10000)) continue;
      frame_ms.push_back(std::chrono::duration<double, std::milli>(painted_at - sent).count());
      window_ms.push_back(std::chrono::duration<double, std::milli>(painted_at - arrived_at).count());
    }
    cef_engine::SetDesktopPaintObserver(nullptr);

    // Input: a press from another client of the X server, as a person's
    // pointer would send it, until the page's handler ran.
    Display* sender = XOpenDisplay(xvfb.name().c_str());
    double last = 0;
    for (int round = 0; sender && round < rounds; ++round) {
      XEvent event{};
      event.xbutton.type = ButtonPress;
      event.xbutton.display = sender;
      event.xbutton.window = native->xid();
      event.xbutton.root = DefaultRootWindow(sender);
      // The window is asked to sit at 0,0, so window and root coordinates are given as equal.
      event.xbutton.x = event.xbutton.x_root = 100 + round;
      event.xbutton.y = event.xbutton.y_root = 100;
      event.xbutton.button = Button1;
      event.xbutton.same_screen = True;
      event.xbutton.time = static_cast<Time>(round * 1000);  // never a double click
      const double sent = EpochMs();
      XSendEvent(sender, native->xid(), False, ButtonPressMask, &event);
      // Without the flush the event could stay in Xlib's output buffer while the loop below waits
      // for it.
      XFlush(sender);
      double handled = 0;
      // Polling does not lengthen the figure, since the page recorded the time itself. The value
      // outlives each press, so only one later than the previous press counts as this one's.
      test_support::RunUntil([&] {
        const nlohmann::json value = test_support::EvaluateInPage(browser.get(), "window.__down || 0");
        handled = value.is_number() ? value.get<double>() : 0;
        return handled > last;
      }, 10000);
      // Sent even when the press timed out, so that the next round does not begin with the button
      // held. The state mask says button 1 was down until now.
      event.xbutton.type = ButtonRelease;
      event.xbutton.state = Button1Mask;
      XSendEvent(sender, native->xid(), False, ButtonReleaseMask, &event);
      XFlush(sender);
      if (handled > last) input_ms.push_back(handled - sent);
      last = handled;
    }
    if (sender) XCloseDisplay(sender);

    // Idle: nothing changes for three seconds.
    test_support::RunFor(500);
    // Read after the half second of settling, so the last release and its repaints stay out of the
    // idle figures.
    const double cpu_before = CpuMs();
    const uint64_t paints_before = native->paints();
    const Clock::time_point idle_start = Clock::now();
    test_support::RunFor(3000);
    // Measured rather than taken as 3000, as the loop may run over. 30 ms of CPU in 3000 ms is 1
    // percent; several busy threads can exceed 100.
    const double wall = std::chrono::duration<double, std::milli>(Clock::now() - idle_start).count();
    idle_cpu_pct = 100.0 * (CpuMs() - cpu_before) / wall;
    idle_paints = static_cast<double>(native->paints() - paints_before);
  }
  state.counters["frame_ms_median"] = Percentile(frame_ms, 0.5);
  state.counters["frame_ms_p90"] = Percentile(frame_ms, 0.9);
  state.counters["window_ms_median"] = Percentile(window_ms, 0.5);
  state.counters["window_ms_p90"] = Percentile(window_ms, 0.9);
  state.counters["input_ms_median"] = Percentile(input_ms, 0.5);
  state.counters["input_ms_p90"] = Percentile(input_ms, 0.9);
  state.counters["frames_measured"] = static_cast<double>(frame_ms.size());
  state.counters["inputs_measured"] = static_cast<double>(input_ms.size());
  state.counters["idle_cpu_pct"] = idle_cpu_pct;
  state.counters["idle_paints"] = idle_paints;
  // The loop must keep running after the close until the client has seen its browser close; only
  // then, or after 10 s, is the engine stopped.
  window->Close();
  view = nullptr;
  test_support::RunUntil([&] { return client->closed; }, 10000);
  test_support::StopEngine();
}
// One iteration, because the rounds are looped inside; the time the library reports covers the
// whole run, and the counters hold the results.
BENCHMARK(BM_DesktopWindowLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
