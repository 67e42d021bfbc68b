// No Chromium outlives the program: a child copy of this test binary starts
// a context process and is then killed; the Chromium process group must be
// gone soon after. A stop of a running process returns only once its whole
// group is gone, and Chromium's crash reports stay inside the profile.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <filesystem>

#include "engine/cef_request_context.h"
#include "engine/chromium_launcher.h"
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

TEST(ProcessLifetimeTest, StopReturnsOnceTheGroupIsGoneAndCrashReportsStayInTheProfile) {
  test_support::TempDir profile;
  cef_engine::EngineLaunchOptions options;
  options.user_data_dir = profile.path().string();
  std::string error;
  std::unique_ptr<cef_engine::EngineProcess> process = cef_engine::LaunchEngineProcess(options, &error);
  ASSERT_TRUE(process) << error;
  const pid_t group = process->pid();
  // Chromium has started its helpers (and its crash handler) once its
  // profile has a "Default" folder.
  ASSERT_TRUE(test_support::RunUntil([&] { return std::filesystem::exists(profile / "Default"); }, 40000));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  process->Stop(0);
  EXPECT_TRUE(Gone(group)) << "a helper of the stopped process was still alive";
  EXPECT_TRUE(std::filesystem::exists(profile / cef_engine::kEngineConfigFolder / "chromium" / "Crash Reports"))
      << "Chromium's crash handler kept its reports elsewhere";
}

}  // namespace
