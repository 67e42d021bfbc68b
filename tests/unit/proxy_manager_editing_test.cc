// Node editing, import, the global settings, the credential lookup and the
// UI state document, with proxy.json read back by a second manager.
#include "support/proxy_import_wait.h"
#include "browser/file_util.h"
#include "browser/proxy_routes.h"
#include "unit/proxy_manager_fixture.h"

namespace quorl {
namespace {

class ProxyEditingTest : public ProxyManagerTest {};

const char kTwoLinksAndSsr[] =
    "socks5://u:p@198.51.100.1:1080#one\n"
    "trojan://secret@198.51.100.2:443#two\n"
    "ssr://c29tZXRoaW5n\n";

TEST_F(ProxyEditingTest, ImportCreatesSourceAndCountsSkips) {
  ProxyManager& m = Make();
  const json result = test_support::ImportAndWait(m, kTwoLinksAndSsr, "Pasted");
  EXPECT_EQ(result, json({{"ok", true}, {"added", 2}, {"skipped", 1}, {"code", "proxy.imported"}}));
  ASSERT_EQ(m.State().subscriptions.size(), 1u);
  const ProxySubscription& sub = m.State().subscriptions[0];
  EXPECT_EQ(sub.name, "Pasted");
  EXPECT_TRUE(sub.url.empty());
  ASSERT_EQ(m.State().nodes.size(), 2u);
  EXPECT_EQ(m.State().nodes[0].subscription_id, sub.id);
  EXPECT_EQ(changes, 1);

  test_support::ImportAndWait(m, kTwoLinksAndSsr, "Pasted");  // same source: same subscription, nodes doubled
  EXPECT_EQ(m.State().subscriptions.size(), 1u);
  EXPECT_EQ(m.State().nodes.size(), 4u);

  EXPECT_EQ(test_support::ImportAndWait(m, "ssr://c29tZXRoaW5n", ""),
            json({{"ok", false}, {"added", 0}, {"skipped", 1}, {"code", "proxy.importUnsupported"}}));
  EXPECT_EQ(test_support::ImportAndWait(m, "", "")["code"], "proxy.importEmpty");
  // A refused import under a new source name adds no empty, unsaved source.
  EXPECT_EQ(test_support::ImportAndWait(m, "ssr://c29tZXRoaW5n", "Other")["code"], "proxy.importUnsupported");
  EXPECT_EQ(m.State().subscriptions.size(), 1u);
  EXPECT_EQ(changes, 2);

  // Saved with the credentials sealed, and read back whole.
  const std::string file = *ReadFile(dir / kProxyStoreFileName);
  EXPECT_EQ(file.find("\"secret\""), std::string::npos);
  const ProxyState saved = m.State();
  Make();
  EXPECT_EQ(manager->State(), saved);
}

TEST_F(ProxyEditingTest, UpsertNodeValidatesAndFills) {
  ProxyManager& m = Make();
  struct Refused {
    const char* why;
    json object;
  };
  const Refused refused[] = {
      {"not an object", json::array()},
      {"no port", {{"server", "h"}}},
      {"port as text", {{"server", "h"}, {"port", "1080"}}},
      {"port 0", {{"server", "h"}, {"port", 0}}},
      {"port 65536", {{"server", "h"}, {"port", 65536}}},
      {"port 2^32+1080", {{"server", "h"}, {"port", 4294968376ULL}}},
      {"port 1e10", {{"server", "h"}, {"port", 1e10}}},
      {"no server", {{"port", 1080}}},
  };
  for (const Refused& row : refused) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(m.UpsertNode(row.object), json({{"ok", false}, {"code", "proxy.invalidNode"}}));
  }
  EXPECT_EQ(changes, 0);

