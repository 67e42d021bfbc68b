/*
 * Turns a proxy rule into a node, and that node into either the proxy settings of a profile or a
 * JSON description. ResolveRouteNode makes the selection for both manager methods, reading the
 * store without changing it. ResolveRoute then looks for a way to reach the node, first through
 * the core's local port and then directly, and otherwise falls back on the kill switch.
 */
#include "browser/proxy_routes.h"

#include "browser/proxy_manager.h"
#include "browser/proxy_node_check.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"
#include "browser/proxy_regions.h"
#include "browser/proxy_share_links.h"
#include "browser/text_util.h"

namespace quorl {
namespace {

// What a route's description says when the place's profile could not put
// it in force: the pages go as another extension's proxy setting says.
constexpr char kRouteNotInForceText[] =
    "This route is not in force: an extension controls the proxy of these pages.";

bool IsAutoRule(const std::string& rule) { return rule == "auto" || rule.rfind("auto:", 0) == 0; }

bool IsDirectProxyType(const std::string& type) { return type == "socks5" || type == "http" || type == "https"; }

std::string UpperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

bool IsLoopbackTunnelNode(const ProxyNode& node) {
  if (IsDirectProxyType(node.type)) return false;
  const std::string server = ToLowerAscii(node.server);
  return server == "localhost" || server == "0.0.0.0" || server == "::1" || server == "::" ||
         server.rfind("127.", 0) == 0;
}

const ProxyNode* ResolveRouteNode(const ProxyState& state, const std::string& rule) {
  if (rule.empty() || rule == "direct" || rule == "inherit" || state.nodes.empty()) return nullptr;
  if (!IsAutoRule(rule)) {
    for (const ProxyNode& node : state.nodes) {
      if (node.id == rule) return &node;
    }
    return nullptr;
  }
  // The subscription form has to be recognised first, because "auto:sub:x" would otherwise be read
  // as the region "SUB:X". The offsets 9 and 5 are the lengths of "auto:sub:" and "auto:". A bare
  // "auto:" has nothing after its prefix and selects like "auto".
  const bool bySubscription = rule.rfind("auto:sub:", 0) == 0;
  const std::string subscriptionId = bySubscription ? rule.substr(9) : "";
  const bool byRegion = !bySubscription && rule.size() > 5;
  const std::string region = byRegion ? UpperAscii(rule.substr(5)) : "";
  const ProxyNode* first = nullptr;
  const ProxyNode* fastest = nullptr;
  for (const ProxyNode& node : state.nodes) {
    // Only auto rules filter here. A node named by its id is returned above even if the core
    // refuses it, which is why ResolveRoute asks about the refusal again.
    if (IsLoopbackTunnelNode(node) || !NodeCoreRefusal(node).empty()) continue;
    if (bySubscription && node.subscription_id != subscriptionId) continue;
    if (byRegion && node.region != region) continue;
    if (!first) first = &node;
    // Values of 0 and -1 are no measurements and cannot win. The strict comparison keeps the
    // earlier node on a tie: latencies 80, 0, 45, 45 select the third node.
    if (node.latency_ms > 0 && (!fastest || node.latency_ms < fastest->latency_ms)) fastest = &node;
  }
  return fastest ? fastest : first;
}

ProxyConfig ProxyManager::ResolveRoute(const ProxyRoute& route) {
  ProxyConfig config;
  config.bypassList = state.bypass;
  config.webrtcProtect = state.webrtc_protect;
  const std::string& rule = route.rule.empty() || route.rule == "inherit" ? state.default_proxy : route.rule;
  if (rule.empty() || rule == "direct") return config;
  const ProxyNode* node = ResolveRouteNode(state, rule);
  // A node the core refuses is unusable on every road: the engine cannot
  // speak it directly either (SOCKS5 over TLS).
  if (node && NodeCoreRefusal(*node).empty()) {
    // The local port counts only while the core runs, since a port left in the map has no core
    // behind it otherwise. This way is tried first for directly spoken types too.
    const auto local = localPorts->find(node->id);
    if (local != localPorts->end() && local->second > 0 && CoreRunning()) {
      config.url = "socks5://127.0.0.1:" + std::to_string(local->second);
      return config;
    }
    if (IsDirectProxyType(node->type)) {
      // An IPv6 server in brackets, or the engine cannot read the proxy.
      config.url = node->type + "://" + FormatHostPort(node->server, node->port);
      return config;
    }
  }
  // Reached without a usable node, or with a tunnelling node that has no running core port. With
  // the kill switch on, pages fail instead of going out unproxied; with it off, the empty url
  // means a direct connection.
  if (state.kill_switch) config.url = kKillSwitchProxyUrl;
  return config;
}

json ProxyManager::DescribeRoute(const ProxyRoute& route, bool inForce) const {
  const std::string rule = route.rule.empty() ? "direct" : route.rule;
  const ProxyNode* node = ResolveRouteNode(state, rule);
  const std::string mode = IsAutoRule(rule) ? "auto" : rule == "direct" ? "direct" : "node";
  // An unknown node id with the kill switch on gives mode "node", active false and blocked true.
  json description = {
      {"rule", rule},
      {"mode", mode},
      {"sourceKind", route.source_kind},
      {"sourceId", route.source_id},
      {"sourceName", route.source_name},
      {"inherited", route.inherited},
      {"active", mode != "direct" && node != nullptr},
      {"blocked", mode != "direct" && node == nullptr && state.kill_switch},
  };
  // Only a route out of force says so: every other description stays as it
  // was.
  if (!inForce) {
    description["inForce"] = false;
    description["notInForce"] = kRouteNotInForceText;
  }
  if (node) {
    description["node"] = {
        {"id", node->id},         {"name", node->name},
        {"type", node->type},     {"region", node->region},
        {"flag", RegionFlag(node->region)},
        {"latency", node->latency_ms},
        {"server", node->server}, {"port", node->port},
    };
  }
  return description;
}

}  // namespace quorl
