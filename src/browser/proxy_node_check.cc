/*
 * Decides whether a proxy node can be handed to the core and, if not, gives the reason as text; an
 * empty string means no objection. The checks are layered: host names and control bytes first,
 * then each field against the values known for its protocol, then the combinations no engine here
 * speaks. The first objection found ends the search, so its order decides which reason a user
 * sees. NodeProblemCode reduces the same layers to a message key. Nothing is kept between calls,
 * and UseAsciiHostNames alone modifies the node it is given.
 */
#include "browser/proxy_node_check.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "browser/proxy_secrets.h"
#include "browser/text_util.h"
#include "platform/host_names.h"
#include "platform/strings.h"

namespace quorl {
namespace {

// Compares exactly, case included; a field that may be left unset needs "" in its list.
bool OneOf(const std::string& value, std::initializer_list<const char*> allowed) {
  for (const char* candidate : allowed) {
    if (value == candidate) return true;
  }
  return false;
}

std::string Named(const char* what, const std::string& value) { return std::string(what) + " \"" + value + "\""; }

bool UsesTransport(const std::string& type) { return type == "vmess" || type == "vless" || type == "trojan"; }

// The protocols in the middle have TLS as an option, and a REALITY key counts as TLS even when the
// tls flag is off. Any type not named here is taken to have it built in.
bool UsesTls(const ProxyNode& n) {
  if (n.type == "socks5" || n.type == "ss") return false;
  if (n.type == "vmess" || n.type == "vless" || n.type == "trojan" || n.type == "http") {
    return n.tls || !n.reality_public_key.empty();
  }
  return true;
}

// True for empty text, so an absent REALITY short id passes.
bool IsHex(const std::string& text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

constexpr char kLockedDetail[] = "stored credentials could not be opened";

// One to five digits, the longest a port number can be.
bool AllDigits(std::string_view text) {
  return !text.empty() && text.size() <= 5 && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A Host header's value: a host name or address, with or without a port.
std::string HostHeaderRefusal(const char* subject, const std::string& value) {
  const std::string_view part = platform::TrimBlanks(value);
  if (part.empty()) return std::string();  // "a.test," lists no second host
  // The whole text is tried first, so a colon that belongs to an accepted value is never taken for
  // a port separator. For "a.test:8080" refused whole, the last colon splits off "8080" and
  // "a.test" is judged alone.
  std::string why = platform::HostRefusal(subject, part);
  if (why.empty()) return why;
  const size_t colon = part.rfind(':');
  if (colon != std::string_view::npos && AllDigits(part.substr(colon + 1)) &&
      platform::HostRefusal(subject, part.substr(0, colon)).empty()) {
    return std::string();
  }
  // The refusal of the whole value is reported, not that of the part before the colon.
  return why;
}

// The plugin options ("obfs=http;obfs-host=h", "mode=websocket;host=h;path=/p"):
// the plugin writes their host into a Host header and a TLS server name.
std::string PluginOptionsRefusal(const std::string& options) {
  // Covers the entire text, including the options the loop below passes over.
  if (std::string why = platform::ControlByteRefusal("the plugin's option text", options); !why.empty()) return why;
  for (const std::string& option : SplitString(options, ';')) {
    const size_t equals = option.find('=');
    // A bare flag such as "tls" has no value to check.
    if (equals == std::string::npos) continue;
    const std::string key(platform::TrimBlanks(option.substr(0, equals)));
    if (key != "obfs-host" && key != "host") continue;
    if (std::string why = HostHeaderRefusal("the plugin's host", option.substr(equals + 1)); !why.empty()) {
      return why;
    }
  }
  return std::string();
}

// Only a list with a non-ASCII name is rewritten.
std::string AsciiHostList(const std::string& list) {
  // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass
  // for ASCII.
  if (std::all_of(list.begin(), list.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return list;
  }
  std::string out;
  for (const std::string& part : SplitString(list, ',')) {
    if (!out.empty()) out += ',';
    out += platform::AsciiHostName(platform::TrimBlanks(part));
  }
  return out;
}

// A value the core refuses outright (NodeCoreRefusal without the engine gaps).
std::string ValueRefusal(const ProxyNode& n);

}  // namespace

bool HasLockedCredentials(const ProxyNode& n) {
  return CredentialProtector::IsProtected(n.password) || CredentialProtector::IsProtected(n.obfs_password) ||
         CredentialProtector::IsProtected(n.uuid);
}

const char* NodeProblemCode(const ProxyNode& node) {
  // Must come first: ValueRefusal also refuses locked credentials, so the node would otherwise get
  // the general refusal code.
  if (HasLockedCredentials(node)) return kCredentialsLockedCode;
  if (!ValueRefusal(node).empty()) return kNodeRefusedCode;
  return NodeEngineGap(node).empty() ? "" : kNodeNoEngineCode;
}

std::string NodeCoreRefusal(const ProxyNode& n) {
  // Value faults win over engine gaps, so a node having both is reported for its bad value.
  std::string refusal = ValueRefusal(n);
  return refusal.empty() ? NodeEngineGap(n) : refusal;
}

// Assumes nothing about the other values: an unknown type gets "" here, so an empty answer alone
// does not mean the core takes the node.
std::string NodeEngineGap(const ProxyNode& n) {
  const std::string unspoken = " is spoken by no proxy engine on this system";
  if (OneOf(n.type, {"hysteria", "hysteria2", "tuic", "anytls"})) return n.type + unspoken;
  if (!n.reality_public_key.empty()) return "REALITY" + unspoken;
  if (n.type == "vless" && !n.flow.empty()) return Named("the vless flow", n.flow) + unspoken;
  if (n.type == "vmess" && n.cipher == "aes-128-ctr") return Named("the vmess security", n.cipher) + unspoken;
  // rfind with position 0 is a prefix test, covering all the 2022-blake3 ciphers ValueRefusal lets
  // through.
  if (n.type == "ss" && n.cipher.rfind("2022-blake3-", 0) == 0) {
    return Named("the shadowsocks cipher", n.cipher) + unspoken;
  }
  if (UsesTransport(n.type)) {
    const std::string network = ToLowerAscii(n.network);
    if (network == "grpc") return "the gRPC transport" + unspoken;
    if (network == "httpupgrade") return "the HTTPUpgrade transport" + unspoken;
    if ((network == "h2" || network == "http") && !n.tls) return "HTTP/2 without TLS" + unspoken;
  }
  return std::string();
}

std::string NodeWireRefusal(const ProxyNode& n) {
  if (std::string why = platform::ServerHostRefusal(n.server); !why.empty()) return why;
  if (!n.sni.empty()) {
    // Unlike the transport's host below, this name may not bring a port by way of
    // HostHeaderRefusal.
    if (std::string why = platform::HostRefusal("the TLS server name", n.sni); !why.empty()) return why;
  }
  // One host, or a list of them for HTTP/2; the first is also the TLS
  // server name when there is no other.
  if (!n.ws_host.empty()) {
    for (const std::string& host : SplitString(n.ws_host, ',')) {
      if (std::string why = HostHeaderRefusal("the transport's host", host); !why.empty()) return why;
    }
  }
  if (std::string why = platform::ControlByteRefusal("the transport's path", n.ws_path); !why.empty()) return why;
  if (std::string why = platform::ControlByteRefusal("the gRPC service name", n.grpc_service_name); !why.empty()) {
    return why;
  }
  return PluginOptionsRefusal(n.plugin_opts);
}

void UseAsciiHostNames(ProxyNode& n) {
  n.server = platform::AsciiHostName(n.server);
  // An empty name stays empty, which means no name was set.
  if (!n.sni.empty()) n.sni = platform::AsciiHostName(n.sni);
  n.ws_host = AsciiHostList(n.ws_host);
}

namespace {

// Accepts values that are well formed though no engine speaks them, leaving those to
// NodeEngineGap. A vmess node with "aes-128-ctr" passes here and fails there, so it gets
// kNodeNoEngineCode instead of kNodeRefusedCode.
std::string ValueRefusal(const ProxyNode& n) {
  // Sealed text is no password: the server would only refuse it.
  if (HasLockedCredentials(n)) return kLockedDetail;
  // Imports and edits refuse such a value; a store written before they did
  // may still hold one, which never reaches the core, its resolver or the
  // server.
  if (std::string why = NodeWireRefusal(n); !why.empty()) return why;
  if (!IsSupportedProxyType(n.type)) return Named("proxy type", n.type);
  // The core's SOCKS client has no TLS: the node would send its credentials
  // in clear to a TLS port.
  if (n.type == "socks5" && n.tls) return "SOCKS5 over TLS";
  const std::string network = ToLowerAscii(n.network);
  if (UsesTransport(n.type) &&
      !OneOf(network, {"", "tcp", "ws", "websocket", "grpc", "h2", "http", "httpupgrade", "quic"})) {
    // Quotes the node's own spelling, not the lowercased copy used for comparing.
    return Named("transport", n.network);
  }
  if (n.type == "ss") {
    if (!n.cipher.empty() &&
        !OneOf(n.cipher, {"none", "aes-128-gcm", "aes-192-gcm", "aes-256-gcm", "chacha20-ietf-poly1305",
                          "xchacha20-ietf-poly1305", "2022-blake3-aes-128-gcm", "2022-blake3-aes-256-gcm",
                          "2022-blake3-chacha20-poly1305", "aes-128-ctr", "aes-192-ctr", "aes-256-ctr",
                          "aes-128-cfb", "aes-192-cfb", "aes-256-cfb", "rc4-md5", "chacha20-ietf", "xchacha20"})) {
      return Named("shadowsocks cipher", n.cipher);
    }
    if (!OneOf(n.plugin, {"", "obfs-local", "v2ray-plugin"})) return Named("shadowsocks plugin", n.plugin);
  }
  if (n.type == "vmess" &&
      !OneOf(n.cipher, {"", "auto", "none", "zero", "aes-128-gcm", "chacha20-poly1305", "aes-128-ctr"})) {
    return Named("vmess security", n.cipher);
  }
  if (n.type == "vless" && !OneOf(n.flow, {"", "xtls-rprx-vision"})) return Named("vless flow", n.flow);
  // The obfs type is judged only when an obfs password is set; without one, any leftover type is
  // ignored.
  if (n.type == "hysteria2" && !n.obfs_password.empty() && !OneOf(n.obfs, {"", "salamander"})) {
    return Named("hysteria2 obfs type", n.obfs);
  }
  if (n.type == "tuic") {
    if (!OneOf(n.congestion_control, {"", "cubic", "new_reno", "bbr"})) {
      return Named("tuic congestion control", n.congestion_control);
    }
    if (!OneOf(n.udp_relay_mode, {"", "native", "quic"})) return Named("tuic UDP relay mode", n.udp_relay_mode);
  }
  // Without TLS, a leftover fingerprint does not refuse the node.
  if (UsesTls(n)) {
    if (!OneOf(n.fingerprint, {"", "chrome", "firefox", "edge", "safari", "360", "qq", "ios", "android", "random",
                               "randomized"})) {
      return Named("TLS fingerprint", n.fingerprint);
    }
    // Sixteen hex digits are eight bytes; "0a1b" passes, "0a1g" does not.
    if (!n.reality_public_key.empty() && (n.reality_short_id.size() > 16 || !IsHex(n.reality_short_id))) {
      return Named("REALITY short id", n.reality_short_id);
    }
  }
  return std::string();
}

}  // namespace
}  // namespace quorl
