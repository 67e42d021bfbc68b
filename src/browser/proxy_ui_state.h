// The proxy member of the UI state, as text, from an immutable copy of what
// it shows. Ten thousand nodes make megabytes of it; the proxy manager takes
// the copy on the UI thread (the nodes are shared immutable copies, so that
// costs a pointer per node) and a thread of its own writes the text
// (ProxyUiStateBuilder), so no change of a large store holds the window.
//
// The text leaves the secrets out (ui_secrets.h): no password, uuid or share
// link of a node, and a subscription's address without its path and query.
// ProxyUiStateText is pure: any thread.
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

std::string ProxyUiStateText(const ProxyUiStateInput& input);

}  // namespace quorl
