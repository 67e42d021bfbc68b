/*
 * Converts a proxy preference dictionary into the nested value that chrome.proxy takes, or refuses
 * it with an error text. Plain modes pass straight through, while the text of fixed_servers is cut
 * up by SplitList and each server is checked and rebuilt by ServerValue. The first bad part ends
 * the conversion, so partial rules are not returned.
 */
#include "engine/proxy_extension_value.h"

#include <cctype>
#include <vector>

#include "engine/proxy_preference.h"
#include "platform/strings.h"

namespace cef_engine {
namespace {

using json = nlohmann::json;

std::string Trim(std::string_view text) { return std::string(platform::TrimBlanks(text)); }

// Each character of separators splits on its own. Blank items are dropped, so "a, ,b" gives "a"
// and "b".
std::vector<std::string> SplitList(const std::string& text, const char* separators) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = text.find_first_of(separators, start);
    std::string item = Trim(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (!item.empty()) items.push_back(item);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return items;
}

std::optional<json> ServerValue(const std::string& text, ProxyScheme default_scheme, std::string* error) {
  std::optional<ProxyServer> server = ParseProxyUri(text, default_scheme);
  // ParseProxyUri accepts "direct" and port 0; neither can be a server entry here, so both are
  // refused.
  if (!server || server->is_direct() || server->port < 1 || server->port > 65535) {
    *error = "bad proxy server \"" + text + "\"";
    return std::nullopt;
  }
  // Indexed by the numeric value of ProxyScheme, so the order must follow that enum.
  static const char* const kSchemes[] = {"direct", "http", "https", "socks4", "socks5"};
  // The parsed host has no brackets; an IPv6 address gets them back, "::1" becoming "[::1]".
  const std::string host = server->host.find(':') != std::string::npos ? "[" + server->host + "]" : server->host;
  return json{{"scheme", kSchemes[static_cast<int>(server->scheme)]}, {"host", host}, {"port", server->port}};
}

}  // namespace

std::optional<json> ProxyPreferenceToExtensionValue(const json& preference, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  if (!preference.is_object()) {
    *error = "the proxy preference must be a dictionary";
    return std::nullopt;
  }
  // A missing key and a value that is not a string both read as empty text.
  auto text = [&preference](const char* key) {
    auto it = preference.find(key);
    return it != preference.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const std::string mode = text("mode");
  if (mode == "direct" || mode == "system" || mode == "auto_detect") return json{{"mode", mode}};
  if (mode == "pac_script") {
    const std::string url = text("pac_url");
    if (url.empty()) {
      *error = "pac_script needs a pac_url";
      return std::nullopt;
    }
    return json{{"mode", "pac_script"}, {"pacScript", {{"url", url}, {"mandatory", false}}}};
  }
  if (mode != "fixed_servers") {
    *error = mode.empty() ? "the proxy preference has no mode" : "unknown proxy mode \"" + mode + "\"";
    return std::nullopt;
  }
  const std::string server = Trim(text("server"));
  if (server.empty()) {
    *error = "fixed_servers needs a server";
    return std::nullopt;
  }
  json rules = json::object();
  if (server.find('=') == std::string::npos) {
    // A list of fallbacks cannot be expressed here: the first proxy serves.
    const std::vector<std::string> list = SplitList(server, ",");
    // Text made of commas alone leaves the list empty; the whole text is then passed on so that
    // the error can quote it.
    auto single = ServerValue(list.empty() ? server : list.front(), ProxyScheme::kHttp, error);
    if (!single) return std::nullopt;
    rules["singleProxy"] = *single;
  } else {
    // Per-scheme rules: "http=h:p;https=h:p;socks=h:p".
    for (const auto& rule : SplitList(server, ";")) {
      // One "=" anywhere makes the whole text per-scheme. In "http=a:1;b:2" the second part has no
      // target and is refused as a bad rule.
      const size_t eq = rule.find('=');
      const std::string target = eq == std::string::npos ? "" : Trim(rule.substr(0, eq));
      const std::vector<std::string> list = SplitList(eq == std::string::npos ? rule : rule.substr(eq + 1), ",");
      const std::string value = list.empty() ? "" : list.front();
      // A socks entry without its own scheme is SOCKS4: "socks=h:1080" gives scheme "socks4". If a
      // target is repeated, the later rule replaces the earlier one.
      auto proxy = ServerValue(value, target == "socks" ? ProxyScheme::kSocks4 : ProxyScheme::kHttp, error);
      if (!proxy) return std::nullopt;
      if (target == "http") {
        rules["proxyForHttp"] = *proxy;
      } else if (target == "https") {
        rules["proxyForHttps"] = *proxy;
      } else if (target == "ftp") {
        rules["proxyForFtp"] = *proxy;
      } else if (target == "socks") {
        rules["fallbackProxy"] = *proxy;
      } else {
        *error = "bad proxy rule \"" + rule + "\"";
        return std::nullopt;
      }
    }
  }
  const std::string bypass = text("bypass_list");
  if (!bypass.empty()) rules["bypassList"] = SplitList(bypass, ",;");
  return json{{"mode", "fixed_servers"}, {"rules", rules}};
}

}  // namespace cef_engine
