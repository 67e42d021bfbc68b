// No Chromium outlives the program: a child copy of this test binary starts
// a context process and is then killed; the Chromium process group must be
// gone soon after, and the temporary profile the killed program left is
// removed by the next start. A stop of a running process returns only once
// its whole group is gone, and Chromium's crash reports stay inside the
// profile.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include <filesystem>

#include "engine/cef_request_context.h"
#include "engine/chromium_launcher.h"
#include "engine/context_host.h"
#include "engine/temporary_profiles.h"
#include "platform/process.h"
#include "support/engine_test_env.h"
#include "support/temp_dir.h"

namespace {

constexpr char kChildEnv[] = "OMBRIX_ENGINE_TEST_CHILD_PID_FILE";

// No process of the group runs (a zombie has ended; it only waits for init
// to reap it, which can take a while here).
bool Gone(pid_t pgid) {
  if (::kill(-pgid, 0) != 0 && errno == ESRCH) return true;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string state;
    long ppid = 0;
    long group = 0;
    fields >> state >> ppid >> group;
    if (group == pgid && state != "Z" && state != "X") return false;
  }
  return true;
}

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
    out << host->pid() << '\n' << host->user_data_dir() << '\n';
  }
  std::rename((std::string(pid_file) + ".tmp").c_str(), pid_file);
  // The parent kills this process; the bound only keeps a lost child finite.
  test_support::RunFor(60000);
}

// A child copy of this binary with a running context process; its pid, and
// the group and temporary profile of its Chromium.
struct Child {
  pid_t pid = 0;
  pid_t chromium = 0;
  std::filesystem::path profile;
};

// With `temp_root`, the child keeps its temporary profile there instead of
// in the shared temporary directory.
Child StartChild(const std::string& pid_file, const std::string& temp_root = "", bool quiet = true) {
  Child child;
  platform::SpawnOptions options;
  options.argv = {"/proc/self/exe", "--gtest_filter=ProcessLifetimeTest.ChildStartsAContextProcess"};
  options.extra_env = {std::string(kChildEnv) + "=" + pid_file};
  if (!temp_root.empty()) options.extra_env.push_back("TMPDIR=" + temp_root);
  options.quiet = quiet;
  std::optional<pid_t> pid = platform::Spawn(options);
  if (!pid) return child;
  child.pid = *pid;
  test_support::RunUntil(
      [&] {
        std::ifstream in(pid_file);
        std::string profile;
        if (!(in >> child.chromium) || child.chromium <= 0 || !(in >> profile)) return false;
        child.profile = profile;
        return true;
      },
      40000);
  return child;
}

// No live process names `profile` on its command line. Chromium's crash
// handlers run outside its group and can still write into the profile for a
// moment after the group is gone.
bool NothingUses(const std::filesystem::path& profile) {
  const std::string needle = profile.string();
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream cmdline(entry.path() / "cmdline");
    std::string text((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    if (text.find(needle) == std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string fields((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = fields.rfind(')');
    if (close != std::string::npos && close + 2 < fields.size() &&
        (fields[close + 2] == 'Z' || fields[close + 2] == 'X')) {
      continue;
    }
    return false;
  }
  return true;
}

// Kills `child` and waits (up to 15 s) for its Chromium's group to be gone.
bool KillAndWaitForChromium(const Child& child) {
  ::kill(child.pid, SIGKILL);
  EXPECT_TRUE(platform::WaitForExit(child.pid, 10000));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!Gone(child.chromium) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const bool gone = Gone(child.chromium);
  if (!gone) ::kill(-child.chromium, SIGKILL);
  return gone;
}

TEST(ProcessLifetimeTest, ChromiumDiesWithTheProgram) {
  if (std::getenv(kChildEnv)) GTEST_SKIP();
  test_support::TempDir dir;
  const Child child = StartChild((dir / "chromium.pid").string());
  ASSERT_GT(child.pid, 0);
  ASSERT_GT(child.chromium, 0) << "the child did not start its context process";
  EXPECT_FALSE(Gone(child.chromium));
  EXPECT_TRUE(KillAndWaitForChromium(child)) << "Chromium's process group outlived the program";
  std::error_code ec;
  std::filesystem::remove_all(child.profile, ec);
}

TEST(ProcessLifetimeTest, TheNextStartRemovesTheTemporaryProfileOfAKilledProgram) {
  if (std::getenv(kChildEnv)) GTEST_SKIP();
  test_support::TempDir dir;
  // A temporary directory of the test's own: every program that starts
  // sweeps the shared one, and the engine tests and browsers running beside
  // this test would remove the killed program's folder before its next start.
  // Its path is too long for Chromium's instance socket, as some sandboxes'
  // are: Chromium still starts.
  const std::string temp_root = (dir / "a-temporary-folder-longer-than-chromiums-socket-address-allows").string();
  std::filesystem::create_directories(temp_root);
  const Child killed = StartChild((dir / "first.pid").string(), temp_root);
  ASSERT_GT(killed.chromium, 0) << "the first child did not start its context process";
  ASSERT_TRUE(KillAndWaitForChromium(killed));
  ASSERT_TRUE(std::filesystem::exists(killed.profile)) << "a killed program cannot have removed its profile";
  // The next start sweeps what no process uses any more.
  ASSERT_TRUE(test_support::RunUntil([&] { return NothingUses(killed.profile); }, 15000))
      << "a process of the killed program still uses " << killed.profile;

  // Its log stays in the test's output: a sweep that fails says why there.
  const Child next = StartChild((dir / "next.pid").string(), temp_root, /*quiet=*/false);
  ASSERT_GT(next.chromium, 0) << "the second child did not start its context process";
  EXPECT_TRUE(test_support::RunUntil([&] { return !std::filesystem::exists(killed.profile); }, 20000))
      << killed.profile << " outlived the next start (the next child's log above says why a removal failed); its owner file: " << [&] {
           const std::filesystem::path path = killed.profile / cef_engine::kTemporaryProfileOwnerFile;
           if (!std::filesystem::exists(path)) return std::string("gone");
           std::ifstream owner(path);
           std::string text((std::istreambuf_iterator<char>(owner)), std::istreambuf_iterator<char>());
           const std::string pid = text.substr(0, text.find(' '));
           std::ifstream stat("/proc/" + pid + "/stat");
           std::string fields((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
           return "\"" + text + "\", that process: " + (pid.empty() || fields.empty() ? "gone" : fields.substr(0, 200));
         }() << "; left: " << [&] {
           std::string left;
           std::error_code ec;
           for (auto it = std::filesystem::recursive_directory_iterator(killed.profile, ec);
                !ec && it != std::filesystem::recursive_directory_iterator() && left.size() < 600; it.increment(ec)) {
             left += it->path().lexically_relative(killed.profile).string() + " ";
           }
           return left;
         }();
  EXPECT_TRUE(std::filesystem::exists(next.profile)) << "the running program's own profile was taken";
  KillAndWaitForChromium(next);
  std::error_code ec;
  std::filesystem::remove_all(killed.profile, ec);
  std::filesystem::remove_all(next.profile, ec);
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
