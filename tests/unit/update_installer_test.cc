/*
 * Checks how an update's installer is staged, verified and started, using real files in temporary
 * folders and real processes. The staging tests stage a file with its record and digest, then
 * change one thing at a time and expect a refusal. In the launcher tests shell scripts play the
 * installer and the browser, and both append to one log, whose lines give the order in which they
 * ran. A pipe stands for the browser's life: the launcher holds the read end, and nothing may run
 * until the write end is closed. The log is polled, because those processes run apart from the
 * test.
 */
#include "browser/update_installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "browser/file_util.h"
#include "browser/update_manifest.h"
#include "browser/update_staging.h"
#include "support/poll.h"
#include "support/temp_dir.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;

// Replaces what the file held. The stream is a temporary, closed at the end of the statement, so
// the next step can digest the bytes or run the file; Linux refuses to execute a file that is
// still open for writing.
void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A file that does not exist reads as no lines, which lets a test poll the log before any script
// has created it.
std::vector<std::string> ReadLines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Waits (bounded) until `path` has at least `count` lines.
bool WaitForLines(const fs::path& path, size_t count, int timeout_ms) {
  // False means that the time ran out. Tests use that too: a short wait that fails shows that
  // nothing ran.
  return test_support::PollUntil([&] { return ReadLines(path).size() >= count; }, timeout_ms);
}

// A version folder with an installer staged as the manager stages it.
fs::path StageInstaller(const fs::path& folder, const std::string& content) {
  const fs::path installer = folder / "ombrix-setup";
  WriteText(installer, content);
  // The digest is taken from the file just written. Writing to the installer later leaves this
  // digest as it was, which the tests with changed bytes rely on.
  EXPECT_TRUE(WriteStagedInstaller(folder, installer, FileSha256Hex(installer)));
  return installer;
}

TEST(UpdateStagingTest, StagedRecordNamesOnlyTheExpectedRegularFile) {
  test_support::TempDir temp;
  const fs::path folder = temp / "Updates" / "1.0.0";
  const fs::path installer = StageInstaller(folder, "installer bytes");
  EXPECT_EQ(ReadFile(folder / kStagedFileName), installer.string());

  EXPECT_EQ(ReadStagedInstaller(folder, installer), installer);
  // Anything but exactly the expected file is refused.
  EXPECT_FALSE(ReadStagedInstaller(folder, folder / "other"));
  // The record now names another file, and that file exists, so the refusals are not for a missing
  // one. The second holds although record and expectation agree: the file lies outside the version
  // folder and its bytes do not have the staged digest.
  WriteText(folder / kStagedFileName, (temp / "elsewhere").string());
  WriteText(temp / "elsewhere", "x");
  EXPECT_FALSE(ReadStagedInstaller(folder, installer));
  EXPECT_FALSE(ReadStagedInstaller(folder, temp / "elsewhere"));
  // A staged path with a line end is not the file (the record is not trimmed).
  WriteText(folder / kStagedFileName, installer.string() + "\n");
  EXPECT_FALSE(ReadStagedInstaller(folder, installer));
  // Without its digest the record does not count.
  WriteText(folder / kStagedFileName, installer.string());
  // The record was put right just before, so the missing digest is the only reason left to refuse.
  fs::remove(folder / kStagedDigestFileName);
  EXPECT_FALSE(ReadStagedInstaller(folder, installer));
}

TEST(UpdateStagingTest, VerificationRefusesChangedMissingOrLinkedInstallers) {
  test_support::TempDir temp;
  const fs::path folder = temp / "1.0.0";
  const fs::path installer = StageInstaller(folder, "genuine");
  EXPECT_TRUE(VerifyStagedInstaller(installer));

  WriteText(installer, "tampered");
  EXPECT_FALSE(VerifyStagedInstaller(installer));

  // A link to a file with the right bytes is still not the staged file.
  WriteText(temp / "genuine", "genuine");
  // The name has to be free first, since create_symlink fails on an existing one.
  fs::remove(installer);
  fs::create_symlink(temp / "genuine", installer);
  EXPECT_FALSE(VerifyStagedInstaller(installer));

  fs::remove(installer);
  EXPECT_FALSE(VerifyStagedInstaller(installer));
  EXPECT_FALSE(VerifyStagedInstaller(fs::path()));
}

TEST(UpdateStagingTest, InstallerPresenceReportsTheErrorKey) {
  test_support::TempDir temp;
  WriteText(temp / "setup", "x");
  std::string error;
  EXPECT_EQ(CheckInstallerPresent(temp / "setup", error), temp / "setup");
  EXPECT_EQ(error, "");
  // A failure gives an empty path and a text key, not a finished message; the success above leaves
  // `error` empty.
  EXPECT_EQ(CheckInstallerPresent(temp / "gone", error), fs::path());
  EXPECT_EQ(error, "update.errInstall");
}

