// The built executable as a person starts it: the browser process runs until
// it is asked to quit, a second launch on the same data folder hands its URLs
// to the first and exits (each URL asked about on its own when the setting
// says "ask" and a person is at the window; headless it opens in the
// workspace shown), and the "mcp" mode answers on standard I/O without
// starting the engine. Every wait is bounded.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browser/file_util.h"
#include "platform/command_output.h"
#include "platform/process.h"
#include "support/scoped_env.h"
#include "support/poll.h"
#include "support/temp_dir.h"
#include "support/xvfb_display.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

const std::string kExe = std::string(OMBRIX_BINARY_DIR) + "/ombrix";

// Polls `condition` for at most `seconds`.
bool WaitUntil(const std::function<bool()>& condition, int seconds = 15) {
  return test_support::PollUntil(condition, seconds * 1000, 20);
}

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(temp_ / "data");
    env_ = {"QUORL_USER_DATA_DIR=" + (temp_ / "data").string(), "XDG_RUNTIME_DIR=" + runtime_.path().string(),
            "QUORL_DEBUG_VIEWS=1"};
  }
  void TearDown() override {
    for (pid_t pid : started_) platform::StopProcess(pid, 2000);
  }

  // Starts the executable; its standard error goes to `log`.
  pid_t Start(std::vector<std::string> args, const fs::path& log) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    platform::SpawnOptions options;
    options.argv = {kExe};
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

  // Waits for the exit of a started process; its exit code, or -1.
  int ExitCodeOf(pid_t pid) {
    int status = 0;
    if (!platform::WaitForExit(pid, 15000, &status)) return -1;
    started_.erase(std::remove(started_.begin(), started_.end(), pid), started_.end());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string Log(const fs::path& log) { return quorl::ReadFile(log).value_or(""); }

  // True once a running browser holds the data folder: it has written its
  // socket into the lock file.
  bool HoldsTheDataFolder() {
    return WaitUntil([&] {
      return quorl::ReadFile(temp_ / "data" / "SingletonLock").value_or("").find('\n') != std::string::npos;
    });
  }

  // Two workspaces, "home" and "work", past the welcome; `active` is shown and
  // URLs from outside follow `external_open`.
  void WriteTwoWorkspaces(const std::string& active, const std::string& external_open) {
    std::ofstream(temp_ / "data" / "workspace.json")
        << json{{"version", 5},
                {"active_space_id", active},
                {"spaces", json::array({{{"id", "home"}, {"name", "Home"}, {"color", "#6E7BF2"}},
                                        {{"id", "work"}, {"name", "Work"}, {"color", "#6E7BF2"}}})},
                {"settings", {{"external_open", external_open}, {"onboarded", true}}}}
               .dump();
  }

  // The saved session's tabs on the tests' own sites, as "<space> <url>", in
  // the saved order.
  std::vector<std::string> SavedTestTabs() {
    std::vector<std::string> tabs;
    const json saved = json::parse(quorl::ReadFile(temp_ / "data" / "workspace.json").value_or("{}"), nullptr, false);
    if (saved.is_discarded()) return tabs;
    for (const json& tab : saved.value("tabs", json::array())) {
      const std::string url = tab.value("url", "");
      if (url.find(".test/") != std::string::npos) tabs.push_back(tab.value("space_id", "") + " " + url);
    }
    return tabs;
  }

  test_support::TempDir temp_;
  test_support::TempDir runtime_;
  std::vector<std::string> env_;
  std::vector<pid_t> started_;
};

// A data folder that cannot hold files would leave a browser that starts no
// tab and saves nothing: the start is refused in one line, with a failure.
TEST_F(StartupTest, DataFolderThatCannotHoldFilesIsRefusedAtStart) {
  std::ofstream(temp_ / "a-file") << "x";
  for (const fs::path& folder : {temp_ / "a-file", temp_ / "a-file" / "data", fs::path("/proc/self/ombrix-data")}) {
    SCOPED_TRACE(folder);
    env_ = {"QUORL_USER_DATA_DIR=" + folder.string(), "XDG_RUNTIME_DIR=" + runtime_.path().string()};
    const fs::path log = temp_ / "refused.log";
    const pid_t pid = Start({"--headless"}, log);
    EXPECT_EQ(ExitCodeOf(pid), 1);
    const std::string text = Log(log);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_EQ(text.rfind("Ombrix cannot use " + folder.string() + " as its data folder: ", 0), 0u) << text;
  }
}

