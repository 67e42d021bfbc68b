// What the UI pages receive unasked leaves the secrets out. The MCP status
// loses its token; the proxy state's nodes carry no "uuid" (the credential
// of the vmess/vless family), password or share link, and a subscription's
// address keeps only its scheme and host (subscription addresses carry their
// access token in the path or query). The full values come only from the
// explicit commands "mcp.token", "proxy.shareLink" (a node's link, asked
// for when it is wanted) and "proxy.subUrl".
//
// UI thread only (reads the managers' live state).
#pragma once

#include <string>

#include "browser/json_util.h"

namespace quorl {

class McpServer;
class ProxyManager;

json McpStatusForUi(const McpServer& mcp);
json ProxyStateForUi(ProxyManager& proxies);
// "https://user:pw@host:8443/api?token=x" -> "https://host:8443/"; text
// without "://" gives "".
std::string UrlWithoutCredentials(const std::string& url);

}  // namespace quorl
