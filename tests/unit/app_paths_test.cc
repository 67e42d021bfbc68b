// Folder choice and the move of the legacy data folder, on real temporary
// folders with the environment pointed at them.
#include "browser/app_paths.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "browser/file_util.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;

// Makes missing parent folders first. The temporary stream closes at the end of its statement, so
// the text is in the file before the code under test reads it.
void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The marker keeps a file that could not be read apart from an empty one.
std::string Read(const fs::path& path) { return ReadFile(path).value_or("<missing>"); }

// Gives each test its own home and data folder below temp_, so InitAppPaths works on real folders
// without touching the user's. Tests change env_ and call InitAppPaths again for the new values to
// take effect; the getters then report the outcome of the latest call.
class AppPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("XDG_DATA_HOME", data_home().string());
    env_.Set("HOME", (temp_ / "home").string());
    // An override set in the shell that runs the tests would otherwise decide the folders.
    env_.Unset("QUORL_USER_DATA_DIR");
    env_.Unset("QUORL_UI_DIR");
  }

  fs::path data_home() const { return temp_ / "data"; }
  fs::path new_dir() const { return data_home() / "Ombrix" / "User Data"; }
  fs::path legacy_dir() const { return data_home() / "Quorl" / "User Data"; }

  test_support::TempDir temp_;
  test_support::ScopedEnv env_;
};

TEST_F(AppPathsTest, DefaultFoldersFollowXdgDataHomeThenHome) {
  InitAppPaths();
  // canonical throws for a path that does not exist, so this comparison also requires InitAppPaths
  // to have created the folder.
  EXPECT_EQ(GetUserDataDir(), fs::canonical(new_dir()));
  EXPECT_EQ(GetUiDir(), GetExeDir() / "ui");
  EXPECT_EQ(GetAppIconPath(), GetExeDir() / "ombrix.png");

  // A relative XDG_DATA_HOME is invalid and ignored, like an unset one.
  for (const char* value : {"relative/data", ""}) {
    SCOPED_TRACE(value);
    env_.Set("XDG_DATA_HOME", value);
    InitAppPaths();
    EXPECT_EQ(GetUserDataDir(), fs::canonical(temp_ / "home/.local/share/Ombrix/User Data"));
  }
}

TEST_F(AppPathsTest, UserDataOverrideWinsAndIgnoresTheLegacyFolder) {
  Write(legacy_dir() / "workspace.json", "{\"x\":\"quorl://ui/\"}");
  env_.Set("QUORL_USER_DATA_DIR", (temp_ / "custom" / "data").string());
  InitAppPaths();
  EXPECT_EQ(GetUserDataDir(), fs::canonical(temp_ / "custom" / "data"));
  EXPECT_TRUE(fs::is_directory(legacy_dir()));
  EXPECT_FALSE(fs::exists(new_dir()));
  EXPECT_EQ(Read(legacy_dir() / "workspace.json"), "{\"x\":\"quorl://ui/\"}");
}

TEST_F(AppPathsTest, RelativeUserDataOverrideBecomesAbsoluteAndCanonical) {
  const fs::path old_cwd = fs::current_path();
  fs::current_path(temp_.path());
  env_.Set("QUORL_USER_DATA_DIR", "rel/../rel/ud");
  InitAppPaths();
  // Restored before the checks, so the stored path must hold without the folder it was relative
  // to: rel/../rel/ud comes out as rel/ud below temp_.
  fs::current_path(old_cwd);
  EXPECT_TRUE(GetUserDataDir().is_absolute());
  EXPECT_EQ(GetUserDataDir(), fs::canonical(temp_ / "rel" / "ud"));
}

