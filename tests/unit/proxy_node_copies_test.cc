// The shared copies of the live proxy nodes that saves and the UI state take:
// an unchanged node keeps its copy, a changed one gets a new copy, copies
// made on an import's worker are taken as they are, and nothing a Take
// replaces is freed inside it (the owner frees it on another thread).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/proxy_store_writer.h"

namespace quorl {
namespace {

ProxyNode Node(const std::string& id, const std::string& name) {
  ProxyNode node;
  node.id = id;
  node.name = name;
  node.server = id + ".example.test";
  node.port = 443;
  return node;
}

void ExpectCopiesOf(const ProxyNodeSnapshotList& taken, const std::vector<ProxyNode>& nodes) {
  ASSERT_EQ(taken.size(), nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) EXPECT_EQ(taken[i]->node, nodes[i]) << i;
}

TEST(ProxyNodeCopies, OnlyChangedNodesGetNewCopiesAndReplacedOnesOutliveTheTake) {
  ProxyNodeSnapshots copies;
  std::vector<ProxyNode> nodes = {Node("a", "A"), Node("b", "B"), Node("c", "C")};
  const ProxyNodeSnapshotList first = copies.Take(nodes);
  ExpectCopiesOf(first, nodes);
  EXPECT_TRUE(copies.TakeLetGo().empty());

  nodes[1].name = "B edited";
  std::weak_ptr<const ProxyNodeSnapshot> oldB = first[1];
  const ProxyNodeSnapshotList edited = copies.Take(nodes);
  ExpectCopiesOf(edited, nodes);
  EXPECT_EQ(edited[0], first[0]);
  EXPECT_NE(edited[1], first[1]);
  EXPECT_EQ(edited[2], first[2]);
  ProxyNodeSnapshots::LetGo gone = copies.TakeLetGo();
  ASSERT_EQ(gone.copies.size(), 1u);
  EXPECT_EQ(gone.copies[0], first[1]);

  nodes.erase(nodes.begin());
  const ProxyNodeSnapshotList removed = copies.Take(nodes);
  ExpectCopiesOf(removed, nodes);
  EXPECT_EQ(removed[0], edited[1]);
  EXPECT_EQ(removed[1], edited[2]);
}

TEST(ProxyNodeCopies, CopiesMadeOnTheWorkerAreTakenAndKeptForTheNextTake) {
  ProxyNodeSnapshots copies;
  std::vector<ProxyNode> nodes = {Node("kept", "Kept"), Node("old", "Old")};
  const ProxyNodeSnapshotList before = copies.Take(nodes);

  // A refresh: the kept node stays first, the subscription's nodes follow,
  // their copies made elsewhere.
  std::vector<ProxyNode> refreshed = {nodes[0], Node("new1", "New 1"), Node("new2", "New 2")};
  ProxyNodeSnapshotList made;
  ProxyNodeIndex madeIndex;
  for (size_t i = 1; i < refreshed.size(); ++i) {
    made.push_back(std::make_shared<const ProxyNodeSnapshot>(refreshed[i]));
    madeIndex.emplace(refreshed[i].id, made.back());
  }
  const ProxyNodeSnapshotList taken = copies.Take(refreshed, 1, made, madeIndex);
  ExpectCopiesOf(taken, refreshed);
  EXPECT_EQ(taken[0], before[0]);
  EXPECT_EQ(taken[1], made[0]);
  EXPECT_EQ(taken[2], made[1]);
  // The index they replaced, with the only copy of the gone node, is handed
  // out to be freed elsewhere.
  ProxyNodeSnapshots::LetGo gone = copies.TakeLetGo();
  ASSERT_EQ(gone.indexes.size(), 1u);
  EXPECT_EQ(gone.indexes[0].count("old"), 1u);

  const ProxyNodeSnapshotList again = copies.Take(refreshed);
  EXPECT_EQ(again, taken);

  // Copies that do not match the nodes they claim to be are not trusted.
  std::vector<ProxyNode> other = {refreshed[0], Node("else", "Else")};
  const ProxyNodeSnapshotList checked = copies.Take(other, 1, {made[0]}, {{"new1", made[0]}});
  ExpectCopiesOf(checked, other);
}

// A change that names what it touched: the named nodes are compared, the
// others keep the previous copies by their place, and a reordered list
// falls back to comparing whatever the walk has passed.
TEST(ProxyNodeCopies, AChangeThatNamesItsNodesComparesOnlyThoseAndKeepsTheOthersInPlace) {
  ProxyNodeSnapshots copies;
  std::vector<ProxyNode> nodes = {Node("a", "A"), Node("b", "B"), Node("c", "C"), Node("d", "D")};
  const ProxyNodeSnapshotList first = copies.Take(nodes);

  // An edit of b and a new node e, with c removed.
  nodes[1].name = "B edited";
  nodes.erase(nodes.begin() + 2);
  nodes.push_back(Node("e", "E"));
  const ProxyNodeSnapshotList edited = copies.Take(nodes, first, {"b", "e"});
  ExpectCopiesOf(edited, nodes);
  EXPECT_EQ(edited[0], first[0]);
  EXPECT_NE(edited[1], first[1]);
  EXPECT_EQ(edited[2], first[3]);
  // The index follows: a full Take afterwards finds every copy unchanged.
  EXPECT_EQ(copies.Take(nodes), edited);

  // Named but unchanged: its copy stays.
  EXPECT_EQ(copies.Take(nodes, edited, {"a"}), edited);

  // Out of order: every node still gets a copy equal to it.
  std::vector<ProxyNode> reordered = {nodes[3], nodes[2], nodes[0], nodes[1]};
  const ProxyNodeSnapshotList moved = copies.Take(reordered, edited, {});
  ExpectCopiesOf(moved, reordered);
  EXPECT_EQ(moved[0], edited[3]);
  EXPECT_EQ(moved[2], edited[0]);
}

}  // namespace
}  // namespace quorl
