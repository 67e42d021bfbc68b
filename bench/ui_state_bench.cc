// The UI state document of a large session: BuildStateJson with 1,000 tabs in
// 100 folders (half of them inside another) and 2,000 proxy nodes, every
// folder resolving its own route. Goal: 5 ms or less per build. The second
// case changes a proxy setting before each build (not timed), so the proxy
// parts the bridge keeps are written again every time.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "browser/browser_controller.h"
#include "browser/proxy_manager.h"
#include "browser/proxy_secrets.h"
#include "browser/proxy_store.h"
#include "browser/ui_bridge.h"
#include "engine/cef_task.h"
#include "many_proxy_nodes.h"

namespace {

namespace fs = std::filesystem;

void BuildStateJsonOfALargeSession(benchmark::State& state, bool proxyChangesEachTime) {
  cef_engine::StartThreads();
  const fs::path dir = fs::temp_directory_path() / ("ombrix-state-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    const auto protector = quorl::CredentialProtector::ForUserDataDir(dir);
    if (!protector || !quorl::WriteProxyStoreFile(dir / quorl::kProxyStoreFileName, bench_support::ManyProxyNodes(2000), *protector)) {
      state.SkipWithError("proxy store not written");
    }
    quorl::BrowserController controller;
    controller.proxies = std::make_unique<quorl::ProxyManager>(dir, [] {});
    quorl::Workspace& model = controller.model;
    const std::string space = model.active_space_id;
    std::vector<std::string> folders;
    for (int f = 0; f < 50; ++f) {
      const std::string outer =
          model.AddFolder(space, "Outer " + std::to_string(f), f % 5 == 0, "", "", "node" + std::to_string(f));
      folders.push_back(outer);
      folders.push_back(model.AddFolder(space, "Inner " + std::to_string(f), false, "", outer, ""));
    }
    for (int t = 0; t < 1000; ++t) {
      model.AddTab(space, "https://site" + std::to_string(t) + ".example.test/path?q=1", "",
                   folders[static_cast<size_t>(t) % folders.size()]);
    }
    quorl::UiBridge bridge(&controller);
    size_t bytes = 0;
    bool kill = controller.proxies->State().kill_switch;
    for (auto _ : state) {
      if (proxyChangesEachTime) {
        state.PauseTiming();
        kill = !kill;
        controller.proxies->SetConfig("killSwitch", kill);
        state.ResumeTiming();
      }
      const std::string text = bridge.BuildStateJson();
      bytes = text.size();
      benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
  }
  fs::remove_all(dir);
  cef_engine::StopThreads();
}
void BM_BuildStateJson1000Tabs100Folders2000Nodes(benchmark::State& state) {
  BuildStateJsonOfALargeSession(state, false);
}
BENCHMARK(BM_BuildStateJson1000Tabs100Folders2000Nodes)->Unit(benchmark::kMillisecond);

void BM_BuildStateJsonAfterAProxyChange(benchmark::State& state) { BuildStateJsonOfALargeSession(state, true); }
BENCHMARK(BM_BuildStateJsonAfterAProxyChange)->Unit(benchmark::kMillisecond);

}  // namespace
