// The built executable quit or killed while downloads run: two slow
// downloads from a loopback server are under way, each with its partial
// file in the Downloads folder ("<name>.crdownload") and in the engine's
// staging folder. A quit takes both away; after a kill the next start does,
// before anything else. A finished download and a partial file of another
// program stay. Every wait is bounded.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browser/file_util.h"
#include "platform/process.h"
#include "support/loopback_http_server.h"
#include "support/poll.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const std::string kExe = std::string(OMBRIX_BINARY_DIR) + "/ombrix";

class QuitDownloadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(temp_ / "data");
    fs::create_directories(temp_ / "dl");
    env_ = {"QUORL_USER_DATA_DIR=" + (temp_ / "data").string(), "XDG_RUNTIME_DIR=" + runtime_.path().string(),
            "XDG_DOWNLOAD_DIR=" + (temp_ / "dl").string()};
    std::ofstream(temp_ / "data" / "workspace.json")
        << json{{"version", 5},
                {"active_space_id", "home"},
                {"spaces", json::array({{{"id", "home"}, {"name", "Home"}, {"color", "#6E7BF2"}}})},
                {"settings", {{"onboarded", true}}}}
               .dump();
    // Each file is served once: slowly, a few bytes and then nothing until
    // the test ends. A second request (a restored tab) gets a page.
    server_ = std::make_unique<test_support::LoopbackHttpServer>(
        [this](const test_support::HttpRequest& request, test_support::HttpConnection& connection) {
          const std::string path = request.Path();
          if ((path != "/done.bin" && path.rfind("/slow/", 0) != 0) || !FirstRequestOf(path)) {
            connection.Respond(200, "<title>again</title>", "text/html");
            return;
          }
          if (path == "/done.bin") {
            connection.Respond(200, std::string(4096, 'd'), "application/octet-stream",
                               {{"Content-Disposition", "attachment; filename=\"done.bin\""}});
            return;
          }
          const std::string name = path.substr(6);
          if (!connection.Write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                "Content-Disposition: attachment; filename=\"" + name +
                                "\"\r\nContent-Length: 10000000\r\nConnection: close\r\n\r\n" +
                                std::string(16 * 1024, 's'))) {
            return;
          }
          for (int i = 0; i < 1200 && !stopping_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        });
  }
  void TearDown() override {
    for (pid_t pid : started_) platform::StopProcess(pid, 2000);
    stopping_ = true;
    server_.reset();
  }

  // Any server thread.
  bool FirstRequestOf(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    return served_.insert(path).second;
  }

  pid_t Start(std::vector<std::string> args, const fs::path& log) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    platform::SpawnOptions options;
    options.argv = {kExe, "--headless"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.extra_env = env_;
    options.fd_map = {{2, fd}};
    std::string error;
    const std::optional<pid_t> pid = platform::Spawn(options, &error);
    ::close(fd);
    EXPECT_TRUE(pid) << error;
    if (pid) started_.push_back(*pid);
    return pid.value_or(-1);
  }

  int ExitCodeOf(pid_t pid) {
    int status = 0;
    if (!platform::WaitForExit(pid, 20000, &status)) return -1;
    started_.erase(std::remove(started_.begin(), started_.end(), pid), started_.end());
    return WIFEXITED(status) ? WEXITSTATUS(status) : (WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1);
  }

  std::string Log(const fs::path& log) { return quorl::ReadFile(log).value_or(""); }

  // The names in the Downloads folder, and the partial files of every
  // engine staging folder under the data folder (as "staging/<name>").
  std::set<std::string> Names() {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(temp_ / "dl", ec)) names.insert(entry.path().filename().string());
    for (auto it = fs::recursive_directory_iterator(temp_ / "data", ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->path().parent_path().filename() == "EngineDownloads") {
        names.insert("staging/" + it->path().filename().string());
      }
    }
    return names;
  }

  static size_t PartialCount(const std::set<std::string>& names) {
    return std::count_if(names.begin(), names.end(), [](const std::string& name) {
      return name.size() > 11 && name.compare(name.size() - 11, 11, ".crdownload") == 0;
    });
  }

  // True once no process started on this data folder runs any more (the
  // engine's Chromium outlives a killed program by a moment).
  bool NoEngineLeft() {
    const std::string mark = (temp_ / "data").string();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const std::string command = quorl::ReadFile(entry.path() / "cmdline").value_or("");
      if (command.find(mark) != std::string::npos) return false;
    }
    return true;
  }

  // Starts the program with a finished download and two slow ones, and
  // waits until both slow ones have their partial files in both folders.
  pid_t StartWithDownloadsRunning() {
    const pid_t pid = Start({server_->Url("/done.bin"), server_->Url("/slow/one.bin"), server_->Url("/slow/two.bin")},
                            temp_ / "first.log");
    EXPECT_TRUE(test_support::PollUntil(
        [&] {
          const std::set<std::string> names = Names();
          return names.count("one.bin.crdownload") && names.count("two.bin.crdownload") && names.count("done.bin") &&
                 PartialCount(names) == 4;
        },
        60000, 50))
        << ::testing::PrintToString(Names()) << "\n"
        << Log(temp_ / "first.log");
    return pid;
  }

  test_support::TempDir temp_;
  test_support::TempDir runtime_;
  std::vector<std::string> env_;
  std::vector<pid_t> started_;
  std::mutex mutex_;
  std::set<std::string> served_;  // guarded by mutex_
  std::atomic<bool> stopping_{false};
  std::unique_ptr<test_support::LoopbackHttpServer> server_;
};

TEST_F(QuitDownloadsTest, AQuitTakesThePartialFilesOfItsRunningDownloadsAway) {
  const pid_t pid = StartWithDownloadsRunning();
  ::kill(pid, SIGTERM);
  EXPECT_EQ(ExitCodeOf(pid), 0) << Log(temp_ / "first.log");
  EXPECT_EQ(Names(), (std::set<std::string>{"done.bin"})) << Log(temp_ / "first.log");
}

TEST_F(QuitDownloadsTest, AStartAfterAKillTakesWhatTheKilledRunLeftAway) {
  const pid_t pid = StartWithDownloadsRunning();
  std::ofstream(temp_ / "dl" / "other.bin.crdownload") << "another program's download";
  ::kill(pid, SIGKILL);
  EXPECT_EQ(ExitCodeOf(pid), 128 + SIGKILL);
  ASSERT_TRUE(test_support::PollUntil([&] { return NoEngineLeft(); }, 20000, 50));
  // What the killed run left (Chromium's own partial files may have gone
  // with it or not).
  ASSERT_TRUE(Names().count("one.bin.crdownload") && Names().count("two.bin.crdownload"))
      << ::testing::PrintToString(Names());

  const pid_t again = Start({}, temp_ / "second.log");
  EXPECT_TRUE(test_support::PollUntil(
      [&] { return Names() == std::set<std::string>{"done.bin", "other.bin.crdownload"}; }, 30000, 50))
      << ::testing::PrintToString(Names()) << "\n"
      << Log(temp_ / "second.log");
  ::kill(again, SIGTERM);
  EXPECT_EQ(ExitCodeOf(again), 0) << Log(temp_ / "second.log");
  EXPECT_EQ(quorl::ReadFile(temp_ / "dl" / "other.bin.crdownload"), "another program's download");
}

}  // namespace
