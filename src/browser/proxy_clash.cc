#include "browser/proxy_clash.h"

#include "browser/proxy_import_values.h"
#include "browser/text_util.h"

namespace quorl {
namespace {

const std::string& Get(const ClashProxyMap& map, const std::string& key) {
  static const std::string* empty = new std::string();
  const auto it = map.find(key);
  return it == map.end() ? *empty : it->second;
}

const std::string& FirstNonEmpty(const std::string& a, const std::string& b) { return a.empty() ? b : a; }

// The line reader's state for one text.
class ClashLineReader {
 public:
  ClashLineReader(const std::string& subscription_id, std::vector<ProxyNode>& out)
      : subscription_id_(subscription_id), out_(out) {}

  void ReadLine(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string a = TrimWhitespace(line);
    if (a.empty() || a[0] == '#') return;
    int indent = 0;
    while (static_cast<size_t>(indent) < line.size() && line[indent] == ' ') ++indent;

    if (indent == 0 && a.back() == ':') {
      Flush();
      in_proxies_ = a == "proxies:";
      return;
    }
    const bool dash = a.compare(0, 2, "- ") == 0;
    if (!in_proxies_) {
      if (a.compare(0, 3, "- {") == 0 && a.back() == '}') AddFlowItem(a.substr(2));
      return;
    }
    if (dash && !map_.empty() && dash_indent_ >= 0 && indent > dash_indent_ && !prefix_.empty()) {
      const std::string value = TrimWhitespace(UnquoteValue(a.substr(2)));
      std::string& slot = map_[prefix_];
      if (!slot.empty()) slot += ',';
      slot += value;
      return;
    }
    if (dash) {
      Flush();
      dash_indent_ = indent;
      const std::string g = TrimWhitespace(a.substr(2));
      if (!g.empty() && g[0] == '{') {
        AddFlowItem(g);
        return;
      }
      const size_t colon = g.find(':');
      if (colon != std::string::npos) {
        map_[ToLowerAscii(UnquoteValue(g.substr(0, colon)))] = UnquoteValue(g.substr(colon + 1));
      }
      return;
    }
    if (map_.empty() || indent <= dash_indent_) return;
    const size_t colon = a.find(':');
    if (colon == std::string::npos) return;
    const std::string key = ToLowerAscii(UnquoteValue(a.substr(0, colon)));
    const std::string value = UnquoteValue(a.substr(colon + 1));
    // A key at or left of a "headers" key closes the headers map and belongs
    // to the nested map around it ("path" after "headers" in ws-opts).
    if (headers_indent_ >= 0 && indent <= headers_indent_) {
      prefix_.resize(prefix_.size() - kHeadersSuffix.size());
      headers_indent_ = -1;
    }
    if (value.empty()) {
      if (key == "headers" && !prefix_.empty()) {
        prefix_ += kHeadersSuffix;
        if (headers_indent_ < 0) headers_indent_ = indent;
      } else {
        prefix_ = key;
        headers_indent_ = -1;
      }
      return;
    }
    if (indent <= dash_indent_ + 2) {
      prefix_.clear();
      headers_indent_ = -1;
    }
    map_[prefix_.empty() ? key : prefix_ + "." + key] = value;
  }

  void Flush() {
    if (!map_.empty()) Add(NodeFromClashProxy(map_, subscription_id_));
    map_.clear();
    prefix_.clear();
    headers_indent_ = -1;
  }

 private:
  static inline const std::string kHeadersSuffix = ".headers";

  void AddFlowItem(const std::string& text) { Add(NodeFromClashProxy(ParseFlowMap(text), subscription_id_)); }
  void Add(std::optional<ProxyNode> node) {
    if (node) out_.push_back(std::move(*node));
  }

