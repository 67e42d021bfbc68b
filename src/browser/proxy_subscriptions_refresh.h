// Subscription refresh helpers: the provider's traffic figures from the
// "subscription-userinfo" response header, and the carrying over of node ids
// from a subscription's old nodes to its new ones, so that rules naming a
// node keep working after a refresh. Pure; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "browser/proxy_records.h"

namespace quorl {

struct SubscriptionUserinfo {
  int64_t upload = 0;
  int64_t download = 0;
  int64_t total = 0;
  int64_t expire = 0;
  bool found = false;  // at least one of the four keys was present
};

// "upload=1; download=2; total=3; expire=4": parts split at ';' and trimmed,
// keys compared in lower case, values read like strtoll (saturating); other
// keys and parts without '=' are ignored; a repeated key keeps the last value.
SubscriptionUserinfo ParseSubscriptionUserinfo(const std::string& header);

// What the id carry-over reads of a subscription's old nodes (id, name,
// server, port), packed into one buffer sized up front: taking it for ten
// thousand nodes on the UI thread is one allocation, where a list of records
// would touch megabytes of new memory.
class NodeIdKeys {
 public:
  NodeIdKeys() = default;
  // The keys of every node of `nodes`.
  explicit NodeIdKeys(const std::vector<ProxyNode>& nodes);
  // The keys of the nodes of `nodes` that belong to `subscriptionId`.
  static NodeIdKeys Of(const std::vector<ProxyNode>& nodes, const std::string& subscriptionId);

  struct Key {
    std::string_view id, name, server;
    int port = 0;
  };
  std::vector<Key> Read() const;

 private:
  void Pack(const std::vector<ProxyNode>& nodes, const std::function<bool(const ProxyNode&)>& wanted);

  std::string packed_;  // per node: id, name and server, each length-prefixed, then the port
};

// Gives each new node the id of the old node of the same name, else of the
// same server:port, each old id at most once; other nodes keep their ids.
void CarryOverNodeIds(const NodeIdKeys& oldNodes, std::span<ProxyNode> newNodes);
inline void CarryOverNodeIds(const std::vector<ProxyNode>& oldNodes, std::span<ProxyNode> newNodes) {
  CarryOverNodeIds(NodeIdKeys(oldNodes), newNodes);
}

// The display name of a subscription added without one: the URL's host and
// port, without any user information (which may hold a token).
std::string SubscriptionNameFromUrl(const std::string& url);

}  // namespace quorl