TEST_F(StartupTest, SecondLaunchHandsItsUrlsToTheRunningBrowser) {
  const std::string workspace = R"({"version":5,"settings":{"ui_language":"zh-Hans"}})";
  std::ofstream(temp_ / "data" / "workspace.json") << workspace;

  const pid_t first = Start({}, temp_ / "first.log");
  // The running browser has written its socket into the lock file.
  ASSERT_TRUE(HoldsTheDataFolder()) << Log(temp_ / "first.log");
  // The interface language came from workspace.json before the engine started.
  EXPECT_NE(Log(temp_ / "first.log").find("starting the engine: locale zh-CN,"), std::string::npos)
      << Log(temp_ / "first.log");

  const pid_t second = Start({"https://a.test/x", "/tmp/page one.html", "ftp://ignored.test"}, temp_ / "second.log");
  EXPECT_EQ(ExitCodeOf(second), 0) << Log(temp_ / "second.log");

  // Still running; a termination signal closes it normally, and the URLs the
  // second launch handed over are tabs of the saved session by then.
  EXPECT_TRUE(WaitUntil([&] {
    const std::string saved = quorl::ReadFile(temp_ / "data" / "workspace.json").value_or("");
    return saved.find("https://a.test/x") != std::string::npos &&
           saved.find("file:///tmp/page%20one.html") != std::string::npos;
  })) << Log(temp_ / "first.log");
  EXPECT_EQ(::kill(first, 0), 0);
  ::kill(first, SIGTERM);
  EXPECT_EQ(ExitCodeOf(first), 0) << Log(temp_ / "first.log");
  const std::string saved = quorl::ReadFile(temp_ / "data" / "workspace.json").value_or("");
  EXPECT_EQ(saved.find("ftp:"), std::string::npos);
  EXPECT_NE(saved.find("\"ui_language\": \"zh-Hans\""), std::string::npos) << saved;
  // What start-up read (a document the model had to complete) stays beside it.
  EXPECT_EQ(quorl::ReadFile(temp_ / "data" / "workspace.previous.json"), workspace);

  // The folder is free again for the next start.
  const pid_t third = Start({}, temp_ / "third.log");
  ASSERT_TRUE(HoldsTheDataFolder()) << Log(temp_ / "third.log");
  ::kill(third, SIGINT);
  EXPECT_EQ(ExitCodeOf(third), 0) << Log(temp_ / "third.log");
}

TEST_F(StartupTest, SecondLaunchUrlsOpenInTheConfiguredWorkspace) {
  // Two workspaces; URLs from outside go to "work", each as its own tab in
  // that workspace's profile.
  WriteTwoWorkspaces("home", "work");
  const pid_t first = Start({}, temp_ / "first.log");
  ASSERT_TRUE(HoldsTheDataFolder()) << Log(temp_ / "first.log");

  const pid_t second = Start({"https://one.test/a", "https://two.test/b"}, temp_ / "second.log");
  EXPECT_EQ(ExitCodeOf(second), 0) << Log(temp_ / "second.log");
  EXPECT_TRUE(WaitUntil([&] {
    return SavedTestTabs() == std::vector<std::string>{"work https://one.test/a", "work https://two.test/b"};
  })) << Log(temp_ / "first.log");
  // The shown tab lives in the workspace's own profile folder.
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(temp_ / "data" / "Account-work"); })) << Log(temp_ / "first.log");
  ::kill(first, SIGTERM);
  EXPECT_EQ(ExitCodeOf(first), 0) << Log(temp_ / "first.log");
}

