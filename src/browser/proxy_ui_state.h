// The proxy member of the UI state, as text, from an immutable copy of what
// it shows. Ten thousand nodes make megabytes of it; the proxy manager takes
// the copy on the UI thread (the nodes are shared immutable copies, so that
// costs a pointer per node) and a thread of its own writes the text
// (ProxyUiStateBuilder), so no change of a large store holds the window.
//
// The text leaves the secrets out (ui_secrets.h): no password, uuid or share
// link of a node, and a subscription's address without its path and query.
// These functions are pure: any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "browser/proxy_records.h"
#include "browser/proxy_store_writer.h"

namespace quorl {

struct ProxyUiStateInput {
  uint64_t generation = 0;  // the manager's StateGeneration at the copy
  ProxyNodeSnapshotList nodes;
  std::shared_ptr<const std::map<std::string, int>> localPorts;  // never null
  ProxyState settings;  // every field but the nodes (its node list is empty)
  std::set<std::string> refreshing;  // subscriptions being downloaded
  bool coreAvailable = false;
  bool coreRunning = false;
  bool testing = false;
  std::string keyStore;  // CredentialKeyStoreName
  bool saveBlocked = false;
  std::string storeBackup, storeProblem, saveError;
};

// The node lists of a state, the part that grows with the store, written
// by the builder's thread: the pages' list, the agents' list (each node
// without its user name; ui_secrets.h leaves out the rest for both), the
// nodes of each subscription (by id, "" for nodes of none) and how many
// stored credentials are locked. The other members, a few values each, are
// written around them where the text is wanted (ProxyUiStateTextWith,
// ProxyManager::WhenAgentStateReady), so those always show the live
// settings.
struct ProxyStateTexts {
  std::shared_ptr<const std::string> uiNodes;
  std::shared_ptr<const std::string> agentNodes;
  std::map<std::string, size_t> nodesPerSubscription;
  int lockedCount = 0;
};

ProxyStateTexts BuildProxyStateTexts(const ProxyUiStateInput& input);
// The UI state's proxy member: `input`'s members but its nodes, with the
// node lists `built` (which may come from an earlier state).
std::string ProxyUiStateTextWith(const ProxyUiStateInput& input, const ProxyStateTexts& built);
// ProxyUiStateTextWith(input, BuildProxyStateTexts(input)).
std::string ProxyUiStateText(const ProxyUiStateInput& input);

}  // namespace quorl
