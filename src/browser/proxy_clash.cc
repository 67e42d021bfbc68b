/*
 * Turns Clash YAML into proxy nodes in two steps: a flattener walks the parsed tree and writes
 * each entry as a flat map of dotted keys, then a converter reads that map by key and fills a
 * node. The converter therefore knows nothing of YAML nesting, anchors or merges. Walking is paid
 * for from two budgets, one per entry and one per document, which bound the work whatever the
 * aliases do. Text that does not parse as a whole goes through narrower attempts that end in the
 * same two steps.
 */
#include "browser/proxy_clash.h"

#include "browser/proxy_import_values.h"
#include "browser/text_util.h"
#include "browser/yaml_tree.h"

namespace quorl {
namespace {

const std::string& Get(const ClashProxyMap& map, const std::string& key) {
  // Allocated once and never destroyed, so the reference returned for a missing key stays valid.
  // Callers cannot tell a missing key from an empty value.
  static const std::string* empty = new std::string();
  const auto it = map.find(key);
  return it == map.end() ? *empty : it->second;
}

// Returns one of its arguments by reference: a literal passed as b lives only to the end of the
// calling expression, so the result must be copied or joined there.
const std::string& FirstNonEmpty(const std::string& a, const std::string& b) { return a.empty() ? b : a; }

// How much of a document is walked: aliases share nodes, so a small text can
// name the same map millions of times; the walk stops where these end.
constexpr int kMaxNesting = 8;
constexpr int kMaxNodesPerEntry = 4096;
// 1,048,576 steps. AddMap passes over each map's pairs twice, so a flat entry of 10 keys spends 20
// of them.
constexpr int kMaxNodesPerDocument = 1 << 20;

// Use one flattener per document: the document budget runs on across Flatten calls, while each
// call renews the entry budget. It keeps a reference to the tree, which must outlive it.
class ClashFlattener {
 public:
  explicit ClashFlattener(const YamlTree& tree) : tree_(tree) {}

  // One proxy entry; false when the document budget is spent.
  bool Flatten(YamlTree::Index entry, ClashProxyMap& out) {
    entry_budget_ = kMaxNodesPerEntry;
    AddMap(entry, "", 0, out);
    return document_budget_ > 0;
  }

 private:
  bool Spend() {
    // Both budgets are charged before either is tested. Step 4096 of an entry still passes and
    // step 4097 fails; from then on every call fails until the next Flatten, so all the enclosing
    // levels stop too.
    --document_budget_;
    return --entry_budget_ >= 0 && document_budget_ >= 0;
  }

  // Keys are lower-cased here, so lookups must use lower case ("alterid", "ws-opts.headers.host").
  // A key that is not a scalar gives "", which AddMap skips.
  std::string KeyText(YamlTree::Index key) const {
    return tree_.IsScalar(key) ? ToLowerAscii(tree_.text(key)) : std::string();
  }

  // The entry's own keys first, then what merge keys ("<<: *base" or
  // "<<: [*a, *b]") bring, filling only keys the entry does not set: the own
  // keys win, and a merge that spends the budget cannot cost them.
  void AddMap(YamlTree::Index map, const std::string& prefix, int depth, ClashProxyMap& out,
              bool overwrite = true) {
    // Nested maps and merges both add to the depth, so a chain of either ends after depth 8.
    if (!tree_.IsMap(map) || depth > kMaxNesting) return;
    const std::span<const YamlTree::Index> members = tree_.children(map);
    // A map's children alternate key and value, hence the steps of two.
    for (size_t i = 0; i + 1 < members.size(); i += 2) {
      if (!Spend()) return;
      const std::string key = KeyText(members[i]);
      if (key.empty() || key == "<<") continue;
      // For "ws-opts: {headers: {Host: a}}" the prefix grows from "" to "ws-opts" to
      // "ws-opts.headers", and the value lands under "ws-opts.headers.host".
      AddValue(members[i + 1], prefix.empty() ? key : prefix + "." + key, depth + 1, out, overwrite);
    }
    for (size_t i = 0; i + 1 < members.size(); i += 2) {
      if (!Spend()) return;
      if (!tree_.IsScalar(members[i]) || tree_.text(members[i]) != "<<") continue;
      const YamlTree::Index value = members[i + 1];
      if (tree_.IsMap(value)) AddMap(value, prefix, depth + 1, out, false);
      if (tree_.IsList(value)) {
        for (const YamlTree::Index base : tree_.children(value)) {
          if (!Spend()) return;
          AddMap(base, prefix, depth + 1, out, false);
        }
      }
    }
  }

