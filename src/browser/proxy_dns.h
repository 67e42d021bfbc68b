// DNS servers that subscriptions bring along. A Clash subscription names, in
// its "dns:" section, the servers that resolve its node host names
// ("proxy-server-nameserver") and plain resolvers for bootstrapping
// ("default-nameserver"); ParseClashDns reads them into a subscription's
// proxy_dns and bootstrap_dns. DnsServerJson turns one such DNS URL into a
// DNS server object of the proxy core's configuration. Pure; any thread.
#pragma once

#include <string>
#include <vector>

#include "browser/json_util.h"

namespace quorl {

struct ClashDnsSection {
  std::vector<std::string> proxy_dns;  // usable DNS URLs, file order
  std::string bootstrap_dns;           // first plain-UDP IP resolver, or ""
  // Why DNS servers the section names were not taken (DnsServerRefusal), one
  // English sentence each, file order: the subscription's note.
  std::vector<std::string> notes;
};

// {"type", "server"[, "server_port"][, "path"]} for udp, tcp, tls/dot,
// https/doh, h3 and quic/doq URLs; a URL without scheme is UDP and must name
// an IP address. null when the URL is not usable, its host among them when
// it is neither a host name nor an IP address.
json DnsServerJson(const std::string& url);

// Why the DNS server of `url` is not asked, as a short English text naming
// it; "" when it may be (and for a URL DnsServerJson gives null for). A
// server on this machine (DnsServerJson's "server" a loopback or unspecified
// address, or "localhost") at a port other than its kind's usual one (53;
// 853 for TLS and QUIC; 443 for HTTPS and HTTP/3) is another service, and
// what would be sent there a request to it.
std::string DnsServerRefusal(const std::string& url);

// true for text holding a ':' anywhere, or only digits and exactly three '.'
// (no range check); false for "" and host names.
bool IsIpLiteral(const std::string& host);

// The DNS section of a Clash YAML text; empty when the text never mentions
// "proxy-server-nameserver". Text that is not YAML as a whole is read by
// lines (indentation is not tracked).
ClashDnsSection ParseClashDns(const std::string& text);

class YamlTree;
// The DNS section of a document already parsed (the subscription reader
// parses once for nodes and DNS alike).
ClashDnsSection ClashDnsFromYaml(const YamlTree& tree);

}  // namespace quorl
