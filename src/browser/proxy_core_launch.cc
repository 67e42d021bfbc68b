#include "browser/proxy_core_launch.h"

#include "browser/json_util.h"
#include "browser/proxy_node_check.h"
#include "browser/proxy_probes.h"
#include "browser/proxy_singbox_config.h"
#include "browser/text_util.h"
#include "engine/cef_log.h"
#include "platform/memory_file.h"

namespace quorl {

CoreLaunchPlan PlanCoreLaunch(const std::vector<ProxyNode>& nodes, const std::vector<ProxySubscription>& subscriptions,
                              int portBase) {
  CoreLaunchPlan plan;
  const int needed = static_cast<int>(nodes.size()) + 1;
  auto ports = std::make_shared<std::vector<platform::HeldPort>>(HoldLoopbackPorts(portBase, needed));
  if (static_cast<int>(ports->size()) < needed) {
    LOG(ERROR) << "could not allocate local ports for proxy core";
    return plan;
  }
  plan.apiPort = (*ports)[0].port();
  // One line per cause, with how many nodes it holds and the first of them:
  // thousands of gRPC nodes would otherwise bury the rest of the log.
  std::map<std::string, std::vector<std::string>> leftOut;  // why -> node ids
  for (size_t i = 0; i < nodes.size(); ++i) {
    const ProxyNode& node = nodes[i];
    if (std::string refusal = NodeCoreRefusal(node); !refusal.empty()) {
      leftOut[std::move(refusal)].push_back(node.id);
      continue;
    }
    plan.localPorts[node.id] = (*ports)[i + 1].port();
  }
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
    return plan;
  }
  plan.config = std::move(memory);
  plan.heldPorts = std::move(ports);
  plan.ok = true;
  return plan;
}

}  // namespace quorl
