// The store's saves, made off the UI thread: a burst of changes lands in
// proxy.json in its order, changes made just before the exit are saved, a
// write that fails takes back every change since the last save that landed
// and says so, and the core follows the saved node set.
#include "browser/file_util.h"
#include "unit/proxy_manager_fixture.h"

namespace quorl {
namespace {

class ProxySavesTest : public ProxyManagerTest {
 protected:
  std::filesystem::path StorePath() const { return dir / kProxyStoreFileName; }
  ProxyState Stored() const {
    const auto protector = CredentialProtector::ForUserDataDir(dir.path());
    return ProxyStoreFromJson(ReadFile(StorePath()).value_or(""), *protector);
  }
};

TEST_F(ProxySavesTest, BurstOfChangesLandsInOrder) {
  ProxyState start;
  for (const char* id : {"a", "b", "c"}) start.nodes.push_back(MakeNode(id, "trojan", "198.51.100.1", 443));
  SaveStore(start);
  ProxyManager& m = Make();
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(m.SetConfig("bypass", "host" + std::to_string(i)));
  ASSERT_TRUE(m.RemoveNode("b"));
  ASSERT_EQ(m.UpsertNode({{"id", "c"}, {"server", "203.0.113.7"}, {"port", 8443}, {"password", "pw"}})["ok"], true);
  ASSERT_TRUE(m.SetConfig("killSwitch", false));
  const ProxyState wanted = m.State();
  Settle(m);
  EXPECT_EQ(m.State(), wanted);
  EXPECT_EQ(Stored(), wanted);
  EXPECT_EQ(m.SaveFailure(), "");
}

// The browser's exit ends the manager right after the last change: every
// change it took is in proxy.json before it is gone.
TEST_F(ProxySavesTest, ChangesMadeJustBeforeExitAreSaved) {
  ProxyState start;
  for (int i = 0; i < 2000; ++i) start.nodes.push_back(MakeNode("n" + std::to_string(i), "trojan", "198.51.100.1", 443));
  SaveStore(start);
  ProxyManager& m = Make();
  ASSERT_TRUE(m.SetConfig("bypass", "first"));
  ASSERT_TRUE(m.RemoveNode("n7"));
  ASSERT_EQ(m.UpsertNode({{"id", "n9"}, {"server", "203.0.113.7"}, {"port", 8443}, {"password", "pw"}})["ok"], true);
  ASSERT_TRUE(m.SetConfig("bypass", "last"));
  const ProxyState wanted = m.State();
  manager.reset();
  EXPECT_EQ(Stored(), wanted);
}

TEST_F(ProxySavesTest, FailedWriteTakesBackEveryUnsavedChangeAndSaysSo) {
  ProxyState start;
  for (const char* id : {"a", "b"}) start.nodes.push_back(MakeNode(id, "socks5", "198.51.100.1", 1080));
  SaveStore(start);
  ProxyManager& m = Make();
  ASSERT_TRUE(m.SetConfig("killSwitch", false));
  Settle(m);
  const ProxyState saved = m.State();
  const std::string savedText = *ReadFile(StorePath());

  // The new text goes to proxy.json.tmp first: a folder there fails the write.
  std::filesystem::create_directories(dir / "proxy.json.tmp" / "x");
  const int refused = m.RefusedChanges();
  const int changesBefore = changes;
  ASSERT_TRUE(m.SetConfig("bypass", "localhost"));
  ASSERT_TRUE(m.RemoveNode("a"));
  EXPECT_EQ(m.State().nodes.size(), 1u);  // shown while it is written
  Settle(m);
  EXPECT_EQ(m.State(), saved) << "both changes are taken back";
  EXPECT_EQ(m.RefusedChanges(), refused + 1);
  EXPECT_EQ(m.StateJson()["store"]["saveError"], "proxy.saveFailed");
  EXPECT_GT(changes, changesBefore + 2) << "the pages are told";
  EXPECT_EQ(ReadFile(StorePath()), savedText);

  std::filesystem::remove_all(dir / "proxy.json.tmp");
  ASSERT_TRUE(m.RemoveNode("a"));
  Settle(m);
  EXPECT_EQ(m.StateJson()["store"]["saveError"], "");
  EXPECT_EQ(Stored(), m.State());
  EXPECT_EQ(Stored().nodes.size(), 1u);
}

}  // namespace
}  // namespace quorl
