/*
 * Turns the proxy state into JSON text in two stages, so that the part that grows with the nodes
 * can be reused while the settings change. MakeUiText cuts each node's object into fragments, and
 * BuildProxyStateTexts joins them around the local port and the problem into two arrays.
 * ProxyUiStateTextWith then sets the pages' array among the settings and subscriptions, taking the
 * node counts and the locked count from the first stage too.
 */
#include "browser/proxy_ui_state.h"

#include <string_view>

#include "browser/json_text.h"
#include "browser/proxy_dns_gap.h"
#include "browser/proxy_node_check.h"
#include "browser/proxy_regions.h"
#include "browser/proxy_secrets.h"
#include "browser/ui_secrets.h"

namespace quorl {

// The node's object is made once per copy of the node; only its local port,
// which belongs to the running core, and its DNS problem, which belongs to
// its subscription, are put in at each build.
void ProxyNodeSnapshot::MakeUiText() const {
  // Node copies are shared between threads: the first caller fills the fragments, one arriving
  // meanwhile waits, and once this returns they can be read without a lock.
  std::call_once(uiOnce, [this] {
    std::string text;
    JsonTextObject object(text);
    object.String("cipher", node.cipher);
    object.String("flag", RegionFlag(node.region));
    object.String("id", node.id);
    object.Int("latency", node.latency_ms);
    object.Int("localPort", 0);
    // Must be taken before the next member is appended. If the text is 60 characters long here,
    // port is 59: uiHead keeps 0 to 58, ending at the colon, and uiMiddle starts at 60, so the
    // placeholder digit falls out.
    const size_t port = text.size() - 1;  // the one digit of the 0
    object.String("name", node.name);
    object.String("network", node.network);
    object.Int("port", node.port);
    const size_t middleEnd = text.size();  // the problem and its detail are put in at each build
    uiProblem = NodeProblemCode(node);
    uiProblemDetail = uiProblem.empty() ? "" : NodeCoreRefusal(node);
    // Other members come before this point, so the tail starts with a comma and fits straight
    // behind the problem detail's value.
    const size_t tailStart = text.size();
    object.Bool("reality", !node.reality_public_key.empty());
    object.String("region", node.region);
    object.String("server", node.server);
    object.String("sni", node.sni);
    object.String("subscriptionId", node.subscription_id);
    object.Int("testedAt", node.tested_at);
    object.Bool("tls", node.tls);
    object.String("type", node.type);
    const size_t username = text.size();  // the last member
    object.String("username", node.username);
    object.Close();
    uiHead = text.substr(0, port);
    uiMiddle = text.substr(port + 1, middleEnd - port - 1) + ",\"problem\":";
    uiTail = text.substr(tailStart);
    // The cut falls before the comma that leads in the user name, so a closing brace is enough. A
    // member added after "username" would be lost to the agents.
    agentTail = text.substr(tailStart, username - tailStart) + "}";
  });
}

// Works in two passes: the first makes the missing fragments and adds up their sizes, the second
// joins them into buffers reserved once.
ProxyStateTexts BuildProxyStateTexts(const ProxyUiStateInput& input) {
  ProxyStateTexts built;
  const ProxyState& settings = input.settings;
  const std::map<std::string, int>& localPorts = *input.localPorts;
  const NodeDnsGaps dnsGaps(settings.subscriptions);
  std::map<std::string, size_t>& nodesPerSubscription = built.nodesPerSubscription;
  size_t size = 2;
  int lockedCount = 0;
  for (const auto& copy : input.nodes) {
    copy->MakeUiText();
    // The 48 covers what is put in per node: 17 characters of the problemDetail key, up to 5 port
    // digits, 4 quotes and a comma leave 21 for the code. A DNS gap's text is not counted; the
    // strings then simply grow.
    size += copy->uiHead.size() + copy->uiMiddle.size() + copy->uiTail.size() + copy->uiProblemDetail.size() + 48;
    // Counts credentials, not nodes: a node with a protected password and a protected uuid adds
    // two.
    for (const std::string* value : {&copy->node.password, &copy->node.obfs_password, &copy->node.uuid}) {
      if (CredentialProtector::IsProtected(*value)) ++lockedCount;
    }
  }
  built.lockedCount = lockedCount;
  const std::string noGap;
  // The pages' list and the agents' are written side by side: they differ
  // only in each node's last member.
  std::string nodes = "[";
  std::string agentNodes = "[";
  nodes.reserve(size);
  agentNodes.reserve(size);
  std::string middle;
  for (const auto& copy : input.nodes) {
    const auto local = localPorts.find(copy->node.id);
    ++nodesPerSubscription[copy->node.subscription_id];
    middle = copy->uiHead;
    AppendJsonInt(middle, local == localPorts.end() ? 0 : local->second);
    middle += copy->uiMiddle;
    // The subscriptions' DNS servers count only for a node the core serves.
    const std::string& dnsGap = copy->uiProblem.empty() ? dnsGaps.For(copy->node) : noGap;
    // The node's own problem wins and brings its own detail. Without one, a DNS gap gives
    // kNodeDnsUnusedCode with the gap's text, and with neither both members are empty strings.
    AppendJsonString(middle, !copy->uiProblem.empty() ? std::string_view(copy->uiProblem) : dnsGap.empty() ? "" : kNodeDnsUnusedCode);
    middle += ",\"problemDetail\":";
    AppendJsonString(middle, copy->uiProblem.empty() ? dnsGap : copy->uiProblemDetail);
    if (nodes.size() > 1) {
      nodes += ',';
      agentNodes += ',';
    }
    nodes += middle;
    nodes += copy->uiTail;
    agentNodes += middle;
    agentNodes += copy->agentTail;
  }
  nodes += ']';
  agentNodes += ']';
  built.uiNodes = std::make_shared<const std::string>(std::move(nodes));
  built.agentNodes = std::make_shared<const std::string>(std::move(agentNodes));
  return built;
}

// The node text is put in as it stands, so it must be complete JSON; the lean text passes "null"
// here. built.uiNodes itself must not be a null pointer.
std::string ProxyUiStateTextWith(const ProxyUiStateInput& input, const ProxyStateTexts& built) {
  const ProxyState& settings = input.settings;
  const std::map<std::string, size_t>& nodesPerSubscription = built.nodesPerSubscription;
  const std::string& nodes = *built.uiNodes;
  std::string subscriptions = "[";
  for (const ProxySubscription& sub : settings.subscriptions) {
    // The lists may be older than the settings: a subscription they do not know yet shows 0 nodes
    // until the next build.
    const auto count = nodesPerSubscription.find(sub.id);
    if (subscriptions.size() > 1) subscriptions += ',';
    JsonTextObject object(subscriptions);
    object.Int("downloadBytes", sub.download_bytes);
    object.Bool("enabled", sub.enabled);
    object.Int("expireAt", sub.expire_at);
    object.String("id", sub.id);
    object.String("lastError", SubscriptionNote(sub));
    object.String("name", sub.name);
    object.Int("nodeCount", count == nodesPerSubscription.end() ? 0 : static_cast<int64_t>(count->second));
    object.Bool("refreshing", input.refreshing.count(sub.id) > 0);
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
  root.String("bypass", settings.bypass);
  root.Bool("coreAvailable", input.coreAvailable);
  root.Bool("coreRunning", input.coreRunning);
  root.String("coreVersion", "sing-box 1.14.4");
  {
    // Text takes finished JSON, so the nested object is closed in a string of its own first.
    std::string credentials;
    JsonTextObject object(credentials);
    object.String("keyStore", input.keyStore);
    object.Int("lockedCount", built.lockedCount);
    object.Bool("saveBlocked", input.saveBlocked);
    object.Close();
    root.Text("credentials", credentials);
  }
  root.String("defaultProxy", settings.default_proxy);
  root.Bool("killSwitch", settings.kill_switch);
  root.Text("nodes", nodes);
  {
    std::string store;
    JsonTextObject object(store);
    object.String("backup", input.storeBackup);
    object.String("problem", input.storeProblem);
    object.String("saveError", input.saveError);
    object.Close();
    root.Text("store", store);
  }
  root.Text("subscriptions", subscriptions);
  root.Bool("testing", input.testing);
  root.Bool("webrtcProtect", settings.webrtc_protect);
  root.Close();
  return text;
}

std::string ProxyUiStateText(const ProxyUiStateInput& input) {
  return ProxyUiStateTextWith(input, BuildProxyStateTexts(input));
}

}  // namespace quorl
