// The cost of a request context's Chromium process: the time from asking
// for a context's first page to that page existing, and the memory of the
// process group once it does (resident and proportional set sizes summed over
// the browser, its zygote, renderers and helpers). Real Chromium; run by hand.
#include <benchmark/benchmark.h>

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "engine/cef_app.h"
#include "engine/cef_browser_view.h"
#include "engine/cef_request_context.h"
#include "engine/cef_task.h"
#include "engine/context_host.h"
#include "engine/process_reaper.h"

namespace {

class BenchApp : public CefApp {
  IMPLEMENT_REFCOUNTING(BenchApp);
};

class CreatedClient : public CefClient, public CefLifeSpanHandler {
 public:
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override { created = true; }
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override { closed = true; }
  bool created = false;
  bool closed = false;
  IMPLEMENT_REFCOUNTING(CreatedClient);
};

bool Pump(const std::function<bool()>& done, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    CefDoMessageLoopWork();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Kilobytes of a "Key:   123 kB" line of a /proc file.
long ProcField(const std::string& path, const std::string& key) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return 0;
}

// Sums VmRSS and Pss over every process of a process group.
void GroupMemory(pid_t pgid, double* rss_mb, double* pss_mb) {
  long rss = 0;
  long pss = 0;
  DIR* proc = opendir("/proc");
  while (dirent* entry = proc ? readdir(proc) : nullptr) {
    const std::string name = entry->d_name;
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat("/proc/" + name + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string state;
    long ppid = 0;
    long group = 0;
    fields >> state >> ppid >> group;
    if (group != pgid) continue;
    rss += ProcField("/proc/" + name + "/status", "VmRSS:");
    pss += ProcField("/proc/" + name + "/smaps_rollup", "Pss:");
  }
  if (proc) closedir(proc);
  *rss_mb = rss / 1024.0;
  *pss_mb = pss / 1024.0;
}

void BM_ContextProcessStart(benchmark::State& state) {
  const char* argv[] = {"engine_bench", nullptr};
  CefMainArgs args(1, const_cast<char**>(argv));
  if (!CefInitialize(args, CefSettings(), new BenchApp(), nullptr)) {
    state.SkipWithError("the engine did not start");
    return;
  }
  double rss_total = 0;
  double pss_total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    CefRefPtr<CefRequestContext> context = CefRequestContext::CreateContext(CefRequestContextSettings(), nullptr);
    CefRefPtr<CreatedClient> client = new CreatedClient();
    CefRefPtr<CefBrowserView> view =
        CefBrowserView::CreateBrowserView(client, "about:blank", CefBrowserSettings(), nullptr, context, nullptr);
    if (!Pump([&] { return client->created; }, 30000)) {
      state.SkipWithError("no page within 30 s");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    // Let the helper extension and the page settle before measuring.
    Pump([] { return false; }, 1500);
    double rss = 0;
    double pss = 0;
    GroupMemory(context->HostIfRunning()->pid(), &rss, &pss);
    rss_total += rss;
    pss_total += pss;
    view = nullptr;
    Pump([&] { return client->closed; }, 10000);
    context = nullptr;
    cef_engine::JoinAllReapers();
  }
  state.counters["rss_mb"] = rss_total / static_cast<double>(state.iterations());
  state.counters["pss_mb"] = pss_total / static_cast<double>(state.iterations());
  CefShutdown();
}
BENCHMARK(BM_ContextProcessStart)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
