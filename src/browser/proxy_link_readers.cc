/*
 * Turns one line of text into a proxy node, or into no value when the line cannot be used.
 * ParseShareLink picks the reader by scheme: vmess and ss have their own, other schemes go to
 * ParseUriLink, and a line without "://" is tried as a plain colon-separated record.
 * ParseVmessLink falls back to ParseUriLink when its text is not base64 JSON. A reader cuts the
 * link apart from the end, first fragment, then query, then authority, fills the fields its scheme
 * has, and passes the node through Finish. Recognised kinds that are not imported raise the
 * thread's skip count, whereas malformed links just give no value.
 */
#include "browser/proxy_link_readers.h"

#include <map>
#include <vector>

#include "browser/json_util.h"
#include "browser/proxy_import_values.h"
#include "browser/text_util.h"

namespace quorl {
namespace {

using Query = std::map<std::string, std::string>;

// Returns a reference into the map, or to one shared empty string that is never destroyed, so a
// missing key needs no special case. Keys must be given in lower case, because ParseQueryString
// stores them that way: "allowInsecure" in a link is found as "allowinsecure".
const std::string& Q(const Query& q, const char* key) {
  static const std::string* empty = new std::string();
  const auto it = q.find(key);
  return it == q.end() ? *empty : it->second;
}

// The result refers to one of the arguments, so callers copy it at once. Binding it to a reference
// would dangle when the chosen argument is a temporary, such as the "auto" fallback.
const std::string& Or(const std::string& a, const std::string& b) { return a.empty() ? b : a; }

bool EitherTrue(const Query& q, const char* a, const char* b) {
  return ParseLooseBool(Q(q, a)) || ParseLooseBool(Q(q, b));
}

// Percent-decoding of a credential: '+' is part of it, never a blank.
std::string DecCredential(const std::string& text) { return PercentDecode(text, PlusSign::kKeep); }

// Splits "user:password" at the first ':' into decoded parts; without ':' the
// whole text is the user.
void ReadUserInfo(const std::string& userinfo, bool decode, ProxyNode& node) {
  // Splitting comes before decoding, so an encoded "%3A" inside the user or the password is not
  // taken for the separator.
  const size_t colon = userinfo.find(':');
  const std::string user = userinfo.substr(0, colon);
  node.username = decode ? DecCredential(user) : user;
  if (colon != std::string::npos) {
    const std::string password = userinfo.substr(colon + 1);
    node.password = decode ? DecCredential(password) : password;
  }
}

std::optional<ProxyNode> Finish(ProxyNode node, const std::string& subscription_id) {
  FinalizeImportedNode(node, subscription_id);
  return node;
}

// Reads "host:port:user:password" as a SOCKS5 node, with the credentials taken literally and not
// percent-decoded. A password with a ':' inside makes five fields and the line is refused.
std::optional<ProxyNode> ParsePlainLine(const std::string& t, const std::string& subscription_id) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    const size_t colon = t.find(':', start);
    if (colon == std::string::npos) {
      // An empty last field is not stored, so "h:1080:u:" has three fields and is refused, while
      // "h:1080::p" has four and gives an empty user.
      if (start < t.size()) fields.push_back(t.substr(start));
      break;
    }
    fields.push_back(t.substr(start, colon - start));
    start = colon + 1;
  }
  if (fields.size() != 4) return std::nullopt;
  const int port = LeadingInteger(fields[1]);
  // A blank in the host marks ordinary prose rather than a record, so such a line gives no node.
  if (fields[0].empty() || fields[0].find(' ') != std::string::npos || port < 1 || port > 65535) {
    return std::nullopt;
  }
  ProxyNode node;
  node.type = "socks5";
  node.server = fields[0];
  node.port = port;
  node.username = fields[2];
  node.password = fields[3];
  node.name = fields[0] + ":" + fields[1];
  return Finish(std::move(node), subscription_id);
}

// Cuts "#fragment" off `text` and returns it percent-decoded.
std::string CutFragment(std::string& text) {
  const size_t hash = text.find('#');
  if (hash == std::string::npos) return std::string();
  std::string name = PercentDecode(text.substr(hash + 1));
  text.resize(hash);
  return name;
}

