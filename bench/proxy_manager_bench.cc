// The proxy manager at scale: the UI state document and "auto" route
// resolution over 10,000 nodes (both run after every latency batch and state
// push), a core restart with 1,000 nodes, timed until every inbound of the
// new core accepts connections, the longest UI-thread task of a
// 10,000-node import and of a 10,000-node subscription refresh, and the
// time a node-list change of 10,000 nodes leaves proxied pages blocked
// beside the core's own start on the same nodes.
#include <benchmark/benchmark.h>
#include <time.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "browser/proxy_core_launch.h"
#include "browser/proxy_manager.h"
#include "browser/proxy_probes.h"
#include "browser/proxy_store.h"
#include "clash_sample.h"
#include "proxy_core_binary.h"
#include "browser/task_util.h"
#include "engine/cef_task.h"
#include "platform/process.h"

namespace {

using quorl::ProxyManager;
using quorl::ProxyNode;
using quorl::ProxyState;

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

// A fresh folder under the system's temporary folder, removed with all it
// holds when this goes: a benchmark leaves nothing behind, whichever way it
// ends.
class BenchFolder {
 public:
  explicit BenchFolder(const char* prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / prefix).string() + "-XXXXXX";
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~BenchFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  BenchFolder(const BenchFolder&) = delete;
  BenchFolder& operator=(const BenchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A manager that takes its folder along: the folder goes after the manager.
struct ManagerInFolder {
  std::unique_ptr<BenchFolder> folder;
  std::unique_ptr<ProxyManager> manager;
  ManagerInFolder() = default;
  ManagerInFolder(ManagerInFolder&&) = default;
  ManagerInFolder& operator=(ManagerInFolder&& other) {
    manager = std::move(other.manager);
    folder = std::move(other.folder);
    return *this;
  }
  ~ManagerInFolder() { manager.reset(); }
  ProxyManager* operator->() const { return manager.get(); }
  ProxyManager* get() const { return manager.get(); }
  void reset() {
    manager.reset();
    folder.reset();
  }
};

// A manager over a store in a fresh folder; the engine threads started once.
ManagerInFolder MakeManager(const ProxyState& state, const std::string& coreBin,
                            quorl::ProxyFetchStarter fetch = quorl::StartProxyFetch,
                            std::function<void()> onChanged = nullptr) {
  static const bool started = cef_engine::StartThreads();
  (void)started;
  ManagerInFolder made;
  made.folder = std::make_unique<BenchFolder>("ombrix-proxy-bench");
  const std::filesystem::path dir = made.folder->path();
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
  settings.uiStateBuilt = onChanged;
  made.manager = std::make_unique<ProxyManager>(dir, std::move(onChanged), settings);
  return made;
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
  auto manager = MakeManager(StoreOf(1000, true), ombrix_bench::BuiltProxyCore().string());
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

// The window's state push as the controller makes it: a change, or a newer
// proxy member of the UI state landing from the manager's builder thread,
// schedules one push a frame later (changes in that frame share it), which
// takes the newest proxy member built. Settled once that shows the
// manager's state.
struct UiPush {
  ProxyManager* manager = nullptr;
  bool pending = false;
  std::function<void()> OnChanged() {
    return [this] {
      if (pending) return;
      pending = true;
      quorl::PostUiTask(
          [this] {
            pending = false;
            if (manager) benchmark::DoNotOptimize(manager->PublishedUiStateText());
          },
          16);
    };
  }
  bool Settled() const {
    return !pending && manager && manager->PublishedUiStateGeneration() == manager->StateGeneration();
  }
};

// The CPU time of the calling thread, in ms. On a loaded machine a task's
// wall time also counts the time the thread waited for a core; its CPU time
// is the work it did.
double ThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}
double longestUiTurnCpuMs = 0;  // the longest task's CPU time, since the bench set it to 0

// Runs the UI thread's tasks until `done` or `deadlineMs`, one at a time as
// the message loop runs them; the longest task in ms, or -1 past the
// deadline.
double LongestUiTurnUntil(const std::function<bool()>& done, int deadlineMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
  double longest = 0;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return -1;
    for (;;) {
      const auto start = std::chrono::steady_clock::now();
      const double cpuStart = ThreadCpuMs();
      if (!cef_engine::RunNextUiTask()) break;
      longestUiTurnCpuMs = std::max(longestUiTurnCpuMs, ThreadCpuMs() - cpuStart);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      longest = std::max(longest, ms);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return longest;
}

// A 10,000-node Clash subscription pasted into an empty store, as the
// settings page and the MCP import do it: the time until the answer, and the
// longest single task of the UI thread meanwhile (the text is read on a
// worker; only the merge, the save and the core restart run on the UI
// thread), until the UI state was rebuilt after it. The goal for a UI-thread
// task is one frame, 16 ms. (The counters keep their first names:
// longest_ui_turn_ms is the longest task.)
void BM_Import10kClashLongestUiTurn(benchmark::State& bench) {
  static const std::string text = ombrix_bench::ClashSubscriptionText(10000);
  double longest = 0;
  longestUiTurnCpuMs = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    UiPush push;
    auto manager =
        MakeManager(ProxyState(), ombrix_bench::BuiltProxyCore().string(), quorl::StartProxyFetch, push.OnChanged());
    push.manager = manager.get();
    bench.ResumeTiming();
    bool answered = false;
    manager->Import(text, "", [&](const quorl::json&) { answered = true; });
    const double turns =
        LongestUiTurnUntil([&] { return answered && !manager->SavesPending() && push.Settled(); }, 120000);
    if (turns < 0) return bench.SkipWithError("the import did not settle");
    longest = std::max(longest, turns);
    bench.PauseTiming();
    manager.reset();
    bench.ResumeTiming();
  }
  bench.counters["longest_ui_turn_ms"] = longest;
  bench.counters["longest_ui_turn_cpu_ms"] = longestUiTurnCpuMs;
}
BENCHMARK(BM_Import10kClashLongestUiTurn)->Unit(benchmark::kMillisecond)->Iterations(3);

// A manager over the built core, its changes pushed through `push`, with a
// provider's 10,000-node Clash subscription added: its download is answered
// at once (with `usage` as the provider's usage header), and the manager is
// handed over once the answer came and the push caught up with it.
ManagerInFolder ManagerWith10kSubscription(UiPush& push, const std::string& usage) {
  static const std::string text = ombrix_bench::ClashSubscriptionText(10000);
  auto fetched = std::make_shared<const quorl::ProxyFetchResult>(quorl::ProxyFetchResult{200, text, usage, false});
  const quorl::ProxyFetchStarter fetch = [fetched](const std::string&, const quorl::ProxyFetchHeaders&,
                                                   CefRequestContext*, quorl::ProxyFetchCompletion done) {
    quorl::PostUiTask([done, fetched] { done(*fetched); });
  };
  auto manager = MakeManager(ProxyState(), ombrix_bench::BuiltProxyCore().string(), fetch, push.OnChanged());
  push.manager = manager.get();
  bool answered = false;
  manager->AddSubscription("https://sub.example/clash", "Provider", nullptr,
                           [&](const quorl::json&) { answered = true; });
  LongestUiTurnUntil([&] { return answered && push.Settled(); }, 120000);
  return manager;
}

// A refresh of a 10,000-node Clash subscription whose 10,000 nodes are in the
// store and served by the running core: the time until the answer and the
// longest UI turn meanwhile (the download is answered at once; the text is
// read, the store written and the core planned on workers).
void BM_Refresh10kClashLongestUiTurn(benchmark::State& bench) {
  UiPush push;
  auto manager = ManagerWith10kSubscription(push, "upload=1; download=2; total=3");
  if (manager->State().nodes.size() != 10000) return bench.SkipWithError("the subscription was not added");
  const std::string id = manager->State().subscriptions[0].id;
  bool answered = false;
  double longest = 0;
  longestUiTurnCpuMs = 0;
  for (auto _ : bench) {
    answered = false;
    bool ok = false;
    manager->RefreshSubscription(id, nullptr, [&](const quorl::json& answer) {
      answered = true;
      ok = answer.value("ok", false);
    });
    const double turns = LongestUiTurnUntil([&] { return answered && push.Settled(); }, 120000);
    if (!ok || turns < 0) return bench.SkipWithError("the refresh failed");
    longest = std::max(longest, turns);
  }
  bench.counters["longest_ui_turn_ms"] = longest;
  bench.counters["longest_ui_turn_cpu_ms"] = longestUiTurnCpuMs;
  manager->Stop();
}
BENCHMARK(BM_Refresh10kClashLongestUiTurn)->Unit(benchmark::kMillisecond)->Iterations(3);

// A change of a 10,000-node store (a provider's Clash subscription, served
// by the running core), with the UI state rebuilt after it as the window's
// push does: the longest UI-thread task, the change's own call included,
// until the store is saved, the state pushed and (after a change of the
// node list) the new core answers. The goal for every task is one frame,
// 16 ms. Arguments: 0 a settings change (the kill switch), 1 a node edit,
// 2 a node removal.
void BM_Change10kStoreLongestUiTurn(benchmark::State& bench) {
  UiPush push;
  auto manager = ManagerWith10kSubscription(push, "");
  if (manager->State().nodes.size() != 10000) return bench.SkipWithError("the subscription was not added");
  const int change = static_cast<int>(bench.range(0));
  const auto settled = [&] {
    return !manager->SavesPending() && push.Settled() && (change == 0 || manager->CoreReady());
  };
  if (LongestUiTurnUntil(settled, 120000) < 0) return bench.SkipWithError("the core did not start");
  double longest = 0;
  int round = 0;
  longestUiTurnCpuMs = 0;
  for (auto _ : bench) {
    ++round;
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = ThreadCpuMs();
    bool ok = true;
    if (change == 0) {
      ok = manager->SetConfig("killSwitch", !manager->State().kill_switch);
    } else if (change == 1) {
      const ProxyNode& node = manager->State().nodes[5000];
      ok = manager->UpsertNode({{"id", node.id},
                                {"name", "Edited " + std::to_string(round)},
                                {"type", node.type},
                                {"server", node.server},
                                {"port", node.port},
                                {"password", node.password},
                                {"uuid", node.uuid}})
               .value("ok", false);
    } else {
      ok = manager->RemoveNode(manager->State().nodes[round * 10].id);
    }
    longest = std::max(
        longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    longestUiTurnCpuMs = std::max(longestUiTurnCpuMs, ThreadCpuMs() - cpuStart);
    if (!ok) return bench.SkipWithError("the change was refused");
    const double turns = LongestUiTurnUntil(settled, 120000);
    if (turns < 0) return bench.SkipWithError("the change did not settle");
    longest = std::max(longest, turns);
  }
  bench.counters["longest_ui_turn_ms"] = longest;
  bench.counters["longest_ui_turn_cpu_ms"] = longestUiTurnCpuMs;
  manager->Stop();
}
BENCHMARK(BM_Change10kStoreLongestUiTurn)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);

// A node removed from a 10,000-node store served by the running core: how
// long proxied pages are blocked (blocked_ms: from the task that stops the
// old core and points the routes at the new one's ports until the new core
// answers on its control port, which it binds after every listener), and,
// beside it, the core started by hand on a plan of the same nodes until its
// control port answers (core_own_start_ms). plan_ms is the time from the
// change to the old core's stop (the store written and the new core planned
// off the UI thread while the old one still serves).
void BM_NodeListChange10kBlockedVsCoreStart(benchmark::State& bench) {
  UiPush push;
  auto manager = ManagerWith10kSubscription(push, "");
  if (manager->State().nodes.size() != 10000) return bench.SkipWithError("the subscription was not added");
  if (LongestUiTurnUntil([&] { return manager->CoreReady(); }, 120000) < 0) {
    return bench.SkipWithError("the core did not start");
  }
  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  double blocked = 0, planned = 0, ownStart = 0;
  int round = 0;
  for (auto _ : bench) {
    ++round;
    const auto* portsBefore = &manager->LocalPorts();
    const auto changed = Clock::now();
    if (!manager->RemoveNode(manager->State().nodes[round * 10].id)) return bench.SkipWithError("not removed");
    std::optional<Clock::time_point> stopped;
    const auto deadline = changed + std::chrono::seconds(120);
    while (!stopped || !manager->CoreReady()) {
      if (Clock::now() > deadline) return bench.SkipWithError("the new core did not answer");
      if (!cef_engine::RunNextUiTask()) std::this_thread::sleep_for(std::chrono::microseconds(200));
      if (!stopped && &manager->LocalPorts() != portsBefore) stopped = Clock::now();
    }
    blocked += ms(Clock::now() - *stopped);
    planned += ms(*stopped - changed);

    // The core by hand, on the nodes as they are now.
    quorl::CoreLaunchPlan plan =
        quorl::PlanCoreLaunch(manager->State().nodes, manager->State().subscriptions, {40000});
    if (!plan.ok) return bench.SkipWithError("no plan");
    platform::SpawnOptions options;
    options.argv = {ombrix_bench::BuiltProxyCore().string(), "run", "-c", "/dev/fd/3"};  // as the browser hands it in
    options.fd_map = {{3, plan.config->get()}};
    options.new_process_group = true;
    const auto start = Clock::now();
    const auto pid = platform::Spawn(options);
    if (!pid) return bench.SkipWithError("the core did not spawn");
    while (quorl::TcpProbe("127.0.0.1", plan.apiPort, 50) <= 0) {
      if (Clock::now() - start > std::chrono::seconds(120) || platform::WaitForExit(*pid, 0)) {
        platform::StopProcess(*pid, 5000);
        return bench.SkipWithError("the core by hand did not answer");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ownStart += ms(Clock::now() - start);
    platform::StopProcess(*pid, 5000);
    plan = {};
  }
  const double n = static_cast<double>(bench.iterations());
  bench.counters["blocked_ms"] = blocked / n;
  bench.counters["core_own_start_ms"] = ownStart / n;
  bench.counters["plan_ms"] = planned / n;
  manager->Stop();
}
BENCHMARK(BM_NodeListChange10kBlockedVsCoreStart)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

}  // namespace