  const json added = m.UpsertNode({{"id", "nosuch"}, {"server", "h.example"}, {"port", 1080.7}});
  ASSERT_TRUE(added["ok"].get<bool>());
  ASSERT_EQ(m.State().nodes.size(), 1u);
  const ProxyNode& node = m.State().nodes[0];
  EXPECT_NE(node.id, "nosuch");
  EXPECT_EQ(added["id"], node.id);
  EXPECT_EQ(node.name, "h.example:1080");
  EXPECT_EQ(node.type, "socks5");
  EXPECT_EQ(node.network, "tcp");
  EXPECT_FALSE(node.tls);

  const std::string id = node.id;
  m.UpsertNode({{"id", id}, {"server", "t.example"}, {"port", 443}, {"type", "trojan"}, {"password", "pw"},
                {"subscriptionId", "s1"}});
  EXPECT_TRUE(m.State().nodes[0].tls);
  EXPECT_EQ(m.State().nodes[0].subscription_id, "s1");
  m.UpsertNode({{"id", id}, {"server", "t.example"}, {"port", 443}, {"type", "gopher"}});
  EXPECT_EQ(m.State().nodes.size(), 1u);
  EXPECT_EQ(m.State().nodes[0].type, "socks5");
  EXPECT_FALSE(m.State().nodes[0].tls);
  EXPECT_EQ(m.State().nodes[0].password, "");           // missing members reset
  EXPECT_EQ(m.State().nodes[0].subscription_id, "s1");  // except the subscription
}

TEST_F(ProxyEditingTest, RemoveAndClearNodes) {
  ProxyState state;
  state.nodes = {MakeNode("a", "socks5", "h", 1), MakeNode("b", "socks5", "h", 2), MakeNode("c", "socks5", "h", 3)};
  state.nodes[1].subscription_id = "s";
  state.nodes[2].subscription_id = "s";
  state.default_proxy = "a";
  SaveStore(state);
  ProxyManager& m = Make();
  EXPECT_FALSE(m.RemoveNode("zz"));
  EXPECT_EQ(changes, 0);
  // Named by the node's own id, which the removal moves out of the list.
  EXPECT_TRUE(m.RemoveNode(m.State().nodes[0].id));
  EXPECT_EQ(m.State().default_proxy, "direct");
  ASSERT_TRUE(m.SetConfig("defaultProxy", "b"));
  m.ClearNodes("s");
  EXPECT_TRUE(m.State().nodes.empty());
  EXPECT_EQ(m.State().default_proxy, "b");  // left naming the removed node
  ASSERT_TRUE(m.SetConfig("defaultProxy", "auto"));
  m.ClearNodes("");
  EXPECT_EQ(m.State().default_proxy, "direct");
}

TEST_F(ProxyEditingTest, SetConfigTakesOnlyTheRightTypes) {
  ProxyManager& m = Make();
  struct Row {
    const char* key;
    json value;
    bool accepted;
  };
  const Row rows[] = {
      {"killSwitch", 1, false},
      {"killSwitch", false, true},
      {"webrtcProtect", "false", false},
      {"webrtcProtect", false, true},
      {"bypass", "", true},
      {"bypass", 5, false},
      {"defaultProxy", "no-such-node", true},
      {"DefaultProxy", "direct", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.key) + " " + row.value.dump());
    EXPECT_EQ(m.SetConfig(row.key, row.value), row.accepted);
  }
  EXPECT_EQ(changes, 4);
  const ProxyState saved = m.State();
  EXPECT_FALSE(saved.kill_switch);
  EXPECT_EQ(saved.bypass, "");
  Make();
  EXPECT_EQ(manager->State(), saved);
}

