// The "proxy" preference of a request context as Chromium reads it, and the
// route one URL takes under it: proxy lists, per-scheme rules, the bypass
// list with its implicit loopback rules, and the environment for "system".
#include "engine/proxy_preference.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace cef_engine {
namespace {

using json = nlohmann::json;

// The route as text: entries joined by ",", "none" for no usable route.
std::string Route(const ProxyPreference& preference, const std::string& url,
                  const std::map<std::string, std::string>& environment = {}) {
  const EnvironmentGetter getter = [&environment](const std::string& name) -> std::optional<std::string> {
    auto it = environment.find(name);
    if (it == environment.end()) return std::nullopt;
    return it->second;
  };
  const std::optional<std::vector<ProxyServer>> route = ResolveProxy(preference, url, getter);
  if (!route) return "none";
  std::string text;
  for (const ProxyServer& server : *route) text += (text.empty() ? "" : ",") + server.ToUri();
  return text;
}

TEST(ProxyPreferenceTest, DictionaryIsReadWithChromiumsFallbacks) {
  using Mode = ProxyPreference::Mode;
  struct Row {
    const char* dict;
    Mode mode;
    const char* server;
    const char* bypass;
    bool warns;
  };
  const Row rows[] = {
      {R"({"mode":"direct"})", Mode::kDirect, "", "", false},
      {R"({"mode":"fixed_servers","server":"socks5://127.0.0.1:9"})", Mode::kFixedServers,
       "socks5://127.0.0.1:9", "", false},
      {R"({"mode":"fixed_servers","server":"h:1","bypass_list":"*.lan"})", Mode::kFixedServers, "h:1", "*.lan",
       false},
      {R"({"mode":"fixed_servers"})", Mode::kDirect, "", "", true},              // no server: direct
      {R"({"mode":"fixed_servers","server":7})", Mode::kDirect, "", "", true},   // not a string: direct
      {R"({"mode":"pac_script"})", Mode::kDirect, "", "", true},                 // no PAC URL: direct
      {R"({"mode":"system"})", Mode::kSystem, "", "", false},
      {R"({"mode":"auto_detect"})", Mode::kAutoDetect, "", "", false},
      {R"({"mode":"Direct"})", Mode::kSystem, "", "", true},                     // modes are exact
      {R"({"server":"h:1"})", Mode::kSystem, "", "", true},                      // no mode: system
      {R"("direct")", Mode::kSystem, "", "", true},                              // not a dictionary
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.dict);
    std::string warning;
    const ProxyPreference preference = ProxyPreference::FromDict(json::parse(row.dict), &warning);
    EXPECT_EQ(preference.mode, row.mode);
    EXPECT_EQ(preference.server, row.server);
    EXPECT_EQ(preference.bypass_list, row.bypass);
    EXPECT_EQ(!warning.empty(), row.warns);
    if (!row.warns) {
      EXPECT_EQ(ProxyPreference::FromDict(preference.ToDict()), preference);
    }
  }
}

TEST(ProxyPreferenceTest, ProxyUris) {
  struct Row {
    const char* uri;
    const char* parsed;  // ToUri, or "" when refused
    const char* curl;
  };
  const Row rows[] = {
      {"socks5://127.0.0.1:1080", "socks5://127.0.0.1:1080", "socks5h://127.0.0.1:1080"},
      {"SOCKS5://Proxy.Example:7", "socks5://proxy.example:7", "socks5h://proxy.example:7"},
      {"socks://h", "socks4://h:1080", "socks4://h:1080"},  // "socks" is version 4
      {"h:3128", "http://h:3128", "http://h:3128"},           // no scheme: the default
      {"https://h", "https://h:443", "https://h:443"},
      {"http://[::1]:8080", "http://[::1]:8080", "http://[::1]:8080"},
      {" direct:// ", "direct://", ""},
      {"socks5://::1:1080", "", ""},    // IPv6 needs brackets
      {"http://u:p@h:1", "", ""},       // no credentials in the URI
      {"ftp://h:21", "", ""},
      {"http://h:70000", "", ""},
      {"http://h:1/path", "", ""},
      {"http://", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.uri);
    const std::optional<ProxyServer> server = ParseProxyUri(row.uri, ProxyScheme::kHttp);
    EXPECT_EQ(server ? server->ToUri() : "", row.parsed);
    if (server) {
      EXPECT_EQ(server->CurlProxyUrl(), row.curl);
    }
  }
}

