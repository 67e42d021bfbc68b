// The UI thread's share of the state push, on the fake engine with the
// controller's five UI pages loaded:
// - with 1,000 tabs (goal: 5 ms or less);
// - when the proxy store holds 10,000 nodes (megabytes of proxy text in the
//   sheet's document), with the proxy manager's text built. Goal: every
//   UI-thread task of the push path within one frame (16 ms): FlushState
//   (the documents built and sent to every page), the answer to the
//   sheet's "state.get" (the page asks at its load), and the delivery of
//   that answer into the page (the router's page side, a task of its own).
// Chromium's reading of the messages is not ours: the fake takes messages
// over 64 KB unread, as the pipe would hand them over.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "browser/app_paths.h"
#include "browser/browser_controller.h"
#include "browser/proxy_manager.h"
#include "browser/proxy_secrets.h"
#include "browser/proxy_store.h"
#include "browser/renderer_app.h"
#include "browser/ui_bridge.h"
#include "browser/ui_surface.h"
#include "many_proxy_nodes.h"
#include "ui_session.h"

namespace {

using bench_support::UiSession;
using quorl::kUiSheet;

constexpr int kNodes = 10000;

void FlushStateOf(benchmark::State& state, int nodes, int tabs) {
  UiSession session(nodes, tabs);
  if (!session.ready()) {
    state.SkipWithError("the session did not start");
    return;
  }
  for (auto _ : state) {
    session.controller().FlushState(true);
    state.PauseTiming();
    session.Settle();
    state.ResumeTiming();
  }
}

void BM_PushState1000Tabs(benchmark::State& state) { FlushStateOf(state, 0, 1000); }
BENCHMARK(BM_PushState1000Tabs)->Unit(benchmark::kMillisecond);

void BM_FlushState10000ProxyNodes(benchmark::State& state) { FlushStateOf(state, kNodes, 0); }
BENCHMARK(BM_FlushState10000ProxyNodes)->Unit(benchmark::kMillisecond);

// Keeps the one answer of a query.
class KeptAnswer : public CefMessageRouterBrowserSide::Callback {
 public:
  void Success(const CefString& response) override { text = response.ToString(); }
  void Failure(int, const CefString&) override { text.clear(); }
  std::string text;

 private:
  IMPLEMENT_REFCOUNTING(KeptAnswer);
};

// The sheet's "state.get": the handler's task is the iteration's time; the
// page-side task that runs the answer in the page is the counter
// "delivery_ms" (its mean).
void BM_StateGetOfTheSheet10000ProxyNodes(benchmark::State& state) {
  UiSession session(kNodes, 0);
  if (!session.ready()) {
    state.SkipWithError("the session did not start");
    return;
  }
  quorl::BrowserController& controller = session.controller();
  CefRefPtr<CefBrowser> sheet = controller.uiBrowsers[kUiSheet];
  CefRefPtr<CefFrame> frame = sheet->GetMainFrame();
  CefRefPtr<CefMessageRouterRendererSide> pageSide = CefMessageRouterRendererSide::Create(quorl::UiRouterConfig());
  const std::string replyName = quorl::UiRouterConfig().js_query_function.ToString() + ".reply";
  double deliveryMs = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    CefRefPtr<KeptAnswer> answer = new KeptAnswer();
    controller.uiBridge->OnQuery(sheet, frame, 1, R"({"cmd":"state.get"})", false, answer.get());
    state.PauseTiming();
    bytes = answer->text.size();
    CefRefPtr<CefProcessMessage> reply = CefProcessMessage::Create(replyName);
    CefRefPtr<CefListValue> args = reply->GetArgumentList();
    args->SetInt(0, 0);
    args->SetInt(1, 1);
    args->SetBool(2, true);
    args->SetString(3, answer->text);
    args->SetInt(4, 0);
    const auto start = std::chrono::steady_clock::now();
    pageSide->OnProcessMessageReceived(sheet, frame, PID_BROWSER, reply);
    deliveryMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    session.Settle();
    state.ResumeTiming();
  }
  state.counters["delivery_ms"] = benchmark::Counter(deliveryMs, benchmark::Counter::kAvgIterations);
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_StateGetOfTheSheet10000ProxyNodes)->Unit(benchmark::kMillisecond);

}  // namespace
