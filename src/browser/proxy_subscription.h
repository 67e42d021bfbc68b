// Turns any text a user pastes or a provider serves into proxy nodes. The text
// may be a sing-box JSON document (an "outbounds" or "nodes" array, a bare
// array, or one outbound), a Clash YAML document, a base64 blob, or share
// links one per line; ParseSubscription tries them in that order and runs the
// matching reader. Pure; any thread (the skip count is per call).
#pragma once

#include <string>
#include <vector>

#include "browser/json_util.h"
#include "browser/proxy_dns.h"
#include "browser/proxy_records.h"

namespace quorl {

// The nodes found, in text order, each finished (fresh id, name, region,
// network, `subscription_id` when given; duplicates are kept). `skipped`, when
// not null, receives the number of entries recognised but not imported
// (kinds the browser does not support); malformed entries are not counted.
// Text without anything usable gives an empty list and a count of 0.
// `dns`, when not null, receives the DNS section of a Clash document, read
// from the same parse (empty for other formats).
// Servers and the fields that name a host are kept in their ASCII form
// (an internationalised name as "xn--"). A node whose server is neither a
// host name nor an IP address, or whose host fields and paths hold bytes
// that would end a line on the wire (NodeWireRefusal), is left out;
// `refused`, when not null, receives its name and why, in text order.
struct RefusedNode {
  std::string name;
  std::string why;
};
std::vector<ProxyNode> ParseSubscription(const std::string& text, const std::string& subscription_id,
                                         int* skipped, ClashDnsSection* dns = nullptr,
                                         std::vector<RefusedNode>* refused = nullptr);

// Leaves out the nodes of a fetched subscription whose server is this
// machine (a loopback or unspecified address, "localhost"), adding each to
// `refused` when not null: what such a node sends (its handshake, its host
// fields) is chosen by the provider, and this machine's services are the
// user's own. The user's own entries (pasted text, an edit) and the local
// proxies found on this machine never pass through here.
void LeaveOutNodesOnThisMachine(std::vector<ProxyNode>& nodes, std::vector<RefusedNode>* refused);

// The refused nodes as one English sentence per node (the first five, then
// how many more); "" for none.
std::string RefusedNodesText(const std::vector<RefusedNode>& refused);
// [{"name", "why"}, ...] for an import's answer.
json RefusedNodesJson(const std::vector<RefusedNode>& refused);

}  // namespace quorl
