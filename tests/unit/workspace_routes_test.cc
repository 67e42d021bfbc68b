#include <gtest/gtest.h>

#include "browser/workspace_model.h"
#include "support/workspace_fixture.h"

namespace quorl {
namespace {

using test_support::MakeAccount;
using test_support::MakeGroup;
using test_support::MakeSpace;
using test_support::MakeTab;
using test_support::MakeWorkspace;
using Strings = std::vector<std::string>;

// s1 without a rule: account A (rule R1) holding group G (no rule) and
// proxied group GP (rule R3); top-level proxied group T (rule R2); plain
// group P; account B without a rule. s2 with rule RS: account C.
Workspace Routes() {
  return MakeWorkspace(
      {MakeSpace("s1"), MakeSpace("s2", "rs")},
      {MakeAccount("a", "s1", "", "r1"), MakeGroup("g", "s1", "a"), MakeGroup("gp", "s1", "a", "r3"),
       MakeGroup("t", "s1", "", "r2"), MakeGroup("p", "s1"), MakeAccount("b", "s1"),
       MakeAccount("c", "s2")});
}

TEST(WorkspaceRoutes, ProxyRouteWalksUpToTheGlobalRule) {
  const Workspace model = Routes();
  struct Row {
    const char* space;
    const char* folder;
    const char* global;
    ProxyRoute route;
  };
  const Row rows[] = {
      {"s1", "", "", {"direct", "global", "", "", true}},
      {"s1", "", "auto", {"auto", "global", "", "", true}},
      {"s1", "p", "auto", {"auto", "global", "", "", true}},
      {"s1", "a", "", {"r1", "account", "a", "Account a", false}},
      {"s1", "g", "", {"r1", "account", "a", "Account a", true}},
      {"s1", "gp", "", {"r3", "folder", "gp", "Group gp", false}},
      {"s1", "t", "", {"r2", "folder", "t", "Group t", false}},
      {"s2", "", "", {"rs", "space", "s2", "Space s2", false}},
      {"s2", "c", "", {"rs", "space", "s2", "Space s2", true}},
      {"s2", "nope", "", {"rs", "space", "s2", "Space s2", true}},
      {"s2", "a", "", {"r1", "account", "a", "Account a", false}},  // folders are found by id only
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.space) + "/" + row.folder);
    EXPECT_EQ(model.ResolveProxyRoute(row.space, row.folder, row.global), row.route);
  }
}

TEST(WorkspaceRoutes, SessionAndNetworkContextIds) {
  Workspace model = Routes();
  struct Row {
    const char* folder;
    const char* session;
    const char* network_context;
  };
  const Row rows[] = {
      {"", "s1", "s1"},
      {"p", "s1", "s1"},
      {"t", "s1", "t"},    // proxied top-level group: own context, the space's cookies
      {"gp", "a", "gp"},   // proxied group in an account: own context, the account's cookies
      {"g", "a", "a"},
      {"b", "b", "b"},     // accounts always have their own context
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.folder);
    EXPECT_EQ(model.SessionIdFor("s1", row.folder), row.session);
    EXPECT_EQ(model.NetworkContextIdFor("s1", row.folder), row.network_context);
  }
  model.tabs.push_back(MakeTab("tab", "s1", "gp"));
  EXPECT_EQ(model.SessionIdForTabId("tab"), "a");
  EXPECT_EQ(model.NetworkContextIdForTabId("tab"), "gp");
  EXPECT_EQ(model.SessionIdForTabId("nope"), "");
  EXPECT_EQ(model.NetworkContextIdForTabId("nope"), "");

  EXPECT_EQ(model.SessionIds(), (Strings{"s1", "s2", "a", "b", "c"}));
  EXPECT_EQ(model.NetworkContextIds(), (Strings{"s1", "s2", "a", "gp", "t", "b", "c"}));
  EXPECT_TRUE(model.IsSpaceOrAccountId("s2"));
  EXPECT_TRUE(model.IsSpaceOrAccountId("b"));
  EXPECT_FALSE(model.IsSpaceOrAccountId("t"));
  EXPECT_FALSE(model.IsSpaceOrAccountId("tab"));
}

}  // namespace
}  // namespace quorl