// Cuts "?query" off `text` and returns it parsed.
Query CutQuery(std::string& text, PlusSign plus) {
  const size_t question = text.find('?');
  if (question == std::string::npos) return Query();
  Query q = ParseQueryString(text.substr(question + 1), plus);
  text.resize(question);
  return q;
}

// Must run after CutQuery: in "host:443/?sni=a" the slash is last only once the query is gone.
void DropTrailingSlash(std::string& text) {
  if (!text.empty() && text.back() == '/') text.pop_back();
}

// A member that says yes: "1"/"true" text, true, or a non-zero number.
bool JsonLooseBool(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0;
  return it->is_string() && ParseLooseBool(it->get_ref<const std::string&>());
}

// The port text of "host:port" or "[v6]:port", "" when there is none.
std::string PortText(const std::string& host_port) {
  const size_t bracket = host_port.rfind(']');
  const size_t colon = host_port.rfind(':');
  // A colon before the closing bracket belongs to the IPv6 address, so "[::1]" has no port text
  // while "[::1]:443" gives "443".
  if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket)) return std::string();
  return host_port.substr(colon + 1);
}

// Server and port of an authority; a form with a documented default port
// may leave the port out ("host", "[v6]").
bool ReadAuthority(const std::string& text, int default_port, std::string& server, int& port) {
  // The default is tried only after the full form fails. With a default of 443, "host" gives port
  // 443, but "host:0" still contains a ':' and is refused below rather than repaired.
  if (SplitHostPort(text, server, port)) return true;
  if (default_port <= 0) return false;
  std::string host = TrimWhitespace(text);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return false;  // "host:" or a bad port
  }
  if (host.empty()) return false;
  server = host;
  port = default_port;
  return true;
}

// The transports the core speaks; xray's "raw" is its new name for tcp.
// Anything else (mKCP, XHTTP, ...) is a kind of node that is not imported.
bool ReadTransport(const std::string& type, ProxyNode& node) {
  std::string network = ToLowerAscii(type);
  // A missing transport means tcp, so a link without "type" is accepted.
  if (network.empty() || network == "raw" || network == "none") network = "tcp";
  if (network == "websocket") network = "ws";
  static const char* const kSpoken[] = {"tcp", "ws", "grpc", "h2", "http", "httpupgrade", "quic"};
  for (const char* spoken : kSpoken) {
    if (network == spoken) {
      node.network = network;
      return true;
    }
  }
  // Counted here, so callers only return on false. They check the required credential first, which
  // keeps a malformed link from being counted as a skipped kind.
  CountImportSkip();
  return false;
}

}  // namespace

std::optional<ProxyNode> ParseShareLink(const std::string& line, const std::string& subscription_id) {
  const std::string t = TrimWhitespace(line);
  if (t.empty() || t[0] == '#') return std::nullopt;
  const size_t sep = t.find("://");
  // Without a scheme the line can only be the plain record; anything else is refused there by its
  // field count, host or port.
  if (sep == std::string::npos) return ParsePlainLine(t, subscription_id);
  const std::string scheme = ToLowerAscii(t.substr(0, sep));
  const std::string rest = t.substr(sep + 3);
  // Comes before the dispatch because ParseUriLink does not know these schemes and would drop them
  // uncounted.
  if (IsSkippedProxyType(scheme)) {
    CountImportSkip();
    return std::nullopt;
  }
  if (scheme == "vmess") return ParseVmessLink(rest, subscription_id);
  if (scheme == "ss") return ParseShadowsocksLink(rest, subscription_id);
  return ParseUriLink(scheme, rest, subscription_id);
}

