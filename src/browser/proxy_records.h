// The proxy records: one proxy server (ProxyNode), one subscription the nodes
// were fetched from (ProxySubscription), and the whole store (ProxyState) as
// it is kept in proxy.json. Plain value types: copyable, no handles, UTF-8
// text, times in Unix seconds. Field names are the keys of proxy.json, so the
// snake_case names are used throughout the proxy code; camelCase exists only
// in the UI and MCP documents built from these records.
//
// The one live ProxyState belongs to the proxy manager and is touched on the
// UI thread only; the functions here are pure and run on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorl {

struct ProxyNode {
  std::string id;                 // IsValidId form; new nodes get NewId
  std::string name;               // display name, may hold emoji
  std::string type = "socks5";    // one of the eleven supported types
  std::string server;             // host name or address; never empty when stored
  int port = 0;                   // 1..65535 when stored
  std::string username;           // socks5, http, https
  std::string password;           // auth password / shared secret / hysteria auth string
  std::string uuid;               // vmess, vless, tuic
  int alter_id = 0;               // vmess
  std::string cipher;             // ss method, vmess security
  std::string flow;               // vless
  std::string plugin;             // ss plugin name
  std::string plugin_opts;        // ss plugin options, one string
  std::string network = "tcp";    // tcp, ws/websocket, grpc, h2/http, httpupgrade
  std::string ws_host;            // transport Host; fallback TLS server name
  std::string ws_path;            // transport path; fallback gRPC service name
  std::string grpc_service_name;
  bool tls = false;               // for the types where TLS is optional
  std::string sni;
  std::string alpn;               // comma-separated
  std::string fingerprint;        // TLS client fingerprint to imitate
  bool insecure = false;          // certificate not verified
  std::string reality_public_key; // non-empty: REALITY is used
  std::string reality_short_id;
  std::string server_ports;       // port hopping, "lo:hi,..." entries
  std::string obfs;               // hysteria2 obfuscation type
  std::string obfs_password;      // hysteria2 obfs password / hysteria obfs string
  int up_mbps = 0;                // 0 = not set
  int down_mbps = 0;              // 0 = not set
  std::string congestion_control; // tuic
  std::string udp_relay_mode;     // tuic
  std::string subscription_id;    // empty: belongs to no subscription
  std::string region;             // two upper-case letters, or empty
  int latency_ms = -1;            // -1 never tested, 0 unreachable, >0 measured
  int64_t tested_at = 0;          // 0 = never

  bool operator==(const ProxyNode&) const = default;
};

struct ProxySubscription {
  std::string id;
  std::string name;
  std::string url;                // empty: a group of imported nodes only
  bool enabled = true;
  int64_t updated_at = 0;
  int64_t upload_bytes = 0;       // from the provider's user-info header
  int64_t download_bytes = 0;
  int64_t total_bytes = 0;
  int64_t expire_at = 0;          // 0 = none
  int auto_update_hours = 24;     // kept in the store only
  std::string last_error;         // empty after a clean success; after one that left
                                  // something out (a DNS server, nodes), what and why
  std::vector<std::string> proxy_dns;  // DNS URLs for the node servers; the first is used
  std::string bootstrap_dns;      // resolves host names inside proxy_dns
  // Not stored: why the running core does not ask proxy_dns (its name stands
  // for this machine, say), as the core said once it listened; "" else.
  std::string core_note;

  bool operator==(const ProxySubscription&) const = default;
};

// The note shown with a subscription: what its last refresh left out, and
// what the running core does not use.
inline std::string SubscriptionNote(const ProxySubscription& sub) {
  if (sub.core_note.empty()) return sub.last_error;
  return sub.last_error.empty() ? sub.core_note : sub.last_error + " " + sub.core_note;
}

inline constexpr const char kDefaultProxyBypass[] = "localhost, 127.0.0.1, ::1, *.local, <local>";

struct ProxyState {
  std::vector<ProxyNode> nodes;                  // order of addition
  std::vector<ProxySubscription> subscriptions;  // order of addition
  std::string default_proxy = "direct";          // direct, auto, auto:RR, auto:sub:ID or a node id
  bool webrtc_protect = true;
  bool kill_switch = true;
  std::string bypass = kDefaultProxyBypass;

  bool operator==(const ProxyState&) const = default;
};

// A copy of `state` with `nodes` as its node list. Every other field is
// copied as it is, so a field the store gains later is carried along too;
// `state` is left as it was (its own nodes are set aside while it is
// copied, so thousands of them cost nothing here).
ProxyState CopyWithNodes(ProxyState& state, std::vector<ProxyNode> nodes);

// The eleven node types, in display order.
const std::vector<std::string>& SupportedProxyTypes();
// Exact, case-sensitive membership in SupportedProxyTypes().
bool IsSupportedProxyType(const std::string& type);

}  // namespace quorl
