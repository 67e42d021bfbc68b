// Download file names: what a server's suggestion may become, which path a
// download gets when the name is taken on disk or by another download in
// flight, and which files open only after the user confirms.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "browser/download_names.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using quorl::IsRunnableDownload;
using quorl::SanitizeDownloadName;
using quorl::UniqueDownloadPath;

void Touch(const fs::path& path) { std::ofstream(path) << "x"; }

TEST(DownloadNames, SuggestionsBecomePlainFileNames) {
  struct Row {
    std::string suggested;
    std::string name;
  };
  const Row rows[] = {
      {"report.pdf", "report.pdf"},
      {"../../.bashrc", "bashrc"},            // folders and the hiding dot go
      {"/etc/passwd", "passwd"},
      {"a\\b\\c.txt", "c.txt"},               // backslash separates too
      {"..", "download"},
      {"...", "download"},
      {"-rf", "rf"},                          // no option-looking names
      {"--  .x.tar.gz", "x.tar.gz"},
      {"bad\x01\x1f\x7fname.txt", "badname.txt"},
      {"line\nbreak.txt", "linebreak.txt"},
      {"trailing. . ", "trailing"},
      {"", "download"},
      {"caf\xC3\xA9.txt", "caf\xC3\xA9.txt"},  // UTF-8 is kept
      {"a..b.txt", "a..b.txt"},               // dots inside a name are harmless
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.suggested);
    EXPECT_EQ(SanitizeDownloadName(row.suggested), row.name);
  }
}

// A name must fit the file system's 255 bytes with its " (n)" counter and
// the partial file's ".crdownload": the stem gives way, never the
// extension, and never in the middle of a UTF-8 character.
TEST(DownloadNames, LongNamesFitWithTheirCounterAndPartialSuffix) {
  EXPECT_EQ(SanitizeDownloadName(std::string(400, 'a')), std::string(244, 'a'));
  test_support::TempDir dir;
  const fs::path folder = dir.path();
  std::string stem;
  for (int i = 0; i < 150; ++i) stem += "\xC3\xA9";  // 300 bytes of "é"
  const std::string first = SanitizeDownloadName(stem + ".pdf");
  ASSERT_LE(first.size(), 244u);
  EXPECT_EQ(fs::path(first).extension(), ".pdf");
  EXPECT_EQ(first.size() % 2, 0u) << "cut on a character boundary";
  Touch(folder / first);
  ASSERT_TRUE(fs::exists(folder / first));
  const fs::path second = UniqueDownloadPath(folder, stem + ".pdf");
  const std::string name = second.filename().string();
  EXPECT_LE(name.size() + std::string(".crdownload").size(), 255u) << name;
  EXPECT_NE(name.find(" (1).pdf"), std::string::npos) << name;
  std::ofstream(second.string() + ".crdownload") << "partial";
  EXPECT_TRUE(fs::exists(second.string() + ".crdownload")) << "the partial file's name fits too";
}

// Once "name" and "name (1)" .. "name (999)" exist the next name is still a
// free one: no download is ever proposed a path that holds a file.
TEST(DownloadNames, AFolderFullOfNumberedCopiesStillGivesAFreeName) {
  test_support::TempDir dir;
  const fs::path folder = dir.path();
  Touch(folder / "a.txt");
  for (int n = 1; n <= 999; ++n) Touch(folder / ("a (" + std::to_string(n) + ").txt"));
  EXPECT_EQ(UniqueDownloadPath(folder, "a.txt"), folder / "a (1000).txt");
}

TEST(DownloadNames, TakenNamesGetANumberBeforeTheExtension) {
  test_support::TempDir dir;
  const fs::path folder = dir.path();
  EXPECT_EQ(UniqueDownloadPath(folder, "report.pdf"), folder / "report.pdf");
  Touch(folder / "report.pdf");
  EXPECT_EQ(UniqueDownloadPath(folder, "report.pdf"), folder / "report (1).pdf");
  Touch(folder / "report (1).pdf");
  EXPECT_EQ(UniqueDownloadPath(folder, "report.pdf"), folder / "report (2).pdf");

  Touch(folder / "archive.tar.gz");
  EXPECT_EQ(UniqueDownloadPath(folder, "archive.tar.gz"), folder / "archive.tar (1).gz");
  Touch(folder / ".profile");  // sanitised to "profile", which is free
  EXPECT_EQ(UniqueDownloadPath(folder, ".profile"), folder / "profile");
  Touch(folder / "download");
  EXPECT_EQ(UniqueDownloadPath(folder, ""), folder / "download (1)");
  fs::create_directory(folder / "notes");  // a folder takes the name too
  EXPECT_EQ(UniqueDownloadPath(folder, "notes"), folder / "notes (1)");
}

TEST(DownloadNames, NamesInFlightCountAsTaken) {
  test_support::TempDir dir;
  const fs::path folder = dir.path();
  // Another download's partial file, and a target proposed to a download
  // whose file does not exist yet.
  Touch(folder / "a.zip.crdownload");
  EXPECT_EQ(UniqueDownloadPath(folder, "a.zip"), folder / "a (1).zip");
  const std::set<std::string> inFlight = {(folder / "b.zip").string(), (folder / "b (1).zip").string()};
  EXPECT_EQ(UniqueDownloadPath(folder, "b.zip", inFlight), folder / "b (2).zip");
}

TEST(DownloadNames, NoRelativeOrEmptyFolder) {
  EXPECT_EQ(UniqueDownloadPath("", "a.txt"), fs::path());
  EXPECT_EQ(UniqueDownloadPath("Downloads", "a.txt"), fs::path());
}

TEST(DownloadNames, RunnableFilesAreRecognised) {
  test_support::TempDir dir;
  const fs::path plain = dir / "photo.jpg";
  const fs::path marked = dir / "tool";
  Touch(plain);
  Touch(marked);
  ASSERT_EQ(chmod(marked.c_str(), 0755), 0);
  EXPECT_FALSE(IsRunnableDownload(plain));
  EXPECT_TRUE(IsRunnableDownload(marked));
  for (const char* name : {"app.desktop", "setup.SH", "x.AppImage", "pkg.deb", "run.jar", "w.exe"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(IsRunnableDownload(dir / name));  // by extension, even before it exists
  }
  EXPECT_FALSE(IsRunnableDownload(dir / "notes.txt"));
}

}  // namespace
