#include "browser/proxy_dns_gap.h"

#include "browser/proxy_dns.h"
#include "browser/text_util.h"

namespace quorl {

std::string NodeDnsGap(const ProxyNode& node, const std::vector<ProxySubscription>& subscriptions) {
  if (node.subscription_id.empty() || IsIpLiteral(node.server)) return std::string();
  for (const ProxySubscription& sub : subscriptions) {
    if (sub.id != node.subscription_id || sub.proxy_dns.empty()) continue;
    const json server = DnsServerJson(sub.proxy_dns.front());
    if (!server.is_object()) return std::string();
    const std::string type = server.value("type", "");
    if (type == "udp" || type == "tcp") return std::string();
    return "the proxy core speaks no DNS over " + type + " (\"" + TrimWhitespace(sub.proxy_dns.front()) +
           "\"); the system looks the node's server up";
  }
  return std::string();
}

}  // namespace quorl
