/*
 * Parses Chromium's textual proxy settings and works out which proxies serve a URL. ResolveProxy
 * takes scheme, host and port from the URL, tests the bypass rules and then asks ProxyRules for
 * the scheme's list; system mode does the same with text put together from environment variables.
 * In the results a direct ProxyServer means "no proxy", while nullopt means that no answer can be
 * given here, as for a PAC script. The lookup for request contexts is shared between threads and
 * guarded by a mutex.
 */
#include "engine/proxy_preference.h"

#include <arpa/inet.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "engine/cef_parser.h"
#include "platform/strings.h"

namespace cef_engine {
namespace {

using platform::ToLowerAscii;
using platform::TrimBlanks;

// The parts are views into s, so the text behind it must outlive them. They are trimmed and blank
// ones dropped: "a:1, ,b:2" gives two.
std::vector<std::string_view> Split(std::string_view s, std::string_view separators) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= s.size()) {
    const size_t end = s.find_first_of(separators, start);
    const std::string_view part = TrimBlanks(s.substr(start, end == std::string_view::npos ? end : end - start));
    if (!part.empty()) parts.push_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

// Five digits at most, so value cannot overflow; 99999 gets through the loop and fails the range
// test. Signs and blanks are refused, and *port is left alone on failure. ProxyBypassRules::Parse
// also reads prefix lengths with it.
bool ParsePort(std::string_view text, int* port) {
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > 65535) return false;
  *port = value;
  return true;
}

// "host", "host:port", "[v6]" or "[v6]:port"; host returned without
// brackets, port -1 when absent. false for anything else.
bool SplitHostAndPort(std::string_view text, std::string* host, int* port) {
  *port = -1;
  if (text.empty()) return false;
  if (text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return false;
    *host = std::string(text.substr(1, close - 1));
    const std::string_view rest = text.substr(close + 1);
    if (rest.empty()) return !host->empty();
    // "[::1]:80" gives "::1" and 80, while "[::1]80" fails because the rest does not start with a
    // colon.
    return rest.front() == ':' && ParsePort(rest.substr(1), port) && !host->empty();
  }
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    *host = std::string(text);
    return true;
  }
  if (text.find(':', colon + 1) != std::string_view::npos) return false;  // a bare IPv6 address
  *host = std::string(text.substr(0, colon));
  // Both sides must be present: "h:" fails in ParsePort and ":80" fails on the empty host.
  return !host->empty() && ParsePort(text.substr(colon + 1), port);
}

// An IP address as 16 bytes (IPv4 mapped into IPv6) with its family.
struct IpAddress {
  std::array<unsigned char, 16> bytes{};
  bool v4 = false;
};

std::optional<IpAddress> ParseIp(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  // inet_pton needs a closing NUL, which a string_view does not promise. It takes four-part IPv4
  // addresses, so "127.1" is not an address here and is treated as a name.
  const std::string s(text);
  IpAddress ip;
  in_addr v4;
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    ip.v4 = true;
    ip.bytes[10] = ip.bytes[11] = 0xff;
    std::memcpy(&ip.bytes[12], &v4, 4);
    return ip;
  }
  in6_addr v6;
  if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    std::memcpy(ip.bytes.data(), &v6, 16);
    // An IPv4-mapped address is that IPv4 address.
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    ip.v4 = std::memcmp(ip.bytes.data(), kMapped, 12) == 0;
    return ip;
  }
  return std::nullopt;
}

// First `bits` bits equal; IPv4 prefixes count from the IPv4 part.
bool SamePrefix(const IpAddress& a, const IpAddress& b, int bits) {
  // The families must agree before bits are compared. Callers keep bits within 32 for IPv4 and 128
  // for IPv6, because a larger count would read past the array. With 0 bits any address of the
  // same family matches.
  if (a.v4 != b.v4) return false;
  const int offset = a.v4 ? 12 : 0;
  for (int i = 0; i < bits; ++i) {
    const int byte = offset + i / 8;
    const int mask = 0x80 >> (i % 8);
    if ((a.bytes[byte] & mask) != (b.bytes[byte] & mask)) return false;
  }
  return true;
}

