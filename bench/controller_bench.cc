// The controller's hot paths and its start-up (the state push is in
// ui_state_push_bench.cc):
// - what a session save of 10,000 tabs costs the UI thread (the model's copy
//   and the post; the text is made on the file thread; goal: 5 ms or less);
// - start to the first page of a restored session of the real executable,
//   as an agent sees it through the MCP server (the active tab loaded, with
//   its page's title), beside a plain headless Chromium start to the same
//   page in the same run (goal: within 1.3 times of it). Real Chromium; run
//   by hand.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "browser/browser_controller.h"
#include "browser/file_util.h"
#include "browser/json_util.h"
#include "browser/mcp_stdio_bridge.h"
#include "browser/task_util.h"
#include "browser/workspace_store.h"
#include "engine/cef_task.h"
#include "platform/process.h"
#include "support/loopback_listener.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using quorl::json;

void AddTabs(quorl::Workspace& model, int count) {
  for (int t = 0; t < count; ++t) {
    model.AddTab(model.active_space_id, "https://site" + std::to_string(t) + ".example.test/path/page?q=1", "", "");
  }
}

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

// Seconds from the start of `argv` until `ready()` holds (or, without one,
// until it exits); -1 on failure or after 60 s.
double SecondsUntil(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const fs::path& log, const std::function<bool()>& ready) {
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
    if (!ready) {
      int status = 0;
      if (::waitpid(*pid, &status, WNOHANG) == *pid) {
        return std::chrono::duration<double>(Clock::now() - start).count();
      }
    } else if (ready()) {
      seconds = std::chrono::duration<double>(Clock::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  platform::StopProcess(*pid, 5000);
  return seconds;
}

// The page both starts show.
constexpr char kPageTitle[] = "ombrix-bench";
const std::string kPageUrl = std::string("data:text/html,<title>") + kPageTitle + "</title>hello";

// True once the browser of `dataDir` answers an agent's tab list with its
// active tab loaded and showing the page's own title.
bool ActiveTabLoaded(const fs::path& dataDir) {
  const quorl::BridgeTarget target = quorl::ReadBridgeTarget(dataDir / "mcp.json");
  if (target.port <= 0 || target.token.empty()) return false;
  const json call{{"jsonrpc", "2.0"},
                  {"id", 1},
                  {"method", "tools/call"},
                  {"params", {{"name", "ombrix_tab_list"}, {"arguments", json::object()}}}};
  int status = 0;
  const std::optional<json> reply = quorl::ParseJson(quorl::HttpPostMcp(target.port, target.token, call.dump(), &status));
  if (status != 200 || !reply || !reply->contains("result")) return false;
  const json& content = (*reply)["result"].value("content", json::array());
  if (content.empty() || !content[0].is_object()) return false;
  const std::optional<json> list = quorl::ParseJson(content[0].value("text", ""));
  if (!list || !list->is_object()) return false;
  for (const json& tab : list->value("tabs", json::array())) {
    if (tab.value("active", false)) {
      return !tab.value("sleeping", true) && !tab.value("loading", true) && tab.value("title", "") == kPageTitle;
    }
  }
  return false;
}

void BM_StartToRestoredPageVsPlainChromium(benchmark::State& state) {
  const fs::path root = fs::temp_directory_path() / ("ombrix-start-bench-" + std::to_string(::getpid()));
  const std::string exe = fs::path(OMBRIX_BENCH_BINARY_DIR) / "ombrix";
  double ours = 0, plain = 0;
  int rounds = 0;
  for (auto _ : state) {
    fs::remove_all(root);
    const fs::path data = root / "data";
    fs::create_directories(data);
    // A restored session of five tabs showing the page, and the MCP server
    // on, on a port the kernel says is free.
    quorl::Workspace model;
    for (int t = 0; t < 5; ++t) model.AddTab(model.active_space_id, kPageUrl, "", "");
    quorl::WriteFileAtomic(data / "workspace.json", quorl::WorkspaceToJson(model));
    quorl::WriteFileAtomic(data / "mcp.json", R"({"enabled": true})");
    const int port = test_support::FreeLoopbackPorts(1).at(0);
    const double a = SecondsUntil({exe},
                                  {"QUORL_USER_DATA_DIR=" + data.string(), "QUORL_MCP_PORT=" + std::to_string(port)},
                                  root / "ours.log", [&data] { return ActiveTabLoaded(data); });
    const double b = SecondsUntil({"/usr/bin/chromium", "--headless", "--disable-gpu", "--no-first-run",
                                   "--disable-background-networking", "--disable-component-update", "--disable-sync",
                                   "--no-sandbox", "--user-data-dir=" + (root / "plain").string(), "--dump-dom",
                                   kPageUrl},
                                  {}, root / "plain.log", nullptr);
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
BENCHMARK(BM_StartToRestoredPageVsPlainChromium)->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace
