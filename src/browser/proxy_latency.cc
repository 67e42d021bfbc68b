// Latency tests: up to 16 worker threads measure the selected nodes (the
// core's delay test through each while the core runs, so that "auto" ranks
// figures of one kind; a TCP connect to the SOCKS5 and HTTP nodes when it
// does not, which leaves only them usable) and
// hand their results to the UI thread in batches, at most one per 300 ms plus
// the final one, so "auto" routes follow the results during the run.
#include <atomic>
#include <ctime>
#include <mutex>
#include <set>

#include "browser/proxy_manager.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"
#include "browser/proxy_probes.h"
#include "platform/steady_clock.h"

namespace quorl {
namespace {

constexpr size_t kMaxWorkers = 16;
constexpr int kProbeTimeoutMs = 1500;
constexpr int kCoreOnlyTimeoutMs = 5000;
constexpr int64_t kBatchIntervalNs = 300'000'000;

struct LatencyWorkItem {
  std::string nodeId;
  std::string type;
  std::string server;
  int port = 0;
  bool viaCoreOnly = false;
};

}  // namespace

struct ProxyManager::LatencyBatch {
  std::map<std::string, int> results;
  bool last = false;
  size_t itemCount = 0;
  Callback callback;  // set on the last batch only
};

namespace {

struct LatencyTestState {
  std::vector<LatencyWorkItem> items;
  std::atomic<int64_t> nextIndex{0};
  std::mutex mutex;
  std::map<std::string, int> results;  // guarded by mutex, like the three below
  int64_t remaining = 0;
  int64_t lastPostNs = 0;
  ProxyManager::Callback callback;     // moved into the last batch
};

}  // namespace

void ProxyManager::TestLatency(const std::string& target, Callback callback) {
  CEF_REQUIRE_UI_THREAD();
  const json none = {{"ok", true}, {"tested", 0}};
  auto answerLater = [this, &callback](const json& result) {
    MakeHandle()([callback = std::move(callback), result](ProxyManager&) { callback(result); });
  };
  if (state.nodes.empty() || (testing && target.empty())) return answerLater(none);
  testing = true;
  Changed(Nodes::kAsLastCopied);

  std::set<std::string> withOwnDns;
  for (const ProxySubscription& sub : state.subscriptions) {
    if (!sub.proxy_dns.empty()) withOwnDns.insert(sub.id);
  }
  const std::string subscriptionId = target.size() >= 4 && target.rfind("sub:", 0) == 0 ? target.substr(4) : "";
  const bool bySubscription = target.size() >= 4 && target.rfind("sub:", 0) == 0;
  auto run = std::make_shared<LatencyTestState>();
  for (const ProxyNode& node : state.nodes) {
    const bool selected = target.empty() || node.id == target ||
                          (bySubscription && !subscriptionId.empty() && node.subscription_id == subscriptionId);
    if (!selected) continue;
    // A node only the core's engines carry is measured through them: its
    // server's port answering says nothing of a wrong password or uuid.
    const bool coreOnly = (node.type != "socks5" && node.type != "http" && node.type != "https") ||
                          withOwnDns.count(node.subscription_id) > 0;
    run->items.push_back({node.id, node.type, node.server, node.port, coreOnly});
  }
  if (run->items.empty()) {
    testing = false;
    Changed(Nodes::kAsLastCopied);
    return answerLater(none);
  }
  run->remaining = static_cast<int64_t>(run->items.size());
  run->lastPostNs = platform::SteadyNowNs();
  run->callback = std::move(callback);

  const int port = CoreRunning() ? apiPort : 0;
  const std::string secret = apiSecret;
  const std::string testUrl = "https://" + settings_.connectivityCheckHost + "/generate_204";
  const Handle post = MakeHandle();
  const auto stop = threads.stopFlag();
  const size_t workers = std::min(run->items.size(), kMaxWorkers);
  for (size_t w = 0; w < workers; ++w) {
    threads.Start([run, port, secret, testUrl, post, stop] {
      const int64_t count = static_cast<int64_t>(run->items.size());
      for (int64_t i = run->nextIndex.fetch_add(1); i < count && !stop->load(); i = run->nextIndex.fetch_add(1)) {
        const LatencyWorkItem& item = run->items[static_cast<size_t>(i)];
        const std::string tag = "node-" + item.nodeId;
        // A connect to a server's port is not a fetch through it: one that
        // accepts and carries nothing would beat every node that works.
        int ms = 0;
        if (item.viaCoreOnly || port > 0) {
          ms = CoreDelayTest(port, tag, kCoreOnlyTimeoutMs, testUrl, secret);
        } else {
          ms = TcpProbe(item.server, item.port, kProbeTimeoutMs);
        }
        std::lock_guard<std::mutex> lock(run->mutex);
        run->results[item.nodeId] = ms;
        const bool last = run->remaining-- == 1;
        const int64_t now = platform::SteadyNowNs();
        if (!last && now - run->lastPostNs < kBatchIntervalNs) continue;
        run->lastPostNs = now;
        auto batch = std::make_shared<LatencyBatch>();
        batch->results = std::move(run->results);
        run->results.clear();
        batch->last = last;
        batch->itemCount = run->items.size();
        if (last) batch->callback = std::move(run->callback);
        post([batch](ProxyManager& manager) { manager.OnLatencyBatch(*batch); });
      }
    });
  }
}

void ProxyManager::OnLatencyBatch(const LatencyBatch& batch) {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  for (ProxyNode& node : state.nodes) {
    const auto result = batch.results.find(node.id);
    if (result == batch.results.end()) continue;
    node.latency_ms = result->second;
    node.tested_at = now;
  }
  if (!batch.last) return Changed();
  testing = false;
  WriteStore();
  Changed();
  if (batch.callback) batch.callback({{"ok", true}, {"tested", batch.itemCount}});
}

}  // namespace quorl