// Expects lower case. One closing dot is ignored, so "localhost." counts; the suffix includes its
// dot, so "notlocalhost" does not.
bool IsLocalhostName(const std::string& host) {
  std::string name = host;
  if (!name.empty() && name.back() == '.') name.pop_back();
  auto ends_with = [&](std::string_view suffix) {
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  return name == "localhost" || ends_with(".localhost") || name == "localhost.localdomain" ||
         name == "localhost6" || name == "localhost6.localdomain6";
}

// Destinations Chromium never sends through a proxy: localhost names,
// loopback and link-local addresses.
bool MatchesImplicitRules(std::string_view host) {
  if (IsLocalhostName(std::string(host))) return true;
  const std::optional<IpAddress> ip = ParseIp(host);
  if (!ip) return false;
  IpAddress block;
  if (ip->v4) {
    block = *ParseIp("127.0.0.0");
    if (SamePrefix(*ip, block, 8)) return true;
    block = *ParseIp("169.254.0.0");
    return SamePrefix(*ip, block, 16);
  }
  block = *ParseIp("::1");
  if (SamePrefix(*ip, block, 128)) return true;
  block = *ParseIp("fe80::");
  // Ten bits are the first byte and the top two bits of the second, so fe80 through febf match.
  return SamePrefix(*ip, block, 10);
}

// base::MatchPattern-style: "*" any run, "?" one character.
bool MatchPattern(std::string_view text, std::string_view pattern) {
  // star is the position of the last "*" seen and mark the text position up to which it has
  // matched. On a mismatch that star takes one more character and matching resumes after it. For
  // "aab" against "*ab", the "b" is first compared at text index 1 and fails; the star then takes
  // the first "a" and the rest fits.
  size_t t = 0, p = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++t, ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The pattern must cover the whole text; stars left at the end match nothing.
  return p == pattern.size();
}

int DefaultProxyPort(ProxyScheme scheme) {
  switch (scheme) {
    case ProxyScheme::kHttp: return 80;
    case ProxyScheme::kHttps: return 443;
    case ProxyScheme::kSocks4:
    case ProxyScheme::kSocks5: return 1080;
    case ProxyScheme::kDirect: return 0;
  }
  return 0;
}

// Entries that do not parse are skipped without a report, so the result can be empty. Order is
// kept, and "direct" entries stay in the list.
std::vector<ProxyServer> ParseProxyList(std::string_view list, ProxyScheme default_scheme) {
  std::vector<ProxyServer> servers;
  for (std::string_view uri : Split(list, ",")) {
    if (std::optional<ProxyServer> server = ParseProxyUri(uri, default_scheme)) servers.push_back(*server);
  }
  return servers;
}

std::optional<std::string> ReadProcessEnvironment(const std::string& name) {
  // A variable that is set but empty counts as found, so an empty http_proxy hides HTTP_PROXY.
  if (const char* value = std::getenv(name.c_str())) return std::string(value);
  std::string other = name;
  // A name without capitals is tried again in upper case, any other in lower case: "http_proxy"
  // leads to HTTP_PROXY and "SOCKS_SERVER" to socks_server.
  const bool lower = ToLowerAscii(name) == name;
  for (char& c : other) {
    if (lower && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (const char* value = std::getenv(other.c_str())) return std::string(value);
  return std::nullopt;
}

// Unset, blank, unreadable and direct values all give nullopt, so the caller moves on to its next
// variable.
std::optional<ProxyServer> ProxyFromEnvironment(const EnvironmentGetter& env, const std::string& name,
                                                ProxyScheme default_scheme) {
  const std::optional<std::string> value = env(name);
  if (!value || TrimBlanks(*value).empty()) return std::nullopt;
  std::string_view text = TrimBlanks(*value);
  // The slash would otherwise become part of the port text and make the whole value fail.
  if (!text.empty() && text.back() == '/') text.remove_suffix(1);  // "http://h:p/" is common
  std::optional<ProxyServer> server = ParseProxyUri(text, default_scheme);
  if (server && server->is_direct()) return std::nullopt;
  return server;
}

// The environment reading of Linux desktops without a settings service:
// all_proxy for every scheme, else http_proxy and https_proxy per scheme,
// else SOCKS_SERVER; no_proxy in hostname-suffix form.
std::optional<std::vector<ProxyServer>> ResolveFromEnvironment(const EnvironmentGetter& env,
                                                               const CefURLParts& url, int port) {
  const std::vector<ProxyServer> direct{ProxyServer{}};
  std::string server_text;
  if (auto all = ProxyFromEnvironment(env, "all_proxy", ProxyScheme::kHttp)) {
    // This text has no "=", so ProxyRules::Parse applies it to every scheme and the per-scheme
    // variables are not read.
    server_text = all->ToUri();
  } else {
    if (auto http = ProxyFromEnvironment(env, "http_proxy", ProxyScheme::kHttp)) {
      server_text += "http=" + http->ToUri() + ";";
    }
    if (auto https = ProxyFromEnvironment(env, "https_proxy", ProxyScheme::kHttp)) {
      server_text += "https=" + https->ToUri() + ";";
    }
    if (server_text.empty()) {
      const std::optional<std::string> version = env("SOCKS_VERSION");
      // Exactly "4" selects SOCKS4; an unset or different value means SOCKS5. The scheme has to
      // survive in the URI, since ProxyRules::Parse would read a bare host as an HTTP proxy.
      const ProxyScheme socks = version && *version == "4" ? ProxyScheme::kSocks4 : ProxyScheme::kSocks5;
      if (auto server = ProxyFromEnvironment(env, "SOCKS_SERVER", socks)) server_text = server->ToUri();
    }
  }
  if (server_text.empty()) return direct;
  const ProxyBypassRules bypass =
      ProxyBypassRules::Parse(env("no_proxy").value_or(""), ProxyBypassRules::Format::kHostnameSuffix);
  if (bypass.Matches(url.scheme.ToString(), url.host.ToString(), port)) return direct;
  std::optional<std::vector<ProxyServer>> list = ProxyRules::Parse(server_text).ListFor(url.scheme.ToString());
  // A scheme without a proxy goes direct, such as ftp when just http_proxy is set.
  if (!list || list->empty()) return direct;
  return list;
}

std::mutex& LookupMutex() {
  // Allocated once and not deleted, so threads still running while the process exits can use it.
  static auto* mutex = new std::mutex();
  return *mutex;
}

// Callers must hold LookupMutex while they use the returned reference.
RequestContextProxyLookup& Lookup() {
  static auto* lookup = new RequestContextProxyLookup();
  return *lookup;
}

}  // namespace

std::string ProxyServer::ToUri() const {
  const char* prefix = nullptr;
  switch (scheme) {
    case ProxyScheme::kDirect: return "direct://";
    case ProxyScheme::kHttp: prefix = "http://"; break;
    case ProxyScheme::kHttps: prefix = "https://"; break;
    case ProxyScheme::kSocks4: prefix = "socks4://"; break;
    case ProxyScheme::kSocks5: prefix = "socks5://"; break;
  }
  const bool v6 = host.find(':') != std::string::npos;
  return prefix + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string ProxyServer::CurlProxyUrl() const {
  if (is_direct()) return std::string();
  // libcurl's "socks5h" is the SOCKS5 that sends host names to the proxy.
  return scheme == ProxyScheme::kSocks5 ? "socks5h" + ToUri().substr(6) : ToUri();
}

std::optional<ProxyServer> ParseProxyUri(std::string_view uri, ProxyScheme default_scheme) {
  uri = TrimBlanks(uri);
  ProxyServer server;
  server.scheme = default_scheme;
  if (const size_t sep = uri.find("://"); sep != std::string_view::npos) {
    const std::string scheme = ToLowerAscii(uri.substr(0, sep));
    if (scheme == "http") {
      server.scheme = ProxyScheme::kHttp;
    } else if (scheme == "https") {
      server.scheme = ProxyScheme::kHttps;
    } else if (scheme == "socks4" || scheme == "socks") {
      // "socks" without a number means version 4, matching the default for "socks=" in
      // ProxyRules::Parse.
      server.scheme = ProxyScheme::kSocks4;
    } else if (scheme == "socks5") {
      server.scheme = ProxyScheme::kSocks5;
    } else if (scheme == "direct") {
      server.scheme = ProxyScheme::kDirect;
    } else {
      return std::nullopt;
    }
    uri.remove_prefix(sep + 3);
  } else if (ToLowerAscii(uri) == "direct") {
    // The bare word means no proxy. A proxy host of that name needs a port or a scheme in front,
    // as in "direct:80".
    return ProxyServer{};
  }
  if (server.is_direct()) {
    if (!uri.empty()) return std::nullopt;
    return ProxyServer{};
  }
  std::string host;
  int port = -1;
  if (!SplitHostAndPort(uri, &host, &port)) return std::nullopt;
  // Host names are plain DNS labels here; "user:pw@" and paths do not belong.
  for (unsigned char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_' || c == ':';
    if (!ok) return std::nullopt;
  }
  // SplitHostAndPort lets a colon through only from inside brackets, so "[a:b]" is caught here as
  // not being an address.
  if (host.find(':') != std::string::npos && !ParseIp(host)) return std::nullopt;
  server.host = ToLowerAscii(host);
  // An explicit port 0 is kept; -1 alone stands for a missing port.
  server.port = port >= 0 ? port : DefaultProxyPort(server.scheme);
  return server;
}

// kind decides which of the other members count. Matches applies scheme and port to each kind, but
// the rules for "<local>" and "<-loopback>" are stored without either.
struct ProxyBypassRules::Rule {
  enum class Kind { kHostPattern, kIpLiteral, kIpBlock, kSimpleHostnames, kSubtractImplicit };
  Kind kind = Kind::kHostPattern;
  std::string scheme;   // empty: any
  std::string pattern;  // kHostPattern, lower case
  int port = -1;        // -1: any
  IpAddress ip;         // kIpLiteral, kIpBlock
  int prefix_bits = 0;  // kIpBlock
};

// Entries that cannot be read are dropped without a report. The order of the rest is kept, because
// Matches depends on it.
ProxyBypassRules ProxyBypassRules::Parse(std::string_view list, Format format) {
  ProxyBypassRules result;
  for (std::string_view raw : Split(list, ",;")) {
    auto rule = std::make_shared<Rule>();
    const std::string lower = ToLowerAscii(raw);
    if (lower == "<local>") {
      rule->kind = Rule::Kind::kSimpleHostnames;
      result.rules_.push_back(rule);
      continue;
    }
    if (lower == "<-loopback>") {
      rule->kind = Rule::Kind::kSubtractImplicit;
      result.rules_.push_back(rule);
      continue;
    }
    std::string_view text = raw;
    if (const size_t sep = text.find("://"); sep != std::string_view::npos) {
      rule->scheme = ToLowerAscii(text.substr(0, sep));
      text.remove_prefix(sep + 3);
    }
    if (const size_t slash = text.find('/'); slash != std::string_view::npos) {
      std::optional<IpAddress> ip = ParseIp(text.substr(0, slash));
      int bits = 0;
      if (!ip || !ParsePort(text.substr(slash + 1), &bits) || bits > (ip->v4 ? 32 : 128)) continue;
      rule->kind = Rule::Kind::kIpBlock;
      rule->ip = *ip;
      rule->prefix_bits = bits;
      result.rules_.push_back(rule);
      continue;
    }
    std::string host;
    int port = -1;
    if (std::optional<IpAddress> bare = ParseIp(text)) {  // "::1" without brackets
      rule->kind = Rule::Kind::kIpLiteral;
      rule->ip = *bare;
      result.rules_.push_back(rule);
      continue;
    }
    if (!SplitHostAndPort(text, &host, &port)) continue;
    rule->port = port;
    if (std::optional<IpAddress> ip = ParseIp(host)) {
      rule->kind = Rule::Kind::kIpLiteral;
      rule->ip = *ip;
      result.rules_.push_back(rule);
      continue;
    }
    std::string pattern = ToLowerAscii(host);
    // front() needs text, and SplitHostAndPort returns true only with a host that is not empty.
    // ".a.com" becomes "*.a.com", which matches "x.a.com" but not "a.com". In suffix format
    // "a.com" becomes "*a.com" and matches "a.com", "x.a.com" and also "xa.com".
    if (pattern.front() == '.') {
      pattern = "*" + pattern;
    } else if (format == Format::kHostnameSuffix && pattern.front() != '*') {
      pattern = "*" + pattern;
    }
    rule->pattern = pattern;
    result.rules_.push_back(rule);
  }
  return result;
}

bool ProxyBypassRules::Matches(std::string_view scheme, std::string_view host, int port) const {
  const std::string lower_host = ToLowerAscii(host);
  const std::optional<IpAddress> host_ip = ParseIp(lower_host);
  // Later rules take precedence, so "<-loopback>" can re-enable proxying of
  // a destination that only the implicit rules would bypass.
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
    const Rule& rule = **it;
    // The rule's scheme is stored in lower case and compared as it stands, so callers must pass
    // theirs in lower case.
    if (!rule.scheme.empty() && rule.scheme != scheme) continue;
    if (rule.port != -1 && rule.port != port) continue;
    switch (rule.kind) {
      case Rule::Kind::kSubtractImplicit:
        // Order decides: "localhost;<-loopback>" sends localhost to the proxy, while
        // "<-loopback>;localhost" bypasses it because the later rule is tried first.
        if (MatchesImplicitRules(lower_host)) return false;
        break;
      case Rule::Kind::kSimpleHostnames:
        // A name without a dot, such as "intranet". The host_ip test keeps out IPv6 addresses,
        // which have no dots either.
        if (!host_ip && lower_host.find('.') == std::string::npos) return true;
        break;
      case Rule::Kind::kIpLiteral:
        if (host_ip && SamePrefix(*host_ip, rule.ip, host_ip->v4 ? 32 : 128)) return true;
        break;
      case Rule::Kind::kIpBlock:
        if (host_ip && SamePrefix(*host_ip, rule.ip, rule.prefix_bits)) return true;
        break;
      case Rule::Kind::kHostPattern:
        if (MatchPattern(lower_host, rule.pattern)) return true;
        break;
    }
  }
  return MatchesImplicitRules(lower_host);
}

ProxyRules ProxyRules::Parse(std::string_view server) {
  ProxyRules rules;
  for (std::string_view part : Split(server, ";")) {
    const size_t equals = part.find('=');
    if (equals == std::string_view::npos) {
      // A part without "=" is one list for every scheme; it ends the parse.
      rules = ProxyRules();
      // Rules read before this part are discarded: "http=a:1;b:2" leaves b:2 for every scheme.
      rules.type_ = Type::kSingleList;
      rules.single_ = ParseProxyList(part, ProxyScheme::kHttp);
      return rules;
    }
    const std::string scheme = ToLowerAscii(TrimBlanks(part.substr(0, equals)));
    const std::string_view list = part.substr(equals + 1);
    std::vector<ProxyServer>* target = nullptr;
    ProxyScheme default_scheme = ProxyScheme::kHttp;
    if (scheme == "http") {
      target = &rules.http_;
    } else if (scheme == "https") {
      target = &rules.https_;
    } else if (scheme == "ftp") {
      target = &rules.ftp_;
    } else if (scheme == "socks") {
      target = &rules.fallback_;
      default_scheme = ProxyScheme::kSocks4;
    }
    // An unknown scheme name is skipped and does not change type_.
    if (!target) continue;
    rules.type_ = Type::kPerScheme;
    std::vector<ProxyServer> parsed = ParseProxyList(list, default_scheme);
    // Repeated schemes add up in order: "http=a:1;http=b:2" gives a:1 and then b:2.
    target->insert(target->end(), parsed.begin(), parsed.end());
  }
  return rules;
}

// nullopt means that no rule covers the scheme. An empty list can come only from a single list in
// which no entry could be read, and ResolveProxy treats the two cases differently.
std::optional<std::vector<ProxyServer>> ProxyRules::ListFor(std::string_view url_scheme) const {
  switch (type_) {
    case Type::kEmpty: return std::nullopt;
    case Type::kSingleList: return single_;
    case Type::kPerScheme: break;
  }
  const std::vector<ProxyServer>* list = nullptr;
  if (url_scheme == "http" || url_scheme == "ws") list = &http_;
  if (url_scheme == "https" || url_scheme == "wss") list = &https_;
  if (url_scheme == "ftp") list = &ftp_;
  // A scheme whose own list is empty falls through to the "socks=" list.
  if (list && !list->empty()) return *list;
  if (!fallback_.empty()) return fallback_;
  return std::nullopt;
}

ProxyPreference ProxyPreference::Direct() {
  ProxyPreference preference;
  preference.mode = Mode::kDirect;
  return preference;
}

ProxyPreference ProxyPreference::FixedServers(std::string server, std::string bypass_list) {
  ProxyPreference preference;
  preference.mode = Mode::kFixedServers;
  preference.server = std::move(server);
  preference.bypass_list = std::move(bypass_list);
  return preference;
}

// Gives a usable preference for any input: missing details of a known mode lead to a direct
// connection, and an unknown mode keeps the default. *warning is written just when something was
// wrong, so callers should pass it in empty.
ProxyPreference ProxyPreference::FromDict(const nlohmann::json& dict, std::string* warning) {
  auto warn = [warning](const char* text) {
    if (warning) *warning = text;
  };
  ProxyPreference preference;
  if (!dict.is_object()) {
    warn("proxy preference is not a dictionary; using system settings");
    return preference;
  }
  const auto mode = dict.find("mode");
  const std::string mode_text = mode != dict.end() && mode->is_string() ? mode->get<std::string>() : "";
  const auto text_member = [&dict](const char* key) -> std::optional<std::string> {
    const auto it = dict.find(key);
    if (it == dict.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  if (mode_text == "direct") {
    preference.mode = Mode::kDirect;
  } else if (mode_text == "auto_detect") {
    preference.mode = Mode::kAutoDetect;
  } else if (mode_text == "system") {
    preference.mode = Mode::kSystem;
  } else if (mode_text == "pac_script") {
    const std::optional<std::string> pac_url = text_member("pac_url");
    if (!pac_url) {
      warn("proxy preference asks for a PAC script without \"pac_url\"; connecting directly");
      preference.mode = Mode::kDirect;
    } else {
      preference.mode = Mode::kPacScript;
      preference.pac_url = *pac_url;
    }
  } else if (mode_text == "fixed_servers") {
    const std::optional<std::string> server = text_member("server");
    if (!server) {
      warn("proxy preference asks for fixed servers without \"server\"; connecting directly");
      preference.mode = Mode::kDirect;
    } else {
      preference.mode = Mode::kFixedServers;
      preference.server = *server;
      preference.bypass_list = text_member("bypass_list").value_or("");
    }
  } else {
    warn("proxy preference has no known \"mode\"; using system settings");
  }
  return preference;
}

nlohmann::json ProxyPreference::ToDict() const {
  nlohmann::json dict = nlohmann::json::object();
  switch (mode) {
    case Mode::kSystem: dict["mode"] = "system"; break;
    case Mode::kDirect: dict["mode"] = "direct"; break;
    case Mode::kAutoDetect: dict["mode"] = "auto_detect"; break;
    case Mode::kPacScript:
      dict["mode"] = "pac_script";
      dict["pac_url"] = pac_url;
      break;
    case Mode::kFixedServers:
      dict["mode"] = "fixed_servers";
      dict["server"] = server;
      // Left out when empty; FromDict reads a missing list back as empty text, so nothing is lost.
      if (!bypass_list.empty()) dict["bypass_list"] = bypass_list;
      break;
  }
  return dict;
}

std::optional<std::vector<ProxyServer>> ResolveProxy(const ProxyPreference& preference, const std::string& url,
                                                     const EnvironmentGetter& environment) {
  CefURLParts parts;
  if (!CefParseURL(url, parts)) return std::nullopt;
  const std::string scheme = parts.scheme.ToString();
  // Stays -1 for a scheme without a known port, and then bypass rules that name a port do not
  // match.
  int port = -1;
  if (!parts.port.empty()) {
    port = std::atoi(parts.port.c_str());
  } else if (scheme == "http" || scheme == "ws") {
    port = 80;
  } else if (scheme == "https" || scheme == "wss") {
    port = 443;
  } else if (scheme == "ftp") {
    port = 21;
  }
  const std::vector<ProxyServer> direct{ProxyServer{}};
  switch (preference.mode) {
    case ProxyPreference::Mode::kDirect: return direct;
    case ProxyPreference::Mode::kAutoDetect:
    // The proxy would come from a script or from discovery, neither of which runs here.
    case ProxyPreference::Mode::kPacScript: return std::nullopt;
    case ProxyPreference::Mode::kSystem:
      return ResolveFromEnvironment(environment ? environment : EnvironmentGetter(ReadProcessEnvironment), parts,
                                    port);
    case ProxyPreference::Mode::kFixedServers: break;
  }
  const ProxyBypassRules bypass = ProxyBypassRules::Parse(preference.bypass_list);
  if (bypass.Matches(scheme, parts.host.ToString(), port)) return direct;
  std::optional<std::vector<ProxyServer>> list = ProxyRules::Parse(preference.server).ListFor(scheme);
  // No rule for the scheme means a direct connection, as with "http=p:80" and an ftp URL. A server
  // text with no readable entry, such as "p:x", gives an empty list and nullopt, so a broken
  // setting does not turn into a direct connection.
  if (!list) return direct;
  if (list->empty()) return std::nullopt;
  return list;
}

void SetRequestContextProxyLookup(RequestContextProxyLookup lookup) {
  std::lock_guard<std::mutex> lock(LookupMutex());
  Lookup() = std::move(lookup);
}

ProxyPreference ProxyPreferenceForContext(CefRequestContext* context) {
  // Copied under the lock and called after it is released, so a lookup may itself call
  // SetRequestContextProxyLookup without a deadlock. The old lookup can therefore still be running
  // after a new one has been set, and what it refers to must live that long.
  RequestContextProxyLookup lookup;
  {
    std::lock_guard<std::mutex> lock(LookupMutex());
    lookup = Lookup();
  }
  return lookup ? lookup(context) : ProxyPreference();
}

}  // namespace cef_engine
