/*
 * Makes page-facing copies of manager state: each builder edits its own JSON copy, dropping or
 * shortening chosen fields, so the manager's data stays whole.
 */
#include "browser/ui_secrets.h"

#include "browser/mcp_server.h"
#include "browser/proxy_manager.h"

namespace quorl {

json McpStatusForUi(const McpServer& mcp) {
  json status = mcp.StatusJson();
  status.erase("token");
  return status;
}

std::string UrlWithoutCredentials(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return "";
  const size_t start = scheme + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string::npos) end = url.size();
  std::string authority = url.substr(start, end - start);
  // The last '@' counts: "u:p@ss@host" is cut after the second one, leaving "host".
  if (const size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  return url.substr(0, start) + authority + "/";
}

json ProxyStateForUi(ProxyManager& proxies) {
  json state = proxies.StateJson();
  // contains comes first because [] on a missing key would add a null member to the state.
  if (json* nodes = state.contains("nodes") ? &state["nodes"] : nullptr; nodes && nodes->is_array()) {
    for (json& node : *nodes) {
      if (node.is_object()) node.erase("uuid");
    }
  }
  if (json* subs = state.contains("subscriptions") ? &state["subscriptions"] : nullptr; subs && subs->is_array()) {
    for (json& sub : *subs) {
      if (sub.is_object() && sub.contains("url")) sub["url"] = UrlWithoutCredentials(JsonGetString(sub, "url", ""));
    }
  }
  return state;
}

}  // namespace quorl
