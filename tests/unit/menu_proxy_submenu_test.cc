// The proxy route submenu of the workspace and folder menus, built from the
// proxy store a user's earlier session left: the fixed choices, one submenu
// per subscription with nodes, the nodes of no subscription, node labels,
// the check mark, and the rule a choice sets.
#include <gtest/gtest.h>

#include "support/menu_fixture.h"
#include "support/proxy_store_writer.h"
#include "support/workspace_fixture.h"

namespace quorl {
namespace {

using test_support::MakeAccount;
using test_support::MakeSpace;
using test_support::MakeTab;
using test_support::MakeWorkspace;
using Lines = std::vector<std::string>;

ProxyNode Node(const std::string& id, const std::string& name, const std::string& subscription,
               const std::string& region = "", int latency = -1) {
  ProxyNode node = test_support::LoopbackHttpNode(id, 18080);
  node.name = name;
  node.subscription_id = subscription;
  node.region = region;
  node.latency_ms = latency;
  return node;
}

ProxySubscription Subscription(const std::string& id, const std::string& name) {
  ProxySubscription subscription;
  subscription.id = id;
  subscription.name = name;
  return subscription;
}

class ProxySubmenuTest : public test_support::MenuTestBase {
 protected:
  // Starts with workspace s1 (rule `spaceRule`) holding account A (no rule).
  void StartWith(const ProxyState& store, const std::string& spaceRule) {
    ASSERT_TRUE(test_support::WriteTestProxyStore(data_.path(), store));
    Start(MakeWorkspace({MakeSpace("s1", spaceRule)}, {MakeAccount("a", "s1")}, {MakeTab("t1", "s1")}));
    ASSERT_TRUE(controller_->proxies);
  }
  // The lines of the proxy submenu in the workspace (or folder) menu.
  Lines ProxyLines(const std::string& kind, const std::string& id) {
    const Lines menu = ItemMenu(kind, id);
    Lines inner;
    bool inside = false;
    for (const std::string& line : menu) {
      if (line.size() > 2 && line.find(T("proxy.menu") + " >") != std::string::npos && line[0] != ' ') {
        inside = true;
        continue;
      }
      if (inside && line.rfind("  ", 0) != 0) break;
      if (inside) inner.push_back(line.substr(2));
    }
    return inner;
  }
  // Drops the ids: "label [x]" lines, submenu contents indented.
  static Lines Labels(const Lines& lines) {
    Lines labels;
    for (const std::string& line : lines) {
      const size_t start = line.find_first_not_of(' ');
      const size_t space = line.find(' ', start);
      labels.push_back(line[start] == '-' ? line : line.substr(0, start) + line.substr(space + 1));
    }
    return labels;
  }
};

TEST_F(ProxySubmenuTest, AnEmptyStoreOffersTheFixedChoices) {
  StartWith(ProxyState(), "");
  EXPECT_EQ(ProxyLines("space", "s1"), (Lines{
                                           "5 " + T("proxy.inheritGlobal") + " [x]",
                                           "6 " + T("proxy.direct") + " [ ]",
                                           "7 " + T("proxy.auto") + " [ ]",
                                           "-",
                                           "8 " + T("proxy.manageMenu"),
                                       }));
  // A folder's inherit entry has its own label, marked for an empty rule.
  EXPECT_EQ(Labels(ProxyLines("folder", "a"))[0], T("proxy.inherit") + " [x]");
}

TEST_F(ProxySubmenuTest, SubscriptionsGroupTheirNodesAndTheRestGoUnderOtherNodes) {
  ProxyState store;
  store.subscriptions = {Subscription("home", "Home"), Subscription("empty", "Empty")};
  store.nodes = {Node("n1", "Tokyo 1", "home", "JP", 83), Node("n2", "🇺🇸🚀", "home", "", 0),
                 Node("n3", "Manual", ""), Node("n4", "Orphan", "removed", "", -1)};
  StartWith(store, "auto:sub:home");
  EXPECT_EQ(Labels(ProxyLines("space", "s1")), (Lines{
                                                   T("proxy.inheritGlobal") + " [ ]",
                                                   T("proxy.direct") + " [ ]",
                                                   T("proxy.auto") + " [ ]",
                                                   "-",
                                                   "Home (2) >",
                                                   "  " + T("proxy.auto") + " [x]",
                                                   "  -",
                                                   "  [JP] Tokyo 1  83 ms [ ]",
                                                   "  [US] 🇺🇸🚀 [ ]",  // the region the store read from the flag
                                                   T("proxy.nodesTitle") + " >",
                                                   "  Manual [ ]",
                                                   "  Orphan [ ]",
                                                   "-",
                                                   T("proxy.manageMenu"),
                                               }));
  // Choosing a node sets it as the workspace's rule; a folder's choice sets
  // the folder's.
  ASSERT_TRUE(Choose("[JP] Tokyo 1  83 ms"));
  EXPECT_EQ(controller_->model.FindSpace("s1")->proxy, "n1");
  ProxyLines("folder", "a");
  ASSERT_TRUE(Choose(T("proxy.direct")));
  EXPECT_EQ(controller_->model.FindFolder("a")->proxy, "direct");
  EXPECT_EQ(controller_->model.FindSpace("s1")->proxy, "n1");
  ProxyLines("space", "s1");
  ASSERT_TRUE(Choose(T("proxy.manageMenu")));
  EXPECT_TRUE(SheetOpened("settings", {{"section", "proxy"}}));
}

TEST_F(ProxySubmenuTest, HandAddedNodesSitInTheSubmenuItself) {
  ProxyState store;
  store.nodes = {Node("n3", "Manual", ""), Node("n5", "Other", "", "DE", 12)};
  StartWith(store, "n5");
  EXPECT_EQ(Labels(ProxyLines("space", "s1")), (Lines{
                                                   T("proxy.inheritGlobal") + " [ ]",
                                                   T("proxy.direct") + " [ ]",
                                                   T("proxy.auto") + " [ ]",
                                                   "-",
                                                   "Manual [ ]",
                                                   "[DE] Other  12 ms [x]",
                                                   "-",
                                                   T("proxy.manageMenu"),
                                               }));
}

}  // namespace
}  // namespace quorl
