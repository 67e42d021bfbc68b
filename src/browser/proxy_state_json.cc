// The proxy state document made on the spot (StateJson), the members around
// its node list that the agents' ready state shares (ProxyStateMembers), and
// the UI pages' text (UiStateText, written by proxy_ui_state.cc from a copy
// of the state; the pushed copy is built off the UI thread,
// proxy_ui_state_builder.h).
#include "browser/proxy_manager.h"
#include "browser/proxy_ui_state.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"
#include "browser/proxy_dns_gap.h"
#include "browser/proxy_node_check.h"
#include "browser/proxy_regions.h"
#include "browser/proxy_share_links.h"
#include "browser/proxy_state_members.h"
#include "browser/proxy_store.h"

namespace quorl {
namespace {

// The node's problem: what keeps it out of the core, else a subscription
// DNS server the core does not use for it.
std::pair<std::string, std::string> NodeProblem(const ProxyNode& node, const NodeDnsGaps& dnsGaps) {
  if (const char* code = NodeProblemCode(node); *code) return {code, NodeCoreRefusal(node)};
  const std::string& gap = dnsGaps.For(node);
  return {gap.empty() ? "" : kNodeDnsUnusedCode, gap};
}

}  // namespace

json ProxyManager::StateJson() {
  CEF_REQUIRE_UI_THREAD();
  json nodes = json::array();
  std::map<std::string, size_t> nodesPerSubscription;
  const NodeDnsGaps dnsGaps(state.subscriptions);
  nodes.get_ref<json::array_t&>().reserve(state.nodes.size());
  for (const ProxyNode& node : state.nodes) {
    const auto local = localPorts->find(node.id);
    ++nodesPerSubscription[node.subscription_id];
    // Thousands of nodes: the members go in in key order, each placed at the
    // end without a search.
    json::object_t object;
    const auto add = [&object](const char* key, json value) { object.emplace_hint(object.end(), key, std::move(value)); };
    add("cipher", node.cipher);
    add("flag", RegionFlag(node.region));
    add("id", node.id);
    add("latency", node.latency_ms);
    add("localPort", local == localPorts->end() ? 0 : local->second);
    add("name", node.name);
    add("network", node.network);
    add("port", node.port);
    // Why the node is not served: a message key and the value it names.
    const auto [problem, problemDetail] = NodeProblem(node, dnsGaps);
    add("problem", problem);
    add("problemDetail", problemDetail);
    add("reality", !node.reality_public_key.empty());
    add("region", node.region);
    add("server", node.server);
    add("sni", node.sni);
    add("subscriptionId", node.subscription_id);
    add("testedAt", node.tested_at);
    add("tls", node.tls);
    add("type", node.type);
    add("username", node.username);
    add("uuid", node.uuid);
    nodes.push_back(std::move(object));
  }
  return ProxyStateMembers(*this, std::move(nodes), nodesPerSubscription, LockedCredentialCount(state), refreshing,
                           true);
}

json ProxyStateMembers(ProxyManager& manager, json nodes, const std::map<std::string, size_t>& nodesPerSubscription,
                       int lockedCount, const std::set<std::string>& refreshing, bool subscriptionUrls) {
  const ProxyState& state = manager.State();
  json subscriptions = json::array();
  for (const ProxySubscription& sub : state.subscriptions) {
    const auto count = nodesPerSubscription.find(sub.id);
    json object = {
        {"downloadBytes", sub.download_bytes},
        {"enabled", sub.enabled},
        {"expireAt", sub.expire_at},
        {"id", sub.id},
        {"lastError", SubscriptionNote(sub)},
        {"name", sub.name},
        {"nodeCount", count == nodesPerSubscription.end() ? size_t{0} : count->second},
        {"refreshing", refreshing.count(sub.id) > 0},
        {"totalBytes", sub.total_bytes},
        {"updatedAt", sub.updated_at},
        {"uploadBytes", sub.upload_bytes},
    };
    if (subscriptionUrls) object["url"] = sub.url;
    subscriptions.push_back(std::move(object));
  }
  return {
      {"bypass", state.bypass},
      {"coreAvailable", !manager.CoreBinary().empty()},
      {"coreRunning", manager.CoreRunning()},
      {"coreVersion", "sing-box 1.14.4"},
      // Where the credential key lives, how many stored credentials could not
      // be opened with it, and whether saving is held back for that reason.
      {"credentials",
       {{"keyStore", CredentialKeyStoreName(manager.KeyStore())},
        {"lockedCount", lockedCount},
        {"saveBlocked", manager.StoreWriteBlocked()}}},
      {"defaultProxy", state.default_proxy},
      {"killSwitch", state.kill_switch},
      {"nodes", std::move(nodes)},
      // proxy.json as read at start (a message key when it did not parse or
      // could not be read, and the copy it was kept as) and why the last
      // change could not be saved.
      {"store",
       {{"backup", manager.StoreBackupName()}, {"problem", manager.StoreProblem()}, {"saveError", manager.SaveFailure()}}},
      {"subscriptions", std::move(subscriptions)},
      {"testing", manager.Testing()},
      {"webrtcProtect", state.webrtc_protect},
  };
}

std::string ProxyManager::UiStateText() {
  CEF_REQUIRE_UI_THREAD();
  return ProxyUiStateText(*UiStateInput());
}

std::string ProxyManager::ShareLink(const std::string& nodeId) const {
  for (const ProxyNode& node : state.nodes) {
    if (node.id == nodeId) return BuildShareLink(node);
  }
  return "";
}

}  // namespace quorl
