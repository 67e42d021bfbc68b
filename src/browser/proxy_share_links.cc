/*
 * Turns a node into link text, with the form chosen by its type. BuildShareLink returns early for
 * vmess, whose whole content is base64 of a JSON object; the other forms are joined from scheme,
 * user part, host and port, query and fragment. Queries that open with a fixed parameter add "&"
 * directly, while those made only of optional parameters mostly go through AppendQueryParam and
 * may stay empty. The result depends on the node alone.
 */
#include "browser/proxy_share_links.h"

#include "browser/json_util.h"
#include "browser/text_util.h"

namespace quorl {
namespace {

// A raw "&", "#" or "@" in a value would end its part of the link too early.
std::string Enc(const std::string& s) { return PercentEncode(s); }

std::string OrDefault(const std::string& value, const char* fallback) { return value.empty() ? fallback : value; }

// The name goes into "ps" instead of a fragment, and values need no percent-encoding because the
// whole object is base64 encoded. Unset texts are still written, as "" or as their fallback.
std::string VmessLink(const ProxyNode& n) {
  json j = json::object();
  j["v"] = "2";
  j["ps"] = n.name;
  j["add"] = n.server;
  j["port"] = n.port;
  j["id"] = n.uuid;
  j["aid"] = n.alter_id;
  j["scy"] = OrDefault(n.cipher, "auto");
  j["net"] = OrDefault(n.network, "tcp");
  j["type"] = "none";
  j["host"] = n.ws_host;
  // One key serves two transports: the service name for "grpc", the path for any other network.
  j["path"] = n.network == "grpc" ? n.grpc_service_name : n.ws_path;
  j["tls"] = n.tls ? "tls" : "";
  j["sni"] = n.sni;
  j["alpn"] = n.alpn;
  j["fp"] = n.fingerprint;
  if (n.insecure) j["insecure"] = "1";  // only when set: the other fifteen keys are fixed
  return "vmess://" + Base64Encode(JsonDump(j));
}

// "security=..." of the vless, vmess and trojan URI forms.
std::string SecurityParams(const ProxyNode& n) {
  // A REALITY public key outranks the tls flag: such a node writes "security=reality" even with
  // tls off.
  if (n.reality_public_key.empty()) return n.tls ? "&security=tls" : "&security=none";
  std::string q = "&security=reality&pbk=" + Enc(n.reality_public_key);
  if (!n.reality_short_id.empty()) q += "&sid=" + Enc(n.reality_short_id);
  return q;
}

// The parameters after "security" that the vless and trojan forms share.
std::string TlsAndTransportParams(const ProxyNode& n) {
  // Every piece brings its own "&", so the result must follow non-empty text; both callers start
  // with "type=".
  std::string q;
  if (!n.sni.empty()) q += "&sni=" + Enc(n.sni);
  if (!n.flow.empty()) q += "&flow=" + Enc(n.flow);
  if (!n.fingerprint.empty()) q += "&fp=" + Enc(n.fingerprint);
  if (!n.alpn.empty()) q += "&alpn=" + Enc(n.alpn);
  if (n.insecure) q += "&allowInsecure=1";
  // Host, path and service name depend only on being set, not on the network, so a node holding
  // all three writes all three.
  if (!n.ws_host.empty()) q += "&host=" + Enc(n.ws_host);
  if (!n.ws_path.empty()) q += "&path=" + Enc(n.ws_path);
  if (!n.grpc_service_name.empty()) q += "&serviceName=" + Enc(n.grpc_service_name);
  return q;
}

// A node with network ws, tls on and sni "x" gives "type=ws&security=tls&sni=x".
std::string VlessQuery(const ProxyNode& n) {
  return "type=" + OrDefault(n.network, "tcp") + SecurityParams(n) + TlsAndTransportParams(n);
}

std::string TrojanQuery(const ProxyNode& n) {
  return "type=" + OrDefault(n.network, "tcp") + SecurityParams(n) + TlsAndTransportParams(n);
}

// May return an empty string, in which case WithQuery leaves out the "?" as well.
std::string Hysteria2Query(const ProxyNode& n) {
  std::string q;
  if (!n.sni.empty()) AppendQueryParam(q, "sni=" + Enc(n.sni));
  if (n.insecure) AppendQueryParam(q, "insecure=1");
  if (!n.obfs.empty()) AppendQueryParam(q, "obfs=" + Enc(n.obfs));
  // Always with its "&", also as the first parameter: peers expect this text.
  if (!n.obfs_password.empty()) q += "&obfs-password=" + Enc(n.obfs_password);
  if (!n.server_ports.empty()) AppendQueryParam(q, "mport=" + Enc(n.server_ports));
  if (!n.alpn.empty()) AppendQueryParam(q, "alpn=" + Enc(n.alpn));
  if (!n.fingerprint.empty()) AppendQueryParam(q, "fp=" + Enc(n.fingerprint));
  // A rate of 0 or below counts as not set and is left out.
  if (n.up_mbps > 0) AppendQueryParam(q, "up=" + std::to_string(n.up_mbps));
  if (n.down_mbps > 0) AppendQueryParam(q, "down=" + std::to_string(n.down_mbps));
  return q;
}

// The fixed first parameter means the query is never empty, so BuildShareLink writes the "?"
// itself. The password travels here as "auth", not in front of the host.
std::string HysteriaQuery(const ProxyNode& n) {
  std::string q = "protocol=udp";
  if (!n.password.empty()) q += "&auth=" + Enc(n.password);
  if (!n.sni.empty()) q += "&peer=" + Enc(n.sni);
  if (n.insecure) q += "&insecure=1";
  if (n.up_mbps > 0) q += "&upmbps=" + std::to_string(n.up_mbps);
  if (n.down_mbps > 0) q += "&downmbps=" + std::to_string(n.down_mbps);
  if (!n.alpn.empty()) q += "&alpn=" + Enc(n.alpn);
  if (!n.obfs_password.empty()) q += "&obfs=xplus&obfsParam=" + Enc(n.obfs_password);
  if (!n.server_ports.empty()) q += "&mport=" + Enc(n.server_ports);
  return q;
}

std::string AnytlsQuery(const ProxyNode& n) {
  std::string q;
  if (!n.sni.empty()) AppendQueryParam(q, "sni=" + Enc(n.sni));
  if (n.insecure) AppendQueryParam(q, "insecure=1");
  if (!n.fingerprint.empty()) AppendQueryParam(q, "fp=" + Enc(n.fingerprint));
  if (!n.alpn.empty()) AppendQueryParam(q, "alpn=" + Enc(n.alpn));
  return q;
}

// The uuid and password are missing here because BuildShareLink puts them before the host.
std::string TuicQuery(const ProxyNode& n) {
  std::string q;
  if (!n.sni.empty()) AppendQueryParam(q, "sni=" + Enc(n.sni));
  if (!n.congestion_control.empty()) AppendQueryParam(q, "congestion_control=" + Enc(n.congestion_control));
  if (!n.udp_relay_mode.empty()) AppendQueryParam(q, "udp_relay_mode=" + Enc(n.udp_relay_mode));
  if (!n.alpn.empty()) AppendQueryParam(q, "alpn=" + Enc(n.alpn));
  // The spelling differs by form: "allow_insecure" here, "allowInsecure" for vless and trojan,
  // "insecure" for the others. They can't be merged into one helper without changing the links.
  if (n.insecure) AppendQueryParam(q, "allow_insecure=1");
  return q;
}

// The colon stays when only one half is set: user "u" without a password gives "u:@".
std::string UserPart(const ProxyNode& n) {
  if (n.username.empty() && n.password.empty()) return std::string();
  return Enc(n.username) + ":" + Enc(n.password) + "@";
}

std::string WithQuery(const std::string& query) { return query.empty() ? std::string() : "?" + query; }

}  // namespace

std::string FormatHostPort(const std::string& server, int port) {
  // A colon is test enough, because host names and IPv4 addresses contain none; the brackets keep
  // the address apart from the colon before the port.
  const bool ipv6 = server.find(':') != std::string::npos;
  return (ipv6 ? "[" + server + "]" : server) + ":" + std::to_string(port);
}

void AppendQueryParam(std::string& query, const std::string& param) {
  if (!query.empty()) query += '&';
  query += param;
}

std::string BuildShareLink(const ProxyNode& n) {
  if (n.type == "vmess") return VmessLink(n);
  const std::string host_port = FormatHostPort(n.server, n.port);
  const std::string fragment = n.name.empty() ? std::string() : "#" + Enc(n.name);
  if (n.type == "ss") {
    std::string plugin;
    if (!n.plugin.empty()) {
      // Plugin and options are joined with ";" before encoding, so they travel as a single
      // parameter value.
      plugin = "/?plugin=" + Enc(n.plugin_opts.empty() ? n.plugin : n.plugin + ";" + n.plugin_opts);
    }
    // An empty cipher is written out as "aes-256-gcm", the same fallback NodeOutboundJson uses, so
    // the link names the method the core would run.
    return "ss://" + Base64Encode(OrDefault(n.cipher, "aes-256-gcm") + ":" + n.password) + "@" + host_port + plugin +
           fragment;
  }
  if (n.type == "vless") return "vless://" + Enc(n.uuid) + "@" + host_port + "?" + VlessQuery(n) + fragment;
  if (n.type == "trojan") return "trojan://" + Enc(n.password) + "@" + host_port + "?" + TrojanQuery(n) + fragment;
  if (n.type == "hysteria2") {
    return "hysteria2://" + Enc(n.password) + "@" + host_port + WithQuery(Hysteria2Query(n)) + fragment;
  }
  if (n.type == "hysteria") return "hysteria://" + host_port + "?" + HysteriaQuery(n) + fragment;
  if (n.type == "anytls") {
    // The "/" is written even when no query follows.
    return "anytls://" + Enc(n.password) + "@" + host_port + "/" + WithQuery(AnytlsQuery(n)) + fragment;
  }
  if (n.type == "tuic") {
    return "tuic://" + Enc(n.uuid) + ":" + Enc(n.password) + "@" + host_port + WithQuery(TuicQuery(n)) + fragment;
  }
  // An http node with TLS is an HTTPS proxy, and its link says so.
  if (n.type == "http" || n.type == "https") {
    return (n.type == "https" || n.tls ? "https://" : "http://") + UserPart(n) + host_port + fragment;
  }
  // Everything not matched above ends here. The type is tested again so that an unknown type with
  // tls on does not get the TLS parameter.
  return "socks5://" + UserPart(n) + host_port + (n.type == "socks5" && n.tls ? "?security=tls" : "") + fragment;
}

}  // namespace quorl
