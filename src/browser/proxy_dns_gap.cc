/*
 * Works out, per subscription, why its first DNS server goes unused, and answers for single nodes
 * from that table. The constructor does the URL parsing, so a lookup costs little more than a map
 * search. NodeDnsGap builds the whole table for one answer and suits single nodes only.
 */
#include "browser/proxy_dns_gap.h"

#include "browser/proxy_dns.h"
#include "browser/text_util.h"

namespace quorl {
namespace {

// The gap of a subscription's first DNS server; "" when the core speaks it.
std::string SubscriptionDnsGap(const ProxySubscription& sub) {
  // Needs a non-empty proxy_dns; the constructor skips subscriptions without one.
  const json server = DnsServerJson(sub.proxy_dns.front());
  if (!server.is_object()) return std::string();
  if (std::string refused = DnsServerRefusal(sub.proxy_dns.front()); !refused.empty()) {
    return refused + "; the system looks the node's server up";
  }
  const std::string type = server.value("type", "");
  if (type == "udp" || type == "tcp") return std::string();
  return "the proxy core speaks no DNS over " + type + " (\"" + TrimWhitespace(sub.proxy_dns.front()) +
         "\"); the system looks the node's server up";
}

}  // namespace

NodeDnsGaps::NodeDnsGaps(const std::vector<ProxySubscription>& subscriptions) {
  for (const ProxySubscription& sub : subscriptions) {
    // The first subscription of the id with DNS servers decides.
    if (sub.proxy_dns.empty() || bySubscription_.count(sub.id)) continue;
    bySubscription_.emplace(sub.id, SubscriptionDnsGap(sub));
  }
  // Has to wait until the loop is done: an empty entry still marks its id as decided, so that a
  // later subscription with the same id cannot replace it.
  std::erase_if(bySubscription_, [](const auto& entry) { return entry.second.empty(); });
}

// The reference points into this object and must not outlive it.
const std::string& NodeDnsGaps::For(const ProxyNode& node) const {
  if (node.subscription_id.empty() || bySubscription_.empty()) return none_;
  const auto gap = bySubscription_.find(node.subscription_id);
  if (gap == bySubscription_.end() || IsIpLiteral(node.server)) return none_;
  return gap->second;
}

std::string NodeDnsGap(const ProxyNode& node, const std::vector<ProxySubscription>& subscriptions) {
  return NodeDnsGaps(subscriptions).For(node);
}

}  // namespace quorl
