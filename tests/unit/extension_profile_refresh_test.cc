// What each profile's Chromium is asked to forget or load anew at its next
// start, as the start of the browser process decides it from the profile
// folders, the installed extensions and what each profile had last.
#include <gtest/gtest.h>

#include <filesystem>

#include "browser/extension_profile_refresh.h"
#include "browser/file_util.h"
#include "engine/extension_refresh.h"
#include "support/temp_dir.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;

const std::string kA(32, 'a');
const std::string kB(32, 'b');

class ProfileRefreshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* profile : {"Account-one", "Account-two"}) fs::create_directories(data() / profile);
    fs::create_directories(data() / "not-a-profile");
    WriteExtension(kA, "1.0", "self.a = 1;");
    WriteExtension(kB, "1.0", "self.b = 1;");
  }

  fs::path data() const { return dir_.path(); }
  fs::path Folder(const std::string& id) const { return data() / "Extensions" / id; }

  void WriteExtension(const std::string& id, const std::string& version, const std::string& worker) {
    ASSERT_TRUE(WriteFileAtomic(Folder(id) / "manifest.json",
                                R"({"version": ")" + version + R"(", "background": {"service_worker": "sw.js"}})"));
    ASSERT_TRUE(WriteFileAtomic(Folder(id) / "sw.js", worker));
  }

  // One start: the loaded extensions, then every installed one.
  void Start(const std::vector<std::string>& loaded, const std::set<std::string>& installed) {
    std::vector<LoadedExtension> list;
    for (const std::string& id : loaded) list.push_back({id, Folder(id).string()});
    QueueProfileExtensionRefreshes(data(), list, installed);
  }

  // What is queued for a profile, as "forget:<id>" and "reload:<id>"; then
  // the queue is taken away, as that profile's start does.
  std::vector<std::string> Take(const std::string& profile) {
    const cef_engine::ExtensionRefresh refresh = cef_engine::QueuedExtensionRefresh(data() / profile);
    std::vector<std::string> steps;
    for (const std::string& id : refresh.forget) steps.push_back("forget:" + id.substr(0, 1));
    for (const auto& reload : refresh.reload) {
      EXPECT_EQ(reload.path, Folder(reload.id).string());
      steps.push_back("reload:" + reload.id.substr(0, 1));
    }
    cef_engine::ClearQueuedExtensionRefresh(data() / profile);
    return steps;
  }

  test_support::TempDir dir_;
};

using Steps = std::vector<std::string>;

TEST_F(ProfileRefreshTest, ChangedExtensionsLoadAnewAndRemovedOnesAreForgottenInEveryProfile) {
  // A profile with no record may hold workers registered before: all load
  // anew once; the folder that is no profile gets nothing.
  Start({kA, kB}, {kA, kB});
  for (const char* profile : {"Account-one", "Account-two"}) EXPECT_EQ(Take(profile), (Steps{"reload:a", "reload:b"}));
  EXPECT_FALSE(fs::exists(data() / "not-a-profile" / "Extension Refresh.json"));
  // Nothing changed: nothing to do.
  Start({kA, kB}, {kA, kB});
  EXPECT_EQ(Take("Account-one"), Steps{});

  // A new version, a changed worker behind the same version (the shim's
  // wrapper changes that way), and a profile that did not start meanwhile:
  // what it has queued stays, and adds up.
  WriteExtension(kA, "1.1", "self.a = 1;");
  Start({kA, kB}, {kA, kB});
  EXPECT_EQ(Take("Account-one"), Steps{"reload:a"});
  WriteExtension(kB, "1.0", "self.b = 2;");
  Start({kA, kB}, {kA, kB});
  EXPECT_EQ(Take("Account-one"), Steps{"reload:b"});
  EXPECT_EQ(Take("Account-two"), (Steps{"reload:a", "reload:b"}));

  // Disabled: left alone, and nothing reloads when it comes back unchanged.
  Start({kA}, {kA, kB});
  EXPECT_EQ(Take("Account-one"), Steps{});
  Start({kA, kB}, {kA, kB});
  EXPECT_EQ(Take("Account-one"), Steps{});

  // Removed: forgotten in every profile, once.
  RememberRemovedExtension(data() / "Extensions", kB);
  Start({kA}, {kA});
  for (const char* profile : {"Account-one", "Account-two"}) EXPECT_EQ(Take(profile), Steps{"forget:b"});
  Start({kA}, {kA});
  EXPECT_EQ(Take("Account-one"), Steps{});

  // Removed and installed again, unchanged, before the next start: its data
  // goes all the same, and the new install loads anew.
  RememberRemovedExtension(data() / "Extensions", kA);
  Start({kA}, {kA});
  for (const char* profile : {"Account-one", "Account-two"}) EXPECT_EQ(Take(profile), (Steps{"forget:a", "reload:a"}));
  EXPECT_FALSE(fs::exists(data() / "Extensions" / "removed.json"));
}

TEST(ExtensionRefreshQueueTest, StorageFoldersOfTheExtensionOnlyAreDeleted) {
  test_support::TempDir dir;
  const fs::path profile = dir.path() / "Default";
  const std::vector<fs::path> own = {
      profile / "Local Extension Settings" / kA, profile / "Sync Extension Settings" / kA,
      profile / "IndexedDB" / ("chrome-extension_" + kA + "_0.indexeddb.leveldb")};
  const std::vector<fs::path> others = {profile / "Local Extension Settings" / kB,
                                        profile / "IndexedDB" / "https_example.test_0.indexeddb.leveldb"};
  for (const fs::path& folder : own) fs::create_directories(folder);
  for (const fs::path& folder : others) fs::create_directories(folder);
  cef_engine::DeleteExtensionStorageFolders(dir.path(), kA);
  cef_engine::DeleteExtensionStorageFolders(dir.path(), "../../x");  // no id: nothing
  for (const fs::path& folder : own) EXPECT_FALSE(fs::exists(folder)) << folder;
  for (const fs::path& folder : others) EXPECT_TRUE(fs::exists(folder)) << folder;
}

}  // namespace
}  // namespace quorl
