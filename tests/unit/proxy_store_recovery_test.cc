// A proxy.json that cannot be read is never taken for an empty store: its
// bytes are kept before anything is written, the state says what happened,
// and when no copy can be made the file is not written at all.
#include <sys/stat.h>

#include "browser/file_util.h"
#include "support/proxy_import_wait.h"
#include "unit/proxy_manager_fixture.h"

namespace quorl {
namespace {

class ProxyStoreRecoveryTest : public ProxyManagerTest {
 protected:
  std::filesystem::path StorePath() const { return dir / kProxyStoreFileName; }
};

TEST_F(ProxyStoreRecoveryTest, CorruptStoreIsKeptBeforeAnyWrite) {
  const char* corrupt[] = {
      // a hand edit's stray comma in a store with a paid node
      "{\"nodes\": [{\"id\": \"n1\", \"server\": \"198.51.100.1\", \"port\": 443, \"type\": \"trojan\",},]}",
      "",          // a zero-byte file
      "[1, 2, 3]", // JSON, but not a store
      // a store whose lists are of another type: read as none, they would be saved over
      "{\"nodes\": {\"n1\": {\"id\": \"n1\", \"server\": \"198.51.100.1\", \"port\": 443, \"type\": \"trojan\"}}}",
      "{\"nodes\": [], \"subscriptions\": \"https://sub.test/list\"}",
  };
  for (const char* text : corrupt) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(WriteFileAtomic(StorePath(), text, FileAccess::kOwnerOnly));
    std::filesystem::remove(dir / "proxy.corrupt.json");
    ProxyManager& m = Make();
    EXPECT_TRUE(m.State().nodes.empty());
    const json store = m.StateJson()["store"];
    EXPECT_EQ(store["problem"], "proxy.storeCorrupt");
    EXPECT_EQ(store["backup"], "proxy.corrupt.json");
    EXPECT_EQ(ParseJson(m.UiStateText()).value_or(json())["store"], store);
    EXPECT_EQ(ReadFile(dir / "proxy.corrupt.json"), std::string(text));
    struct stat info {};
    ASSERT_EQ(stat((dir / "proxy.corrupt.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The next change writes a store again; the kept bytes stay as they were.
    ASSERT_TRUE(m.SetConfig("killSwitch", false));
    Settle(m);
    EXPECT_TRUE(ParseJson(*ReadFile(StorePath())).has_value());
    EXPECT_EQ(ReadFile(dir / "proxy.corrupt.json"), std::string(text));
  }
}

TEST_F(ProxyStoreRecoveryTest, StoreThatCannotBeKeptIsNeverWrittenOver) {
  const std::string text = "{\"nodes\": [ oops ]}";
  ASSERT_TRUE(WriteFileAtomic(StorePath(), text, FileAccess::kOwnerOnly));
  // The copy is written to a temporary file first; a folder in its place
  // means no copy can be written.
  std::filesystem::create_directories(dir / ".proxy.corrupt.keeping.tmp" / "x");
  ProxyManager& m = Make();
  EXPECT_EQ(m.StateJson()["store"]["backup"], "");
  EXPECT_FALSE(m.SetConfig("killSwitch", false));
  EXPECT_TRUE(m.State().kill_switch) << "a refused change is taken back";
  const json imported = test_support::ImportAndWait(m, "socks5://198.51.100.9:1080#n", "");
  EXPECT_EQ(imported["code"], "proxy.saveStoreKept");
  EXPECT_TRUE(m.State().nodes.empty());
  EXPECT_EQ(m.StateJson()["store"]["saveError"], "proxy.saveStoreKept");
  EXPECT_EQ(ReadFile(StorePath()), text);
}

// Each bad start keeps its own copy: a second one never takes the name of
// the first, whose nodes would be gone for good.
TEST_F(ProxyStoreRecoveryTest, EveryBadStartKeepsItsOwnCopy) {
  const std::string first = "{\"nodes\": [{\"id\": \"paid\",}]}";
  const std::string second = "{\"nodes\": [{\"id\": \"other\",}]}";
  ASSERT_TRUE(WriteFileAtomic(StorePath(), first, FileAccess::kOwnerOnly));
  EXPECT_EQ(Make().StateJson()["store"]["backup"], "proxy.corrupt.json");
  ASSERT_TRUE(WriteFileAtomic(StorePath(), second, FileAccess::kOwnerOnly));
  EXPECT_EQ(Make().StateJson()["store"]["backup"], "proxy.corrupt-2.json");
  EXPECT_EQ(ReadFile(dir / "proxy.corrupt.json"), first);
  EXPECT_EQ(ReadFile(dir / "proxy.corrupt-2.json"), second);

  std::filesystem::remove(StorePath());
  for (const char* expected : {"proxy.unreadable.json", "proxy.unreadable-2.json"}) {
    std::filesystem::create_directories(StorePath() / expected);  // a folder: exists, cannot be read
    EXPECT_EQ(Make().StateJson()["store"]["backup"], expected);
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir / "proxy.unreadable.json" / "proxy.unreadable.json"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "proxy.unreadable-2.json" / "proxy.unreadable-2.json"));
}

TEST_F(ProxyStoreRecoveryTest, UnreadableStoreIsMovedAside) {
  // Something named proxy.json that cannot be read as a file.
  std::filesystem::create_directory(StorePath());
  ASSERT_TRUE(WriteFileAtomic(StorePath() / "inside", "kept", FileAccess::kOwnerOnly));
  ProxyManager& m = Make();
  EXPECT_EQ(m.StateJson()["store"]["problem"], "proxy.storeUnreadable");
  EXPECT_EQ(ReadFile(dir / "proxy.unreadable.json" / "inside"), std::string("kept"));
  ASSERT_TRUE(m.SetConfig("killSwitch", false));
  Settle(m);
  EXPECT_TRUE(ParseJson(*ReadFile(StorePath())).has_value());
}

}  // namespace
}  // namespace quorl