std::optional<ProxyNode> ParseVmessLink(const std::string& rest, const std::string& subscription_id) {
  const std::optional<std::string> decoded = Base64DecodeLoose(rest);
  // Failed base64, failed JSON and JSON that is not an object all lead to the URI form at the end.
  // Once an object is found there is no way back: a missing field then means no node.
  std::optional<json> parsed = decoded ? ParseJson(*decoded) : std::nullopt;
  if (parsed && parsed->is_object()) {
    const json& j = *parsed;
    const std::string empty;
    ProxyNode node;
    node.type = "vmess";
    node.name = JsonGetString(j, "ps", empty);
    node.server = JsonGetString(j, "add", empty);
    // The port may be a number or a string, 443 or "443". A missing one becomes 0, which the range
    // check below refuses.
    node.port = JsonIntLoose(j, "port", 0);
    node.uuid = JsonGetString(j, "id", empty);
    node.alter_id = JsonIntLoose(j, "aid", 0);
    node.cipher = JsonGetString(j, "scy", "auto");
    node.ws_host = JsonGetString(j, "host", empty);
    node.ws_path = JsonGetString(j, "path", empty);
    const std::string tls = ToLowerAscii(JsonGetString(j, "tls", empty));
    node.tls = tls == "tls" || tls == "true" || tls == "1";
    node.sni = JsonGetString(j, "sni", empty);
    node.alpn = JsonGetString(j, "alpn", empty);
    node.fingerprint = JsonGetString(j, "fp", empty);
    node.insecure = JsonLooseBool(j, "insecure") || JsonLooseBool(j, "allowInsecure");
    if (node.server.empty() || node.port < 1 || node.port > 65535 || node.uuid.empty()) return std::nullopt;
    if (!ReadTransport(JsonGetString(j, "net", "tcp"), node)) return std::nullopt;
    // This form has no separate member for the gRPC service name, so it is taken from "path".
    if (node.network == "grpc") node.grpc_service_name = node.ws_path;
    return Finish(std::move(node), subscription_id);
  }
  // Not base64 JSON: the URI form, in the vless layout.
  return ParseUriLink("vmess", rest, subscription_id);
}

std::optional<ProxyNode> ParseShadowsocksLink(const std::string& rest_in, const std::string& subscription_id) {
  std::string rest = rest_in;
  // The fragment goes first, since a name may itself contain a '?' or '@' that would mislead the
  // later cuts.
  const std::string name = CutFragment(rest);
  // The query map is a temporary that dies at the end of this statement, so the value must be
  // copied into a string and not held by reference.
  const std::string plugin = Q(CutQuery(rest, PlusSign::kBlank), "plugin");
  DropTrailingSlash(rest);

  // The older form is base64 of the whole "method:password@host:port".
  bool password_plain = false;
  if (rest.find('@') == std::string::npos) {
    const std::optional<std::string> decoded = Base64DecodeLoose(PercentDecode(rest, PlusSign::kKeep));
    if (!decoded) return std::nullopt;
    rest = *decoded;
    // Remembers that the credentials came out of base64 and are therefore literal.
    // Percent-decoding them again would turn a password such as "a%41" into "aA".
    password_plain = true;
  }
  // The last '@' is the separator, so a password containing one stays whole: "m:p@ss@host:443"
  // gives the password "p@ss".
  const size_t at = rest.rfind('@');
  if (at == std::string::npos) return std::nullopt;
  std::string userinfo = rest.substr(0, at);
  const std::string host_port = rest.substr(at + 1);
  // A ':' is not a base64 character, so its presence means the text is already "method:password".
  // When decoding fails the text is left alone and the missing ':' below refuses the link.
  if (userinfo.find(':') == std::string::npos) {
    // SIP002: base64url of "method:password", its '=' padding possibly
    // percent-encoded.
    if (std::optional<std::string> decoded = Base64DecodeLoose(PercentDecode(userinfo, PlusSign::kKeep))) {
      userinfo = *decoded;
      password_plain = true;
    }
  }
  const size_t colon = userinfo.find(':');
  if (colon == std::string::npos) return std::nullopt;

  ProxyNode node;
  node.type = "ss";
  node.name = name;
  node.cipher = userinfo.substr(0, colon);
  const std::string password = userinfo.substr(colon + 1);
  node.password = password_plain ? password : DecCredential(password);
  if (!SplitHostPort(host_port, node.server, node.port)) return std::nullopt;
  // A node whose plugin is not imported could not connect without it, so the entry is skipped and
  // counted instead of being kept bare.
  if (!ApplyShadowsocksPlugin(node, plugin)) {
    CountImportSkip();
    return std::nullopt;
  }
  return Finish(std::move(node), subscription_id);
}

