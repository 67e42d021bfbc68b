#include "engine/proxy_preference.h"

#include <cctype>
#include <vector>

namespace cef_engine {
namespace {

using json = nlohmann::json;

std::string Trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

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

int DefaultPort(const std::string& scheme) {
  if (scheme == "https") return 443;
  if (scheme == "socks4" || scheme == "socks5") return 1080;
  return 80;
}

// "scheme://host:port", "host:port" or "[v6]:port" into a chrome.proxy server.
std::optional<json> ParseServer(const std::string& text, std::string* error) {
  std::string rest = Trim(text);
  std::string scheme = "http";
  const size_t sep = rest.find("://");
  if (sep != std::string::npos) {
    scheme = rest.substr(0, sep);
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    rest = rest.substr(sep + 3);
  }
  if (scheme == "socks") scheme = "socks5";
  if (scheme != "http" && scheme != "https" && scheme != "socks4" && scheme != "socks5") {
    *error = "unsupported proxy scheme \"" + scheme + "\"";
    return std::nullopt;
  }
  while (!rest.empty() && rest.back() == '/') rest.pop_back();
  std::string host = rest;
  std::string port_text;
  if (!rest.empty() && rest[0] == '[') {
    const size_t close = rest.find(']');
    const std::string after = close == std::string::npos ? "" : rest.substr(close + 1);
    if (close == std::string::npos || (!after.empty() && after[0] != ':')) {
      *error = "bad proxy server \"" + text + "\"";
      return std::nullopt;
    }
    host = rest.substr(0, close + 1);
    if (!after.empty()) port_text = after.substr(1);
    if (port_text.empty() && !after.empty()) port_text = "?";
  } else if (const size_t colon = rest.rfind(':'); colon != std::string::npos) {
    host = rest.substr(0, colon);
    port_text = colon + 1 < rest.size() ? rest.substr(colon + 1) : "?";
    // An IPv6 address written without brackets ("::1:1080") gets them, as
    // Chromium expects.
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
  }
  int port = DefaultPort(scheme);
  if (!port_text.empty()) {
    if (port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string::npos) {
      *error = "bad proxy port in \"" + text + "\"";
      return std::nullopt;
    }
    port = std::stoi(port_text);
    if (port < 1 || port > 65535) {
      *error = "bad proxy port in \"" + text + "\"";
      return std::nullopt;
    }
  }
  if (host.empty() || host == "[]") {
    *error = "missing proxy host in \"" + text + "\"";
    return std::nullopt;
  }
  return json{{"scheme", scheme}, {"host", host}, {"port", port}};
}

}  // namespace

std::optional<json> ProxyPreferenceToExtensionValue(const json& preference, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  if (!preference.is_object()) {
    *error = "the proxy preference must be a dictionary";
    return std::nullopt;
  }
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
    auto single = ParseServer(server, error);
    if (!single) return std::nullopt;
    rules["singleProxy"] = *single;
  } else {
    // Per-scheme rules: "http=h:p;https=h:p;socks=h:p".
    for (const auto& rule : SplitList(server, ";")) {
      const size_t eq = rule.find('=');
      const std::string target = eq == std::string::npos ? "" : Trim(rule.substr(0, eq));
      auto proxy = ParseServer(eq == std::string::npos ? rule : rule.substr(eq + 1), error);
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