  void AddValue(YamlTree::Index value, const std::string& key, int depth, ClashProxyMap& out, bool overwrite) {
    if (tree_.IsMap(value)) {
      AddMap(value, key, depth, out, overwrite);
      return;
    }
    // In a merge the first value found stays: with "<<: [*a, *b]" and a cipher in both, the one
    // from a is kept. Among the entry's own keys a repeated one takes the last value.
    if (!overwrite && out.count(key)) return;
    if (tree_.IsList(value)) {
      std::string joined;
      // Blank items and nested lists or maps are passed over, so [h2, "", http/1.1] gives
      // "h2,http/1.1". When the budget ends midway, the items joined so far are still stored.
      for (const YamlTree::Index item : tree_.children(value)) {
        if (!Spend()) break;
        if (!tree_.IsScalar(item)) continue;
        const std::string text(platform::TrimBlanks(tree_.text(item)));
        if (text.empty()) continue;
        if (!joined.empty()) joined += ',';
        joined += text;
      }
      out[key] = std::move(joined);
    } else if (tree_.IsScalar(value)) {
      out[key] = std::string(tree_.text(value));
    } else {
      out[key] = std::string();  // "key:" with nothing after it
    }
  }

  const YamlTree& tree_;
  int entry_budget_ = kMaxNodesPerEntry;
  int document_budget_ = kMaxNodesPerDocument;
};

// The proxy entries of a parsed document: the maps of its "proxies" list, or
// the maps of a document that is itself a list.
void AddEntries(const YamlTree& tree, const std::string& subscription_id, std::vector<ProxyNode>& out) {
  std::optional<YamlTree::Index> list;
  if (tree.IsList(tree.root())) list = tree.root();
  else list = tree.Find(tree.root(), "proxies");
  if (!list || !tree.IsList(*list)) return;
  ClashFlattener flattener(tree);
  // Nodes are large records: growing the list ten thousand times over would
  // move every node already read.
  out.reserve(out.size() + tree.children(*list).size());
  for (const YamlTree::Index entry : tree.children(*list)) {
    if (!tree.IsMap(entry)) continue;
    ClashProxyMap map;
    const bool more = flattener.Flatten(entry, map);
    if (std::optional<ProxyNode> node = NodeFromClashProxy(map, subscription_id)) out.push_back(std::move(*node));
    // Tested only after the node is added: the entry that used up the document budget is kept with
    // what was read of it, and the entries after it are dropped.
    if (!more) return;
  }
}

// Blank lines are kept as empty strings, but a final newline adds none: "a\r\nb\n" gives "a" and
// "b".
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// The top-level "proxies:" section of a text, up to the next top-level key,
// or "" when there is none.
std::string ProxiesSection(const std::vector<std::string>& lines) {
  std::string section;
  bool inside = false;
  for (const std::string& line : lines) {
    // A dash in the first column does not end the section, because YAML lets the items of
    // "proxies:" stand unindented, and "- name: a" has a colon too.
    const bool top_level_key = !line.empty() && line[0] != ' ' && line[0] != '\t' && line[0] != '#' &&
                               line[0] != '-' && line.find(':') != std::string::npos;
    if (top_level_key) {
      if (inside) break;
      inside = line.compare(0, 8, "proxies:") == 0;
    }
    if (inside) section += line + "\n";
  }
  return section;
}

// Without a comma, find gives npos and the whole text is returned; "/a,/b" gives "/a".
std::string FirstListItem(const std::string& list) { return list.substr(0, list.find(',')); }

// Flattened plugin options ("plugin-opts.mode", ...) as the one options
// string of the plugin.
std::string BuildPluginOptions(const std::string& plugin, const ClashProxyMap& m) {
  ClashProxyMap o;
  static const std::string kPrefix = "plugin-opts.";
  // The map is sorted, so the keys sharing the prefix stand together and the loop can end at the
  // first one without it.
  for (auto it = m.lower_bound(kPrefix); it != m.end() && it->first.compare(0, kPrefix.size(), kPrefix) == 0;
       ++it) {
    o[it->first.substr(kPrefix.size())] = it->second;
  }
  std::string opts;
  auto add = [&opts](const std::string& option) {
    if (!opts.empty()) opts += ';';
    opts += option;
  };
  // The normalized plugin name picks the option names. Mode http with host a.com gives
  // "obfs=http;obfs-host=a.com" here, and the other branch writes a form such as
  // "mode=websocket;tls;host=a.com".
  if (plugin == "obfs-local") {
    add("obfs=" + FirstNonEmpty(Get(o, "mode"), "http"));
    if (!Get(o, "host").empty()) add("obfs-host=" + Get(o, "host"));
  } else {
    add("mode=" + FirstNonEmpty(Get(o, "mode"), "websocket"));
    if (ParseLooseBool(Get(o, "tls"))) add("tls");
    if (!Get(o, "host").empty()) add("host=" + Get(o, "host"));
    if (!Get(o, "path").empty()) add("path=" + Get(o, "path"));
    if (ParseLooseBool(Get(o, "skip-cert-verify"))) add("skip-cert-verify");
    // Written only when the entry sets mux and it reads as false; an absent mux leaves the choice
    // to the plugin.
    if (!Get(o, "mux").empty() && !ParseLooseBool(Get(o, "mux"))) add("mux=0");
  }
  return opts;
}

// Needs node.network already set. The ws_path and ws_host fields also carry the path and host of
// the h2 and http transports, whose own options replace the ws-opts values only when at least one
// of them is present.
void ApplyTransportOptions(const ClashProxyMap& m, ProxyNode& node) {
  node.ws_path = Get(m, "ws-opts.path");
  node.ws_host = Get(m, "ws-opts.headers.host");
  // mihomo writes HTTP upgrade as a ws transport with this switch.
  if (node.network == "ws" && ParseLooseBool(Get(m, "ws-opts.v2ray-http-upgrade"))) node.network = "httpupgrade";
  if (node.network == "h2" && (!Get(m, "h2-opts.path").empty() || !Get(m, "h2-opts.host").empty())) {
    // h2-opts: {host: [a, b], path: /p}; the transport takes every host.
    node.ws_path = Get(m, "h2-opts.path");
    node.ws_host = NormalizeListValue(Get(m, "h2-opts.host"));
  } else if (node.network == "http" && (!Get(m, "http-opts.path").empty() || !Get(m, "http-opts.headers.host").empty())) {
    // http-opts: {path: [/p], headers: {Host: [a]}}.
    node.ws_path = FirstListItem(Get(m, "http-opts.path"));
    node.ws_host = FirstListItem(Get(m, "http-opts.headers.host"));
  }
  node.grpc_service_name = Get(m, "grpc-opts.grpc-service-name");
  // A public key turns TLS on even when the entry has no tls key.
  if (!Get(m, "reality-opts.public-key").empty()) {
    node.reality_public_key = Get(m, "reality-opts.public-key");
    node.reality_short_id = Get(m, "reality-opts.short-id");
    node.tls = true;
  }
}

}  // namespace

ClashProxyMap ParseClashProxyMap(const std::string& text) {
  ClashProxyMap map;
  if (const std::optional<YamlTree> tree = YamlTree::Parse(text)) ClashFlattener(*tree).Flatten(tree->root(), map);
  return map;
}

std::optional<ProxyNode> NodeFromClashProxy(const ClashProxyMap& m, const std::string& subscription_id) {
  std::string type = ToLowerAscii(Get(m, "type"));
  if (type == "socks") type = "socks5";
  else if (type == "hy2") type = "hysteria2";
  else if (type == "shadowsocks") type = "ss";
  // Only an entry naming both a type and a server counts as skipped; other maps are passed over
  // silently.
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
  // The types named here get TLS whatever the entry says, so "tls: false" does not turn it off for
  // them.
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
    // Replaces the password read above: for this type it comes from these three keys alone, the
    // first non-empty one winning.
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
    // An empty name means the plugin is not taken; the whole node is then dropped and counted
    // instead of being imported without its plugin.
    if (node.plugin.empty()) {
      CountImportSkip();
      return std::nullopt;
    }
    node.plugin_opts = BuildPluginOptions(node.plugin, m);
  }