TEST(ProxyPreferenceTest, RoutesOfFixedServers) {
  const auto fixed = [](const char* server, const char* bypass = "") {
    return ProxyPreference::FixedServers(server, bypass);
  };
  struct Row {
    ProxyPreference preference;
    const char* url;
    const char* route;
  };
  const Row rows[] = {
      {ProxyPreference::Direct(), "https://example.com/", "direct://"},
      {fixed("socks5://127.0.0.1:1"), "https://example.com/", "socks5://127.0.0.1:1"},
      {fixed("http://a:1, socks5://b:2, direct://"), "http://example.com/",
       "http://a:1,socks5://b:2,direct://"},
      {fixed("garbage::"), "http://example.com/", "none"},        // nothing usable: no guess
      {fixed(""), "http://example.com/", "direct://"},            // no rules at all: direct
      {fixed("http=h1:80;https=h2:81"), "http://example.com/", "http://h1:80"},
      {fixed("http=h1:80;https=h2:81"), "https://example.com/", "http://h2:81"},
      {fixed("http=h1:80"), "https://example.com/", "direct://"},  // no rule for https
      {fixed("http=h1:80;socks=s"), "https://example.com/", "socks4://s:1080"},
      {fixed("https=h2:81;ftp=x"), "http://example.com/", "direct://"},
      // Loopback, link-local and localhost names never use the proxy.
      {fixed("socks5://p:1"), "http://127.0.0.1:8080/", "direct://"},
      {fixed("socks5://p:1"), "http://127.200.0.9/", "direct://"},
      {fixed("socks5://p:1"), "http://[::1]:99/", "direct://"},
      {fixed("socks5://p:1"), "http://localhost/", "direct://"},
      {fixed("socks5://p:1"), "http://app.localhost/", "direct://"},
      {fixed("socks5://p:1"), "http://169.254.10.1/", "direct://"},
      {fixed("socks5://p:1"), "http://[fe80::1]/", "direct://"},
      {fixed("socks5://p:1"), "http://128.0.0.1/", "socks5://p:1"},
      {fixed("socks5://p:1", "<-loopback>"), "http://127.0.0.1/", "socks5://p:1"},
      {fixed("socks5://p:1", "<-loopback>"), "http://localhost/", "socks5://p:1"},
      // The bypass list.
      {fixed("socks5://p:1", "*.example.com"), "http://www.example.com/", "direct://"},
      {fixed("socks5://p:1", "*.example.com"), "http://example.com/", "socks5://p:1"},
      {fixed("socks5://p:1", ".example.com"), "http://a.b.example.com/", "direct://"},
      {fixed("socks5://p:1", "example.com"), "http://EXAMPLE.com/", "direct://"},
      {fixed("socks5://p:1", "example.com"), "http://www.example.com/", "socks5://p:1"},
      {fixed("socks5://p:1", "example.com:8080"), "http://example.com:8080/", "direct://"},
      {fixed("socks5://p:1", "example.com:8080"), "http://example.com/", "socks5://p:1"},
      {fixed("socks5://p:1", "https://example.com"), "https://example.com/", "direct://"},
      {fixed("socks5://p:1", "https://example.com"), "http://example.com/", "socks5://p:1"},
      {fixed("socks5://p:1", "10.0.0.0/8"), "http://10.20.30.40/", "direct://"},
      {fixed("socks5://p:1", "10.0.0.0/8"), "http://11.0.0.1/", "socks5://p:1"},
      {fixed("socks5://p:1", "192.168.1.5"), "http://192.168.1.5:81/", "direct://"},
      {fixed("socks5://p:1", "::2"), "http://[::2]/", "direct://"},
      {fixed("socks5://p:1", "[::2]:80"), "http://[::2]/", "direct://"},
      {fixed("socks5://p:1", "<local>"), "http://intranet/", "direct://"},
      {fixed("socks5://p:1", "<local>"), "http://intranet.corp/", "socks5://p:1"},
      {fixed("socks5://p:1", "<local>"), "http://[::2]/", "socks5://p:1"},
      {fixed("socks5://p:1", "a.test ; *.lan,b.test"), "http://x.lan/", "direct://"},
      {fixed("socks5://p:1", "a.test ; *.lan,b.test"), "http://b.test/", "direct://"},
      {fixed("socks5://p:1", "bad/rule, ok.test"), "http://ok.test/", "direct://"},
      {fixed("socks5://p:1", "*"), "http://anything.test/", "direct://"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.url) + " via " + row.preference.server + " bypass " + row.preference.bypass_list);
    EXPECT_EQ(Route(row.preference, row.url), row.route);
  }
}

