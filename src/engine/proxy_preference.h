// Proxy settings of request contexts, and which proxies one URL request tries.
//
// A request context keeps its "proxy" preference as a dictionary such as
//   {"mode": "fixed_servers", "server": "socks5://127.0.0.1:1080", "bypass_list": "*.lan;<local>"}
// ProxyPreference::FromDict reads it the way Chromium reads that preference,
// fallbacks included; ResolveProxy turns it into the route of one request:
//   - "direct": no proxy; "system": the proxy environment variables of Linux
//     desktops (all_proxy, http_proxy, https_proxy, SOCKS_SERVER, no_proxy);
//   - "fixed_servers": "server" is one proxy ("h:p", "http://h:p",
//     "https://h:p", "socks4://h:p", "socks5://h:p"), a comma-separated list
//     tried in order ("direct://" allowed as an entry), or per URL scheme
//     ("http=h:p;https=h:p;socks=h:p"); socks5 proxies resolve host names
//     themselves;
//   - loopback and link-local destinations and localhost names never use a
//     proxy unless the bypass list holds "<-loopback>"; the bypass list
//     matches host patterns ("*.example.com", ".example.com", "host:8080",
//     "https://host"), IP literals and blocks ("10.0.0.0/8"), and "<local>"
//     (host names without a dot).
// "auto_detect" and "pac_script" need a PAC engine, which this layer lacks:
// requests under them fail instead of guessing a route.
//
// Pure values and functions; any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

class CefRequestContext;

namespace cef_engine {

enum class ProxyScheme { kDirect, kHttp, kHttps, kSocks4, kSocks5 };

// One entry of a proxy route.
struct ProxyServer {
  ProxyScheme scheme = ProxyScheme::kDirect;
  std::string host;  // lower case; an IPv6 address without brackets
  int port = 0;

  bool is_direct() const { return scheme == ProxyScheme::kDirect; }
  // "socks5://h:1080", "http://[::1]:3128"; "direct://" for a direct entry.
  std::string ToUri() const;
  // The proxy as libcurl takes it: "socks5h://" for SOCKS5 (host names are
  // resolved at the proxy), IPv6 in brackets; "" for a direct entry.
  std::string CurlProxyUrl() const;
  bool operator==(const ProxyServer&) const = default;
};

// One proxy URI; without "scheme://" the default scheme applies. The port
// defaults to 80 (http), 443 (https) or 1080 (socks). nullopt for anything
// else (unknown scheme, user info, a bad port, IPv6 without brackets).
std::optional<ProxyServer> ParseProxyUri(std::string_view uri, ProxyScheme default_scheme);

// A bypass list: which destinations go direct.
class ProxyBypassRules {
 public:
  // kHostnameSuffix is the no_proxy reading: "example.com" also matches
  // "www.example.com" (and "badexample.com", as there).
  enum class Format { kDefault, kHostnameSuffix };

  // Rules separated by "," or ";"; a rule that does not parse is skipped.
  static ProxyBypassRules Parse(std::string_view list, Format format = Format::kDefault);

  // true when a request to scheme://host:port goes direct. host as in a
  // parsed URL (lower case; IPv6 in brackets); port the effective port.
  bool Matches(std::string_view scheme, std::string_view host, int port) const;

 private:
  struct Rule;
  std::vector<std::shared_ptr<const Rule>> rules_;
};

// The "server" text of a fixed_servers preference.
class ProxyRules {
 public:
  static ProxyRules Parse(std::string_view server);

  // The proxies for a URL scheme, in the order to try; nullopt when no rule
  // covers the scheme (the request goes direct). An empty list means the
  // text named proxies for it but none of them parsed.
  std::optional<std::vector<ProxyServer>> ListFor(std::string_view url_scheme) const;

 private:
  enum class Type { kEmpty, kSingleList, kPerScheme };
  Type type_ = Type::kEmpty;
  std::vector<ProxyServer> single_;
  std::vector<ProxyServer> http_;
  std::vector<ProxyServer> https_;
  std::vector<ProxyServer> ftp_;
  std::vector<ProxyServer> fallback_;  // "socks="
};

struct ProxyPreference {
  enum class Mode { kSystem, kDirect, kAutoDetect, kPacScript, kFixedServers };

  Mode mode = Mode::kSystem;
  std::string server;       // fixed_servers
  std::string bypass_list;  // fixed_servers
  std::string pac_url;      // pac_script

  static ProxyPreference Direct();
  static ProxyPreference FixedServers(std::string server, std::string bypass_list = "");

  // Reads a "proxy" preference value. Like Chromium: a value that is not an
  // object, or has no known "mode", means system settings; fixed_servers
  // without a string "server" and pac_script without a string "pac_url" mean
  // direct. `warning` (optional) then says why.
  static ProxyPreference FromDict(const nlohmann::json& dict, std::string* warning = nullptr);
  // The dictionary form, as FromDict reads it back.
  nlohmann::json ToDict() const;

  bool operator==(const ProxyPreference&) const = default;
};

// Reads an environment variable, nullopt when unset. The default reads the
// process environment, trying the upper-case name when the lower-case one is
// unset and the other way round.
using EnvironmentGetter = std::function<std::optional<std::string>(const std::string& name)>;

// The route of a request to `url` under a preference: the proxies to try in
// order, where a direct entry means no proxy; a direct connection is a route
// of one direct entry. nullopt when the preference gives no usable route
// (fixed servers that all fail to parse, auto_detect, pac_script) or the URL
// does not parse.
std::optional<std::vector<ProxyServer>> ResolveProxy(const ProxyPreference& preference, const std::string& url,
                                                     const EnvironmentGetter& environment = {});

// The seam between URL requests and request contexts. The request-context
// implementation installs one lookup that gives the current proxy
// preference of a context; CefURLRequest::Create calls it, on the thread
// creating the request, with the context it was given (null for the global
// context). Without a lookup every context uses system settings.
using RequestContextProxyLookup = std::function<ProxyPreference(CefRequestContext* context)>;
void SetRequestContextProxyLookup(RequestContextProxyLookup lookup);
ProxyPreference ProxyPreferenceForContext(CefRequestContext* context);

}  // namespace cef_engine