  // Finalizing comes last, so that it sees the network and tls values as the transport options
  // leave them.
  ApplyTransportOptions(m, node);
  FinalizeImportedNode(node, subscription_id);
  return node;
}

std::vector<ProxyNode> ParseClashYaml(const std::string& text, const std::string& subscription_id,
                                     ClashDnsSection* dns) {
  std::vector<ProxyNode> nodes;
  // A text that parses is final even when it gives no nodes; the attempts below are for text that
  // does not parse.
  if (const std::optional<YamlTree> tree = YamlTree::Parse(text)) {
    AddEntries(*tree, subscription_id, nodes);
    if (dns) *dns = ClashDnsFromYaml(*tree);
    return nodes;
  }
  if (dns) *dns = ParseClashDns(text);  // its line reader
  // Not YAML as a whole (a damaged rules section, pasted fragments): the
  // proxies section alone, else every one-line flow item.
  const std::vector<std::string> lines = SplitLines(text);
  const std::string section = ProxiesSection(lines);
  if (!section.empty()) {
    if (const std::optional<YamlTree> tree = YamlTree::Parse(section)) {
      AddEntries(*tree, subscription_id, nodes);
      return nodes;
    }
  }
  for (const std::string& line : lines) {
    const std::string item = TrimWhitespace(line);
    if (item.compare(0, 3, "- {") != 0) continue;
    // Each line is parsed as a document of its own, a list of one map, so a damaged line costs
    // only its own node.
    if (const std::optional<YamlTree> tree = YamlTree::Parse(item)) AddEntries(*tree, subscription_id, nodes);
  }
  return nodes;
}

}  // namespace quorl
