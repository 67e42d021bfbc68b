// The page-to-program command round trip on the real engine: the shipped
// sidebar page, in a UI browser on ombrix://ui/, sends 300 queries one after
// the other (an action command that changes nothing) and times each from the
// call to its answer inside the page. The median is the manual time of an
// iteration (goal: 2 ms or less). The page reports its figures through one
// last query that a handler ahead of the bridge takes. Real Chromium; run by
// hand.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "browser/app_paths.h"
#include "browser/browser_controller.h"
#include "browser/json_util.h"
#include "browser/renderer_app.h"
#include "browser/ui_bridge.h"
#include "browser/ui_client.h"
#include "browser/ui_scheme.h"
#include "browser/ui_surface.h"
#include "engine/cef_app.h"
#include "engine/cef_browser_view.h"
#include "engine/cef_render_process_handler.h"
#include "engine/cef_request_context.h"
#include "engine/cef_task.h"

namespace {

class RoundTripApp : public CefApp {
 public:
  void OnRegisterCustomSchemes(CefSchemeRegistrar* registrar) override {
    registrar->AddCustomScheme("ombrix", CEF_SCHEME_OPTION_STANDARD | CEF_SCHEME_OPTION_SECURE);
  }
  IMPLEMENT_REFCOUNTING(RoundTripApp);
};

// Runs the engine's message loop on the calling thread until done() holds. The condition is tested
// before the deadline, so one that already holds returns true without any work. The deadline is
// looked at only between rounds, so a long round can overrun it.
bool Pump(const std::function<bool()>& done, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    CefDoMessageLoopWork();
    // Keeps the wait from spinning. A message that arrives during the sleep waits for it to end,
    // so the page's times can include this delay.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// Takes the page's report ({"cmd": "bench.result", ...}); every other query
// goes on to the bridge.
class ResultHandler : public CefMessageRouterBrowserSide::Handler {
 public:
  bool OnQuery(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int64_t, const CefString& request, bool,
               CefRefPtr<Callback> callback) override {
    std::optional<quorl::json> parsed = quorl::ParseJson(request.ToString());
    // False offers the query to the next handler, so text that is not JSON also goes on to the
    // bridge.
    if (!parsed || quorl::JsonGetString(*parsed, "cmd", "") != "bench.result") return false;
    result = *parsed;
    callback->Success("null");
    return true;
  }
  // Empty until a report arrives. It is reset before each script run, or the wait would end at
  // once on the previous iteration's figures.
  std::optional<quorl::json> result;
};

class UiViews : public quorl::UiViewsDelegate {
 public:
  explicit UiViews(quorl::BrowserController* controller) : controller_(controller) {}
  void OnUiBrowserCreated(int index, CefRefPtr<CefBrowser> browser) override {
    controller_->uiBrowsers[index] = browser;
  }
  bool OnUiDoClose(CefRefPtr<CefBrowser>) override { return false; }
  void OnUiBeforeClose(CefRefPtr<CefBrowser>) override { closed = true; }
  void OnUiPageLoaded(int, CefRefPtr<CefBrowser>) override { ++loads; }
  bool OnPreKeyEvent(const CefKeyEvent&) override { return false; }
  void OnUiDraggableRegions(int, const std::vector<CefDraggableRegion>&) override {}
  void OpenUrlFromUi(const std::string&) override {}
  CefSize UiPreferredSize(int) override { return CefSize(240, 600); }
  void OnUiGotFocus(int) override {}
  int loads = 0;
  bool closed = false;

 private:
  quorl::BrowserController* controller_;
};

// Each query is awaited before the next, so one at most is in flight. The first 20 are an untimed
// warm-up. A refused query resolves the promise too, and so counts as a time instead of hanging
// the loop. The sort needs its comparator because JavaScript otherwise orders numbers as text. Of
// the 300 sorted times, index 150 is the 151st smallest and index 270 the 271st.
constexpr char kLoop[] =
    "(async () => {"
    "  const ask = () => new Promise(done => quorlQuery({request: '{\"cmd\":\"command\",\"name\":\"none\"}',"
    "    onSuccess: done, onFailure: done}));"
    "  for (let i = 0; i < 20; ++i) await ask();"
    "  const times = [];"
    "  for (let i = 0; i < 300; ++i) { const t = performance.now(); await ask(); times.push(performance.now() - t); }"
    "  times.sort((a, b) => a - b);"
    "  quorlQuery({request: JSON.stringify({cmd: 'bench.result', median: times[150], p90: times[270]}),"
    "    onSuccess: () => {}, onFailure: () => {}});"
    "})();";

void BM_UiCommandRoundTrip(benchmark::State& state) {
  const std::filesystem::path data =
      std::filesystem::temp_directory_path() / ("ombrix-roundtrip-" + std::to_string(::getpid()));
  // Both variables are set before InitAppPaths and the engine's start, so the run uses a folder of
  // its own, named by process id, and the source tree's pages.
  setenv("QUORL_USER_DATA_DIR", data.c_str(), 1);
  setenv("QUORL_UI_DIR", OMBRIX_BENCH_SOURCE_DIR "/ui", 1);
  quorl::InitAppPaths();
  const char* argv[] = {"ui_roundtrip_bench", nullptr};
  CefMainArgs args(1, const_cast<char**>(argv));
  CefSettings settings;
  settings.no_sandbox = 1;
  if (!CefInitialize(args, settings, new RoundTripApp(), nullptr)) {
    state.SkipWithError("the engine did not start");
    return;
  }
  cef_engine::SetRendererApp(new quorl::RendererApp());
  {
    // The end of this block drops the engine references held here before CefShutdown, which must
    // not run while such references remain.
    quorl::BrowserController controller;
    CefRefPtr<CefMessageRouterBrowserSide> router = CefMessageRouterBrowserSide::Create(quorl::UiRouterConfig());
    quorl::UiBridge bridge(&controller);
    ResultHandler results;
    // True puts this handler first in the router's order; the bridge is added behind it.
    router->AddHandler(&results, true);
    router->AddHandler(&bridge, false);
    CefRefPtr<CefRequestContext> context = CefRequestContext::CreateContext(CefRequestContextSettings(), nullptr);
    // Registered on the context before the view that loads the page through it is created.
    context->RegisterSchemeHandlerFactory("ombrix", "ui", quorl::MakeUiSchemeHandlerFactory());
    UiViews views(&controller);
    CefRefPtr<quorl::UiClient> client = new quorl::UiClient(quorl::kUiSidebar, &views, router);
    CefRefPtr<CefDictionaryValue> extra = CefDictionaryValue::Create();
    extra->SetString("quorl.role", "ui");
    CefRefPtr<CefBrowserView> view = CefBrowserView::CreateBrowserView(
        client, quorl::UiPageUrl(quorl::kUiSidebar), CefBrowserSettings(), extra, context, client);
    // The wait needs both signs: a finished load, and the browser pointer the script is sent
    // through. The error text below tells which was missing.
    if (!Pump([&] { return views.loads >= 1 && controller.uiBrowsers[quorl::kUiSidebar]; }, 30000)) {
      const std::string why = std::string("the UI page did not load (browser ") +
                              (controller.uiBrowsers[quorl::kUiSidebar] ? "made" : "not made") + ", " +
                              std::to_string(views.loads) + " loads)";
      state.SkipWithError(why.c_str());
    } else {
      CefRefPtr<CefBrowser> browser = controller.uiBrowsers[quorl::kUiSidebar];
      for (auto _ : state) {
        results.result.reset();
        browser->GetMainFrame()->ExecuteJavaScript(kLoop, "", 0);
        if (!Pump([&] { return results.result.has_value(); }, 60000)) {
          state.SkipWithError("no report from the page");
          // SkipWithError does not leave the loop by itself, and the lines below dereference the
          // result.
          break;
        }
        // The page reports milliseconds and the library takes seconds: a median of 1.5 becomes
        // 0.0015.
        state.SetIterationTime(results.result->value("median", 0.0) / 1000.0);
        // Assigned anew in each iteration, so the counter shows the last one's figure.
        state.counters["p90_ms"] = results.result->value("p90", 0.0);
      }
      browser->GetHost()->CloseBrowser(true);
      // Closing is asynchronous, so the loop must keep running for OnUiBeforeClose to arrive.
      Pump([&] { return views.closed; }, 10000);
    }
    // The client is reference counted, while the views, the bridge and the result handler live on
    // this stack frame. The pointers to them are withdrawn before they go.
    client->DetachDelegate();
    router->RemoveHandler(&bridge);
    router->RemoveHandler(&results);
  }
  cef_engine::SetRendererApp(nullptr);
  CefShutdown();
  std::filesystem::remove_all(data);
}
// Manual time leaves the warm-up and the pump's waiting outside the 300 timed calls out of the
// figure. The fixed count spares the trial runs that would otherwise choose one, each of which
// would start the engine again.
BENCHMARK(BM_UiCommandRoundTrip)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
