#include "browser/proxy_core_launch.h"

#include <set>
#include <utility>

#include "browser/json_util.h"
#include "browser/proxy_node_check.h"
#include "browser/proxy_probes.h"
#include "browser/proxy_singbox_config.h"
#include "browser/text_util.h"
#include "engine/cef_log.h"
#include "platform/memory_file.h"

namespace quorl {
namespace {

// The plan for `nodes`, the control API on `kept.apiPort` and each node on
// its port in `kept.localPorts` where those are set (their holds in
// `kept.holds`), every other port picked and held as `pick` says.
CoreLaunchPlan Plan(const std::vector<ProxyNode>& nodes, const std::vector<ProxySubscription>& subscriptions,
                    const CorePortPick& pick, KeptCorePorts kept) {
  CoreLaunchPlan plan;
  // One line per cause, with how many nodes it holds and the first of them:
  // thousands of gRPC nodes would otherwise bury the rest of the log.
  std::map<std::string, std::vector<std::string>> leftOut;  // why -> node ids
  std::vector<const ProxyNode*> served;
  served.reserve(nodes.size());
  for (const ProxyNode& node : nodes) {
    if (std::string refusal = NodeCoreRefusal(node); !refusal.empty()) {
      leftOut[std::move(refusal)].push_back(node.id);
    } else {
      served.push_back(&node);
    }
  }
  std::set<int> keptPorts;
  if (kept.apiPort > 0) keptPorts.insert(kept.apiPort);
  int needed = kept.apiPort > 0 ? 0 : 1;
  const std::map<std::string, int> none;
  const std::map<std::string, int>& keptLocal = kept.localPorts ? *kept.localPorts : none;
  for (const ProxyNode* node : served) {
    const auto port = keptLocal.find(node->id);
    if (port == keptLocal.end() || !keptPorts.insert(port->second).second) {
      ++needed;
    } else {
      plan.localPorts[node->id] = port->second;
    }
  }
  auto ports = kept.holds ? std::move(kept.holds) : std::make_shared<std::vector<platform::HeldPort>>();
  std::vector<platform::HeldPort> picked = HoldLoopbackPorts(pick.base, needed, keptPorts, pick.own.get());
  if (static_cast<int>(picked.size()) < needed) {
    LOG(ERROR) << "could not allocate local ports for proxy core";
    return {};
  }
  size_t next = 0;
  plan.apiPort = kept.apiPort > 0 ? kept.apiPort : picked[next++].port();
  for (const ProxyNode* node : served) {
    if (!plan.localPorts.count(node->id)) plan.localPorts[node->id] = picked[next++].port();
  }
  // A kept port no node has now (its node was removed meanwhile) is let go.
  std::set<int> used{plan.apiPort};
  for (const auto& [id, port] : plan.localPorts) used.insert(port);
  std::erase_if(*ports, [&](const platform::HeldPort& port) { return !used.count(port.port()); });
  for (platform::HeldPort& port : picked) ports->push_back(std::move(port));
  for (const auto& [why, ids] : leftOut) {
    LOG(WARNING) << ids.size() << " proxy node(s) left out of the proxy core (" << why << "), the first "
                 << ids.front();
  }
  plan.apiSecret = SecureRandomHex(24);
  const json config = BuildSingBoxConfig(nodes, plan.localPorts, plan.apiPort, subscriptions, plan.apiSecret);
  std::string error;
  auto memory = std::make_shared<const platform::UniqueFd>(
      platform::SealedMemoryFile("proxy-core-config", JsonDump(config), &error));
  if (!memory->valid()) {
    LOG(ERROR) << "could not hold the proxy core's configuration: " << error;
    return {};
  }
  plan.config = std::move(memory);
  plan.heldPorts = std::move(ports);
  plan.ok = true;
  return plan;
}

}  // namespace

CoreLaunchPlan PlanCoreLaunch(const std::vector<ProxyNode>& nodes, const std::vector<ProxySubscription>& subscriptions,
                              const CorePortPick& pick) {
  return Plan(nodes, subscriptions, pick, {});
}

CoreLaunchPlan RepickLostCorePorts(const std::vector<ProxyNode>& nodes,
                                   const std::vector<ProxySubscription>& subscriptions, const CorePortPick& pick,
                                   KeptCorePorts kept) {
  // A port is lost when the core's own bind of it would fail now: something
  // listens on it (a hold alone, ours, does not count).
  std::set<int> free;
  auto holds = std::make_shared<std::vector<platform::HeldPort>>();
  if (kept.holds) {
    for (platform::HeldPort& hold : *kept.holds) {
      if (!platform::IsLoopbackPortListenedOn(hold.port()) && free.insert(hold.port()).second) {
        holds->push_back(std::move(hold));
      }
    }
    kept.holds.reset();  // the lost ports' holds end here
  }
  KeptCorePorts still;
  if (free.count(kept.apiPort)) still.apiPort = kept.apiPort;
  auto localPorts = std::make_shared<std::map<std::string, int>>();
  if (kept.localPorts) {
    for (const auto& [id, port] : *kept.localPorts) {
      if (free.count(port)) localPorts->emplace(id, port);
    }
  }
  still.localPorts = std::move(localPorts);
  still.holds = std::move(holds);
  return Plan(nodes, subscriptions, pick, std::move(still));
}

}  // namespace quorl
