// Whether the proxy core uses a node's subscription DNS server. The core
// speaks plain DNS over UDP and TCP only; a subscription whose DNS server
// (the first of its proxy_dns, the one the core configuration names) speaks
// DNS over TLS, HTTPS or QUIC, or that is refused (DnsServerRefusal: this
// machine at another port than DNS's), leaves its nodes' names to the
// system's resolver, and the proxy state says so in the node's "problem".
// Pure; any thread.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "browser/proxy_records.h"

namespace quorl {

// The message key of the proxy state's "problem" for such a node (one with
// no other problem); NodeDnsGap's text is its detail.
inline constexpr const char kNodeDnsUnusedCode[] = "proxy.nodeDnsUnused";

// Why the DNS server that would look `node`'s server name up goes unused,
// as a short English text naming it; "" when it is used, or when the node
// needs none (an address, a subscription without DNS servers).
std::string NodeDnsGap(const ProxyNode& node, const std::vector<ProxySubscription>& subscriptions);

// The same for many nodes: each subscription's DNS server is read once
// (ten thousand nodes share a handful of them).
class NodeDnsGaps {
 public:
  explicit NodeDnsGaps(const std::vector<ProxySubscription>& subscriptions);
  const std::string& For(const ProxyNode& node) const;

 private:
  std::unordered_map<std::string, std::string> bySubscription_;  // only the subscriptions with a gap
  std::string none_;
};

}  // namespace quorl
