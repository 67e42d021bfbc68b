// Helper programs run with captured output, bounded in time.
#include "platform/command_output.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(RunCommandTest, OutputInputAndExitCode) {
  std::optional<CommandResult> result = RunCommand({"sh", "-c", "printf out; printf err >&2"});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->output, "out");
  EXPECT_EQ(result->exit_code, 0);

  result = RunCommand({"cat"}, "fed through standard input");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->output, "fed through standard input");

  result = RunCommand({"sh", "-c", "exit 3"});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->exit_code, 3);
}

TEST(RunCommandTest, FailuresAreNoValue) {
  EXPECT_FALSE(RunCommand({}));
  EXPECT_FALSE(RunCommand({"ombrix-no-such-program"}));
  EXPECT_FALSE(RunCommand({"sleep", "10"}, "", 100));  // stopped after the limit
}

TEST(RunCommandTest, HelperLeavingABackgroundChildStillFinishes) {
  // Clipboard tools fork a server that keeps the output open.
  const std::optional<CommandResult> result = RunCommand({"sh", "-c", "sleep 30 & echo done"}, "", 5000);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->output, "done\n");
}

TEST(RunCommandTest, HelperThatIgnoresItsInputDoesNotHurtUs) {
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

}  // namespace
}  // namespace platform