TEST_F(ProxyEditingTest, CredentialsOfTheFirstNodeWithAny) {
  ProxyState state;
  state.nodes = {MakeNode("a", "http", "Proxy.Example", 8080), MakeNode("b", "http", "Proxy.Example", 8080),
                 MakeNode("c", "http", "proxy.example", 8080), MakeNode("d", "socks5", "other", 1)};
  state.nodes[1].username = "bob";
  state.nodes[1].password = "pw-b";
  state.nodes[2].username = "carol";
  state.nodes[3].password = "only-password";
  SaveStore(state);
  ProxyManager& m = Make();
  std::string user = "keep", password = "keep";
  EXPECT_FALSE(m.GetProxyCredentials("proxy.example", 9999, user, password));
  EXPECT_EQ(user, "keep");
  // The engine reports host names in lower case.
  std::thread io([&] { EXPECT_TRUE(m.GetProxyCredentials("proxy.example", 8080, user, password)); });
  io.join();
  EXPECT_EQ(user, "bob");
  EXPECT_EQ(password, "pw-b");
  EXPECT_TRUE(m.GetProxyCredentials("other", 1, user, password));
  EXPECT_EQ(user, "");
  EXPECT_EQ(password, "only-password");
  m.RemoveNode("b");  // the lookup follows the saved node list
  EXPECT_TRUE(m.GetProxyCredentials("proxy.example", 8080, user, password));
  EXPECT_EQ(user, "carol");
}

TEST_F(ProxyEditingTest, StateJsonShowsNoSecrets) {
  ProxyManager& fresh = Make();
  const json empty = fresh.StateJson();
  EXPECT_EQ(empty["nodes"], json::array());
  EXPECT_EQ(empty["defaultProxy"], "direct");
  EXPECT_EQ(empty["bypass"], kDefaultProxyBypass);
  EXPECT_EQ(empty["coreVersion"], "sing-box 1.14.4");
  EXPECT_FALSE(empty["coreRunning"].get<bool>());
  EXPECT_FALSE(empty["testing"].get<bool>());

  ProxyState state;
  ProxyNode node = MakeNode("n1", "hysteria2", "h.example", 443);
  node.password = "hy-pass-1";
  node.obfs = "salamander";
  node.obfs_password = "obfs-pass-2";
  node.reality_public_key = "pubkey";
  node.subscription_id = "s1";
  state.nodes = {node, MakeNode("n2", "socks5", "x", 1)};
  state.nodes[1].subscription_id = "nowhere";
  ProxySubscription sub;
  sub.id = "s1";
  sub.name = "Provider";
  ProxySubscription none;
  none.id = "s2";
  state.subscriptions = {sub, none};
  SaveStore(state);
  ProxyManager& m = Make();
  const json ui = m.StateJson();
  const std::string text = ui.dump();
  EXPECT_EQ(text.find("hy-pass-1"), std::string::npos);
  EXPECT_EQ(text.find("obfs-pass-2"), std::string::npos);
  EXPECT_EQ(text.find("pubkey"), std::string::npos);
  EXPECT_TRUE(ui["nodes"][0]["reality"].get<bool>());
  EXPECT_EQ(ui["nodes"][0].size(), 20u);  // with "problem" and "problemDetail", without a share link
  EXPECT_EQ(m.ShareLink("n1").rfind("hysteria2://", 0), 0u);
  EXPECT_NE(m.ShareLink("n1").find("hy-pass-1"), std::string::npos);
  EXPECT_EQ(ui["subscriptions"][0]["nodeCount"], 1);
  EXPECT_EQ(ui["subscriptions"][1]["nodeCount"], 0);
  EXPECT_EQ(ui["subscriptions"][0].size(), 12u);
}

