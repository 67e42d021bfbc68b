/*
 * Makes shared, immutable copies of the nodes and writes them to proxy.json on one thread of its
 * own. An unchanged node keeps the same copy from one snapshot to the next, so the writer can look
 * up its sealed text by the copy's address and seal only new copies. Jobs run in the order they
 * were handed in, except that neighbouring saves are folded into the newest. The outcome, with a
 * core launch plan if one was asked for, goes to done_ on the writer's thread.
 */
#include "browser/proxy_store_writer.h"

#include <algorithm>

#include "browser/file_util.h"
#include "browser/proxy_store.h"

namespace quorl {


ProxyNodeSnapshotList ProxyNodeSnapshots::Take(const std::vector<ProxyNode>& nodes, size_t from,
                                               const ProxyNodeSnapshotList& made, ProxyNodeIndex madeIndex) {
  // `made` must cover exactly the nodes from `from` on: with 5 nodes and `from` 2 it holds 3
  // copies, the first for nodes[2]. Only ids are compared, so the caller answers for equal
  // contents. Testing `from` first keeps the unsigned subtraction from wrapping.
  bool allMade = !madeIndex.empty() && from <= nodes.size() && nodes.size() - from == made.size();
  for (size_t i = from; allMade && i < nodes.size(); ++i) allMade = made[i - from]->node.id == nodes[i].id;
  if (allMade) {
    ProxyNodeSnapshotList taken;
    taken.reserve(nodes.size());
    for (size_t i = 0; i < from; ++i) {
      const std::shared_ptr<const ProxyNodeSnapshot>& copy = TakeOne(nodes[i]);
      taken.push_back(copy);
      madeIndex.insert_or_assign(nodes[i].id, copy);
    }
    taken.insert(taken.end(), made.begin(), made.end());
    // The old index moves into letGo_, so replacing it destroys no copies here.
    letGo_.indexes.push_back(std::exchange(byId_, std::move(madeIndex)));
    return taken;
  }
  return Take(nodes);
}

ProxyNodeSnapshotList ProxyNodeSnapshots::Take(const std::vector<ProxyNode>& nodes) {
  ProxyNodeSnapshotList taken;
  taken.reserve(nodes.size());
  for (const ProxyNode& node : nodes) taken.push_back(TakeOne(node));
  LetGoOfGoneNodes(taken);
  return taken;
}

// The walk through `previous` only moves forward: nodes kept in their order
// (an edit, an added node, removals) each find their old copy where the walk
// stands, and after a reordering the nodes the walk has passed are compared.
ProxyNodeSnapshotList ProxyNodeSnapshots::Take(const std::vector<ProxyNode>& nodes,
                                               const ProxyNodeSnapshotList& previous,
                                               const std::vector<std::string>& touched) {
  ProxyNodeSnapshotList taken;
  taken.reserve(nodes.size());
  // With previous A B C and nodes B A C, B is found at position 1, then A's search runs to the
  // end, so A and C go through TakeOne.
  size_t next = 0;
  for (const ProxyNode& node : nodes) {
    // A copy found by the walk is reused without comparing contents, so each edited node must be
    // named in `touched` or its old values would be saved.
    if (std::find(touched.begin(), touched.end(), node.id) == touched.end()) {
      while (next < previous.size() && previous[next]->node.id != node.id) ++next;
      if (next < previous.size()) {
        taken.push_back(previous[next++]);
        continue;
      }
    }
    taken.push_back(TakeOne(node));
  }
  LetGoOfGoneNodes(taken);
  return taken;
}

const std::shared_ptr<const ProxyNodeSnapshot>& ProxyNodeSnapshots::TakeOne(const ProxyNode& node) {
  auto [known, added] = byId_.try_emplace(node.id);
  // `added` is tested first because a new slot is still null. An equal node keeps its copy, and
  // with it the text WriteNewest has stored.
  if (added || known->second->node != node) Keep(known->second, std::make_shared<const ProxyNodeSnapshot>(node));
  return known->second;
}

void ProxyNodeSnapshots::Keep(std::shared_ptr<const ProxyNodeSnapshot>& slot,
                              std::shared_ptr<const ProxyNodeSnapshot> copy) {
  if (slot) letGo_.copies.push_back(std::move(slot));
  slot = std::move(copy);
}

// Copies of nodes that are gone are let go once they are as many as the live
// ones: the index is made again of the live ones.
void ProxyNodeSnapshots::LetGoOfGoneNodes(const ProxyNodeSnapshotList& taken) {
  // With 100 live nodes the index is rebuilt once it has more than 264 entries.
  if (byId_.size() <= 2 * taken.size() + 64) return;
  ProxyNodeIndex live;
  live.reserve(taken.size());
  for (const auto& copy : taken) live.emplace(copy->node.id, copy);
  letGo_.indexes.push_back(std::exchange(byId_, std::move(live)));
}

ProxyState ProxyStoreSnapshot::State() const {
  ProxyState state = settings;
  state.nodes.reserve(nodes.size());
  for (const auto& copy : nodes) state.nodes.push_back(copy->node);
  return state;
}

// Loop may start before the constructor has finished, so the members it uses have to be declared
// ahead of thread_.
ProxyStoreWriter::ProxyStoreWriter(std::function<void(Result)> done)
    : done_(std::move(done)), thread_([this] { Loop(); }) {}

ProxyStoreWriter::~ProxyStoreWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void ProxyStoreWriter::Write(Save save) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(Job{std::move(save), nullptr});
  }
  wake_.notify_one();
}

