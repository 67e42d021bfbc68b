#include "browser/proxy_core_launch.h"

#include "browser/proxy_node_check.h"
#include "browser/proxy_probes.h"
#include "browser/proxy_singbox_config.h"
#include "browser/text_util.h"
#include "engine/cef_log.h"

namespace quorl {

CoreLaunchPlan PlanCoreLaunch(const std::vector<ProxyNode>& nodes, const std::vector<ProxySubscription>& subscriptions,
                              int portBase, const std::filesystem::path& configPath) {
  CoreLaunchPlan plan;
  const int needed = static_cast<int>(nodes.size()) + 1;
  auto ports = std::make_shared<std::vector<platform::HeldPort>>(HoldLoopbackPorts(portBase, needed));
  if (static_cast<int>(ports->size()) < needed) {
    LOG(ERROR) << "could not allocate local ports for proxy core";
    return plan;
  }
  plan.apiPort = (*ports)[0].port();
  for (size_t i = 0; i < nodes.size(); ++i) {
    const ProxyNode& node = nodes[i];
    if (const std::string refusal = NodeCoreRefusal(node); !refusal.empty()) {
      LOG(WARNING) << "proxy node " << node.id << " left out of the proxy core: " << refusal;
      continue;
    }
    plan.localPorts[node.id] = (*ports)[i + 1].port();
  }
  plan.apiSecret = SecureRandomHex(24);
  const json config = BuildSingBoxConfig(nodes, plan.localPorts, plan.apiPort, subscriptions, plan.apiSecret);
  if (!WriteSingBoxConfigFile(configPath, config)) {
    LOG(ERROR) << "failed to write " << configPath.filename().string();
    return plan;
  }
  plan.heldPorts = std::move(ports);
  plan.ok = true;
  return plan;
}

}  // namespace quorl
