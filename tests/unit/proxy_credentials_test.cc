// The credential key of proxy.json: a lost key never costs the stored
// credentials, no key is created while sealed values wait for the old one,
// and the proxy state says where the key lives and what could not be opened.
#include "browser/file_util.h"
#include "support/proxy_import_wait.h"
#include "browser/proxy_node_check.h"
#include "browser/proxy_routes.h"
#include "browser/proxy_secret_service.h"
#include "unit/proxy_manager_fixture.h"

namespace quorl {
namespace {

class ProxyCredentialsTest : public ProxyManagerTest {
 protected:
  std::filesystem::path KeyPath() const { return dir / CredentialProtector::kKeyFileName; }

  // A store of two nodes with sealed credentials, written under a key file
  // that is then taken away (a copied profile, a restored backup).
  json StoreWithLostKey() {
    ProxyState state;
    ProxyNode locked = MakeNode("locked", "trojan", "198.51.100.1", 443);
    locked.password = "trojan-secret";
    state.nodes.push_back(locked);
    ProxyNode open = MakeNode("open", "socks5", "198.51.100.2", 1080);  // no credentials at all
    state.nodes.push_back(open);
    SaveStore(state);
    std::filesystem::remove(KeyPath());
    return (*ParseJson(*ReadFile(dir / kProxyStoreFileName)))["nodes"];
  }
};

TEST_F(ProxyCredentialsTest, MissingKeyKeepsSealedValuesAndCreatesNoKey) {
  const json stored = StoreWithLostKey();
  const std::string sealed = stored[0]["password"];
  ASSERT_TRUE(CredentialProtector::IsProtected(sealed));

  ProxyManager& m = Make();
  EXPECT_FALSE(std::filesystem::exists(KeyPath())) << "a new key would strand the sealed values";
  ASSERT_EQ(m.State().nodes.size(), 2u);
  EXPECT_EQ(m.State().nodes[0].password, sealed);

  // The user is told, per store and per node.
  const json state = m.StateJson();
  EXPECT_EQ(state["credentials"]["keyStore"], "none");
  EXPECT_EQ(state["credentials"]["lockedCount"], 1);
  EXPECT_EQ(state["nodes"][0]["problem"], kCredentialsLockedCode);
  EXPECT_EQ(state["nodes"][1]["problem"], "");

  // A save that needs no key writes the sealed value back exactly as stored.
  ASSERT_TRUE(m.SetConfig("webrtcProtect", false));
  Settle(m);
  EXPECT_EQ((*ParseJson(*ReadFile(dir / kProxyStoreFileName)))["nodes"][0]["password"], sealed);
  EXPECT_FALSE(m.StateJson()["credentials"]["saveBlocked"].get<bool>());

  // A new credential cannot be sealed without a key, and no key may be made:
  // the change is refused with the reason and taken back, so nothing shows
  // that the next start would lose; the file keeps the sealed value.
  const json edited = m.UpsertNode({{"name", "new"}, {"type", "socks5"}, {"server", "198.51.100.3"}, {"port", 1080},
                                    {"password", "fresh"}});
  EXPECT_EQ(edited["ok"], false);
  EXPECT_EQ(edited["code"], "proxy.saveLocked");
  const json imported = test_support::ImportAndWait(m, "trojan://pw@198.51.100.4:443#paid", "");
  EXPECT_EQ(imported["ok"], false) << imported;
  EXPECT_EQ(imported["code"], "proxy.saveLocked");
  EXPECT_EQ(m.State().nodes.size(), 2u);
  EXPECT_TRUE(m.StateJson()["credentials"]["saveBlocked"].get<bool>());
  EXPECT_EQ(m.StateJson()["store"]["saveError"], "proxy.saveLocked");
  EXPECT_FALSE(std::filesystem::exists(KeyPath()));
  const std::string file = *ReadFile(dir / kProxyStoreFileName);
  EXPECT_EQ(file.find("fresh"), std::string::npos);
  EXPECT_EQ((*ParseJson(file))["nodes"][0]["password"], sealed);
  EXPECT_EQ((*ParseJson(file))["nodes"].size(), 2u);

  // A route to the locked node is blocked, never sent with sealed text.
  ProxyRoute route;
  route.rule = "locked";
  EXPECT_EQ(m.ResolveRoute(route).url, kKillSwitchProxyUrl);
}

TEST_F(ProxyCredentialsTest, RestoredKeyOpensWhatWasKept) {
  const std::string key_text = [&] {
    // Write the store again under a known key, keep that key aside.
    ProxyState state;
    ProxyNode node = MakeNode("locked", "trojan", "198.51.100.1", 443);
    node.password = "trojan-secret";
    state.nodes.push_back(node);
    SaveStore(state);
    std::string text = *ReadFile(KeyPath());
    std::filesystem::remove(KeyPath());
    return text;
  }();
  {
    ProxyManager& m = Make();
    ASSERT_TRUE(m.SetConfig("webrtcProtect", false));  // a save while locked
  }
  manager.reset();
  ASSERT_TRUE(WriteFileAtomic(KeyPath(), key_text, FileAccess::kOwnerOnly));
  ProxyManager& m = Make();
  ASSERT_EQ(m.State().nodes.size(), 1u);
  EXPECT_EQ(m.State().nodes[0].password, "trojan-secret");
  EXPECT_FALSE(m.State().webrtc_protect);
  EXPECT_EQ(m.StateJson()["credentials"]["keyStore"], "key-file");
  EXPECT_EQ(m.StateJson()["credentials"]["lockedCount"], 0);
}

TEST_F(ProxyCredentialsTest, KeyIsCreatedWhenNothingWaitsForAnOldOne) {
  ProxyManager& m = Make();
  EXPECT_FALSE(std::filesystem::exists(KeyPath()));  // nothing to seal yet
  EXPECT_EQ(m.StateJson()["credentials"]["keyStore"], "none");
  ASSERT_TRUE(m.UpsertNode({{"name", "n"}, {"type", "socks5"}, {"server", "198.51.100.3"}, {"port", 1080},
                            {"password", "fresh"}})["ok"]);
  EXPECT_TRUE(std::filesystem::exists(KeyPath()));
  EXPECT_EQ(m.StateJson()["credentials"]["keyStore"], "key-file");
  Settle(m);
  EXPECT_EQ(ReadFile(dir / kProxyStoreFileName)->find("fresh"), std::string::npos);

  // Removing the locked nodes of a lost key frees the way for a new key.
  manager.reset();
  std::filesystem::remove(KeyPath());
  ProxyManager& again = Make();
  EXPECT_EQ(again.StateJson()["credentials"]["lockedCount"], 1);
  ASSERT_TRUE(again.RemoveNode(again.State().nodes[0].id));
  ASSERT_TRUE(again.UpsertNode({{"name", "m"}, {"type", "socks5"}, {"server", "198.51.100.4"}, {"port", 1080},
                                {"password", "other"}})["ok"]);
  EXPECT_TRUE(std::filesystem::exists(KeyPath()));
  EXPECT_FALSE(again.StateJson()["credentials"]["saveBlocked"].get<bool>());
}

// The Secret Service path needs a session bus with a running service; the
// machines that run the suite have none, so there the test says so and stops.
TEST_F(ProxyCredentialsTest, SecretServiceHoldsTheKeyWhenRunning) {
  if (!secret_service::Available()) GTEST_SKIP() << "no session bus with the Secret Service library here";
  ProxyManagerSettings settings;
  ProxyManager& m = *[&] {
    manager = std::make_unique<ProxyManager>(dir.path(), nullptr, settings);
    return manager.get();
  }();
  ASSERT_TRUE(m.UpsertNode({{"name", "n"}, {"type", "socks5"}, {"server", "198.51.100.3"}, {"port", 1080},
                            {"password", "fresh"}})["ok"]);
  if (m.KeyStore() != CredentialKeyStore::kSecretService) GTEST_SKIP() << "the Secret Service refused the key";
  EXPECT_FALSE(std::filesystem::exists(KeyPath()));
  manager.reset();
  manager = std::make_unique<ProxyManager>(dir.path(), nullptr, settings);
  EXPECT_EQ(manager->State().nodes[0].password, "fresh");
}

}  // namespace
}  // namespace quorl
