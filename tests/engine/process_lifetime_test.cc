// No Chromium outlives the program: a child copy of this test binary starts
// a context process and is then killed; the Chromium process group must be
// gone soon after.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "engine/cef_request_context.h"
#include "engine/context_host.h"
#include "platform/process.h"
#include "support/engine_test_env.h"
#include "support/temp_dir.h"

namespace {

constexpr char kChildEnv[] = "OMBRIX_ENGINE_TEST_CHILD_PID_FILE";

bool Gone(pid_t pgid) { return ::kill(-pgid, 0) != 0 && errno == ESRCH; }

// Runs only as the child: starts a context process, reports its pid, waits.
TEST(ProcessLifetimeTest, ChildStartsAContextProcess) {
  const char* pid_file = std::getenv(kChildEnv);
  if (!pid_file) GTEST_SKIP() << "runs as the child of ChromiumDiesWithTheProgram";
  CefRefPtr<CefRequestContext> context = CefRequestContext::CreateContext(CefRequestContextSettings(), nullptr);
  std::shared_ptr<cef_engine::ContextHost> host = context->EnsureHost();
  bool started = false;
  host->WhenStarted([&](bool ok) { started = ok; });
  ASSERT_TRUE(test_support::RunUntil([&] { return started; }, 30000));
  {
    std::ofstream out(std::string(pid_file) + ".tmp");
    out << host->pid();
  }
  std::rename((std::string(pid_file) + ".tmp").c_str(), pid_file);
  // The parent kills this process; the bound only keeps a lost child finite.
  test_support::RunFor(60000);
}

TEST(ProcessLifetimeTest, ChromiumDiesWithTheProgram) {
  if (std::getenv(kChildEnv)) GTEST_SKIP();
  test_support::TempDir dir;
  const std::string pid_file = (dir / "chromium.pid").string();
  platform::SpawnOptions options;
  options.argv = {"/proc/self/exe", "--gtest_filter=ProcessLifetimeTest.ChildStartsAContextProcess"};
  options.extra_env = {std::string(kChildEnv) + "=" + pid_file};
  options.quiet = true;
  std::optional<pid_t> child = platform::Spawn(options);
  ASSERT_TRUE(child);
  pid_t chromium = 0;
  ASSERT_TRUE(test_support::RunUntil(
      [&] {
        std::ifstream in(pid_file);
        return static_cast<bool>(in >> chromium) && chromium > 0;
      },
      40000))
      << "the child did not start its context process";
  EXPECT_FALSE(Gone(chromium));
  ::kill(*child, SIGKILL);
  EXPECT_TRUE(platform::WaitForExit(*child, 10000));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!Gone(chromium) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(Gone(chromium)) << "Chromium's process group outlived the program";
  if (!Gone(chromium)) ::kill(-chromium, SIGKILL);
}

}  // namespace