// Only an installed copy updates itself: the executable beside a real "ui"
// folder, outside a build tree, in a folder this user can write.
TEST(UpdateInstallerTest, SelfUpdateNeedsAnInstalledWritableCopy) {
  struct Layout {
    const char* name;
    // `can` is the expected answer, the others say what is put into the folder. The row with a
    // copied ui has everything an installed copy has, so CMakeCache.txt alone must turn it down.
    bool executable, ui_folder, ui_link, cmake_cache, can;
  } layouts[] = {
      {"installed copy", true, true, false, false, true},
      {"no ui folder", true, false, false, false, false},
      {"build tree: ui linked to the sources", true, false, true, true, false},
      {"build tree with a copied ui", true, true, false, true, false},
      {"executable missing", false, true, false, false, false},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    test_support::TempDir temp;
    const fs::path executable = temp / "ombrix";
    if (layout.executable) WriteText(executable, "");
    if (layout.ui_folder) fs::create_directories(temp / "ui");
    if (layout.ui_link) {
      fs::create_directories(temp / "sources" / "ui");
      fs::create_directory_symlink(temp / "sources" / "ui", temp / "ui");
    }
    if (layout.cmake_cache) WriteText(temp / "CMakeCache.txt", "");
    EXPECT_EQ(CanSelfUpdateAt(executable), layout.can);
    EXPECT_FALSE(fs::exists(temp / kSelfUpdateProbeName)) << "the probe is removed at once";
  }

  if (geteuid() != 0) {  // root writes into any folder
    test_support::TempDir temp;
    WriteText(temp / "ombrix", "");
    fs::create_directories(temp / "ui");
    // The folder can still be read and entered, so the executable and "ui" are found and only
    // writing fails.
    fs::permissions(temp.path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(CanSelfUpdateAt(temp / "ombrix"));
    // The rights come back before the probe is looked for, and so that the temporary folder can be
    // emptied.
    fs::permissions(temp.path(), fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(temp / kSelfUpdateProbeName));
  }
}

class InstallerLauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A program folder whose name would break naive quoting.
    program_dir_ = temp_ / "Program Files" / "O'Brien \xE2\x80\x98x\xE2\x80\x99 \"q\" $HOME";
    executable_ = program_dir_ / "ombrix";
    log_ = temp_ / "log.txt";
    args_ = temp_ / "args.txt";
    WriteText(executable_, "#!/bin/sh\necho relaunched \"$@\" >> '" + log_.string() + "'\n");
    fs::permissions(executable_, fs::perms::owner_all);
    // Close-on-exec keeps a started program from inheriting the write end; a copy held there would
    // keep the read end from ever reaching its end.
    ASSERT_EQ(pipe2(pipe_, O_CLOEXEC), 0);
  }
  void TearDown() override {
    // An end that a test closed itself is marked -1, so it is not closed twice.
    for (int fd : pipe_) {
      if (fd >= 0) close(fd);
    }
  }

  // The arguments are written first, one to a line with the script's own path at the top, and
  // "installed" is logged last. Once that line is there, the arguments file is complete.
  std::string InstallerScript() const {
    return "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + args_.string() + "'\necho installed >> '" +
           log_.string() + "'\n";
  }
  void CloseWriteEnd() {
    close(pipe_[1]);
    pipe_[1] = -1;
  }

  test_support::TempDir temp_;
  fs::path program_dir_;
  fs::path executable_;
  fs::path log_;
  fs::path args_;
  int pipe_[2] = {-1, -1};
};

TEST_F(InstallerLauncherTest, RunsTheInstallerWithItsArgumentsAfterTheBrowserHasEnded) {
  const fs::path installer = StageInstaller(temp_ / "Updates" / "1.0.0", InstallerScript());
  // "--headless" is meant for the relaunched browser; the installer's own arguments below do not
  // contain it.
  const InstallerLaunch launch{installer, executable_, {"--headless"}};
  EXPECT_EQ(InstallerArguments(launch),
            (std::vector<std::string>{installer.string(), "/S", "/D=" + program_dir_.string()}));

  ASSERT_TRUE(StartInstallerLauncher(launch, pipe_[0]));
  // The launcher keeps working after the test gives up its copy of the read end; from here only
  // the write end decides.
  close(pipe_[0]);
  pipe_[0] = -1;
  // While the write end is open the "browser" is alive: nothing may run.
  EXPECT_FALSE(WaitForLines(log_, 1, 200));

  CloseWriteEnd();
  // The limit is generous, as the wait ends as soon as both lines are there. Their order shows
  // that the browser returns after the installer has done its work.
  ASSERT_TRUE(WaitForLines(log_, 2, 10000));
  EXPECT_EQ(ReadLines(log_), (std::vector<std::string>{"installed", "relaunched --headless"}))
      << "the browser comes back in the mode it ran in";
  EXPECT_EQ(ReadLines(args_),
            (std::vector<std::string>{installer.string(), "/S", "/D=" + program_dir_.string()}));
}

TEST_F(InstallerLauncherTest, RefusesAnInstallerThatNoLongerMatchesItsDigest) {
  const fs::path installer = StageInstaller(temp_ / "Updates" / "1.0.0", InstallerScript());
  // The changed script still begins with the genuine one and would log "installed" if it ran, so
  // an empty log shows that no part of it was started.
  WriteText(installer, InstallerScript() + "echo injected\n");
  EXPECT_FALSE(StartInstallerLauncher({installer, executable_, {}}, pipe_[0]));
  // Nothing was started: closing the write end runs nothing either.
  CloseWriteEnd();
  EXPECT_FALSE(WaitForLines(log_, 1, 200));
  EXPECT_FALSE(LaunchUpdateInstaller(installer, {}));
  EXPECT_FALSE(LaunchUpdateInstaller(temp_ / "missing", {}));
}

}  // namespace
}  // namespace quorl
