// The controller's hot paths and its start-up:
// - the state push with 1,000 tabs (the whole UI state document built and
//   wrapped into the page script; goal: 5 ms or less);
// - what a session save of 10,000 tabs costs the UI thread (the model's copy
//   and the post; the text is made on the file thread; goal: 5 ms or less);
// - start to the first state push of a restored session of the real
//   executable, beside a plain headless Chromium start to its first page in
//   the same run (goal: within 1.3 times of it). Real Chromium; run by hand.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "browser/browser_controller.h"
#include "browser/file_util.h"
#include "browser/task_util.h"
#include "browser/ui_bridge.h"
#include "browser/workspace_store.h"
#include "engine/cef_task.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void AddTabs(quorl::Workspace& model, int count) {
  for (int t = 0; t < count; ++t) {
    model.AddTab(model.active_space_id, "https://site" + std::to_string(t) + ".example.test/path/page?q=1", "", "");
  }
}

void BM_PushState1000Tabs(benchmark::State& state) {
  cef_engine::StartThreads();
  {
    quorl::BrowserController controller;
    AddTabs(controller.model, 1000);
    controller.uiBridge = std::make_unique<quorl::UiBridge>(&controller);
    for (auto _ : state) controller.FlushState(true);
    controller.uiBridge.reset();
  }
  cef_engine::StopThreads();
}
BENCHMARK(BM_PushState1000Tabs)->Unit(benchmark::kMillisecond);

void BM_SessionSaveUiThread10000Tabs(benchmark::State& state) {
  cef_engine::StartThreads();
  const fs::path dir = fs::temp_directory_path() / ("ombrix-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    quorl::BrowserController controller;
    controller.dataDir = dir;
    AddTabs(controller.model, 10000);
    for (auto _ : state) {
      controller.SaveNow(false);
      state.PauseTiming();
      // Let the file thread write before the next round.
      std::atomic<bool> written{false};
      quorl::PostTask(TID_FILE_USER_BLOCKING, [&written] { written = true; });
      while (!written.load()) CefDoMessageLoopWork();
      state.ResumeTiming();
    }
  }
  cef_engine::StopThreads();
  fs::remove_all(dir);
}
BENCHMARK(BM_SessionSaveUiThread10000Tabs)->Unit(benchmark::kMillisecond);

// Seconds from the start of `argv` until its standard error shows `marker`
// (or, with an empty marker, until it exits); -1 on failure or after 60 s.
double SecondsUntil(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const std::string& marker, const fs::path& log) {
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  platform::SpawnOptions options;
  options.argv = argv;
  options.extra_env = env;
  options.fd_map = {{1, fd}, {2, fd}};
  const auto start = Clock::now();
  const std::optional<pid_t> pid = platform::Spawn(options, nullptr);
  ::close(fd);
  if (!pid) return -1;
  double seconds = -1;
  while (Clock::now() - start < std::chrono::seconds(60)) {
    if (marker.empty()) {
      int status = 0;
      if (::waitpid(*pid, &status, WNOHANG) == *pid) {
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return seconds;
      }
    } else if (quorl::ReadFile(log).value_or("").find(marker) != std::string::npos) {
      seconds = std::chrono::duration<double>(Clock::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  platform::StopProcess(*pid, 5000);
  return seconds;
}

void BM_StartToFirstStatePushVsPlainChromium(benchmark::State& state) {
  const fs::path root = fs::temp_directory_path() / ("ombrix-start-bench-" + std::to_string(::getpid()));
  const std::string exe = fs::path(OMBRIX_BENCH_BINARY_DIR) / "ombrix";
  double ours = 0, plain = 0;
  int rounds = 0;
  for (auto _ : state) {
    fs::remove_all(root);
    fs::create_directories(root / "data");
    // A restored session: two workspaces with a few tabs each.
    quorl::Workspace model;
    AddTabs(model, 5);
    quorl::WriteFileAtomic(root / "data" / "workspace.json", quorl::WorkspaceToJson(model));
    const double a = SecondsUntil({exe}, {"QUORL_USER_DATA_DIR=" + (root / "data").string(), "QUORL_DEBUG_VIEWS=1"},
                                  "first state push", root / "ours.log");
    const double b = SecondsUntil({"/usr/bin/chromium", "--headless", "--disable-gpu", "--no-first-run",
                                   "--disable-background-networking", "--disable-component-update", "--disable-sync",
                                   "--no-sandbox", "--user-data-dir=" + (root / "plain").string(),
                                   "--dump-dom", "data:text/html,<title>t</title>hello"},
                                  {}, "", root / "plain.log");
    if (a < 0 || b < 0) {
      state.SkipWithError("a start did not finish");
      break;
    }
    ours += a;
    plain += b;
    ++rounds;
  }
  fs::remove_all(root);
  if (rounds) {
    state.counters["ours_s"] = ours / rounds;
    state.counters["plain_chromium_s"] = plain / rounds;
    state.counters["ratio"] = ours / plain;
  }
}
BENCHMARK(BM_StartToFirstStatePushVsPlainChromium)->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace
