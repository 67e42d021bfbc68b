// Which node a proxy rule selects. A rule is "direct", "auto" (the fastest
// node of the store), "auto:<region>" (of a region), "auto:sub:<id>" (of a
// subscription) or a node id. Auto rules take the candidate with the lowest
// measured latency, the earlier one on a tie, else the first candidate; they
// never pick a node that tunnels through a loopback server. Pure; the
// manager calls them on the UI thread.
#pragma once

#include <string>

#include "browser/proxy_records.h"

namespace quorl {

// The node the rule names or selects, or null ("", "direct", "inherit", an
// auto rule without candidates, an unknown id). Valid until the node list
// changes.
const ProxyNode* ResolveRouteNode(const ProxyState& state, const std::string& rule);

// true for a node of a tunnelling type (not socks5/http/https) whose server
// is a loopback or unspecified address; auto rules skip it.
bool IsLoopbackTunnelNode(const ProxyNode& node);

// The blackhole proxy of the kill switch: nothing listens there.
inline constexpr const char kKillSwitchProxyUrl[] = "socks5://127.0.0.1:1";

}  // namespace quorl
