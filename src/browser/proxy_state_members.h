// The members of the proxy state document (ProxyManager::StateJson and the
// agents' state) around its node list, which each caller makes its own way:
// the settings, the core's and the store's status, and the subscriptions
// with how many nodes each holds. UI thread (it reads the manager).
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>

#include "browser/json_util.h"

namespace quorl {

class ProxyManager;

// `nodesPerSubscription`: by subscription id. Without `subscriptionUrls`
// the subscriptions leave out their addresses (which carry access keys).
json ProxyStateMembers(ProxyManager& manager, json nodes, const std::map<std::string, size_t>& nodesPerSubscription,
                       int lockedCount, const std::set<std::string>& refreshing, bool subscriptionUrls);

}  // namespace quorl
