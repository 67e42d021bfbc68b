// The proxy member of the pushed UI state: built off the UI thread after
// each change, it follows the changes in order, ends equal to a build made
// on the spot, carries no share link or credential, and a manager destroyed
// while a build runs goes cleanly. The agents' state made from the same
// builds is the document a build on the spot gives, and never older than
// the state at the call.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "browser/json_held_text.h"
#include "browser/json_util.h"
#include "browser/mcp_tools.h"
#include "proxy_manager_fixture.h"

namespace quorl {
namespace {

class ProxyUiStateTest : public ProxyManagerTest {
 protected:
  // A store of `count` vless nodes with credentials, under one subscription
  // whose DNS server the core does not speak.
  void SaveLargeStore(int count) {
    ProxyState state;
    ProxySubscription sub;
    sub.id = "sub1";
    sub.name = "Provider";
    sub.url = "https://sub.example.test/list?token=sub-token";
    sub.proxy_dns = {"https://dns.example.test/dns-query"};
    state.subscriptions = {sub};
    for (int i = 0; i < count; ++i) {
      ProxyNode node = MakeNode("n" + std::to_string(i), "vless", "node" + std::to_string(i) + ".example.test", 443);
      node.uuid = "b831381d-6324-4d53-ad4f-8cda48b3" + std::to_string(10000 + i).substr(1);
      node.password = "node-secret-" + std::to_string(i);
      node.tls = true;
      node.subscription_id = "sub1";
      state.nodes.push_back(node);
    }
    SaveStore(state);
  }

  ProxyManager& MakeWatched() {
    ProxyManagerSettings settings;
    settings.uiStateBuilt = [this] { landed.push_back(manager->PublishedUiStateGeneration()); };
    return Make(settings);
  }

  bool WaitPublished(ProxyManager& m) {
    return RunUntil([&] { return m.PublishedUiStateGeneration() == m.StateGeneration(); });
  }

  std::vector<uint64_t> landed;  // the published generation at each uiStateBuilt
};

TEST_F(ProxyUiStateTest, PushedStateFollowsChangesInOrderAndEqualsABuildOnTheSpot) {
  SaveLargeStore(2000);
  ProxyManager& m = MakeWatched();
  ASSERT_TRUE(WaitPublished(m));
  const std::shared_ptr<const std::string> before = m.PublishedUiStateText();
  EXPECT_EQ(*before, m.UiStateText());

  // A burst of changes in one turn: each answers at once, with the node
  // list built before the burst still the published one, and the settings
  // around it already as the last change left them.
  const uint64_t builtBefore = m.PublishedUiStateGeneration();
  const bool killSwitch = m.State().kill_switch;
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(m.SetConfig("killSwitch", i % 2 == 0 ? !killSwitch : killSwitch));
    ASSERT_TRUE(m.SetConfig("bypass", "host" + std::to_string(i) + ".test"));
  }
  const json midway = ParseJson(*m.PublishedUiStateText()).value_or(json());
  EXPECT_EQ(m.PublishedUiStateGeneration(), builtBefore) << "a change built the node list on the UI thread";
  EXPECT_EQ(midway["bypass"], "host19.test");
  EXPECT_EQ(midway["killSwitch"], killSwitch);
  EXPECT_EQ(midway["nodes"].size(), 2000u);
  ASSERT_TRUE(WaitPublished(m));
  EXPECT_EQ(*m.PublishedUiStateText(), m.UiStateText());
  EXPECT_EQ(ParseJson(*m.PublishedUiStateText()).value_or(json())["bypass"], "host19.test");