TEST(ProxyPreferenceTest, ModesWithoutAFixedRoute) {
  ProxyPreference auto_detect;
  auto_detect.mode = ProxyPreference::Mode::kAutoDetect;
  EXPECT_EQ(Route(auto_detect, "http://example.com/"), "none");
  const ProxyPreference pac = ProxyPreference::FromDict(json::parse(R"({"mode":"pac_script","pac_url":"x"})"));
  EXPECT_EQ(Route(pac, "http://example.com/"), "none");
  EXPECT_EQ(Route(ProxyPreference::Direct(), "not a url"), "none");
}

TEST(ProxyPreferenceTest, SystemModeReadsTheEnvironment) {
  const ProxyPreference system;  // the default
  struct Row {
    std::map<std::string, std::string> environment;
    const char* url;
    const char* route;
  };
  const Row rows[] = {
      {{}, "http://example.com/", "direct://"},
      {{{"all_proxy", "socks5://s:1"}}, "https://example.com/", "socks5://s:1"},
      {{{"http_proxy", "http://h:3128/"}}, "http://example.com/", "http://h:3128"},
      {{{"http_proxy", "h:3128"}}, "https://example.com/", "direct://"},  // http_proxy is for http only
      {{{"https_proxy", "h:3129"}}, "https://example.com/", "http://h:3129"},
      {{{"SOCKS_SERVER", "s:1080"}}, "http://example.com/", "socks5://s:1080"},
      {{{"SOCKS_SERVER", "s:1080"}, {"SOCKS_VERSION", "4"}}, "http://example.com/", "socks4://s:1080"},
      {{{"all_proxy", "socks5://s:1"}, {"no_proxy", "example.com"}}, "http://www.example.com/", "direct://"},
      {{{"all_proxy", "socks5://s:1"}, {"no_proxy", "example.com"}}, "http://example.org/", "socks5://s:1"},
      {{{"all_proxy", "socks5://s:1"}}, "http://127.0.0.1/", "direct://"},
      {{{"all_proxy", "nonsense::"}}, "http://example.com/", "direct://"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(Route(system, row.url, row.environment), row.route);
  }
}

TEST(ProxyPreferenceTest, ContextLookupSeam) {
  EXPECT_EQ(ProxyPreferenceForContext(nullptr), ProxyPreference());  // nothing installed: system
  int tag = 0;
  CefRequestContext* context = reinterpret_cast<CefRequestContext*>(&tag);
  SetRequestContextProxyLookup([context](CefRequestContext* asked) {
    return asked == context ? ProxyPreference::FixedServers("socks5://p:1") : ProxyPreference::Direct();
  });
  EXPECT_EQ(ProxyPreferenceForContext(context).server, "socks5://p:1");
  EXPECT_EQ(ProxyPreferenceForContext(nullptr).mode, ProxyPreference::Mode::kDirect);
  SetRequestContextProxyLookup(nullptr);
  EXPECT_EQ(ProxyPreferenceForContext(context), ProxyPreference());
}

}  // namespace
}  // namespace cef_engine
