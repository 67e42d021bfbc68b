/*
 * Builds the proxy core's JSON document from nodes, local ports and subscriptions, and writes it
 * to disk. BuildSingBoxConfig creates the subscription DNS servers first, because node outbounds
 * refer to their tags, then adds an outbound for each accepted node and, where a port is known, a
 * listener and a rule. NodeOutboundJson fills in the fields of one protocol and calls helpers that
 * add a member or leave the object untouched. The parts find each other by tag text alone, so a
 * tag must be spelled alike where it is defined and where it is used.
 */
#include "browser/proxy_singbox_config.h"

#include <set>

#include "browser/file_util.h"
#include "browser/proxy_dns.h"
#include "browser/proxy_node_check.h"
#include "browser/text_util.h"

namespace quorl {
namespace {

// Returns a reference to one of its arguments, which may be a temporary such as "/". The result
// must be copied within the same expression, as the callers do by storing it in JSON.
const std::string& Or(const std::string& value, const std::string& fallback) {
  return value.empty() ? fallback : value;
}

void AddIfNotEmpty(json& object, const char* key, const std::string& value) {
  if (!value.empty()) object[key] = value;
}

// Splits at commas, trims, and drops empty pieces: "h2, ,http/1.1" gives ["h2","http/1.1"], and
// empty text gives [].
json AlpnArray(const std::string& alpn) {
  json list = json::array();
  size_t start = 0;
  // The last piece sets start to size + 1, which ends the loop. For "h2,h3" start goes 0, 3, 6
  // against a size of 5.
  while (start <= alpn.size()) {
    size_t comma = alpn.find(',', start);
    if (comma == std::string::npos) comma = alpn.size();
    std::string part = TrimWhitespace(alpn.substr(start, comma - start));
    if (!part.empty()) list.push_back(std::move(part));
    start = comma + 1;
  }
  return list;
}

// Subscription DNS servers, appended to `servers`; returns subscription id ->
// DNS tag for the subscriptions that got one.
std::map<std::string, std::string> AddSubscriptionDns(const std::vector<ProxyNode>& nodes,
                                                      const std::vector<ProxySubscription>& subscriptions,
                                                      json& servers) {
  // A DNS server is only worth running for a subscription whose nodes name
  // their servers by host name.
  std::set<std::string> with_host_names;
  // Nodes without a subscription have no DNS list to use, and an IP literal needs no lookup.
  for (const ProxyNode& node : nodes) {
    if (!node.subscription_id.empty() && !IsIpLiteral(node.server)) with_host_names.insert(node.subscription_id);
  }
  std::map<std::string, std::string> tags;
  for (const ProxySubscription& sub : subscriptions) {
    if (sub.proxy_dns.empty() || !with_host_names.count(sub.id)) continue;
    // Only the first listed server is used. The null test has to come before "server" is read as a
    // string below, because that read throws on a null value.
    json server = DnsServerJson(sub.proxy_dns.front());
    // A store written before such servers were refused at refresh may
    // still name one.
    if (server.is_null() || !DnsServerRefusal(sub.proxy_dns.front()).empty()) continue;
    const std::string tag = SubscriptionDnsTag(sub.id);
    // A DNS server given by host name must itself be looked up through another one. The bootstrap
    // server is taken only when it is an IP literal, which ends the chain; otherwise "dns-local"
    // does the lookup.
    if (!IsIpLiteral(server["server"].get<std::string>())) {
      std::string resolver = "dns-local";
      if (!sub.bootstrap_dns.empty()) {
        json boot = DnsServerJson(sub.bootstrap_dns);
        if (boot.is_object() && IsIpLiteral(boot["server"].get<std::string>()) &&
            DnsServerRefusal(sub.bootstrap_dns).empty()) {
          resolver = tag + "-boot";
          boot["tag"] = resolver;
          servers.push_back(std::move(boot));
        }
      }
      server["domain_resolver"] = resolver;
    }
    server["tag"] = tag;
    servers.push_back(std::move(server));
    // Recorded only for servers really added, so a node never refers to a tag that is not in the
    // document.
    tags[sub.id] = tag;
  }
  return tags;
}

}  // namespace

std::string SubscriptionDnsTag(const std::string& subscriptionId) { return "dns-sub-" + subscriptionId; }

// Callers pass `always` as true where the protocol runs over TLS whatever the node's flag says.
// The server name is the sni, else the first ws_host entry, else the server: with no sni and
// ws_host "a, b" it is "a".
void TlsJson(const ProxyNode& node, json& outbound, bool always) {
  if (!always && !node.tls && node.reality_public_key.empty()) return;
  json tls = json::object();
  tls["enabled"] = true;
  // ws_host may list several hosts (an h2 transport): the name is the first.
  tls["server_name"] = Or(node.sni, Or(TrimWhitespace(node.ws_host.substr(0, node.ws_host.find(','))), node.server));
  if (node.insecure) tls["insecure"] = true;
  json alpn = AlpnArray(node.alpn);
  if (!alpn.empty()) tls["alpn"] = std::move(alpn);
  // REALITY works only with uTLS in sing-box, so a public key switches it on even without a
  // fingerprint, using "chrome".
  if (!node.fingerprint.empty() || !node.reality_public_key.empty()) {
    tls["utls"] = {{"enabled", true}, {"fingerprint", Or(node.fingerprint, "chrome")}};
  }
  if (!node.reality_public_key.empty()) {
    tls["reality"] = {
        {"enabled", true}, {"public_key", node.reality_public_key}, {"short_id", node.reality_short_id}};
  }
  outbound["tls"] = std::move(tls);
}

// The network name is compared in lower case. Any name not listed, "tcp" and empty included, adds
// no transport, which leaves plain TCP.
void TransportJson(const ProxyNode& node, json& outbound) {
  const std::string network = ToLowerAscii(node.network);
  json transport = json::object();
  if (network == "ws" || network == "websocket") {
    transport["type"] = "ws";
    transport["path"] = Or(node.ws_path, "/");
    // The whole ws_host text becomes one Host header here, while the h2 branch splits it into a
    // list.
    if (!node.ws_host.empty()) transport["headers"] = {{"Host", node.ws_host}};
  } else if (network == "grpc") {
    transport["type"] = "grpc";
    // The path stands in for a missing service name, so a node that carries the name there still
    // works.
    transport["service_name"] = Or(node.grpc_service_name, node.ws_path);
  } else if (network == "h2" || network == "http") {
    transport["type"] = "http";
    transport["path"] = Or(node.ws_path, "/");
    json hosts = json::array();
    for (const std::string& host : SplitString(node.ws_host, ',')) {
      if (const std::string name = TrimWhitespace(host); !name.empty()) hosts.push_back(name);
    }
    if (!hosts.empty()) transport["host"] = std::move(hosts);
  } else if (network == "httpupgrade") {
    transport["type"] = "httpupgrade";
    transport["path"] = Or(node.ws_path, "/");
    AddIfNotEmpty(transport, "host", node.ws_host);
  } else if (network == "quic") {
    transport["type"] = "quic";
  } else {
    return;
  }
  outbound["transport"] = std::move(transport);
}

// Pieces are copied untrimmed, unlike in AlpnArray, and empty ones are skipped: "a,,b" gives
// ["a","b"]. Text made only of commas adds no member.
void ServerPortsJson(const ProxyNode& node, json& outbound) {
  if (node.server_ports.empty()) return;
  json list = json::array();
  size_t start = 0;
  while (start <= node.server_ports.size()) {
    size_t comma = node.server_ports.find(',', start);
    if (comma == std::string::npos) comma = node.server_ports.size();
    if (comma > start) list.push_back(node.server_ports.substr(start, comma - start));
    start = comma + 1;
  }
  if (!list.empty()) outbound["server_ports"] = std::move(list);
}

// Sets the tag and address first, then the fields of the type. Optional texts are left out when
// empty; uuids, and the passwords of protocols that rest on one, are written even when empty.
json NodeOutboundJson(const ProxyNode& n) {
  json o = json::object();
  // The routing rule in BuildSingBoxConfig names this same tag.
  o["tag"] = "node-" + n.id;
  o["server"] = n.server;
  o["server_port"] = n.port;
  const std::string& t = n.type;
  if (t == "socks5") {
    o["type"] = "socks";
    o["version"] = "5";
    AddIfNotEmpty(o, "username", n.username);
    AddIfNotEmpty(o, "password", n.password);
  } else if (t == "http" || t == "https") {
    o["type"] = "http";
    AddIfNotEmpty(o, "username", n.username);
    AddIfNotEmpty(o, "password", n.password);
    // The test is made here, so TlsJson gets true: an "https" node needs TLS even when its tls
    // flag is off.
    if (t == "https" || n.tls) TlsJson(n, o, true);
  } else if (t == "ss") {
    o["type"] = "shadowsocks";
    o["method"] = Or(n.cipher, "aes-256-gcm");
    o["password"] = n.password;
    if (!n.plugin.empty()) {
      o["plugin"] = n.plugin;
      AddIfNotEmpty(o, "plugin_opts", n.plugin_opts);
    }
  } else if (t == "vmess") {
    o["type"] = "vmess";
    o["uuid"] = n.uuid;
    o["security"] = Or(n.cipher, "auto");
    o["alter_id"] = n.alter_id;
    TlsJson(n, o, false);
    TransportJson(n, o);
  } else if (t == "vless") {
    o["type"] = "vless";
    o["uuid"] = n.uuid;
    AddIfNotEmpty(o, "flow", n.flow);
    TlsJson(n, o, false);
    TransportJson(n, o);
  } else if (t == "trojan") {
    o["type"] = "trojan";
    o["password"] = n.password;
    // TLS unless the link said "security=none" (trojan behind a TLS-ending
    // front); the readers and the editor turn it on by default.
    TlsJson(n, o, false);
    TransportJson(n, o);
  } else if (t == "hysteria2") {
    o["type"] = "hysteria2";
    o["password"] = n.password;
    if (n.up_mbps > 0) o["up_mbps"] = n.up_mbps;
    if (n.down_mbps > 0) o["down_mbps"] = n.down_mbps;
    // The type alone adds nothing; without a password no "obfs" is written. Here it is an object,
    // while hysteria below takes the password as a bare string.
    if (!n.obfs_password.empty()) o["obfs"] = {{"type", Or(n.obfs, "salamander")}, {"password", n.obfs_password}};
    TlsJson(n, o, true);
    ServerPortsJson(n, o);
  } else if (t == "hysteria") {
    o["type"] = "hysteria";
    AddIfNotEmpty(o, "auth_str", n.password);
    // Both rates are always written for this protocol: values below 1 become 50 up and 200 down,
    // where hysteria2 leaves them out.
    o["up_mbps"] = n.up_mbps < 1 ? 50 : n.up_mbps;
    o["down_mbps"] = n.down_mbps < 1 ? 200 : n.down_mbps;
    AddIfNotEmpty(o, "obfs", n.obfs_password);
    TlsJson(n, o, true);
    ServerPortsJson(n, o);
  } else if (t == "anytls") {
    o["type"] = "anytls";
    o["password"] = n.password;
    TlsJson(n, o, true);
  } else if (t == "tuic") {
    o["type"] = "tuic";
    o["uuid"] = n.uuid;
    o["password"] = n.password;
    o["congestion_control"] = Or(n.congestion_control, "bbr");
    AddIfNotEmpty(o, "udp_relay_mode", n.udp_relay_mode);
    TlsJson(n, o, true);
  }
  return o;
}

json BuildSingBoxConfig(const std::vector<ProxyNode>& nodes, const std::map<std::string, int>& ports, int apiPort,
                        const std::vector<ProxySubscription>& subscriptions, const std::string& apiSecret) {
  json outbounds = json::array();
  // The route's "final" names this outbound, so it must exist even when there are no nodes.
  outbounds.push_back(json{{"type", "direct"}, {"tag", "direct"}});
  json inbounds = json::array();
  json rules = json::array();
  json dns_servers = json::array();
  const std::map<std::string, std::string> dns_tags = AddSubscriptionDns(nodes, subscriptions, dns_servers);

  for (const ProxyNode& node : nodes) {
    // A node skipped here gets no listener either, even if `ports` has an entry for it, so no rule
    // points to a missing outbound.
    if (node.server.empty() || node.port <= 0 || !NodeCoreRefusal(node).empty()) continue;
    json outbound = NodeOutboundJson(node);
    const auto dns = dns_tags.find(node.subscription_id);
    // Nodes outside these subscriptions get no resolver of their own and use the default one.
    if (dns != dns_tags.end() && !IsIpLiteral(node.server)) outbound["domain_resolver"] = dns->second;
    outbounds.push_back(std::move(outbound));
    const auto port = ports.find(node.id);
    if (port != ports.end() && port->second > 0) {
      inbounds.push_back(json{{"type", "mixed"},
                          {"tag", "in-" + node.id},
                          {"listen", "127.0.0.1"},
                          {"listen_port", port->second}});
      // Ties one local port to one node: id "7" with port 20001 listens as "in-7" and leaves
      // through "node-7".
      rules.push_back(json{{"inbound", json::array({"in-" + node.id})}, {"outbound", "node-" + node.id}});
    }
  }

  json config = json::object();
  config["log"] = {{"level", "warn"}};
  config["inbounds"] = std::move(inbounds);
  config["outbounds"] = std::move(outbounds);
  // Each listener has its own rule, so "direct" takes only traffic that matches none.
  config["route"] = {{"rules", std::move(rules)}, {"final", "direct"}};
  // "dns-local" is defined only here, although AddSubscriptionDns may already have named it; a
  // server naming it makes the list non-empty, so the definition is then present. Without
  // subscription servers the document has no "dns" part.
  if (!dns_servers.empty()) {
    const json local = {{"type", "local"}, {"tag", "dns-local"}};
    dns_servers.insert(dns_servers.begin(), local);
    config["dns"] = {{"servers", std::move(dns_servers)}, {"final", "dns-local"}};
    // Covers host names in outbounds that were given no "domain_resolver" above.
    config["route"]["default_domain_resolver"] = "dns-local";
  }
  if (apiPort > 0) {
    json api = {{"external_controller", "127.0.0.1:" + std::to_string(apiPort)}};
    if (!apiSecret.empty()) api["secret"] = apiSecret;
    config["experimental"] = {{"clash_api", std::move(api)}};
  }
  return config;
}

bool WriteSingBoxConfigFile(const std::filesystem::path& path, const json& config) {
  return WriteFileAtomic(path, JsonDump(config, 2), FileAccess::kOwnerOnly);
}

}  // namespace quorl
