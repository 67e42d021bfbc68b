// The configuration document of the proxy core (sing-box 1.14 form), written
// to proxy-runtime.json: every node becomes an outbound "node-<id>" and, when
// it has a local port, a loopback "mixed" (HTTP + SOCKS5) listener "in-<id>"
// routed to it; subscriptions that bring DNS servers get them ("dns-sub-<id>",
// with an optional "-boot" bootstrap) as resolvers of their host-name nodes;
// the control API listens on 127.0.0.1:<apiPort>. The document carries the
// credentials in plain text because the core reads them there, so the file is
// written owner-only. Pure functions; any thread.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "browser/json_util.h"
#include "browser/proxy_records.h"

namespace quorl {

inline constexpr const char kProxyRuntimeFileName[] = "proxy-runtime.json";

// The whole document. `ports` maps node id -> local port; a node without a
// port above 0 gets an outbound but no listener. `apiPort` <= 0: no control
// API. A non-empty `apiSecret` is written as the control API's "secret", so
// that only callers sending "Authorization: Bearer <secret>" are answered.
// Nodes without server or port, and nodes with a value the core refuses
// (NodeCoreRefusal), are left out. Never fails.
json BuildSingBoxConfig(const std::vector<ProxyNode>& nodes, const std::map<std::string, int>& ports, int apiPort,
                        const std::vector<ProxySubscription>& subscriptions, const std::string& apiSecret = "");

// The tag of the DNS server of the subscription `subscriptionId` ("dns-sub-<id>").
std::string SubscriptionDnsTag(const std::string& subscriptionId);

// The outbound of one node; a type outside the eleven gives only its tag,
// server and server port.
json NodeOutboundJson(const ProxyNode& node);

// Each adds one member ("tls", "transport", "server_ports") to an outbound
// under construction, or nothing. TlsJson with `always` false adds TLS only
// when the node has it on or uses REALITY.
void TlsJson(const ProxyNode& node, json& outbound, bool always);
void TransportJson(const ProxyNode& node, json& outbound);
void ServerPortsJson(const ProxyNode& node, json& outbound);

// Writes the document (indent 2, UTF-8) atomically with owner-only access
// (0600). true when the file holds it.
bool WriteSingBoxConfigFile(const std::filesystem::path& path, const json& config);

}  // namespace quorl
