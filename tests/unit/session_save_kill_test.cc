// workspace.json under sudden death: a child process edits its model and lets
// the debounced session save write it, 200 times over; the parent kills it
// with SIGKILL at a random moment. Whatever moment was hit, the file left
// behind parses, and it holds every edit made more than one save interval
// (plus the write itself) before the kill.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "browser/browser_controller.h"
#include "browser/file_util.h"
#include "browser/workspace_store.h"
#include "support/engine_loop.h"
#include "support/temp_dir.h"

namespace quorl {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kEdits = 200;
constexpr int kEditEveryMs = 10;
// One save interval (800 ms) plus room for the write on a loaded machine.
constexpr auto kMayLose = std::chrono::milliseconds(2500);

// The child: edits the active workspace's name to "edit-<n>" and schedules a
// save after each edit, reporting n on the pipe; never returns.
[[noreturn]] void RunChild(const std::filesystem::path& dir, int report_fd) {
  {
    test_support::EngineThreads threads;
    BrowserController controller;
    controller.dataDir = dir;
    // A model of some size, so that a kill often lands inside a write.
    for (int t = 0; t < 2000; ++t) {
      controller.model.AddTab(controller.model.active_space_id,
                              "https://site" + std::to_string(t) + ".example.test/a/page", "", "");
    }
    for (int n = 1; n <= kEdits; ++n) {
      SpaceUpdate update;
      update.name = "edit-" + std::to_string(n);
      controller.model.UpdateSpace(controller.model.active_space_id, update);
      controller.ScheduleSave();
      const unsigned char byte = 1;
      if (::write(report_fd, &byte, 1) != 1) ::_exit(3);
      const auto until = Clock::now() + std::chrono::milliseconds(kEditEveryMs);
      test_support::RunUiUntil([&] { return Clock::now() >= until; }, kEditEveryMs * 10);
    }
    // Let the last save land, then stay until killed.
    test_support::RunUiUntil([] { return false; }, 60000);
  }
  ::_exit(0);
}

int EditNumberIn(const std::string& text) {
  const std::optional<WorkspaceDocument> document = WorkspaceFromJson(text);
  if (!document) return -1;
  for (const Space& space : document->spaces) {
    if (space.id == document->active_space_id && space.name.rfind("edit-", 0) == 0) {
      return std::stoi(space.name.substr(5));
    }
  }
  return 0;  // the default document, before the first edit was saved
}

TEST(SessionSaveKillTest, WorkspaceJsonSurvivesSigkillAtAnyMoment) {
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 6; ++round) {
    test_support::TempDir dir;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      RunChild(dir.path(), fds[1]);
    }
    ::close(fds[1]);

    // Reads edit reports until the chosen moment, noting when each arrived.
    const auto kill_at = Clock::now() + std::chrono::milliseconds(std::uniform_int_distribution<int>(
                                            300, kEdits * kEditEveryMs + 1500)(random));
    std::vector<Clock::time_point> reported;
    while (Clock::now() < kill_at) {
      pollfd poll_fd{fds[0], POLLIN, 0};
      const int wait_ms = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(kill_at - Clock::now()).count());
      if (::poll(&poll_fd, 1, std::max(wait_ms, 0)) > 0) {
        unsigned char byte;
        if (::read(fds[0], &byte, 1) == 1) reported.push_back(Clock::now());
        else break;
      }
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(fds[0]);
    const auto killed = Clock::now();

    const std::optional<std::string> text = ReadFile(dir.path() / "workspace.json");
    int must_hold = 0;
    for (size_t i = 0; i < reported.size(); ++i) {
      if (killed - reported[i] > kMayLose) must_hold = static_cast<int>(i + 1);
    }
    if (!text) {
      EXPECT_EQ(must_hold, 0) << "round " << round << ": no file after " << reported.size() << " edits";
      continue;
    }
    const int saved = EditNumberIn(*text);
    EXPECT_GE(saved, 0) << "round " << round << ": workspace.json does not parse:\n" << text->substr(0, 200);
    EXPECT_GE(saved, must_hold) << "round " << round;
    EXPECT_LE(saved, static_cast<int>(reported.size()) + 1) << "round " << round;
  }
}

}  // namespace
}  // namespace quorl