TEST_F(AppPathsTest, UiOverrideOnlyWhenItNamesAnExistingFolder) {
  fs::create_directories(temp_ / "my-ui");
  Write(temp_ / "a-file", "x");
  struct Row {
    std::string value;
    fs::path expected;
  };
  // A plain file and a missing path both fall back to the default. The valid folder is compared
  // without canonical because it is kept as given.
  const Row rows[] = {
      {(temp_ / "my-ui").string(), temp_ / "my-ui"},  // used unchanged
      {(temp_ / "a-file").string(), GetExeDir() / "ui"},
      {(temp_ / "missing").string(), GetExeDir() / "ui"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    env_.Set("QUORL_UI_DIR", row.value);
    InitAppPaths();
    EXPECT_EQ(GetUiDir(), row.expected);
  }
}

TEST_F(AppPathsTest, LegacyFolderIsMovedAndItsPathsAndUrlsRewritten) {
  const std::string old_text = legacy_dir().string();
  // The old path stands once at the start of a value and once inside one, to tell prefix rewriting
  // from replacing each occurrence.
  Write(legacy_dir() / "Extensions" / "registry.json",
        "{\"extensions\":[{\"dir\":\"" + old_text + "/Extensions/abc\",\"note\":\"see " + old_text +
            "\"}],\"version\":1}");
  Write(legacy_dir() / "workspace.json",
        "{\"tabs\":[{\"url\":\"quorl://newtab/\"},{\"url\":\"https://x.test/quorl://\"}],\"n\":5}");
  Write(legacy_dir() / "history.json", "[{\"url\":\"quorl://ui/sidebar.html\"}]");
  Write(legacy_dir() / "Account-a1" / "Cookies", "cookie bytes");

  InitAppPaths(LegacyData::kMigrate);

  EXPECT_FALSE(fs::exists(legacy_dir()));
  EXPECT_EQ(GetUserDataDir(), fs::canonical(new_dir()));
  EXPECT_EQ(Read(new_dir() / "Account-a1" / "Cookies"), "cookie bytes");
  const json registry = *ParseJson(Read(new_dir() / "Extensions" / "registry.json"));
  EXPECT_EQ(registry["extensions"][0]["dir"], new_dir().string() + "/Extensions/abc");
  // Only a leading prefix is a path into the folder.
  EXPECT_EQ(registry["extensions"][0]["note"], "see " + old_text);
  // Compared as text to pin the written form too: two-space indent and sorted keys, so n comes
  // before tabs although the input had it last.
  EXPECT_EQ(Read(new_dir() / "workspace.json"),
            "{\n  \"n\": 5,\n  \"tabs\": [\n    {\n      \"url\": \"ombrix://newtab/\"\n    },\n"
            "    {\n      \"url\": \"https://x.test/quorl://\"\n    }\n  ]\n}");
  EXPECT_EQ(*ParseJson(Read(new_dir() / "history.json")), json::parse(R"([{"url":"ombrix://ui/sidebar.html"}])"));
  // Left by the move, with the name of the legacy product folder; other tests expect no such file
  // where nothing was moved.
  EXPECT_EQ(Read(new_dir() / ".legacy-keychain"), "Quorl");
}

TEST_F(AppPathsTest, NothingMovesWhenTheNewFolderExistsOrTheLegacyOneIsNoFolder) {
  Write(legacy_dir() / "workspace.json", "{\"u\":\"quorl://x\"}");
  Write(new_dir() / "workspace.json", "{\"u\":\"quorl://y\"}");
  InitAppPaths(LegacyData::kMigrate);
  // Both files keep the old scheme, which shows that neither a move nor a rewrite ran.
  EXPECT_EQ(Read(legacy_dir() / "workspace.json"), "{\"u\":\"quorl://x\"}");
  EXPECT_EQ(Read(new_dir() / "workspace.json"), "{\"u\":\"quorl://y\"}");
  EXPECT_FALSE(fs::exists(new_dir() / ".legacy-keychain"));

  fs::remove_all(data_home());
  Write(legacy_dir(), "a file, not a folder");
  EXPECT_FALSE(MigrateLegacyData(legacy_dir(), new_dir(), "quorl", "ombrix"));
  EXPECT_FALSE(fs::exists(new_dir()));
}

TEST_F(AppPathsTest, FailedMoveKeepsTheLegacyDataInUseAndIsRetriedNextStart) {
  Write(legacy_dir() / "workspace.json", "{\"u\":\"quorl://x\"}");
  // A file where the new product folder should be makes the move fail.
  Write(data_home() / "Ombrix", "in the way");

  InitAppPaths(LegacyData::kMigrate);
  // The legacy folder stays in use with its old URLs, since data that was not moved must not be
  // rewritten.
  EXPECT_EQ(GetUserDataDir(), fs::canonical(legacy_dir()));
  EXPECT_EQ(Read(legacy_dir() / "workspace.json"), "{\"u\":\"quorl://x\"}");
  EXPECT_FALSE(fs::exists(legacy_dir() / ".legacy-keychain"));

  fs::remove(data_home() / "Ombrix");
  // A second call in the same process stands in for the next start; with the obstacle gone, the
  // move and the URL rewrite both go through.
  InitAppPaths(LegacyData::kMigrate);
  EXPECT_EQ(GetUserDataDir(), fs::canonical(new_dir()));
  EXPECT_FALSE(fs::exists(legacy_dir()));
  EXPECT_EQ(*ParseJson(Read(new_dir() / "workspace.json")), json::parse(R"({"u":"ombrix://x"})"));
}

// A browser already running on the legacy folder (it holds the folder's
// instance lock) keeps it; the stdio bridge never moves it at all.
TEST_F(AppPathsTest, OnlyTheBrowserMovesTheLegacyFolderAndNeverFromUnderItsOwner) {
  Write(legacy_dir() / "workspace.json", "{\"u\":\"quorl://x\"}");
  const int owner = ::open((legacy_dir() / "SingletonLock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(owner, 0);
  // An flock belongs to the open file description, so another open of the file conflicts with it
  // even within this process. Closing owner releases it.
  ASSERT_EQ(::flock(owner, LOCK_EX | LOCK_NB), 0);
  InitAppPaths(LegacyData::kMigrate);
  EXPECT_EQ(GetUserDataDir(), fs::canonical(legacy_dir()));
  EXPECT_FALSE(fs::exists(new_dir()));
  ::close(owner);

  // The lock is free by now, so it is the missing kMigrate argument that keeps the folder in
  // place.
  InitAppPaths();  // the stdio bridge's call
  EXPECT_EQ(GetUserDataDir(), fs::canonical(legacy_dir()));
  EXPECT_FALSE(fs::exists(new_dir()));

  InitAppPaths(LegacyData::kMigrate);
  EXPECT_EQ(GetUserDataDir(), fs::canonical(new_dir()));
  EXPECT_FALSE(fs::exists(legacy_dir()));
}

// 07777 keeps the permission bits and drops the file type; a failed stat gives 0, which none of
// the expected modes equals.
mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_F(AppPathsTest, UserDataFolderIsPrivateAndAnOldOpenOneIsTightened) {
  InitAppPaths();
  EXPECT_EQ(ModeOf(new_dir()), 0700u);
  ASSERT_TRUE(WriteFileAtomic(GetUserDataDir() / "history.json", "[]"));
  ASSERT_TRUE(WriteFileAtomic(GetUserDataDir() / "Updates" / "update.json", "{}"));
  EXPECT_EQ(ModeOf(new_dir() / "history.json"), 0600u);
  EXPECT_EQ(ModeOf(new_dir() / "Updates"), 0700u);
  EXPECT_EQ(ModeOf(new_dir() / "Updates" / "update.json"), 0600u);

  // As an older release left it: open folder, open files.
  const fs::path custom = temp_ / "custom";
  Write(custom / "workspace.json", "{}");
  // Set explicitly, since the umask would otherwise decide the starting mode; 0755 must then
  // become 0700.
  ASSERT_EQ(::chmod(custom.c_str(), 0755), 0);
  env_.Set("QUORL_USER_DATA_DIR", custom.string());
  InitAppPaths();
  EXPECT_EQ(ModeOf(custom), 0700u);
  EXPECT_EQ(Read(custom / "workspace.json"), "{}");
}

// A path that can hold no data folder is told apart from a folder, with
// the reason, once InitAppPaths made what it could.
TEST_F(AppPathsTest, DataFolderThatCannotHoldFilesIsNamedWithTheReason) {
  Write(temp_ / "a-file", "x");
  struct Row {
    fs::path folder;
    std::string why;  // empty: usable
  };
  // With a file in the middle of the path, the reason names that file and not the folder asked
  // for.
  const Row rows[] = {
      {temp_ / "fresh" / "data", ""},
      {temp_ / "a-file", "it is a file, not a folder"},
      {temp_ / "a-file" / "data", "it lies below the file " + (temp_ / "a-file").string()},
      {"/proc/self/ombrix-data", "it lies in the kernel's /proc, which holds no files"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.folder);
    env_.Set("QUORL_USER_DATA_DIR", row.folder.string());
    InitAppPaths();
    EXPECT_EQ(UnusableDataFolder(GetUserDataDir()), row.why);
  }
}

TEST(RewriteJsonPathsTest, UnreadableOrUnparsableFilesAreLeftAlone) {
  test_support::TempDir temp;
  EXPECT_FALSE(RewriteJsonPaths(temp / "missing.json", "a", "b"));
  EXPECT_FALSE(fs::exists(temp / "missing.json"));
  // The text breaks off after the comma, so parsing fails. Its value "ab" does begin with the
  // searched "a", so a plain text replacement would show in the comparison below.
  Write(temp / "bad.json", "{\"a\": \"ab\",");
  EXPECT_FALSE(RewriteJsonPaths(temp / "bad.json", "a", "b"));
  EXPECT_EQ(Read(temp / "bad.json"), "{\"a\": \"ab\",");
}

TEST(ReplacePathPrefixInJsonTest, ChangesLeadingStringPrefixesAtAnyDepthOnly) {
  // The match goes by characters, not path components, and minds case: /olden becomes /newen,
  // while /OLD/y stays. Keys keep their text even where the same text changes as a value, and
  // numbers, booleans and null pass through.
  json value = json::parse(R"({
    "/old/x": "/old/x",
    "list": ["/old", "/OLD/y", "/olden", 3, null, true, {"deep": ["/old/z"]}],
    "mid": "a /old/b"
  })");
  ReplacePathPrefixInJson(value, "/old", "/new");
  EXPECT_EQ(value, json::parse(R"({
    "/old/x": "/new/x",
    "list": ["/new", "/OLD/y", "/newen", 3, null, true, {"deep": ["/new/z"]}],
    "mid": "a /old/b"
  })"));
}

}  // namespace
}  // namespace quorl
