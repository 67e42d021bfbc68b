// A change of the proxy store made ready on a worker thread: an import of
// nodes, or a subscription refresh that replaces one subscription's nodes.
// Ten thousand nodes are megabytes of store to seal and write and of core
// configuration to build, so that runs on a worker, from a copy of the store
// as it was when the change began; the UI thread only swaps the node list in
// and starts the core (ProxyManager::FinishImport). When the live store was
// written in between (another change), the prepared store never lands
// (ProxyStoreGate) and the change is merged into the live store in place.
//
// Built on the UI thread, written by one worker, then read on the UI thread
// again: never touched by two threads at once. Private to the manager's
// import and refresh files.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "browser/proxy_manager.h"
#include "browser/proxy_subscriptions_refresh.h"

namespace quorl {

struct ProxyManager::PreparedImport {
  // A refresh names its subscription, whose live nodes it replaces; an
  // import leaves it empty.
  std::string refreshedId;
  int added = 0;
  int skipped = 0;
  std::string sourceName;           // an import's source
  ClashDnsSection dns;              // a refresh's DNS and userinfo, kept for a merge in place
  std::string userinfo;
  Callback callback;
  uint64_t basedOn = 0;             // the store revision `next` was copied at
  // `next` holds the live nodes the change keeps, in their order, then (once
  // placed) its new nodes.
  size_t baseNodeCount = 0;
  bool addsSubscription = false;    // `next` adds the import's source as its last subscription
  ProxyState next;
  // The new nodes, put after the kept ones on the worker (PlaceIncoming),
  // which is where their memory is touched; each gets this subscription id.
  std::vector<ProxyNode> incoming;
  std::string incomingSubscriptionId;
  // A refresh's replaced nodes as the id carry-over reads them: the new
  // nodes take their ids on the worker.
  NodeIdKeys replacedKeys;
  CoreLaunchPlan core;
  ProxyNodeSnapshotList made;  // copies of the new nodes, their UI state members made
  ProxyNodeIndex madeIndex;    // `made` by node id
  Credentials credentials;  // of `next`
  bool planCore = false;  // the core's start is planned once the store is written

  // Moves `incoming` after the kept nodes of `next`.
  void PlaceIncoming();
  // The new nodes, out of `next` again (for a merge in place).
  std::vector<ProxyNode> TakeNodes();

  // On a worker: puts the new nodes in place (with their carried-over ids),
  // seals `next` and has the store's writer write it, in its place among
  // the live store's writes, unless a live write was handed in since
  // `basedOn`; then plans the core's start from it.
  ProxyStoreGate::Prepared Write(ProxyStoreGate& gate, ProxyStoreWriter& writer, const CredentialProtector& sealer,
                                 const std::filesystem::path& storePath, const CorePortPick& pick);

  // On the UI thread, once the change is filled in: notes the store revision
  // it is based on and whether the core's start is planned, then writes it
  // on a worker and finishes it back here (ProxyManager::FinishImport).
  static void WriteOnWorker(ProxyManager& manager, const std::shared_ptr<PreparedImport>& prepared);

  // A refresh merged into the live store on the UI thread, the way every
  // change is: saved, or taken back and answered with why.
  static void RefreshInPlace(ProxyManager& manager, const std::string& id, std::vector<ProxyNode> nodes, int skipped,
                             ClashDnsSection dns, const std::string& userinfo, const Callback& callback);
};

}  // namespace quorl
