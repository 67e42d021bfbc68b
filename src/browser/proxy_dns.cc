/*
 * Reads the DNS server lists of a Clash document and turns single DNS URLs into server objects for
 * the proxy core. Both entry points collect raw strings into two lists, from the YAML tree or, for
 * ParseClashDns alone, line by line when the tree gives no section. UsableServers then filters the
 * lists through DnsServerJson, which judges whether a URL can be used, and DnsServerRefusal, which
 * judges whether it may be. No state is kept between calls.
 */
#include "browser/proxy_dns.h"

#include "browser/proxy_import_values.h"
#include "browser/text_util.h"
#include "browser/yaml_tree.h"
#include "platform/host_names.h"

namespace quorl {
namespace {

// Folds aliases into one type, such as "doh" into "https". The comparison is exact, so the caller
// passes the scheme in lower case; null means an unsupported scheme.
const char* ServerTypeForScheme(const std::string& scheme) {
  if (scheme == "udp") return "udp";
  if (scheme == "tcp") return "tcp";
  if (scheme == "tls" || scheme == "dot") return "tls";
  if (scheme == "https" || scheme == "doh") return "https";
  if (scheme == "h3") return "h3";
  if (scheme == "quic" || scheme == "doq") return "quic";
  return nullptr;
}

void AddListValue(const std::string& value, std::vector<std::string>& list) {
  const std::string joined = NormalizeListValue(value);
  size_t start = 0;
  // The "<=" lets the last part through: without a further comma, the part runs to the end and
  // start becomes size + 1, which ends the loop. Empty parts are dropped, so "a,,b" adds two
  // values.
  while (start <= joined.size()) {
    size_t comma = joined.find(',', start);
    if (comma == std::string::npos) comma = joined.size();
    const std::string part = TrimWhitespace(joined.substr(start, comma - start));
    if (!part.empty()) list.push_back(part);
    start = comma + 1;
  }
}

// The two lists of a "dns:" section of a parsed document (inline comments,
// quotes and flow lists as YAML has them); false when it has no such section,
// and the line reader below takes over.
bool ReadDnsLists(const YamlTree& tree, std::vector<std::string>& proxy_list, std::vector<std::string>& default_list) {
  const std::optional<YamlTree::Index> dns = tree.Find(tree.root(), "dns");
  // Returns before either list is touched, so the line reader starts with empty ones. A section
  // that merely lacks both keys still returns true and is not read a second time.
  if (!dns || !tree.IsMap(*dns)) return false;
  auto read = [&tree, &dns](const char* key, std::vector<std::string>& list) {
    const std::optional<YamlTree::Index> value = tree.Find(*dns, key);
    if (!value) return;
    if (tree.IsScalar(*value)) AddListValue(std::string(tree.text(*value)), list);
    if (!tree.IsList(*value)) return;
    for (const YamlTree::Index item : tree.children(*value)) {
      if (tree.IsScalar(item)) AddListValue(std::string(tree.text(item)), list);
    }
  };
  read("proxy-server-nameserver", proxy_list);
  read("default-nameserver", default_list);
  return true;
}

// The lists of a "dns:" section by lines, for text that is not YAML as a
// whole. Indentation is not tracked.
void ReadDnsListsByLine(const std::string& text, std::vector<std::string>& proxy_list,
                        std::vector<std::string>& default_list) {
  bool in_dns = false;
  std::string list_key;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // Moved on before the checks below, since each "continue" relies on start already being at the
    // next line.
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string trimmed = TrimWhitespace(line);
    if (trimmed.empty() || trimmed[0] == '#') continue;
    // An unindented line opens or closes the section, and it also forgets the open list, so items
    // further down cannot land in a list from an earlier section.
    if (line[0] != ' ' && line[0] != '\t') {
      in_dns = trimmed == "dns:";
      list_key.clear();
      continue;
    }
    if (!in_dns) continue;
    if (trimmed.compare(0, 2, "- ") == 0) {
      const std::string item = trimmed.substr(2);
      if (list_key == "proxy-server-nameserver") AddListValue(item, proxy_list);
      else if (list_key == "default-nameserver") AddListValue(item, default_list);
      continue;
    }
    const size_t colon = trimmed.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = ToLowerAscii(TrimWhitespace(trimmed.substr(0, colon)));
    const std::string value = TrimWhitespace(trimmed.substr(colon + 1));
    // A key without a value opens a list for the "- " lines after it; a key with a value closes
    // the open one. Items under other keys are thus read but go nowhere.
    if (value.empty()) list_key = key;
    else list_key.clear();
    if (key == "proxy-server-nameserver") AddListValue(value, proxy_list);
    else if (key == "default-nameserver") AddListValue(value, default_list);
  }
}

// Unusable URLs are dropped silently, while refused ones leave a note. The URLs are kept as
// written, not as JSON, so whoever uses them later has to parse them again.
ClashDnsSection UsableServers(const std::vector<std::string>& proxy_list, const std::vector<std::string>& default_list) {
  ClashDnsSection section;
  for (const std::string& url : proxy_list) {
    if (DnsServerJson(url).is_null()) continue;
    if (std::string why = DnsServerRefusal(url); !why.empty()) {
      section.notes.push_back(std::move(why));
      continue;
    }
    section.proxy_dns.push_back(url);
  }
  for (const std::string& url : default_list) {
    const json server = DnsServerJson(url);
    // The bootstrap server must be reachable without a name lookup, hence plain UDP and an IP
    // address. The search stops at the first that passes, so later entries leave no notes.
    if (server.is_object() && server["type"] == "udp" && IsIpLiteral(server["server"].get<std::string>())) {
      if (std::string why = DnsServerRefusal(url); !why.empty()) {
        section.notes.push_back(std::move(why));
        continue;
      }
      section.bootstrap_dns = url;
      break;
    }
  }
  return section;
}

}  // namespace

