#include "browser/proxy_singbox_import.h"

#include "browser/proxy_import_values.h"
#include "browser/text_util.h"

namespace quorl {
namespace {

std::string Str(const json& object, const char* key, const std::string& fallback = std::string()) {
  return JsonGetString(object, key, fallback);
}

// A member that is an object with at least one member, or null.
const json* PresentObject(const json& object, const char* key) {
  const json& member = JsonGetObject(object, key);
  return member.empty() ? nullptr : &member;
}

std::string JoinStrings(const json& array) {
  std::string out;
  bool first = true;
  for (const json& item : array) {
    if (!item.is_string()) continue;
    if (!first) out += ',';
    out += item.get_ref<const std::string&>();
    first = false;
  }
  return out;
}

}  // namespace

std::optional<ProxyNode> NodeFromOutbound(const json& o, const std::string& subscription_id) {
  if (!o.is_object()) return std::nullopt;
  std::string type = ToLowerAscii(Str(o, "type"));
  if (type == "shadowsocks") type = "ss";
  if (type == "socks") type = "socks5";
  if (!IsSupportedProxyType(type)) {
    if (IsSkippedProxyType(type) || type == "shadowtls") CountImportSkip();
    return std::nullopt;
  }

  ProxyNode node;
  node.type = type;
  node.name = Str(o, "tag", Str(o, "name"));
  node.server = Str(o, "server");
  node.port = JsonIntLoose(o, "server_port", JsonIntLoose(o, "port", 0));
  const json& ports = JsonGetArray(o, "server_ports");
  if (!ports.empty()) node.server_ports = NormalizeServerPorts(JoinStrings(ports));
  // Port hopping may name only its ranges: the node's own port is then the
  // first port they give.
  if (node.port == 0 && !node.server_ports.empty()) node.port = LeadingInteger(node.server_ports);
  if (node.server.empty() || node.port < 1 || node.port > 65535) return std::nullopt;
  node.username = Str(o, "username");
  node.password = Str(o, "password");
  node.uuid = Str(o, "uuid");
  node.alter_id = JsonIntLoose(o, "alter_id", 0);
  node.cipher = Str(o, "method", Str(o, "security", Str(o, "cipher")));
  node.flow = Str(o, "flow");
  // In a sing-box outbound "network" limits it to "tcp" or "udp"; only the
  // node objects of proxy.json use it for the transport, and they name one.
  const std::string network = ToLowerAscii(Str(o, "network"));
  if (network == "ws" || network == "websocket" || network == "grpc" || network == "h2" || network == "http" ||
      network == "httpupgrade" || network == "quic") {
    node.network = network;
  }
  node.congestion_control = Str(o, "congestion_control");
  node.udp_relay_mode = Str(o, "udp_relay_mode");
  node.up_mbps = JsonIntLoose(o, "up_mbps", 0);
  node.down_mbps = JsonIntLoose(o, "down_mbps", 0);

  if (type == "hysteria") {
    // In a hysteria outbound "obfs" is the obfuscation string itself.
    node.password = Str(o, "auth_str", node.password);
    node.obfs_password = Str(o, "obfs");
  } else if (const json* obfs = PresentObject(o, "obfs")) {
    node.obfs = Str(*obfs, "type");
    node.obfs_password = Str(*obfs, "password");
  }

  if (type == "ss" && !Str(o, "plugin").empty()) {
    node.plugin = NormalizePluginName(Str(o, "plugin"));
    node.plugin_opts = Str(o, "plugin_opts");
    if (node.plugin.empty()) {
      CountImportSkip();
      return std::nullopt;
    }
  }

  if (const json* transport = PresentObject(o, "transport")) {
    node.network = ToLowerAscii(Str(*transport, "type", node.network));
    node.ws_path = Str(*transport, "path");
    node.grpc_service_name = Str(*transport, "service_name");
    if (const json* headers = PresentObject(*transport, "headers")) {
      node.ws_host = Str(*headers, "Host", Str(*headers, "host"));
    }
    // httpupgrade names its host as a string, http as a list of hosts (the
    // node keeps them all, comma-separated).
    const auto host = transport->find("host");
    if (host != transport->end() && host->is_string()) node.ws_host = host->get<std::string>();
    if (host != transport->end() && host->is_array()) {
      const std::string hosts = NormalizeListValue(JoinStrings(*host));
      if (!hosts.empty()) node.ws_host = hosts;
    }
  }

  if (const json* tls = PresentObject(o, "tls")) {
    node.tls = JsonGetBool(*tls, "enabled", true);
    node.sni = Str(*tls, "server_name", Str(*tls, "sni"));
    node.insecure = JsonGetBool(*tls, "insecure", false);
    const auto alpn = tls->find("alpn");
    node.alpn = alpn != tls->end() && alpn->is_array() ? JoinStrings(*alpn) : Str(*tls, "alpn");
    if (const json* utls = PresentObject(*tls, "utls")) node.fingerprint = Str(*utls, "fingerprint");
    if (const json* reality = PresentObject(*tls, "reality")) {
      if (JsonGetBool(*reality, "enabled", true)) {
        node.reality_public_key = Str(*reality, "public_key");
        node.reality_short_id = Str(*reality, "short_id");
      }
    }
  } else {
    node.tls = JsonGetBool(o, "tls", node.tls);
  }

  FinalizeImportedNode(node, subscription_id);
  return node;
}

}  // namespace quorl
