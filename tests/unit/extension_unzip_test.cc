/*
 * Checks that an archive is unpacked into a target folder in full, or refused when its names, its
 * size or its data are unacceptable. Each test builds a small zip in memory through the fixture,
 * hands the bytes to the unpacker and then looks at the disk. The refusal tests also check paths
 * where a wrongly accepted entry would have landed.
 */
#include "browser/extension_unzip.h"

#include <gtest/gtest.h>

#include "browser/file_util.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;

using test_support::MakeZip;
using test_support::ZipEntry;

class UnzipTest : public testing::Test {
 protected:
  std::string Zip(const std::vector<ZipEntry>& entries) { return MakeZip(temp_ / "scratch.zip", entries); }
  test_support::TempDir temp_;
  // The target sits two levels below the temporary folder, so an entry that climbs one or two
  // levels still lands where the tests can look for it.
  fs::path target_ = temp_ / "sandbox" / "staging";
};

TEST_F(UnzipTest, UnpacksFoldersAndFiles) {
  const std::string big(200000, 'x');  // more than one read chunk
  ASSERT_TRUE(UnzipToDir(Zip({{"ext/", ""}, {"ext/manifest.json", "{}"}, {"ext/js/deep/a.js", big, false},
                              {"top.txt", "t"}, {"empty/", ""}}),
                         target_));
  EXPECT_EQ(ReadFile(target_ / "ext" / "manifest.json"), "{}");
  EXPECT_EQ(ReadFile(target_ / "ext" / "js" / "deep" / "a.js"), big);
  EXPECT_EQ(ReadFile(target_ / "top.txt"), "t");
  EXPECT_TRUE(fs::is_directory(target_ / "empty"));
}

TEST_F(UnzipTest, NamesThatWouldLeaveTheFolderFailTheArchive) {
  // The rule is stricter than leaving the folder: a..b.js and x/.. would stay inside, yet two dots
  // or a colon anywhere refuse the name, and with it the whole archive.
  for (const char* name : {"../escape.txt", "a/../../escape.txt", "/abs.txt", "\\abs.txt", "C:escape.txt",
                           "a..b.js", "x/..", "dir/file:stream"}) {
    SCOPED_TRACE(name);
    fs::remove_all(temp_ / "sandbox");
    EXPECT_FALSE(UnzipToDir(Zip({{"ok.txt", "fine"}, {name, "bad"}}), target_));
    EXPECT_FALSE(fs::exists(temp_ / "sandbox" / "escape.txt"));
    EXPECT_FALSE(fs::exists(temp_ / "escape.txt"));
    EXPECT_FALSE(fs::exists("/abs.txt"));
  }
  EXPECT_FALSE(IsSafeZipEntryName(""));
  EXPECT_TRUE(IsSafeZipEntryName("a/b.c"));
}

TEST_F(UnzipTest, UnsafeNamesAndLimitsAreRefusedBeforeAnythingIsWritten) {
  // The bad entry comes last; the first one is never written.
  struct Row {
    const char* what;
    std::vector<ZipEntry> entries;
    // The first number limits the entries and the second the unpacked bytes: three entries exceed
    // 2, and 5001 bytes exceed 4096. Empty braces take the default limits.
    UnzipLimits limits;
    UnzipOutcome outcome;
  } rows[] = {
      {"unsafe name", {{"first.txt", "1"}, {"../x", "x"}}, {}, UnzipOutcome::kUnsafeEntry},
      {"too many entries", {{"first.txt", "1"}, {"2", "2"}, {"3", "3"}}, {2, 1u << 30, 100}, UnzipOutcome::kTooLarge},
      {"too many bytes", {{"first.txt", "1"}, {"big", std::string(5000, 'b')}}, {100, 4096, 100},
       UnzipOutcome::kTooLarge},
      // Sixteen megabytes of one byte: a few kilobytes of archive.
      {"ratio", {{"first.txt", "1"}, {"bomb", std::string(16u << 20, 'z')}}, {}, UnzipOutcome::kTooLarge},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(temp_ / "sandbox");
    EXPECT_EQ(UnzipArchive(Zip(row.entries), target_, row.limits), row.outcome);
    EXPECT_FALSE(fs::exists(target_ / "first.txt"));
  }
}

TEST_F(UnzipTest, DamagedOrEmptyArchivesFail) {
  EXPECT_FALSE(UnzipToDir("not a zip", target_));
  EXPECT_FALSE(UnzipToDir("", target_));
  EXPECT_FALSE(UnzipToDir(Zip({{"a/", ""}, {"a/b/", ""}}), target_));  // folders only

  // One stored byte changed: the checksum no longer matches.
  std::string damaged = Zip({{"data.txt", "the original content", false}});
  const size_t at = damaged.find("original");
  ASSERT_NE(at, std::string::npos);
  // Changing one letter in place keeps every length and offset valid, so the checksum is what
  // gives the damage away.
  damaged[at] = 'O';
  EXPECT_FALSE(UnzipToDir(damaged, temp_ / "other"));
}

}  // namespace
}  // namespace quorl
