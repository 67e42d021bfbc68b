// Helper programs run with captured output, bounded in time.
#include "platform/command_output.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

TEST(RunCommandTest, OutputInputAndExitCode) {
  // The text sent to standard error must not show up in output.
  std::optional<CommandResult> result = RunCommand({"sh", "-c", "printf out; printf err >&2"});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->output, "out");
  EXPECT_EQ(result->exit_code, 0);

  result = RunCommand({"cat"}, "fed through standard input");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->output, "fed through standard input");

  // A nonzero exit code is still a result; the missing value is kept for the failures in the next
  // test.
  result = RunCommand({"sh", "-c", "exit 3"});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->exit_code, 3);
}

TEST(RunCommandTest, FailuresAreNoValue) {
  EXPECT_FALSE(RunCommand({}));
  EXPECT_FALSE(RunCommand({"ombrix-no-such-program"}));
  EXPECT_FALSE(RunCommand({"sleep", "10"}, "", 100));  // stopped after the limit
}

// The background sleep inherits the output pipe and holds it for 30 seconds. A reader waiting for
// end of file would run into the 5000 ms limit, so the helper's own exit has to end the wait.
TEST(RunCommandTest, HelperLeavingABackgroundChildStillFinishes) {
  // Clipboard tools fork a server that keeps the output open.
  const std::optional<CommandResult> result = RunCommand({"sh", "-c", "sleep 30 & echo done"}, "", 5000);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->output, "done\n");
}

TEST(RunCommandTest, HelperThatIgnoresItsInputDoesNotHurtUs) {
  // 4 MiB is more than a pipe holds by default, and true exits without reading, so the write
  // breaks off half way. That must neither block, nor kill the test through SIGPIPE, nor hide the
  // exit code 0.
  const std::optional<CommandResult> result = RunCommand({"true"}, std::string(4 << 20, 'x'));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->exit_code, 0);
}

TEST(HasProgramTest, LooksOnPath) {
  EXPECT_TRUE(HasProgram("sh"));
  EXPECT_TRUE(HasProgram("/bin/sh"));
  EXPECT_FALSE(HasProgram("ombrix-no-such-program"));
  EXPECT_FALSE(HasProgram(""));
}

TEST(FindProgramTest, AnswersTheFirstExecutableFileOnPath) {
  test_support::TempDir temp;
  const std::filesystem::path first = temp / "first", second = temp / "second";
  // Folders normally carry the execute bit too, so a check of permissions alone would accept
  // tool-dir.
  std::filesystem::create_directories(first / "tool-dir");
  std::filesystem::create_directories(second);
  auto write = [](const std::filesystem::path& file, bool executable) {
    std::ofstream(file) << "#!/bin/sh\n";
    using std::filesystem::perms;
    std::filesystem::permissions(file, executable ? perms::owner_all : perms::owner_read);
  };
  write(first / "plain", false);
  write(second / "plain", true);
  write(first / "tool", true);
  write(second / "tool", true);
  test_support::ScopedEnv env;
  // The leading colon makes an empty first entry, which the search has to get past. The two
  // temporary folders are the whole PATH now, which is why sh is not found below.
  env.Set("PATH", ":" + first.string() + ":" + second.string());
  EXPECT_EQ(FindProgram("tool"), (first / "tool").string());
  EXPECT_EQ(FindProgram("plain"), (second / "plain").string()) << "a file that cannot run is passed over";
  EXPECT_EQ(FindProgram("tool-dir"), "") << "a folder is no program";
  EXPECT_EQ(FindProgram((first / "tool").string()), (first / "tool").string());
  EXPECT_EQ(FindProgram((first / "plain").string()), "");
  EXPECT_EQ(FindProgram("sh"), "") << "only PATH is searched";
}

}  // namespace
}  // namespace platform