  // Node changes, each waited for: every one shows, builds land in order.
  const std::vector<std::function<void()>> changes = {
      [&] { ASSERT_TRUE(m.RemoveNode("n5")); },
      [&] {
        ASSERT_EQ(m.UpsertNode({{"id", "n7"}, {"name", "Edited"}, {"type", "socks5"}, {"server", "10.0.0.7"},
                                {"port", 1080}})["ok"],
                  true);
      },
      [&] { ASSERT_TRUE(m.SetSubscriptionEnabled("sub1", false)); },
  };
  for (const auto& change : changes) {
    change();
    ASSERT_TRUE(WaitPublished(m));
    EXPECT_EQ(*m.PublishedUiStateText(), m.UiStateText());
  }
  const json shown = ParseJson(*m.PublishedUiStateText()).value_or(json());
  ASSERT_EQ(shown["nodes"].size(), 1999u);
  EXPECT_EQ(shown["nodes"][6]["name"], "Edited");
  EXPECT_EQ(shown["nodes"][6]["problem"], "") << "an address needs no DNS";
  EXPECT_EQ(shown["nodes"][7]["problem"], "proxy.nodeDnsUnused");
  EXPECT_EQ(shown["subscriptions"][0]["nodeCount"], 1999);
  EXPECT_EQ(shown["subscriptions"][0]["enabled"], false);
  ASSERT_FALSE(landed.empty());
  for (size_t i = 1; i < landed.size(); ++i) EXPECT_GT(landed[i], landed[i - 1]) << "an older build landed later";
  EXPECT_LT(landed.size(), 20u) << "the burst's builds were not folded into the newest";
}

// The pages get no credentials and no share links; a node's link comes on
// request only.
TEST_F(ProxyUiStateTest, PushedStateCarriesNoShareLinkNorCredential) {
  SaveLargeStore(3);
  ProxyManager& m = MakeWatched();
  ASSERT_TRUE(WaitPublished(m));
  const std::string text = *m.PublishedUiStateText();
  for (const char* secret : {"node-secret-", "b831381d", "sub-token", "vless://", "\"uri\""}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(ParseJson(text).value_or(json())["nodes"].size(), 3u);
  EXPECT_NE(m.ShareLink("n1").find("b831381d"), std::string::npos);
}

// What the MCP tools answer with: after each change, a state that shows it,
// the same document as the whole state made on the spot without what agents
// may not see.
TEST_F(ProxyUiStateTest, AgentStateShowsEveryChangeAndEqualsTheWholeStateMadeOnTheSpot) {
  SaveLargeStore(300);
  ProxyManager& m = MakeWatched();
  const auto agentState = [&] {
    std::optional<json> answered;
    m.WhenAgentStateReady([&](json state) { answered = m.heldJsonTexts().Resolve(state); });
    EXPECT_FALSE(answered.has_value()) << "answered inside the call";
    EXPECT_TRUE(RunUntil([&] { return answered.has_value(); }));
    return answered.value_or(json());
  };
  const bool killSwitch = m.State().kill_switch;
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"at start", [] {}},
      {"kill switch", [&] { ASSERT_TRUE(m.SetConfig("killSwitch", !killSwitch)); }},
      {"both protections and the bypass list in one turn",
       [&] {
         ASSERT_TRUE(m.SetConfig("killSwitch", killSwitch));
         ASSERT_TRUE(m.SetConfig("webrtcProtect", true));
         ASSERT_TRUE(m.SetConfig("bypass", "intranet.test"));
       }},
      {"a removed node", [&] { ASSERT_TRUE(m.RemoveNode("n5")); }},
      {"an edited node",
       [&] {
         ASSERT_EQ(m.UpsertNode({{"id", "n7"}, {"name", "Edited"}, {"type", "socks5"}, {"server", "10.0.0.7"},
                                 {"port", 1080}, {"username", "who"}, {"password", "pw"}})["ok"],
                   true);
       }},
      {"a subscription switched off", [&] { ASSERT_TRUE(m.SetSubscriptionEnabled("sub1", false)); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    change();
    const json answered = agentState();
    EXPECT_EQ(answered, AgentSafeProxyState(m.StateJson()));
    const std::string text = answered.dump();
    for (const char* secret : {"node-secret-", "b831381d", "sub-token", "\"who\""}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
  }
  const json last = agentState();
  EXPECT_EQ(last["killSwitch"], killSwitch);
  EXPECT_EQ(last["webrtcProtect"], true);
  EXPECT_EQ(last["bypass"], "intranet.test");
  ASSERT_EQ(last["nodes"].size(), 299u);
  EXPECT_EQ(last["nodes"][6]["name"], "Edited");
  EXPECT_EQ(last["subscriptions"][0]["nodeCount"], 299);
}

// Destroyed with builds asked for and running: nothing lands on a gone manager.
TEST_F(ProxyUiStateTest, ManagerGoesWhileABuildRuns) {
  SaveLargeStore(5000);
  for (int round = 0; round < 3; ++round) {
    ProxyManager& m = MakeWatched();
    ASSERT_TRUE(m.SetConfig("bypass", "round" + std::to_string(round) + ".test"));
    RunUntil([] { return false; }, 5 * round);
    manager.reset();
  }
  RunUntil([] { return false; }, 200);  // a result posted by a gone manager's builder is turned away
}

}  // namespace
}  // namespace quorl