  const std::string& subscription_id_;
  std::vector<ProxyNode>& out_;
  ClashProxyMap map_;
  int dash_indent_ = -1;
  std::string prefix_;
  int headers_indent_ = -1;  // indentation of the open "headers" key, or -1
  bool in_proxies_ = false;
};

std::string BuildPluginOptions(const std::string& plugin, const ClashProxyMap& m) {
  ClashProxyMap o;
  if (!Get(m, "plugin-opts").empty()) o = ParseFlowMap(Get(m, "plugin-opts"));
  static const std::string kPrefix = "plugin-opts.";
  for (auto it = m.lower_bound(kPrefix); it != m.end() && it->first.compare(0, kPrefix.size(), kPrefix) == 0;
       ++it) {
    o[it->first.substr(kPrefix.size())] = it->second;
  }
  std::string opts;
  auto add = [&opts](const std::string& option) {
    if (!opts.empty()) opts += ';';
    opts += option;
  };
  if (plugin == "obfs-local") {
    add("obfs=" + FirstNonEmpty(Get(o, "mode"), "http"));
    if (!Get(o, "host").empty()) add("obfs-host=" + Get(o, "host"));
  } else {
    add("mode=" + FirstNonEmpty(Get(o, "mode"), "websocket"));
    if (ParseLooseBool(Get(o, "tls"))) add("tls");
    if (!Get(o, "host").empty()) add("host=" + Get(o, "host"));
    if (!Get(o, "path").empty()) add("path=" + Get(o, "path"));
    if (ParseLooseBool(Get(o, "skip-cert-verify"))) add("skip-cert-verify");
    if (!Get(o, "mux").empty() && !ParseLooseBool(Get(o, "mux"))) add("mux=0");
  }
  return opts;
}

void ApplyTransportOptions(const ClashProxyMap& m, ProxyNode& node) {
  if (!Get(m, "ws-opts").empty()) {
    const ClashProxyMap ws = ParseFlowMap(Get(m, "ws-opts"));
    if (ws.count("path")) node.ws_path = Get(ws, "path");
    if (ws.count("headers")) {
      const ClashProxyMap headers = ParseFlowMap(Get(ws, "headers"));
      if (headers.count("host")) node.ws_host = Get(headers, "host");
    }
  }
  if (!Get(m, "ws-opts.path").empty()) node.ws_path = Get(m, "ws-opts.path");
  // A block ws-opts map may carry its headers as one flow map.
  if (!Get(m, "ws-opts.headers").empty()) {
    const ClashProxyMap headers = ParseFlowMap(Get(m, "ws-opts.headers"));
    if (!Get(headers, "host").empty()) node.ws_host = Get(headers, "host");
  }
  if (!Get(m, "ws-opts.headers.host").empty()) node.ws_host = Get(m, "ws-opts.headers.host");

  if (!Get(m, "grpc-opts").empty()) {
    const ClashProxyMap grpc = ParseFlowMap(Get(m, "grpc-opts"));
    if (grpc.count("grpc-service-name")) node.grpc_service_name = Get(grpc, "grpc-service-name");
  }
  if (!Get(m, "grpc-opts.grpc-service-name").empty()) {
    node.grpc_service_name = Get(m, "grpc-opts.grpc-service-name");
  }

  if (!Get(m, "reality-opts").empty()) {
    const ClashProxyMap reality = ParseFlowMap(Get(m, "reality-opts"));
    if (reality.count("public-key")) node.reality_public_key = Get(reality, "public-key");
    if (reality.count("short-id")) node.reality_short_id = Get(reality, "short-id");
    if (!node.reality_public_key.empty()) node.tls = true;
  }
  if (!Get(m, "reality-opts.public-key").empty()) {
    node.reality_public_key = Get(m, "reality-opts.public-key");
    node.reality_short_id = Get(m, "reality-opts.short-id");
    node.tls = true;
  }
}

}  // namespace

ClashProxyMap ParseFlowMap(const std::string& text) {
  std::string t = TrimWhitespace(text);
  if (t.size() >= 2 && t.front() == '{' && t.back() == '}') t = t.substr(1, t.size() - 2);

  std::vector<std::string> segments;
  bool single = false;
  bool dbl = false;
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '\'' && !dbl) single = !single;
    else if (c == '"' && !single) dbl = !dbl;
    else if (!single && !dbl) {
      if (c == '{' || c == '[') ++depth;
      else if (c == '}' || c == ']') --depth;
      else if (c == ',' && depth == 0) {
        segments.push_back(t.substr(start, i - start));
        start = i + 1;
      }
    }
  }
  segments.push_back(t.substr(start));

  ClashProxyMap map;
  for (const std::string& raw : segments) {
    const std::string segment = TrimWhitespace(raw);
    if (segment.empty()) continue;
    single = dbl = false;
    size_t colon = std::string::npos;
    for (size_t i = 0; i < segment.size(); ++i) {
      const char c = segment[i];
      if (c == '\'' && !dbl) single = !single;
      else if (c == '"' && !single) dbl = !dbl;
      else if (c == ':' && !single && !dbl) {
        colon = i;
        break;
      }
    }
    if (colon == std::string::npos) continue;
    const std::string key = ToLowerAscii(UnquoteValue(segment.substr(0, colon)));
    if (key.empty()) continue;
    map[key] = UnquoteValue(segment.substr(colon + 1));
  }
  return map;
}

