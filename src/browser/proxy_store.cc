/*
 * Turns a ProxyState into the text of proxy.json and back. On the way out each node is sealed and
 * dumped by itself, and ProxyStoreText then splices those texts into a document built from the
 * settings and subscriptions, so one node's text can be reused without building the others again.
 * On the way in the whole text is parsed at once, records are checked for id, server and port, and
 * only accepted nodes have their credentials opened. Key names are literals repeated in the
 * writing and the reading functions, so a new or renamed field needs the same change in both.
 */
#include "browser/proxy_store.h"

#include <cmath>
#include <cstdint>
#include <set>
#include <string_view>
#include <vector>

#include "browser/file_util.h"
#include "browser/json_shape.h"
#include "browser/json_util.h"
#include "browser/proxy_regions.h"
#include "browser/text_util.h"

namespace quorl {
namespace {

// Any JSON number truncated toward zero; out-of-range values saturate.
int64_t JsonGetInt64(const json& value, const char* key, int64_t fallback) {
  // The value passes through a double, so integers beyond 2^53 may be rounded: 9007199254740993
  // becomes 9007199254740992.
  const double d = JsonGetDouble(value, key, static_cast<double>(fallback));
  if (std::isnan(d)) return fallback;
  // As a double this literal is 2^63, the first value too large for int64_t, so >= must catch it:
  // the cast below would be undefined for it.
  if (d >= 9223372036854775807.0) return INT64_MAX;
  if (d <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(std::trunc(d));
}

// Three members go through the protector: password, uuid and obfs_password. ReadNodeDetails opens
// the same three, and LockedCredentialCount and NeedsCredentialKey check the same three, so a
// further sealed member has to be added in all four places.
json NodeToJson(const ProxyNode& n, const CredentialProtector& protector) {
  json j = json::object();
  j["id"] = n.id;
  j["name"] = n.name;
  j["type"] = n.type;
  j["server"] = n.server;
  j["port"] = n.port;
  j["username"] = n.username;
  j["password"] = protector.Protect(n.password);
  j["uuid"] = protector.Protect(n.uuid);
  j["alter_id"] = n.alter_id;
  j["cipher"] = n.cipher;
  j["flow"] = n.flow;
  j["plugin"] = n.plugin;
  j["plugin_opts"] = n.plugin_opts;
  j["network"] = n.network;
  j["ws_host"] = n.ws_host;
  j["ws_path"] = n.ws_path;
  j["grpc_service_name"] = n.grpc_service_name;
  j["tls"] = n.tls;
  j["sni"] = n.sni;
  j["alpn"] = n.alpn;
  j["fingerprint"] = n.fingerprint;
  j["insecure"] = n.insecure;
  j["reality_public_key"] = n.reality_public_key;
  j["reality_short_id"] = n.reality_short_id;
  j["server_ports"] = n.server_ports;
  j["obfs"] = n.obfs;
  j["obfs_password"] = protector.Protect(n.obfs_password);
  j["up_mbps"] = n.up_mbps;
  j["down_mbps"] = n.down_mbps;
  j["congestion_control"] = n.congestion_control;
  j["udp_relay_mode"] = n.udp_relay_mode;
  j["subscription_id"] = n.subscription_id;
  j["region"] = n.region;
  j["latency_ms"] = n.latency_ms;
  j["tested_at"] = n.tested_at;
  return j;
}

json SubscriptionToJson(const ProxySubscription& s) {
  json j = json::object();
  j["id"] = s.id;
  j["name"] = s.name;
  j["url"] = s.url;
  j["enabled"] = s.enabled;
  j["updated_at"] = s.updated_at;
  j["upload_bytes"] = s.upload_bytes;
  j["download_bytes"] = s.download_bytes;
  j["total_bytes"] = s.total_bytes;
  j["expire_at"] = s.expire_at;
  j["auto_update_hours"] = s.auto_update_hours;
  j["last_error"] = s.last_error;
  j["proxy_dns"] = s.proxy_dns;
  j["bootstrap_dns"] = s.bootstrap_dns;
  return j;
}

// Remaining fields of a node whose id, name, type, server and port are read.
void ReadNodeDetails(const json& j, ProxyNode& n, const CredentialProtector& protector) {
  const std::string empty;
  n.username = JsonGetString(j, "username", empty);
  n.password = protector.Unprotect(JsonGetString(j, "password", empty));
  n.uuid = protector.Unprotect(JsonGetString(j, "uuid", empty));
  n.alter_id = JsonGetInt(j, "alter_id", 0);
  n.cipher = JsonGetString(j, "cipher", empty);
  n.flow = JsonGetString(j, "flow", empty);
  n.plugin = JsonGetString(j, "plugin", empty);
  n.plugin_opts = JsonGetString(j, "plugin_opts", empty);
  n.network = JsonGetString(j, "network", "tcp");
  n.ws_host = JsonGetString(j, "ws_host", empty);
  n.ws_path = JsonGetString(j, "ws_path", empty);
  n.grpc_service_name = JsonGetString(j, "grpc_service_name", empty);
  n.tls = JsonGetBool(j, "tls", false);
  n.sni = JsonGetString(j, "sni", empty);
  n.alpn = JsonGetString(j, "alpn", empty);
  n.fingerprint = JsonGetString(j, "fingerprint", empty);
  n.insecure = JsonGetBool(j, "insecure", false);
  n.reality_public_key = JsonGetString(j, "reality_public_key", empty);
  n.reality_short_id = JsonGetString(j, "reality_short_id", empty);
  n.server_ports = JsonGetString(j, "server_ports", empty);
  n.obfs = JsonGetString(j, "obfs", empty);
  n.obfs_password = protector.Unprotect(JsonGetString(j, "obfs_password", empty));
  n.up_mbps = JsonGetInt(j, "up_mbps", 0);
  n.down_mbps = JsonGetInt(j, "down_mbps", 0);
  n.congestion_control = JsonGetString(j, "congestion_control", empty);
  n.udp_relay_mode = JsonGetString(j, "udp_relay_mode", empty);
  n.subscription_id = JsonGetString(j, "subscription_id", empty);
  n.region = JsonGetString(j, "region", empty);
  // A missing latency reads as -1, which keeps it apart from a stored 0.
  n.latency_ms = JsonGetInt(j, "latency_ms", -1);
  n.tested_at = JsonGetInt64(j, "tested_at", 0);
  // A stored region wins; detection only fills an empty one. It needs the name and server, which
  // the caller must have set in `n` beforehand.
  if (n.region.empty()) n.region = DetectRegion(n.name, n.server);
}

}  // namespace

std::string ProxyStoreNodeText(const ProxyNode& node, const CredentialProtector& protector) {
  const std::string text = JsonDump(NodeToJson(node, protector), 2);
  // In the file a node stands two levels deep: every line after its first
  // moves in by four blanks. Strings hold no raw line breaks (they are
  // escaped), so each one is a line of the layout.
  std::string indented;
  // The dump has 35 members between two braces, so 36 line breaks that gain four blanks each: 144
  // bytes, which the 160 spare ones cover without a second allocation.
  indented.reserve(text.size() + 160);
  for (const char c : text) {
    indented += c;
    if (c == '\n') indented += "    ";
  }
  return indented;
}

// Dumps the document with an empty node list, then copies it around the node texts, which go in
// unparsed and must therefore already be complete objects in the file's layout.
std::string ProxyStoreText(const ProxyState& state, std::span<const std::string* const> nodeTexts) {
  json subscriptions = json::array();
  for (const ProxySubscription& sub : state.subscriptions) subscriptions.push_back(SubscriptionToJson(sub));
  json root = json::object();
  root["version"] = 1;
  root["default_proxy"] = state.default_proxy;
  root["webrtc_protect"] = state.webrtc_protect;
  root["kill_switch"] = state.kill_switch;
  root["bypass"] = state.bypass;
  root["subscriptions"] = std::move(subscriptions);
  root["nodes"] = json::array();
  std::string text = JsonDump(root, 2);
  if (nodeTexts.empty()) return text;
  // The empty node list, a line of its own at the top level, is where the
  // node texts go (a top-level line starts with exactly two blanks and no
  // string holds a raw line break, so it occurs once).
  static constexpr std::string_view kEmptyNodes = "\n  \"nodes\": []";
  // The marker has to match JsonDump's output byte for byte, so a change of the indent or of the
  // key's name must be made in both.
  const size_t at = text.find(kEmptyNodes);
  // The marker is 14 characters long, so this is `at` + 13. Copying up to `open` keeps the opening
  // bracket, and the tail appended at the end starts with the closing one.
  const size_t open = at + kEmptyNodes.size() - 1;  // the closing bracket
  // Room for the separators: n nodes add 5 + 6(n - 1) bytes before the objects and 3 after the
  // last, 6n + 2 in all, within the 6n + 8 reserved.
  size_t size = text.size() + 8;
  for (const std::string* node : nodeTexts) size += node->size() + 6;
  std::string out;
  out.reserve(size);
  out.append(text, 0, open);
  for (size_t i = 0; i < nodeTexts.size(); ++i) {
    out += i == 0 ? "\n    " : ",\n    ";
    out += *nodeTexts[i];
  }
  out += "\n  ";
  out.append(text, open, std::string::npos);
  return out;
}

std::string ProxyStoreToJson(const ProxyState& state, const CredentialProtector& protector) {
  std::vector<std::string> nodes;
  nodes.reserve(state.nodes.size());
  for (const ProxyNode& node : state.nodes) nodes.push_back(ProxyStoreNodeText(node, protector));
  // Pointers are taken only once `nodes` is complete, because a growing vector could move its
  // strings.
  std::vector<const std::string*> texts;
  texts.reserve(nodes.size());
  for (const std::string& node : nodes) texts.push_back(&node);
  return ProxyStoreText(state, texts);
}

// Text that ReadProxyStore refuses gives the same result as a default state, so a caller that may
// save afterwards needs ReadProxyStore to tell the two apart.
ProxyState ProxyStoreFromJson(const std::string& text, const CredentialProtector& protector) {
  std::optional<ProxyState> state = ReadProxyStore(text, protector);
  return state ? std::move(*state) : ProxyState();
}

std::optional<ProxyState> ReadProxyStore(const std::string& text, const CredentialProtector& protector) {
  ProxyState state;
  const std::optional<json> parsed = ParseJson(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json& root = *parsed;
  // Lists of another type are not an empty store: taken for one, their
  // nodes and subscriptions would be written over by the next save.
  for (const char* list : {"nodes", "subscriptions"}) {
    if (JsonMemberOfOtherType(root, list, json::value_t::array)) return std::nullopt;
  }
  const std::string empty;
  state.default_proxy = JsonGetString(root, "default_proxy", "direct");
  // Both protections read as on when their key is missing, so an incomplete file does not switch
  // them off.
  state.webrtc_protect = JsonGetBool(root, "webrtc_protect", true);
  state.kill_switch = JsonGetBool(root, "kill_switch", true);
  state.bypass = JsonGetString(root, "bypass", kDefaultProxyBypass);

  std::set<std::string> subscription_ids;
  for (const json& j : JsonGetArray(root, "subscriptions")) {
    ProxySubscription sub;
    sub.id = JsonGetString(j, "id", empty);
    // The first record with an id wins and later ones are dropped. An invalid id is not renewed
    // here as it is for nodes: nodes refer to their subscription by this id, and a new one would
    // leave them without it.
    if (!IsValidId(sub.id) || !subscription_ids.insert(sub.id).second) continue;
    sub.name = JsonGetString(j, "name", "Subscription");
    sub.url = JsonGetString(j, "url", empty);
    sub.enabled = JsonGetBool(j, "enabled", true);
    sub.updated_at = JsonGetInt64(j, "updated_at", 0);
    sub.upload_bytes = JsonGetInt64(j, "upload_bytes", 0);
    sub.download_bytes = JsonGetInt64(j, "download_bytes", 0);
    sub.total_bytes = JsonGetInt64(j, "total_bytes", 0);
    sub.expire_at = JsonGetInt64(j, "expire_at", 0);
    sub.auto_update_hours = JsonGetInt(j, "auto_update_hours", 24);
    sub.last_error = JsonGetString(j, "last_error", empty);
    for (const json& dns : JsonGetArray(j, "proxy_dns")) {
      // Entries that are not strings are passed over one by one; the rest of the list is kept in
      // order.
      if (dns.is_string()) sub.proxy_dns.push_back(dns.get<std::string>());
    }
    sub.bootstrap_dns = JsonGetString(j, "bootstrap_dns", empty);
    state.subscriptions.push_back(std::move(sub));
  }

  std::set<std::string> node_ids;
  for (const json& j : JsonGetArray(root, "nodes")) {
    ProxyNode node;
    node.id = JsonGetString(j, "id", empty);
    // Renewed before the duplicate check, so several nodes without a valid id are all kept, each
    // under its own new one.
    if (!IsValidId(node.id)) node.id = NewId();
    if (node_ids.count(node.id)) continue;
    node.name = JsonGetString(j, "name", empty);
    node.type = JsonGetString(j, "type", "socks5");
    node.server = JsonGetString(j, "server", empty);
    node.port = JsonGetInt(j, "port", 0);
    // Checked before the id is recorded: if a node with port 0 or 70000 is dropped, a later usable
    // node with the same id still gets in.
    if (node.server.empty() || node.port < 1 || node.port > 65535) continue;
    node_ids.insert(node.id);
    ReadNodeDetails(j, node, protector);
    state.nodes.push_back(std::move(node));
  }
  return state;
}

// Counts values, not nodes: a node whose password and uuid both stayed sealed adds 2.
int LockedCredentialCount(const ProxyState& state) {
  int count = 0;
  for (const ProxyNode& n : state.nodes) {
    for (const std::string* value : {&n.password, &n.obfs_password, &n.uuid}) {
      if (CredentialProtector::IsProtected(*value)) ++count;
    }
  }
  return count;
}

// Empty values need no sealing and sealed ones are written back as they are, so a state holding
// only those two kinds gives false.
bool NeedsCredentialKey(const ProxyState& state) {
  for (const ProxyNode& n : state.nodes) {
    for (const std::string* value : {&n.password, &n.obfs_password, &n.uuid}) {
      if (!value->empty() && !CredentialProtector::IsProtected(*value)) return true;
    }
  }
  return false;
}

bool WriteProxyStoreFile(const std::filesystem::path& path, const ProxyState& state,
                         const CredentialProtector& protector) {
  return WriteFileAtomic(path, ProxyStoreToJson(state, protector), FileAccess::kOwnerOnly);
}

}  // namespace quorl
