#include "browser/ui_secrets.h"

#include <vector>

#include "browser/mcp_server.h"
#include "browser/proxy_manager.h"
#include "browser/proxy_share_links.h"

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
  if (const size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  return url.substr(0, start) + authority + "/";
}

json ProxyStateForUi(ProxyManager& proxies) {
  json state = proxies.StateJson();
  const std::vector<ProxyNode>& stored = proxies.State().nodes;
  if (json* nodes = state.contains("nodes") ? &state["nodes"] : nullptr; nodes && nodes->is_array()) {
    for (size_t i = 0; i < nodes->size(); ++i) {
      json& node = (*nodes)[i];
      if (!node.is_object()) continue;
      node.erase("uuid");
      // The state lists the nodes in stored order; look further only when not.
      const std::string id = JsonGetString(node, "id", "");
      const ProxyNode* source = i < stored.size() && stored[i].id == id ? &stored[i] : nullptr;
      for (size_t j = 0; !source && j < stored.size(); ++j) {
        if (stored[j].id == id) source = &stored[j];
      }
      if (!source) {
        node.erase("uri");
        continue;
      }
      // The state's link already leaves out the passwords; only a uuid
      // makes it differ.
      if (source->uuid.empty()) continue;
      ProxyNode shown = *source;
      shown.password.clear();
      shown.obfs_password.clear();
      shown.uuid.clear();
      node["uri"] = BuildShareLink(shown);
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
