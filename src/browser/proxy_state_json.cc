// The proxy state document of the MCP status tool (StateJson) and of the UI
// pages (UiStateText). The UI's copy, pushed at every change of anything,
// holds thousands of nodes: it is written straight as text.
#include "browser/proxy_manager.h"
#include "browser/json_text.h"
#include "browser/ui_secrets.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"
#include "browser/proxy_dns_gap.h"
#include "browser/proxy_node_check.h"
#include "browser/proxy_regions.h"
#include "browser/proxy_share_links.h"
#include "browser/proxy_store.h"

namespace quorl {
namespace {

// The share link shown in the UI state leaves the secrets out; the full link
// is given only on request (ShareLink).
std::string DisplayShareLink(const ProxyNode& node) {
  if (node.password.empty() && node.obfs_password.empty()) return BuildShareLink(node);
  ProxyNode shown = node;
  shown.password.clear();
  shown.obfs_password.clear();
  return BuildShareLink(shown);
}

// The node's problem: what keeps it out of the core, else a subscription
// DNS server the core does not use for it.
std::pair<std::string, std::string> NodeProblem(const ProxyNode& node, const std::vector<ProxySubscription>& subs) {
  if (const char* code = NodeProblemCode(node); *code) return {code, NodeCoreRefusal(node)};
  std::string gap = NodeDnsGap(node, subs);
  return {gap.empty() ? "" : kNodeDnsUnusedCode, std::move(gap)};
}

}  // namespace

json ProxyManager::StateJson() {
  CEF_REQUIRE_UI_THREAD();
  json nodes = json::array();
  std::map<std::string, size_t> nodesPerSubscription;
  nodes.get_ref<json::array_t&>().reserve(state.nodes.size());
  for (const ProxyNode& node : state.nodes) {
    const auto local = localPorts.find(node.id);
    ++nodesPerSubscription[node.subscription_id];
    // Thousands of nodes: the members go in in key order, each placed at the
    // end without a search.
    json::object_t object;
    const auto add = [&object](const char* key, json value) { object.emplace_hint(object.end(), key, std::move(value)); };
    add("cipher", node.cipher);
    add("flag", RegionFlag(node.region));
    add("id", node.id);
    add("latency", node.latency_ms);
    add("localPort", local == localPorts.end() ? 0 : local->second);
    add("name", node.name);
    add("network", node.network);
    add("port", node.port);
    // Why the node is not served: a message key and the value it names.
    const auto [problem, problemDetail] = NodeProblem(node, state.subscriptions);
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
    add("uri", DisplayShareLink(node));
    add("username", node.username);
    add("uuid", node.uuid);
    nodes.push_back(std::move(object));
  }
  json subscriptions = json::array();
  for (const ProxySubscription& sub : state.subscriptions) {
    const auto count = nodesPerSubscription.find(sub.id);
    subscriptions.push_back({
        {"downloadBytes", sub.download_bytes},
        {"enabled", sub.enabled},
        {"expireAt", sub.expire_at},
        {"id", sub.id},
        {"lastError", sub.last_error},
        {"name", sub.name},
        {"nodeCount", count == nodesPerSubscription.end() ? size_t{0} : count->second},
        {"refreshing", refreshing.count(sub.id) > 0},
        {"totalBytes", sub.total_bytes},
        {"updatedAt", sub.updated_at},
        {"uploadBytes", sub.upload_bytes},
        {"url", sub.url},
    });
  }
  return {
      {"bypass", state.bypass},
      {"coreAvailable", !coreBinary.empty()},
      {"coreRunning", CoreRunning()},
      {"coreVersion", "sing-box 1.14.4"},
      // Where the credential key lives, how many stored credentials could not
      // be opened with it, and whether saving is held back for that reason.
      {"credentials",
       {{"keyStore", CredentialKeyStoreName(keyStore)},
        {"lockedCount", LockedCredentialCount(state)},
        {"saveBlocked", storeWriteBlocked}}},
      {"defaultProxy", state.default_proxy},
      {"killSwitch", state.kill_switch},
      {"nodes", std::move(nodes)},
      // proxy.json as read at start (a message key when it did not parse or
      // could not be read, and the copy it was kept as) and why the last
      // change could not be saved.
      {"store", {{"backup", storeBackupName}, {"problem", storeProblem}, {"saveError", saveFailure}}},
      {"subscriptions", std::move(subscriptions)},
      {"testing", testing},
      {"webrtcProtect", state.webrtc_protect},
  };
}

// The node's object is made once per copy of the node; only its local port,
// which belongs to the running core, is put in at each build.
void ProxyNodeSnapshot::MakeUiText() const {
  ProxyNode shown = node;  // without its secrets
  shown.password.clear();
  shown.obfs_password.clear();
  shown.uuid.clear();
  std::string text;
  JsonTextObject object(text);
  object.String("cipher", node.cipher);
  object.String("flag", RegionFlag(node.region));
  object.String("id", node.id);
  object.Int("latency", node.latency_ms);
  object.Int("localPort", 0);
  const size_t port = text.size() - 1;  // the one digit of the 0
  object.String("name", node.name);
  object.String("network", node.network);
  object.Int("port", node.port);
  const size_t middleEnd = text.size();  // the problem and its detail are put in at each build
  uiProblem = NodeProblemCode(node);
  uiProblemDetail = uiProblem.empty() ? "" : NodeCoreRefusal(node);
  const size_t tailStart = text.size();
  object.Bool("reality", !node.reality_public_key.empty());
  object.String("region", node.region);
  object.String("server", node.server);
  object.String("sni", node.sni);
  object.String("subscriptionId", node.subscription_id);
  object.Int("testedAt", node.tested_at);
  object.Bool("tls", node.tls);
  object.String("type", node.type);
  object.String("uri", BuildShareLink(shown));
  object.String("username", node.username);
  object.Close();
  uiHead = text.substr(0, port);
  uiMiddle = text.substr(port + 1, middleEnd - port - 1) + ",\"problem\":";
  uiTail = text.substr(tailStart);
  uiMade = true;
}

std::string ProxyManager::UiStateText() {
  CEF_REQUIRE_UI_THREAD();
  std::map<std::string_view, size_t> nodesPerSubscription;
  const ProxyNodeSnapshotList copies = nodeSnapshots.Take(state.nodes);
  size_t size = 2;
  for (const auto& copy : copies) {
    if (!copy->uiMade) copy->MakeUiText();
    size += copy->uiHead.size() + copy->uiMiddle.size() + copy->uiTail.size() + copy->uiProblemDetail.size() + 48;
  }
  std::string nodes = "[";
  nodes.reserve(size);
  for (const auto& copy : copies) {
    const auto local = localPorts.find(copy->node.id);
    ++nodesPerSubscription[copy->node.subscription_id];
    if (nodes.size() > 1) nodes += ',';
    nodes += copy->uiHead;
    AppendJsonInt(nodes, local == localPorts.end() ? 0 : local->second);
    nodes += copy->uiMiddle;
    // The subscriptions' DNS servers count only for a node the core serves.
    const std::string dnsGap = copy->uiProblem.empty() ? NodeDnsGap(copy->node, state.subscriptions) : "";
    AppendJsonString(nodes, copy->uiProblem.empty() ? (dnsGap.empty() ? "" : kNodeDnsUnusedCode) : copy->uiProblem);
    nodes += ",\"problemDetail\":";
    AppendJsonString(nodes, copy->uiProblem.empty() ? dnsGap : copy->uiProblemDetail);
    nodes += copy->uiTail;
  }
  nodes += ']';
  std::string subscriptions = "[";
  for (const ProxySubscription& sub : state.subscriptions) {
    const auto count = nodesPerSubscription.find(sub.id);
    if (subscriptions.size() > 1) subscriptions += ',';
    JsonTextObject object(subscriptions);
    object.Int("downloadBytes", sub.download_bytes);
    object.Bool("enabled", sub.enabled);
    object.Int("expireAt", sub.expire_at);
    object.String("id", sub.id);
    object.String("lastError", sub.last_error);
    object.String("name", sub.name);
    object.Int("nodeCount", count == nodesPerSubscription.end() ? 0 : static_cast<int64_t>(count->second));
    object.Bool("refreshing", refreshing.count(sub.id) > 0);
    object.Int("totalBytes", sub.total_bytes);
    object.Int("updatedAt", sub.updated_at);
    object.Int("uploadBytes", sub.upload_bytes);
    object.String("url", UrlWithoutCredentials(sub.url));
    object.Close();
  }
  subscriptions += ']';
  std::string text;
  text.reserve(nodes.size() + subscriptions.size() + 512);
  JsonTextObject root(text);
  root.String("bypass", state.bypass);
  root.Bool("coreAvailable", !coreBinary.empty());
  root.Bool("coreRunning", CoreRunning());
  root.String("coreVersion", "sing-box 1.14.4");
  {
    std::string credentials;
    JsonTextObject object(credentials);
    object.String("keyStore", CredentialKeyStoreName(keyStore));
    object.Int("lockedCount", LockedCredentialCount(state));
    object.Bool("saveBlocked", storeWriteBlocked);
    object.Close();
    root.Text("credentials", credentials);
  }
  root.String("defaultProxy", state.default_proxy);
  root.Bool("killSwitch", state.kill_switch);
  root.Text("nodes", nodes);
  {
    std::string store;
    JsonTextObject object(store);
    object.String("backup", storeBackupName);
    object.String("problem", storeProblem);
    object.String("saveError", saveFailure);
    object.Close();
    root.Text("store", store);
  }
  root.Text("subscriptions", subscriptions);
  root.Bool("testing", testing);
  root.Bool("webrtcProtect", state.webrtc_protect);
  root.Close();
  return text;
}

std::string ProxyManager::ShareLink(const std::string& nodeId) const {
  for (const ProxyNode& node : state.nodes) {
    if (node.id == nodeId) return BuildShareLink(node);
  }
  return "";
}

}  // namespace quorl
