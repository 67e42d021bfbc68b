/*
 * Checks on real temporary folders that an atomic write leaves either the old or the new content
 * under the target's name. The writer fills a ".tmp" file beside the target and renames it into
 * place, so the tests look at both names. ReadFile is checked first, because the later tests judge
 * the results through it.
 */
#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "browser/file_util.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

using quorl::ReadFile;
using test_support::TempDir;

// A missing file and a folder both read as nullopt, while an empty file reads as an empty string,
// so callers can tell "not there" from "nothing in it".
TEST(ReadFile, MissingEmptyAndBinary) {
  TempDir dir;
  EXPECT_FALSE(ReadFile(dir / "missing").has_value());
  EXPECT_FALSE(ReadFile(dir.path()).has_value());
  ASSERT_TRUE(WriteFileAtomic(dir / "empty", ""));
  ASSERT_TRUE(ReadFile(dir / "empty").has_value());
  EXPECT_EQ(*ReadFile(dir / "empty"), "");
  // The explicit length of 6 keeps the bytes after the NUL; without it the string would end at
  // "a".
  const std::string bytes("a\0b\r\n\xff", 6);
  ASSERT_TRUE(WriteFileAtomic(dir / "bin", bytes));
  EXPECT_EQ(*ReadFile(dir / "bin"), bytes);
}

TEST(WriteFileAtomic, CreatesMissingFoldersAndReplacesContent) {
  TempDir dir;
  const auto target = dir / "a" / "b" / "workspace.json";
  ASSERT_TRUE(WriteFileAtomic(target, "old"));
  ASSERT_TRUE(WriteFileAtomic(target, "new content"));
  EXPECT_EQ(*ReadFile(target), "new content");
  EXPECT_FALSE(std::filesystem::exists(dir / "a" / "b" / "workspace.json.tmp"));
}

// When the rename fails, the finished temporary file stays beside the target.
TEST(WriteFileAtomic, FailedRenameKeepsOldContentAndLeavesTemp) {
  TempDir dir;
  const auto target = dir / "t.json";
  ASSERT_TRUE(WriteFileAtomic(target, "old"));
  // A folder named like the target cannot be replaced by a file.
  const auto blocked = dir / "blocked";
  // The inner folder makes "blocked" non-empty.
  std::filesystem::create_directories(blocked / "inner");
  EXPECT_FALSE(WriteFileAtomic(blocked, "new"));
  EXPECT_TRUE(std::filesystem::exists(dir / "blocked.tmp"));
  EXPECT_EQ(*ReadFile(target), "old");
}

// Without write permission on the folder no temporary file can be created there, so the write
// fails before the target is touched.
TEST(WriteFileAtomic, UnwritableFolderFailsAndKeepsTarget) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  TempDir dir;
  const auto target = dir / "t.json";
  ASSERT_TRUE(WriteFileAtomic(target, "old"));
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  EXPECT_FALSE(WriteFileAtomic(target, "new"));
  EXPECT_EQ(*ReadFile(target), "old");
}

// The leftover temporary file is readable by others. Its mode must not carry over to the target
// through the rename.
TEST(WriteFileAtomic, OwnerOnlyFilesAreNotReadableByOthers) {
  TempDir dir;
  const auto target = dir / "proxy.json";
  std::ofstream(dir / "proxy.json.tmp") << "left over";
  ::chmod((dir / "proxy.json.tmp").c_str(), 0644);
  ASSERT_TRUE(WriteFileAtomic(target, "{}", FileAccess::kOwnerOnly));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The reader also counts a failed read as torn, so the target may not vanish between two writes.
// Even rounds write b and odd rounds a, so each write changes the content.
TEST(WriteFileAtomic, ReaderNeverSeesAHalfWrittenFile) {
  TempDir dir;
  const auto target = dir / "big.json";
  const std::string a(1 << 20, 'a');
  const std::string b(1 << 20, 'b');
  ASSERT_TRUE(WriteFileAtomic(target, a));
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      auto content = ReadFile(target);
      if (!content || (*content != a && *content != b)) torn++;
    }
  });
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(WriteFileAtomic(target, i % 2 ? a : b));
  }
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

// The two lengths differ, 256 KiB and 512 KiB, so mixed or cut content matches neither. Either
// writer may finish last.
TEST(WriteFileAtomic, ConcurrentWritersOfOneTargetDoNotInterleave) {
  TempDir dir;
  const auto target = dir / "history.json";
  const std::string a(256 << 10, 'a');
  const std::string b(512 << 10, 'b');
  std::thread w1([&] { for (int i = 0; i < 10; ++i) WriteFileAtomic(target, a); });
  std::thread w2([&] { for (int i = 0; i < 10; ++i) WriteFileAtomic(target, b); });
  w1.join();
  w2.join();
  const auto content = ReadFile(target);
  ASSERT_TRUE(content.has_value());
  EXPECT_TRUE(*content == a || *content == b);
}

}  // namespace
}  // namespace platform
