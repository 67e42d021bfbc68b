// Session file writes from two threads: an older snapshot that arrives after
// a newer one is written never replaces it, and concurrent writers of one
// file never leave a torn file behind.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "browser/file_util.h"
#include "browser/session_files.h"
#include "support/temp_dir.h"

namespace quorl {
namespace {

TEST(SessionFilesTest, AnOlderSnapshotArrivingLateIsDropped) {
  test_support::TempDir dir;
  const auto path = dir / "workspace.json";
  const uint64_t older = NextSessionSnapshot();
  const uint64_t newer = NextSessionSnapshot();
  ASSERT_TRUE(WriteSessionFile(path, "newer", newer));
  EXPECT_TRUE(WriteSessionFile(path, "older", older));
  EXPECT_EQ(ReadFile(path).value_or(""), "newer");
  ASSERT_TRUE(WriteSessionFile(path, "newest", NextSessionSnapshot()));
  EXPECT_EQ(ReadFile(path).value_or(""), "newest");
}

TEST(SessionFilesTest, ConcurrentWritersOfOneFileLeaveOneWholeText) {
  test_support::TempDir dir;
  const auto path = dir / "history.json";
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&path, w] {
      const std::string text(64 * 1024, static_cast<char>('a' + w));
      for (int i = 0; i < 50; ++i) EXPECT_TRUE(WriteSessionFile(path, text, NextSessionSnapshot()));
    });
  }
  for (std::thread& writer : writers) writer.join();
  const std::string text = ReadFile(path).value_or("");
  ASSERT_EQ(text.size(), 64u * 1024);
  EXPECT_EQ(text.find_first_not_of(text[0]), std::string::npos);
}

}  // namespace
}  // namespace quorl
