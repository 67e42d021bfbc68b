// Route resolution and its description, on a store without a running core.
#include "browser/proxy_routes.h"
#include "browser/proxy_regions.h"

#include "unit/proxy_manager_fixture.h"

namespace quorl {
namespace {

ProxyState AutoStore() {
  ProxyState state;
  auto add = [&](const std::string& id, const std::string& type, const std::string& server, int latency,
                 const std::string& region, const std::string& sub) {
    ProxyNode node = MakeNode(id, type, server, 443);
    node.latency_ms = latency;
    node.region = region;
    node.subscription_id = sub;
    state.nodes.push_back(node);
  };
  add("a", "vmess", "a.example", -1, "JP", "");
  add("b", "vmess", "b.example", 120, "JP", "s1");
  add("c", "trojan", "c.example", 80, "US", "s1");
  add("d", "vless", "d.example", 80, "US", "");
  add("lo", "ss", "127.0.0.1", 5, "JP", "");     // loopback tunnel: never auto
  add("ls", "socks5", "127.0.0.1", 60, "SG", "");  // local socks5: eligible
  return state;
}

TEST(ProxyRouteNodeTest, RulesSelectNodes) {
  const ProxyState state = AutoStore();
  struct Row {
    const char* rule;
    const char* expected;  // "" for none
  };
  const Row rows[] = {
      {"", ""},
      {"direct", ""},
      {"inherit", ""},
      {"auto", "ls"},            // 60 beats 80 and 120; "lo" is skipped
      {"auto:", "ls"},
      {"auto:jp", "b"},          // region upper-cased; "lo" skipped
      {"auto:US", "c"},          // equal latency: the earlier node
      {"auto:sub:s1", "c"},
      {"auto:sub:", "ls"},       // nodes without a subscription
      {"auto:FR", ""},
      {"a", "a"},
      {"lo", "lo"},              // named by id it still resolves
      {"gone", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.rule);
    const ProxyNode* node = ResolveRouteNode(state, row.rule);
    EXPECT_EQ(node ? node->id : "", row.expected);
  }
  ProxyState untested = state;
  for (ProxyNode& node : untested.nodes) node.latency_ms = 0;
  EXPECT_EQ(ResolveRouteNode(untested, "auto")->id, "a");
}

class ProxyRoutesTest : public ProxyManagerTest {};

TEST_F(ProxyRoutesTest, ResolveWithoutCore) {
  ProxyState state = AutoStore();
  state.nodes.push_back(MakeNode("h", "http", "proxy.example", 3128));
  state.nodes.push_back(MakeNode("v6", "socks5", "2001:db8::1", 1080));
  state.default_proxy = "auto:US";
  state.bypass = "*.lan";
  SaveStore(state);
  ProxyManager& m = Make();  // no core binary anywhere: nothing runs
  ASSERT_TRUE(m.CoreBinary().empty());
  struct Row {
    const char* rule;
    const char* url;
  };
  const Row rows[] = {
      {"direct", ""},
      {"h", "http://proxy.example:3128"},
      {"v6", "socks5://[2001:db8::1]:1080"},
      {"c", "socks5://127.0.0.1:1"},  // needs the core: kill switch
      {"gone", "socks5://127.0.0.1:1"},
      {"", "socks5://127.0.0.1:1"},   // default auto:US picks c
      {"ls", "socks5://127.0.0.1:443"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.rule);
    const ProxyConfig config = m.ResolveRoute({row.rule, "space", "s", "S", false});
    EXPECT_EQ(config.url, row.url);
    EXPECT_EQ(config.bypassList, "*.lan");
    EXPECT_TRUE(config.webrtcProtect);
  }
  ASSERT_TRUE(m.SetConfig("killSwitch", false));
  EXPECT_EQ(m.ResolveRoute({"c", "", "", "", false}).url, "");
  EXPECT_EQ(m.ResolveRoute({"gone", "", "", "", false}).url, "");
}

TEST_F(ProxyRoutesTest, DescribeRoute) {
  SaveStore(AutoStore());
  ProxyManager& m = Make();
  const json direct = m.DescribeRoute({"", "global", "", "", true});
  EXPECT_EQ(direct["rule"], "direct");
  EXPECT_EQ(direct["mode"], "direct");
  EXPECT_FALSE(direct["active"].get<bool>());
  EXPECT_FALSE(direct["blocked"].get<bool>());
  EXPECT_FALSE(direct.contains("node"));

  const json autoUs = m.DescribeRoute({"auto:US", "folder", "f1", "Work", true});
  EXPECT_EQ(autoUs["mode"], "auto");
  EXPECT_TRUE(autoUs["active"].get<bool>());
  EXPECT_EQ(autoUs["node"]["id"], "c");
  EXPECT_EQ(autoUs["node"]["latency"], 80);
  EXPECT_EQ(autoUs["node"]["flag"], RegionFlag("US"));
  EXPECT_EQ(autoUs["sourceName"], "Work");
  EXPECT_TRUE(autoUs["inherited"].get<bool>());

  const json missing = m.DescribeRoute({"gone", "space", "s", "S", false});
  EXPECT_EQ(missing["mode"], "node");
  EXPECT_FALSE(missing["active"].get<bool>());
  EXPECT_TRUE(missing["blocked"].get<bool>());
}

}  // namespace
}  // namespace quorl
