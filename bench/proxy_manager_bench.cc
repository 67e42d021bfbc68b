// The proxy manager at scale: the UI state document and "auto" route
// resolution over 10,000 nodes (both run after every latency batch and state
// push), a core restart with 1,000 nodes, timed until every inbound of the
// new core accepts connections, and the longest UI-thread turn of a
// 10,000-node import and of a 10,000-node subscription refresh.
#include <benchmark/benchmark.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "browser/proxy_manager.h"
#include "browser/proxy_probes.h"
#include "browser/proxy_store.h"
#include "clash_sample.h"
#include "browser/task_util.h"
#include "engine/cef_task.h"

namespace {

using quorl::ProxyManager;
using quorl::ProxyNode;
using quorl::ProxyState;

std::filesystem::path CoreBinary() {
  char self[PATH_MAX] = {0};
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  return std::filesystem::path(std::string(self, static_cast<size_t>(n))).parent_path().parent_path() / "tools" /
         "proxy-core" / "proxy-core";
}

ProxyState StoreOf(int count, bool local) {
  static const char* kTypes[] = {"vmess", "vless", "trojan", "ss", "hysteria2", "socks5"};
  ProxyState state;
  for (int i = 0; i < count; ++i) {
    ProxyNode node;
    node.id = "n" + std::to_string(i);
    node.name = "Node " + std::to_string(i);
    node.type = local ? "socks5" : kTypes[i % 6];
    node.server = local ? "127.0.0.1" : "node" + std::to_string(i) + ".example";
    node.port = local ? 9 : 443;
    node.password = "secret-" + std::to_string(i);
    node.uuid = "b831381d-6324-4d53-ad4f-8cda48b30811";
    node.cipher = "aes-128-gcm";
    node.latency_ms = 50 + (i * 37) % 400;
    node.region = i % 2 ? "JP" : "US";
    state.nodes.push_back(node);
  }
  return state;
}

// A manager over a store in a fresh folder; the engine threads started once.
std::unique_ptr<ProxyManager> MakeManager(const ProxyState& state, const std::string& coreBin,
                                          quorl::ProxyFetchStarter fetch = quorl::StartProxyFetch) {
  static const bool started = cef_engine::StartThreads();
  (void)started;
  char pattern[] = "/tmp/ombrix-proxy-bench-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(pattern);
  if (coreBin.empty()) {
    unsetenv("QUORL_PROXY_CORE_BIN");
  } else {
    setenv("QUORL_PROXY_CORE_BIN", coreBin.c_str(), 1);
  }
  const auto protector = quorl::CredentialProtector::ForUserDataDir(dir);
  quorl::WriteProxyStoreFile(dir / quorl::kProxyStoreFileName, state, *protector);
  quorl::ProxyManagerSettings settings;
  settings.portBase = 23000;
  settings.fetch = std::move(fetch);
  return std::make_unique<ProxyManager>(dir, nullptr, settings);
}

void BM_StateJson10k(benchmark::State& bench) {
  auto manager = MakeManager(StoreOf(10000, false), "");
  for (auto _ : bench) benchmark::DoNotOptimize(manager->StateJson());
}
BENCHMARK(BM_StateJson10k)->Unit(benchmark::kMillisecond);

void BM_ResolveRouteAuto10k(benchmark::State& bench) {
  auto manager = MakeManager(StoreOf(10000, false), "");
  const quorl::ProxyRoute route{"auto", "space", "s", "S", false};
  for (auto _ : bench) benchmark::DoNotOptimize(manager->ResolveRoute(route));
}
BENCHMARK(BM_ResolveRouteAuto10k)->Unit(benchmark::kMicrosecond);

void BM_Restart1000UntilEveryInboundAccepts(benchmark::State& bench) {
  auto manager = MakeManager(StoreOf(1000, true), CoreBinary().string());
  for (auto _ : bench) {
    manager->Restart();
    for (const auto& [id, port] : manager->LocalPorts()) {
      while (quorl::TcpProbe("127.0.0.1", port, 50) == 0) {
        if (!manager->CoreRunning()) {
          bench.SkipWithError("the core did not start");
          return;
        }
      }
    }
  }
  manager->Stop();
}
BENCHMARK(BM_Restart1000UntilEveryInboundAccepts)->Unit(benchmark::kMillisecond)->Iterations(5);

// Runs the UI thread's tasks until `done`; the longest turn in ms.
double LongestUiTurnUntil(const bool& done) {
  double longest = 0;
  while (!done) {
    const auto start = std::chrono::steady_clock::now();
    CefDoMessageLoopWork();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    longest = std::max(longest, ms);
    if (!done) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return longest;
}

// A 10,000-node Clash subscription pasted into an empty store, as the
// settings page and the MCP import do it: the time until the answer, and the
// longest single turn of the UI thread meanwhile (the text is read on a
// worker; only the merge, the save and the core restart run on the UI
// thread). The goal for a UI-thread turn is one frame, 16 ms.
void BM_Import10kClashLongestUiTurn(benchmark::State& bench) {
  static const std::string text = ombrix_bench::ClashSubscriptionText(10000);
  double longest = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    auto manager = MakeManager(ProxyState(), CoreBinary().string());
    bench.ResumeTiming();
    bool answered = false;
    manager->Import(text, "", [&](const quorl::json&) { answered = true; });
    longest = std::max(longest, LongestUiTurnUntil(answered));
    bench.PauseTiming();
    manager.reset();
    bench.ResumeTiming();
  }
  bench.counters["longest_ui_turn_ms"] = longest;
}
BENCHMARK(BM_Import10kClashLongestUiTurn)->Unit(benchmark::kMillisecond)->Iterations(3);

// A refresh of a 10,000-node Clash subscription whose 10,000 nodes are in the
// store and served by the running core: the time until the answer and the
// longest UI turn meanwhile (the download is answered at once; the text is
// read, the store written and the core planned on workers).
void BM_Refresh10kClashLongestUiTurn(benchmark::State& bench) {
  static const std::string text = ombrix_bench::ClashSubscriptionText(10000);
  static const quorl::ProxyFetchResult fetched{200, text, "upload=1; download=2; total=3", false};
  const quorl::ProxyFetchStarter fetch = [](const std::string&, const quorl::ProxyFetchHeaders&, CefRequestContext*,
                                            quorl::ProxyFetchCompletion done) {
    quorl::PostUiTask([done] { done(fetched); });
  };
  auto manager = MakeManager(ProxyState(), CoreBinary().string(), fetch);
  bool answered = false;
  manager->AddSubscription("https://sub.example/clash", "Provider", nullptr,
                           [&](const quorl::json&) { answered = true; });
  LongestUiTurnUntil(answered);
  if (manager->State().nodes.size() != 10000) return bench.SkipWithError("the subscription was not added");
  const std::string id = manager->State().subscriptions[0].id;
  double longest = 0;
  for (auto _ : bench) {
    answered = false;
    bool ok = false;
    manager->RefreshSubscription(id, nullptr, [&](const quorl::json& answer) {
      answered = true;
      ok = answer.value("ok", false);
    });
    longest = std::max(longest, LongestUiTurnUntil(answered));
    if (!ok) return bench.SkipWithError("the refresh failed");
  }
  bench.counters["longest_ui_turn_ms"] = longest;
  manager->Stop();
}
BENCHMARK(BM_Refresh10kClashLongestUiTurn)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