// Imports are written from a copy of the store made on a worker thread;
// whatever order two imports and an edit finish in, every node of each is
// kept, in memory and in the proxy.json the next start reads.
TEST_F(ProxyEditingTest, ImportsAndEditsThatOverlapAllLand) {
  ProxyManager& m = Make();
  std::string first, second;
  for (int i = 1; i <= 300; ++i) {
    first += "socks5://u:p@198.51.100." + std::to_string(i % 250 + 1) + ":" + std::to_string(2000 + i) + "#a" +
             std::to_string(i) + "\n";
    second += "http://198.51.100.7:" + std::to_string(3000 + i) + "#b" + std::to_string(i) + "\n";
  }
  auto answers = std::make_shared<std::vector<json>>();
  m.Import(first, "First", [answers](const json& a) { answers->push_back(a); });
  m.Import(second, "Second", [answers](const json& a) { answers->push_back(a); });
  // An edit right after an import's worker wrote the store, before the
  // import is back on this thread: that import was overtaken.
  ASSERT_TRUE(RunUntil([&] { return std::filesystem::exists(dir / kProxyStoreFileName); }, 60000));
  EXPECT_EQ(m.UpsertNode({{"server", "203.0.113.9"}, {"port", 1080}, {"name", "hand"}})["ok"], true);
  ASSERT_TRUE(RunUntil([&] { return answers->size() == 2; }, 60000));
  for (const json& answer : *answers) EXPECT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(m.State().nodes.size(), 601u);
  EXPECT_EQ(m.State().subscriptions.size(), 2u);

  ProxyManager& again = Make();
  EXPECT_EQ(again.State().nodes.size(), 601u);
  EXPECT_EQ(again.State().subscriptions.size(), 2u);
  int withPassword = 0;
  for (const ProxyNode& node : again.State().nodes) withPassword += node.password == "p";
  EXPECT_EQ(withPassword, 300);
}

// A node with a value the core refuses is imported, shown with its problem,
// passed by "auto" and blocked when named: the other nodes are unaffected.
TEST_F(ProxyEditingTest, RefusedNodeIsShownAndPassedBy) {
  ProxyManager& m = Make();
  ASSERT_TRUE(test_support::ImportAndWait(m, "vless://u@198.51.100.1:443?security=tls&flow=xtls-rprx-direct#bad\n"
                       "socks5://u:p@198.51.100.2:1080?security=tls#tls-socks\n"
                       "socks5://198.51.100.3:1080#good\n",
                       "")["ok"]);
  const json nodes = m.StateJson()["nodes"];
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0]["problem"], "proxy.nodeRefused");
  EXPECT_NE(nodes[0]["problemDetail"].get<std::string>().find("xtls-rprx-direct"), std::string::npos);
  EXPECT_EQ(nodes[1]["problem"], "proxy.nodeRefused");
  EXPECT_EQ(nodes[2]["problem"], "");

  ProxyRoute route;
  route.rule = "auto";
  EXPECT_EQ(m.ResolveRoute(route).url, "socks5://198.51.100.3:1080");
  // SOCKS5 over TLS is never handed to the engine as plain SOCKS5.
  route.rule = m.State().nodes[1].id;
  EXPECT_EQ(m.ResolveRoute(route).url, kKillSwitchProxyUrl);
}

// A server with an underscore, as providers' lists write them, is stored and
// used after it is read back; an internationalised one is stored in its
// "xn--" form; a Host with CR and LF is refused with why.
TEST_F(ProxyEditingTest, RealServersAreStoredAndUsed) {
  ProxyManager& m = Make();
  const json added = m.UpsertNode({{"server", "hk_01.provider.test"}, {"port", 1080}});
  ASSERT_TRUE(added["ok"].get<bool>()) << added;
  const json idn = m.UpsertNode({{"server", "b\xC3\xBC" "cher.example"}, {"port", 1080}});
  ASSERT_TRUE(idn["ok"].get<bool>()) << idn;
  const json smuggled = m.UpsertNode({{"server", "127.0.0.1"},
                                      {"port", 6379},
                                      {"type", "vmess"},
                                      {"network", "ws"},
                                      {"wsHost", "x\r\nSET pwned 1\r\n.test"}});
  EXPECT_FALSE(smuggled["ok"].get<bool>());
  EXPECT_NE(smuggled.value("message", "").find("the transport's host holds the byte 0x0D"), std::string::npos)
      << smuggled;

  Make();  // read back from proxy.json
  const json nodes = manager->StateJson()["nodes"];
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0]["problem"], "");
  EXPECT_EQ(manager->State().nodes[1].server, "xn--bcher-kva.example");
  ProxyRoute route;
  route.rule = added["id"].get<std::string>();
  EXPECT_EQ(manager->ResolveRoute(route).url, "socks5://hk_01.provider.test:1080");
}

}  // namespace
}  // namespace quorl