std::optional<ProxyNode> NodeFromClashProxy(const ClashProxyMap& m, const std::string& subscription_id) {
  std::string type = ToLowerAscii(Get(m, "type"));
  if (type == "socks") type = "socks5";
  else if (type == "hy2") type = "hysteria2";
  else if (type == "shadowsocks") type = "ss";
  if (!IsSupportedProxyType(type)) {
    if (!type.empty() && !Get(m, "server").empty()) CountImportSkip();
    return std::nullopt;
  }

  ProxyNode node;
  node.type = type;
  node.name = Get(m, "name");
  node.server = Get(m, "server");
  node.port = LeadingInteger(Get(m, "port"));
  if (node.server.empty() || node.port < 1 || node.port > 65535) return std::nullopt;

  node.username = Get(m, "username");
  node.password = Get(m, "password");
  node.uuid = Get(m, "uuid");
  node.alter_id = LeadingInteger(Get(m, "alterid"));
  node.cipher = Get(m, "cipher");
  node.flow = Get(m, "flow");
  node.network = ToLowerAscii(Get(m, "network"));
  if (node.network.empty()) node.network = "tcp";
  node.tls = ParseLooseBool(Get(m, "tls")) || type == "trojan" || type == "hysteria2" || type == "hysteria" ||
             type == "tuic" || type == "anytls";
  node.sni = FirstNonEmpty(Get(m, "servername"), FirstNonEmpty(Get(m, "sni"), Get(m, "peer")));
  node.insecure = ParseLooseBool(Get(m, "skip-cert-verify"));
  node.fingerprint = FirstNonEmpty(Get(m, "client-fingerprint"), Get(m, "fingerprint-client"));
  node.alpn = NormalizeListValue(Get(m, "alpn"));
  node.obfs = Get(m, "obfs");
  node.obfs_password = Get(m, "obfs-password");
  node.congestion_control = Get(m, "congestion-controller");
  node.udp_relay_mode = Get(m, "udp-relay-mode");
  node.up_mbps = ParseBandwidthMbps(Get(m, "up"));
  node.down_mbps = ParseBandwidthMbps(Get(m, "down"));
  node.server_ports = NormalizeServerPorts(Get(m, "ports"));

  if (type == "hysteria") {
    const std::string protocol = ToLowerAscii(Get(m, "protocol"));
    if (!protocol.empty() && protocol != "udp") {
      CountImportSkip();
      return std::nullopt;
    }
    node.password = FirstNonEmpty(Get(m, "auth-str"), FirstNonEmpty(Get(m, "auth_str"), Get(m, "auth")));
    node.obfs_password = node.obfs;  // hysteria's obfs is the obfuscation string
    node.obfs.clear();
  }
  if (type == "anytls" && node.password.empty()) return std::nullopt;
  if (type == "tuic" && node.uuid.empty() && !Get(m, "token").empty()) {
    CountImportSkip();  // token authentication of old servers
    return std::nullopt;
  }
  if (type == "ss" && !Get(m, "plugin").empty()) {
    node.plugin = NormalizePluginName(Get(m, "plugin"));
    if (node.plugin.empty()) {
      CountImportSkip();
      return std::nullopt;
    }
    node.plugin_opts = BuildPluginOptions(node.plugin, m);
  }

  ApplyTransportOptions(m, node);
  FinalizeImportedNode(node, subscription_id);
  return node;
}

std::vector<ProxyNode> ParseClashYaml(const std::string& text, const std::string& subscription_id) {
  std::vector<ProxyNode> nodes;
  ClashLineReader reader(subscription_id, nodes);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    reader.ReadLine(text.substr(start, end - start));
    start = end + 1;
  }
  reader.Flush();
  return nodes;
}

}  // namespace quorl