// With "ask", on a desktop, each URL of a second launch is its own
// question. The sheet page of a copied UI folder answers each question as it
// comes (a small module added beside the page's own): the first URL to
// "work", the second to "home". Each URL lands where its own answer sent it,
// so neither question was lost or replaced by the other.
TEST_F(StartupTest, SecondLaunchWithAskQuestionsEachUrl) {
  test_support::XvfbDisplay xvfb;
  if (!xvfb.Available()) GTEST_SKIP() << xvfb.why();
  env_.push_back("DISPLAY=" + xvfb.name());
  const fs::path ui = temp_ / "ui";
  fs::copy(fs::path(OMBRIX_SOURCE_DIR) / "ui", ui, fs::copy_options::recursive);
  std::string page = quorl::ReadFile(ui / "sheet.html").value_or("");
  const size_t head = page.find("</head>");
  ASSERT_NE(head, std::string::npos);
  page.insert(head, "<script type=\"module\" src=\"answer-openwith.js\"></script>\n");
  std::ofstream(ui / "sheet.html") << page;
  std::ofstream(ui / "answer-openwith.js")
      << "window.quorl.onEvent('open', (p) => {\n"
         "  if (p.mode !== 'openwith') return;\n"
         "  const target = String(p.url).includes('one.test') ? 'work' : 'home';\n"
         "  window.quorl.call('external.open', {url: p.url, target, remember: false});\n"
         "});\n";
  env_.push_back("QUORL_UI_DIR=" + ui.string());
  WriteTwoWorkspaces("home", "ask");
  const pid_t first = Start({"--window"}, temp_ / "first.log");
  ASSERT_TRUE(HoldsTheDataFolder()) << Log(temp_ / "first.log");

  const pid_t second = Start({"https://one.test/a", "https://two.test/b"}, temp_ / "second.log");
  EXPECT_EQ(ExitCodeOf(second), 0) << Log(temp_ / "second.log");
  EXPECT_TRUE(WaitUntil([&] {
    std::vector<std::string> tabs = SavedTestTabs();
    std::sort(tabs.begin(), tabs.end());
    return tabs == std::vector<std::string>{"home https://two.test/b", "work https://one.test/a"};
  }, 60)) << Log(temp_ / "first.log");
  ::kill(first, SIGTERM);
  EXPECT_EQ(ExitCodeOf(first), 0) << Log(temp_ / "first.log");
}

// Headless with "ask" nobody sees the question: each URL of a second launch
// opens in the workspace shown, and the log says so.
TEST_F(StartupTest, SecondLaunchHeadlessWithAskOpensInTheShownWorkspace) {
  WriteTwoWorkspaces("work", "ask");
  const pid_t first = Start({"--headless"}, temp_ / "first.log");
  ASSERT_TRUE(HoldsTheDataFolder()) << Log(temp_ / "first.log");

  const pid_t second = Start({"https://one.test/a", "https://two.test/b"}, temp_ / "second.log");
  EXPECT_EQ(ExitCodeOf(second), 0) << Log(temp_ / "second.log");
  EXPECT_TRUE(WaitUntil([&] {
    return SavedTestTabs() == std::vector<std::string>{"work https://one.test/a", "work https://two.test/b"};
  }, 60)) << Log(temp_ / "first.log");
  EXPECT_NE(Log(temp_ / "first.log").find("no one can be asked here where to open it"), std::string::npos)
      << Log(temp_ / "first.log");
  ::kill(first, SIGTERM);
  EXPECT_EQ(ExitCodeOf(first), 0) << Log(temp_ / "first.log");
}

TEST_F(StartupTest, McpModeAnswersOnStandardIoWithoutTheEngine) {
  test_support::ScopedEnv env;
  env.Set("QUORL_USER_DATA_DIR", (temp_ / "data").string());
  env.Set("XDG_RUNTIME_DIR", runtime_.path().string());
  const std::optional<platform::CommandResult> result = platform::RunCommand(
      {kExe, "--mcp", "--type=renderer"},
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
      "not json\n"
      "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"ping\"}\r\n",
      15000);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->exit_code, 0);
  EXPECT_EQ(result->output, "{\"id\":7,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
  // The engine never started: no process singleton was taken.
  EXPECT_FALSE(fs::exists(temp_ / "data" / "SingletonLock"));
}

}  // namespace