bool IsIpLiteral(const std::string& host) {
  if (host.empty()) return false;
  if (host.find(':') != std::string::npos) return true;
  int dots = 0;
  for (char c : host) {
    if (c == '.') ++dots;
    else if (c < '0' || c > '9') return false;
  }
  return dots == 3;
}

json DnsServerJson(const std::string& url) {
  std::string text = TrimWhitespace(url);
  const size_t hash = text.find('#');
  if (hash != std::string::npos) text.resize(hash);

  std::string scheme = "udp";
  std::string rest = text;
  bool has_scheme = false;
  const size_t sep = text.find("://");
  if (sep != std::string::npos) {
    scheme = ToLowerAscii(text.substr(0, sep));
    rest = text.substr(sep + 3);
    has_scheme = true;
  }
  const char* type = ServerTypeForScheme(scheme);
  if (!type || rest.empty()) return nullptr;

  std::string path;
  const size_t slash = rest.find('/');
  if (slash != std::string::npos) {
    path = rest.substr(slash);
    rest.resize(slash);
  }

  std::string host;
  int port = 0;
  // A bare IPv6 address ("2400:3200::1") has no port: one with a port is
  // written in brackets.
  const bool bare_ipv6 = !rest.empty() && rest.front() != '[' && rest.find(':') != rest.rfind(':');
  // When there is no port to split off, the whole rest is the host and port 0 stands for "not
  // given". Brackets are removed, so "[2400:3200::1]" gives the same server as the bare form.
  if (bare_ipv6 || !SplitHostPort(rest, host, port)) {
    host = rest;
    port = 0;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  }
  // Without a scheme, a plain word would otherwise pass as a UDP server name.
  if (host.empty() || (!has_scheme && !IsIpLiteral(host))) return nullptr;
  // The host goes to the proxy core as it is: only a name or an address.
  if (!platform::ServerHostRefusal(host).empty()) return nullptr;

  const std::string server_type = type;
  json server = json::object();
  server["type"] = server_type;
  server["server"] = host;
  if (port > 0) server["server_port"] = port;
  if ((server_type == "https" || server_type == "h3") && !path.empty() && path != "/dns-query") {
    server["path"] = path;
  }
  return server;
}

std::string DnsServerRefusal(const std::string& url) {
  const json server = DnsServerJson(url);
  if (!server.is_object()) return std::string();
  const std::string type = server.value("type", "");
  const int usual = type == "https" || type == "h3" ? 443 : type == "tls" || type == "quic" ? 853 : 53;
  const int port = server.value("server_port", usual);
  if (port == usual || !platform::NamesThisMachine(server.value("server", ""))) return std::string();
  return "the DNS server \"" + TrimWhitespace(url) + "\" is this machine at port " + std::to_string(port) +
         ", not the DNS port " + std::to_string(usual) + ", and is not used";
}

ClashDnsSection ParseClashDns(const std::string& text) {
  // A text with only "default-nameserver" ends here with an empty section. ClashDnsFromYaml has no
  // such test and would still fill bootstrap_dns from it.
  if (text.find("proxy-server-nameserver") == std::string::npos) return {};
  std::vector<std::string> proxy_list, default_list;
  const std::optional<YamlTree> tree = YamlTree::Parse(text);
  if (!tree || !ReadDnsLists(*tree, proxy_list, default_list)) ReadDnsListsByLine(text, proxy_list, default_list);
  return UsableServers(proxy_list, default_list);
}

ClashDnsSection ClashDnsFromYaml(const YamlTree& tree) {
  std::vector<std::string> proxy_list, default_list;
  // The return value can be ignored: without a section both lists stay empty, and so does the
  // result.
  ReadDnsLists(tree, proxy_list, default_list);
  return UsableServers(proxy_list, default_list);
}

}  // namespace quorl