// Reads the URI schemes, each laid out as "userinfo@host:port?query#name". The scheme must already
// be lower case. The authority is checked before the scheme, and each branch then sets its own
// type, credentials and TLS state, because defaults and parameter names differ between schemes.
std::optional<ProxyNode> ParseUriLink(const std::string& scheme, const std::string& rest_in,
                                      const std::string& subscription_id) {
  std::string rest = rest_in;
  const std::string name = CutFragment(rest);
  // Query values keep '+': they carry passwords and paths, never form text.
  const Query q = CutQuery(rest, PlusSign::kKeep);
  DropTrailingSlash(rest);
  // The last '@' is used because a host cannot contain one, so an unencoded '@' in a password
  // remains in the user part.
  const size_t at = rest.rfind('@');
  const std::string userinfo = at == std::string::npos ? std::string() : rest.substr(0, at);
  const std::string host_port = at == std::string::npos ? rest : rest.substr(at + 1);

  ProxyNode node;
  const bool hysteria2 = scheme == "hysteria2" || scheme == "hy2";
  const int default_port = hysteria2 || scheme == "anytls" ? 443 : 0;
  if (!ReadAuthority(host_port, default_port, node.server, node.port)) return std::nullopt;
  node.name = name;

  if (scheme == "vless" || scheme == "vmess") {
    node.type = scheme;
    node.uuid = DecCredential(userinfo);
    if (node.uuid.empty()) return std::nullopt;
    if (!ReadTransport(Q(q, "type"), node)) return std::nullopt;
    if (scheme == "vmess") {
      node.cipher = Or(Q(q, "encryption"), "auto");
      node.alter_id = LeadingInteger(Q(q, "aid"));
    }
    const std::string security = ToLowerAscii(Q(q, "security"));
    node.tls = security == "tls" || security == "reality" || security == "xtls";
    node.sni = Or(Q(q, "sni"), Q(q, "servername"));
    node.flow = Q(q, "flow");
    node.fingerprint = Q(q, "fp");
    node.alpn = Q(q, "alpn");
    node.insecure = EitherTrue(q, "allowinsecure", "insecure");
    // A public key alone is enough to select REALITY, since some links carry "pbk" without naming
    // the security. TLS is then forced on, as REALITY runs inside it.
    if (security == "reality" || !Q(q, "pbk").empty()) {
      node.tls = true;
      node.reality_public_key = Q(q, "pbk");
      node.reality_short_id = Q(q, "sid");
    }
    node.ws_host = Q(q, "host");
    node.ws_path = Q(q, "path");
    node.grpc_service_name = Q(q, "servicename");
  } else if (scheme == "trojan") {
    node.type = "trojan";
    node.password = DecCredential(userinfo);
    if (node.password.empty()) return std::nullopt;
    const std::string security = ToLowerAscii(Q(q, "security"));
    // TLS is on unless it is refused by name: a trojan link without "security" is a TLS node, the
    // opposite of the vless branch above.
    node.tls = security != "none";
    if (security == "reality") {
      node.reality_public_key = Q(q, "pbk");
      node.reality_short_id = Q(q, "sid");
    }
    if (!ReadTransport(Q(q, "type"), node)) return std::nullopt;
    node.sni = Or(Q(q, "sni"), Q(q, "peer"));
    node.fingerprint = Q(q, "fp");
    node.alpn = Q(q, "alpn");
    node.insecure = EitherTrue(q, "allowinsecure", "insecure");
    node.ws_host = Q(q, "host");
    node.ws_path = Q(q, "path");
    node.grpc_service_name = Q(q, "servicename");
  } else if (hysteria2) {
    node.type = "hysteria2";
    node.password = DecCredential(userinfo);
    node.tls = true;
    node.sni = Q(q, "sni");
    node.insecure = EitherTrue(q, "insecure", "allowinsecure");
    node.obfs = Q(q, "obfs");
    node.obfs_password = Q(q, "obfs-password");
    node.alpn = Q(q, "alpn");
    node.fingerprint = Q(q, "fp");
    // Port hopping is written in the authority ("host:443,5000-6000", the
    // first entry being the port) or, by some programs, as "mport".
    const std::string port_text = PortText(host_port);
    // A ',' or '-' in the port text shows that hopping is in the authority, which then wins over
    // "mport". For "host:443,5000-6000", SplitHostPort has already taken 443 as the port, and the
    // list becomes "443:443,5000:6000".
    node.server_ports = NormalizeServerPorts(port_text.find_first_of(",-") != std::string::npos ? port_text
                                                                                              : Q(q, "mport"));
    node.up_mbps = ParseBandwidthMbps(Q(q, "up"));
    node.down_mbps = ParseBandwidthMbps(Q(q, "down"));
  } else if (scheme == "hysteria") {
    node.type = "hysteria";
    // The "auth" parameter wins, and the user part is used only when it is empty. An empty
    // password is accepted here, unlike for trojan and anytls.
    node.password = Or(Q(q, "auth"), DecCredential(userinfo));
    const std::string protocol = ToLowerAscii(Q(q, "protocol"));
    // Only the plain UDP transport is imported; a missing "protocol" counts as UDP.
    if (!protocol.empty() && protocol != "udp") {
      CountImportSkip();
      return std::nullopt;
    }
    node.tls = true;
    node.sni = Or(Q(q, "peer"), Q(q, "sni"));
    node.insecure = EitherTrue(q, "insecure", "allowinsecure");
    node.alpn = Q(q, "alpn");
    node.obfs_password = Q(q, "obfsparam");
    if (node.obfs_password.empty() && ToLowerAscii(Q(q, "obfs")) != "xplus") node.obfs_password = Q(q, "obfs");
    node.up_mbps = ParseBandwidthMbps(Q(q, "upmbps"));
    // A result of 0 covers both a missing and an unreadable rate, so the shorter parameter name is
    // tried in either case.
    if (node.up_mbps == 0) node.up_mbps = ParseBandwidthMbps(Q(q, "up"));
    node.down_mbps = ParseBandwidthMbps(Q(q, "downmbps"));
    if (node.down_mbps == 0) node.down_mbps = ParseBandwidthMbps(Q(q, "down"));
    node.server_ports = NormalizeServerPorts(Q(q, "mport"));
  } else if (scheme == "anytls") {
    node.type = "anytls";
    node.password = DecCredential(userinfo);
    if (node.password.empty()) return std::nullopt;
    node.tls = true;
    node.sni = Or(Q(q, "sni"), Q(q, "peer"));
    node.insecure = EitherTrue(q, "insecure", "allowinsecure");
    node.fingerprint = Q(q, "fp");
    node.alpn = Q(q, "alpn");
  } else if (scheme == "tuic") {
    node.type = "tuic";
    const size_t colon = userinfo.find(':');
    if (colon != std::string::npos) {
      node.uuid = DecCredential(userinfo.substr(0, colon));
      node.password = DecCredential(userinfo.substr(colon + 1));
    } else {
      node.uuid = DecCredential(userinfo);
      // Without a ':' the user part is the uuid alone, and the password is looked for in the
      // query.
      node.password = Q(q, "password");
    }
    node.tls = true;
    node.sni = Q(q, "sni");
    node.alpn = Q(q, "alpn");
    node.congestion_control = Q(q, "congestion_control");
    node.udp_relay_mode = Q(q, "udp_relay_mode");
    node.insecure = EitherTrue(q, "allow_insecure", "insecure");
  } else if (scheme == "socks5" || scheme == "socks" || scheme == "socks5h") {
    node.type = "socks5";
    node.tls = ToLowerAscii(Q(q, "security")) == "tls";
    if (!userinfo.empty()) {
      // Some programs write the user part as base64 of "user:password".
      std::optional<std::string> decoded;
      if (userinfo.find(':') == std::string::npos) decoded = Base64DecodeLoose(userinfo);
      // The decoded text counts only when it holds a ':'. A plain user name can happen to be valid
      // base64, and without this test it would be replaced by meaningless bytes.
      if (decoded && decoded->find(':') != std::string::npos) {
        ReadUserInfo(*decoded, /*decode=*/false, node);
      } else {
        ReadUserInfo(userinfo, /*decode=*/true, node);
      }
    }
  } else if (scheme == "http" || scheme == "https") {
    node.type = scheme;
    node.tls = scheme == "https";
    if (!userinfo.empty()) ReadUserInfo(userinfo, /*decode=*/true, node);
  } else {
    // An unknown scheme gives no node and is not counted as a skip.
    return std::nullopt;
  }
  return Finish(std::move(node), subscription_id);
}

}  // namespace quorl