// `work` must hold a callable, since Loop tells the two kinds of job apart by it.
void ProxyStoreWriter::Run(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(Job{std::nullopt, std::move(work)});
  }
  wake_.notify_one();
}

// Everything handed in is done before the thread ends, so a change the
// owner made before it went is on disk.
void ProxyStoreWriter::Loop() {
  for (;;) {
    std::vector<Save> saves;
    std::function<void()> work;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      if (jobs_.front().work) {
        work = std::move(jobs_.front().work);
        jobs_.pop_front();
      } else {
        // Only neighbouring saves are joined: save, save, work, save gives one write, the work,
        // then another write.
        while (!jobs_.empty() && jobs_.front().save) {
          saves.push_back(std::move(*jobs_.front().save));
          jobs_.pop_front();
        }
      }
    }
    if (work) {
      work();
    } else {
      WriteNewest(std::move(saves));
    }
  }
}

void ProxyStoreWriter::WriteNewest(std::vector<Save> saves) {
  // Each snapshot holds the whole store, so the newest replaces the earlier ones. `saves` must not
  // be empty.
  Save& save = saves.back();
  if (!sealedWith_.SameKey(save.sealer)) {
    sealed_.clear();
    sealedWith_ = save.sealer;
  }
  // The texts of node copies already written are used again; the others are
  // sealed now. Copies no longer in the store are let go.
  decltype(sealed_) sealed;
  sealed.reserve(save.snapshot->nodes.size());
  std::vector<const std::string*> texts;
  texts.reserve(save.snapshot->nodes.size());
  for (const auto& copy : save.snapshot->nodes) {
    // The entry also owns the copy, so its address cannot pass to another node while the text is
    // stored under it.
    auto known = sealed_.find(copy.get());
    auto entry = known != sealed_.end()
                     ? sealed.emplace(copy.get(), std::move(known->second)).first
                     : sealed.emplace(copy.get(), std::make_pair(copy, ProxyStoreNodeText(copy->node, save.sealer))).first;
    texts.push_back(&entry->second.second);
  }
  sealed_.swap(sealed);
  Result result;
  result.sequence = save.sequence;
  result.snapshot = save.snapshot;
  result.written =
      WriteFileAtomic(save.path, ProxyStoreText(save.snapshot->settings, texts), FileAccess::kOwnerOnly);
  bool planCore = false;
  CorePortPick portPick;
  // An earlier save's wish for a plan outlives the folding: if only the first of two asked, the
  // second's state is planned with the first's port pick.
  for (const Save& asked : saves) {
    if (!asked.planCore) continue;
    planCore = true;
    portPick = asked.portPick;
  }
  if (planCore && result.written) {
    result.corePlanned = true;
    const ProxyState saved = save.snapshot->State();
    if (!saved.nodes.empty()) result.core = PlanCoreLaunch(saved.nodes, saved.subscriptions, portPick);
  }
  done_(std::move(result));
}

}  // namespace quorl
