/*
 * Translates a chrome.proxy value into command-line switches, giving up with nullopt at the first
 * thing that has no switch form. An empty vector is a valid answer, meaning that no switch is
 * needed. For fixed servers, ServerUri checks and formats each entry, and the loop over the rules
 * joins them into one text while collecting the bypass entries separately.
 */
#include "engine/proxy_launch_switches.h"

namespace cef_engine {
namespace {

using json = nlohmann::json;

// "scheme://host:port" of a chrome.proxy server entry; "" when it is not one.
std::string ServerUri(const json& server) {
  if (!server.is_object()) return "";
  const auto scheme = server.find("scheme");
  const auto host = server.find("host");
  const auto port = server.find("port");
  if (host == server.end() || !host->is_string() || host->get<std::string>().empty()) return "";
  if (port == server.end() || !port->is_number_integer()) return "";
  // A missing scheme means "http"; one that is not a string becomes "" and fails the next test.
  const std::string name = scheme == server.end() ? "http" : scheme->is_string() ? scheme->get<std::string>() : "";
  if (name != "http" && name != "https" && name != "socks4" && name != "socks5") return "";
  return name + "://" + host->get<std::string>() + ":" + std::to_string(port->get<int>());
}

}  // namespace

std::optional<std::vector<std::string>> ProxyLaunchSwitches(const json& value) {
  if (!value.is_object()) return std::nullopt;
  const std::string mode = value.value("mode", "");
  if (mode == "direct") return std::vector<std::string>{"--no-proxy-server"};
  if (mode == "auto_detect") return std::vector<std::string>{"--proxy-auto-detect"};
  // Chromium's default: whatever the system says.
  if (mode == "system") return std::vector<std::string>{};
  if (mode == "pac_script") {
    const json script = value.value("pacScript", json::object());
    // If pacScript is not an object, url stays empty and the next test returns before it reaches
    // script.value, which would throw on such a value.
    const std::string url = script.is_object() ? script.value("url", "") : "";
    // A mandatory script (no direct fallback) or an inline one has no switch.
    if (url.empty() || script.value("mandatory", false) || script.contains("data")) return std::nullopt;
    return std::vector<std::string>{"--proxy-pac-url=" + url};
  }
  if (mode != "fixed_servers" || !value.contains("rules") || !value["rules"].is_object()) return std::nullopt;
  const json& rules = value["rules"];
  std::string servers;
  std::vector<std::string> bypass;
  for (const auto& [key, entry] : rules.items()) {
    if (key == "bypassList") {
      if (!entry.is_array()) return std::nullopt;
      for (const auto& item : entry) {
        // The entries are joined with ";" below, so one that contains a separator would turn into
        // two bypass rules.
        if (!item.is_string() || item.get<std::string>().find_first_of(";,") != std::string::npos) {
          return std::nullopt;
        }
        bypass.push_back(item.get<std::string>());
      }
      continue;
    }
    // The per-scheme names of Chromium's proxy rules; a fallback proxy is
    // what the rules call "socks", the proxy for every other scheme.
    static const std::pair<const char*, const char*> kRules[] = {{"singleProxy", ""},
                                                                 {"proxyForHttp", "http="},
                                                                 {"proxyForHttps", "https="},
                                                                 {"proxyForFtp", "ftp="},
                                                                 {"fallbackProxy", "socks="}};
    const char* prefix = nullptr;
    // An unknown key leaves prefix null and is refused below. The "" of singleProxy is not null,
    // so it passes.
    for (const auto& [name, rule_prefix] : kRules) {
      if (key == name) prefix = rule_prefix;
    }
    const std::string uri = ServerUri(entry);
    if (!prefix || uri.empty()) return std::nullopt;
    // singleProxy may stand beside bypassList but no other key: together with proxyForHttp the
    // size is 2, above the limit of 1.
    if (key == "singleProxy" && rules.size() > (rules.contains("bypassList") ? 2u : 1u)) return std::nullopt;
    servers += (servers.empty() ? "" : ";") + std::string(prefix) + uri;
  }
  // Rules that are empty or hold just a bypass list name no proxy, so there is no switch to give.
  if (servers.empty()) return std::nullopt;
  std::vector<std::string> switches = {"--proxy-server=" + servers};
  if (!bypass.empty()) {
    std::string list;
    for (const auto& item : bypass) list += (list.empty() ? "" : ";") + item;
    switches.push_back("--proxy-bypass-list=" + list);
  }
  return switches;
}

}  // namespace cef_engine
