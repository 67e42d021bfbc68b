// The partial files of downloads a killed run left: what a start removes,
// and the names it must leave alone because they are no longer ours.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/download_leftovers.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using cef_engine::ForgetPartialName;
using cef_engine::RememberPartialName;
using cef_engine::RemoveDownloadLeftovers;

constexpr char kGuidA[] = "71890d0c-65bd-41b2-b109-ad687f190bfc";
constexpr char kGuidB[] = "b74db676-4122-4c82-815a-8a319fecb137";
constexpr char kGuidC[] = "10106fd4-9da7-4c5e-b630-aa44236edcff";
constexpr char kGuidD[] = "0b0e9d3a-3c43-4b43-9d0c-5f5e2d6f4a11";

TEST(DownloadLeftovers, AStartRemovesOnlyThePartialNamesThatAreStillOurs) {
  test_support::TempDir temp;
  const fs::path profile = temp / "profile";
  const fs::path staging = profile / cef_engine::kEngineDownloadsFolder;
  const fs::path downloads = temp / "Downloads";
  fs::create_directories(staging);
  fs::create_directories(downloads);
  auto partial = [&](const std::string& guid) {
    const fs::path file = staging / (guid + ".crdownload");
    std::ofstream(file) << "partial " << guid;
    return file;
  };

  // A hard link, as the engine makes it.
  fs::create_hard_link(partial(kGuidA), downloads / "a.bin.crdownload");
  ASSERT_TRUE(RememberPartialName(profile.string(), kGuidA, downloads / "a.bin.crdownload"));
  // A symbolic link, where the two folders are on different file systems.
  fs::create_symlink(partial(kGuidB), downloads / "b.bin.crdownload");
  ASSERT_TRUE(RememberPartialName(profile.string(), kGuidB, downloads / "b.bin.crdownload"));
  // A name that has become another file since: the user's, not ours.
  fs::create_hard_link(partial(kGuidC), downloads / "c.bin.crdownload");
  ASSERT_TRUE(RememberPartialName(profile.string(), kGuidC, downloads / "c.bin.crdownload"));
  fs::remove(downloads / "c.bin.crdownload");
  std::ofstream(downloads / "c.bin.crdownload") << "someone else's";
  // A file Chromium finished before the kill, and one kept under its own
  // name: whole files, never removed.
  std::ofstream(staging / kGuidD) << "whole";
  std::ofstream(staging / "kept.crdownload") << "a finished file of that name";

  EXPECT_EQ(RemoveDownloadLeftovers(profile.string()), 5);
  EXPECT_FALSE(fs::exists(downloads / "a.bin.crdownload"));
  EXPECT_FALSE(fs::is_symlink(downloads / "b.bin.crdownload"));
  EXPECT_TRUE(fs::exists(downloads / "c.bin.crdownload"));
  for (const char* guid : {kGuidA, kGuidB, kGuidC}) EXPECT_FALSE(fs::exists(staging / (std::string(guid) + ".crdownload")));
  EXPECT_TRUE(fs::exists(staging / kGuidD));
  EXPECT_TRUE(fs::exists(staging / "kept.crdownload"));
  EXPECT_TRUE(fs::is_empty(profile / cef_engine::kPartialNamesFolder));
  // Nothing is left to remove the next time.
  EXPECT_EQ(RemoveDownloadLeftovers(profile.string()), 0);
}

TEST(DownloadLeftovers, AFinishedDownloadForgetsItsNoteAndKeepsItsFile) {
  test_support::TempDir temp;
  const fs::path profile = temp / "profile";
  fs::create_directories(profile);
  std::ofstream(temp / "a.bin") << "whole";
  fs::create_hard_link(temp / "a.bin", temp / "a.bin.crdownload");
  ASSERT_TRUE(RememberPartialName(profile.string(), kGuidA, temp / "a.bin.crdownload"));
  ForgetPartialName(profile.string(), kGuidA, true);
  EXPECT_FALSE(fs::exists(temp / "a.bin.crdownload"));
  EXPECT_TRUE(fs::exists(temp / "a.bin"));
  EXPECT_TRUE(fs::is_empty(profile / cef_engine::kPartialNamesFolder));
}

}  // namespace
