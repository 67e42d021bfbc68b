// The proxy store written off the UI thread, in the order of its changes.
//
// A change of a large store (ten thousand nodes) used to seal, write and
// flush the whole proxy.json on the UI thread. Here the UI thread takes a
// snapshot instead: the settings and subscriptions copied (a few), the
// nodes as shared immutable copies, of which only the nodes that changed
// since the last snapshot are new (ProxyNodeSnapshots). The writer's thread
// turns the snapshot into the file's text, keeping each node's sealed text
// while that node's copy lives, writes it (flushed, atomic), and when asked
// plans the core's start for the saved node set; the result goes back to
// the owner through its callback.
//
// Saves are written in the order they were handed in; when several wait,
// only the newest is written, and its result stands for all of them (each
// snapshot holds every change before it). Other work that must keep its
// place among the writes (an import's prepared store) runs on the same
// thread in the same order (Run). Destroying the writer finishes what was
// handed in, then joins its thread.
//
// ProxyNodeSnapshots and the owner's calls: UI thread. The snapshots are
// immutable once taken and may be read on any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "browser/proxy_core_launch.h"
#include "browser/proxy_records.h"
#include "browser/proxy_secrets.h"

namespace quorl {

// One node as it was at a change, with the node's member of the UI state,
// made once per copy (ProxyUiStateText).
struct ProxyNodeSnapshot {
  explicit ProxyNodeSnapshot(ProxyNode node) : node(std::move(node)) {}
  const ProxyNode node;
  // The UI state's object for the node, in parts around its local port
  // (which belongs to the running core, not to the node) and its problem.
  // Made by the first MakeUiText, on whichever thread builds the UI state or
  // made the copy; read only after a MakeUiText returned. agentTail is
  // uiTail as agents see the node: without its user name.
  mutable std::string uiHead, uiMiddle, uiTail, agentTail;
  // What keeps the node out of the core (a message key and its detail); ""
  // when the core serves it, and then the subscriptions' DNS servers decide
  // its problem at each build.
  mutable std::string uiProblem, uiProblemDetail;
  void MakeUiText() const;  // proxy_ui_state.cc; any thread, once per copy

 private:
  mutable std::once_flag uiOnce;
};
using ProxyNodeSnapshotList = std::vector<std::shared_ptr<const ProxyNodeSnapshot>>;
using ProxyNodeIndex = std::unordered_map<std::string, std::shared_ptr<const ProxyNodeSnapshot>>;

// The copies of the live nodes. UI thread.
//
// Copies a change lets go of are not freed here: after a refresh they are ten
// thousand nodes, whose freeing alone would hold the UI thread for
// milliseconds. They are kept until the owner takes them (TakeLetGo) and
// drops them on another thread.
class ProxyNodeSnapshots {
 public:
  // A copy of each node, in order: the one of the last Take while the node
  // is equal to it, else a new one.
  ProxyNodeSnapshotList Take(const std::vector<ProxyNode>& nodes);
  // The same, where the nodes from `from` on are the ones `made` was copied
  // from, in order (an import's new nodes, copied on its worker from the
  // very values now in `nodes`), and `madeIndex` is `made` by id: those
  // copies are taken as they are and that index is kept in place of the old
  // one (which goes to TakeLetGo), so ten thousand new nodes cost the UI
  // thread a pointer each. Copies that do not match the nodes' ids are not
  // trusted: every node is then checked as by Take(nodes).
  ProxyNodeSnapshotList Take(const std::vector<ProxyNode>& nodes, size_t from, const ProxyNodeSnapshotList& made,
                             ProxyNodeIndex madeIndex = {});
  // The same after a change that names the nodes it touched: `previous` is
  // the last Take, made from the nodes as they were before the change, and
  // `touched` the ids of the nodes the change edited or added (removed ones
  // need no naming). Every other node keeps its copy from `previous` without
  // being compared, so one edit of ten thousand nodes compares one. A node
  // out of `previous`'s order is checked as by Take(nodes).
  ProxyNodeSnapshotList Take(const std::vector<ProxyNode>& nodes, const ProxyNodeSnapshotList& previous,
                             const std::vector<std::string>& touched);

  // The copies let go since the last call, and the indexes they were kept
  // in when those were replaced.
  struct LetGo {
    ProxyNodeSnapshotList copies;
    std::vector<ProxyNodeIndex> indexes;
    bool empty() const { return copies.empty() && indexes.empty(); }
  };
  LetGo TakeLetGo() { return std::exchange(letGo_, {}); }

 private:
  // The node's copy in the index, made anew when it differs.
  const std::shared_ptr<const ProxyNodeSnapshot>& TakeOne(const ProxyNode& node);
  void Keep(std::shared_ptr<const ProxyNodeSnapshot>& slot, std::shared_ptr<const ProxyNodeSnapshot> copy);
  void LetGoOfGoneNodes(const ProxyNodeSnapshotList& taken);

  ProxyNodeIndex byId_;
  LetGo letGo_;
};

// The store as it was at one change.
struct ProxyStoreSnapshot {
  ProxyState settings;  // every field but the nodes (its node list is empty)
  ProxyNodeSnapshotList nodes;
  ProxyState State() const;  // the whole store again
};

class ProxyStoreWriter {
 public:
  struct Save {
    uint64_t sequence = 0;
    std::shared_ptr<const ProxyStoreSnapshot> snapshot;
    CredentialProtector sealer;
    std::filesystem::path path;
    // When set, the core's start for the saved nodes is planned once they
    // are written.
    bool planCore = false;
    CorePortPick portPick;
  };
  struct Result {
    uint64_t sequence = 0;  // the newest save written (or not) by this write
    std::shared_ptr<const ProxyStoreSnapshot> snapshot;
    bool written = false;
    bool corePlanned = false;  // a plan was asked for (of this save or one it stands for)
    CoreLaunchPlan core;
  };

  // `done` runs on the writer's thread after each write.
  explicit ProxyStoreWriter(std::function<void(Result)> done);
  ~ProxyStoreWriter();
  ProxyStoreWriter(const ProxyStoreWriter&) = delete;
  ProxyStoreWriter& operator=(const ProxyStoreWriter&) = delete;

  void Write(Save save);
  // Runs `work` on the writer's thread after every save handed in before.
  void Run(std::function<void()> work);

 private:
  struct Job {
    std::optional<Save> save;
    std::function<void()> work;
  };
  void Loop();
  void WriteNewest(std::vector<Save> saves);

  std::function<void(Result)> done_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;  // guarded by mutex_
  bool stopping_ = false;  // guarded by mutex_
  // Writer thread only: the sealed text of each node copy written last, and
  // the key they were sealed with.
  std::unordered_map<const ProxyNodeSnapshot*, std::pair<std::shared_ptr<const ProxyNodeSnapshot>, std::string>>
      sealed_;
  CredentialProtector sealedWith_;
  std::thread thread_;  // last: started once the rest is built
};

}  // namespace quorl
