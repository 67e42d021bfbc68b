// The executable with real Chromium over a saved session: the tabs of two
// workspaces (one of them in an account folder) come back, each shown tab
// loads in its own browser profile, a URL from the command line opens as a
// tab, and a termination signal leaves workspace.json and history.json on
// disk; the next start restores the same tabs.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "browser/file_util.h"
#include "browser/history_store.h"
#include "browser/workspace_model.h"
#include "browser/workspace_store.h"
#include "platform/process.h"
#include "support/loopback_http_server.h"
#include "support/poll.h"
#include "support/temp_dir.h"
#include "support/workspace_fixture.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kExe = std::string(OMBRIX_BINARY_DIR) + "/ombrix";

// Polls `condition` for at most `seconds`.
bool WaitUntil(const std::function<bool()>& condition, int seconds = 30) {
  return test_support::PollUntil(condition, seconds * 1000, 20);
}

// Workspace "home" with one tab; workspace "work" (active) with an account
// folder "acct" whose tab is the active one.
std::string SavedSession(const test_support::LoopbackHttpServer& server) {
  quorl::WorkspaceDocument document;
  quorl::Space home = test_support::MakeSpace("home");
  home.active_tab_id = "h1";
  quorl::Space work = test_support::MakeSpace("work");
  work.active_tab_id = "a1";
  document.spaces = {home, work};
  document.folders = {test_support::MakeAccount("acct", "work")};
  quorl::Tab inHome = test_support::MakeTab("h1", "home");
  inHome.url = server.Url("/home");
  quorl::Tab inAccount = test_support::MakeTab("a1", "work", "acct");
  inAccount.url = server.Url("/acct");
  document.tabs = {inHome, inAccount};
  document.active_space_id = "work";
  document.settings.onboarded = true;
  // Command-line URLs open in the workspace shown, without the question
  // "ask" puts when there are several workspaces.
  document.settings.external_open = "current";
  return quorl::WorkspaceToJson(quorl::Workspace(std::move(document)));
}

class SessionRestoreTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(temp_ / "data"); }
  void TearDown() override {
    if (pid_ > 0) platform::StopProcess(pid_, 2000);
  }

  void Start(std::vector<std::string> args, const std::string& log) {
    const int fd = ::open((temp_ / log).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    platform::SpawnOptions options;
    options.argv = {kExe};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.extra_env = {"QUORL_USER_DATA_DIR=" + (temp_ / "data").string(),
                         "XDG_RUNTIME_DIR=" + runtime_.path().string()};
    options.fd_map = {{2, fd}};
    std::string error;
    pid_ = platform::Spawn(options, &error).value_or(-1);
    ::close(fd);
    ASSERT_GT(pid_, 0) << error;
  }

  // SIGTERM is the close button here; the browser must end normally.
  int Terminate() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    const bool ended = platform::WaitForExit(pid_, 20000, &status);
    pid_ = -1;
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  int RequestsFor(const std::string& path) {
    int count = 0;
    for (const auto& request : server_.requests()) count += request.Path() == path;
    return count;
  }

  std::string Data(const std::string& name) { return quorl::ReadFile(temp_ / "data" / name).value_or(""); }
  std::string Log(const std::string& name) { return quorl::ReadFile(temp_ / name).value_or(""); }

  test_support::TempDir temp_;
  test_support::TempDir runtime_;
  // Every page sets a cookie named after itself, so a request shows which
  // profile's cookie jar it came from.
  test_support::LoopbackHttpServer server_{[](const test_support::HttpRequest& request,
                                              test_support::HttpConnection& connection) {
    const std::string name = request.Path().substr(1);
    connection.Respond(200, "<title>" + name + "</title><p>" + name, "text/html",
                       {{"Set-Cookie", "seen_" + name + "=1; Path=/"}});
  }};
  pid_t pid_ = -1;
};

TEST_F(SessionRestoreTest, TabsComeBackInTheirProfilesAndAreSavedOnSigterm) {
  std::ofstream(temp_ / "data" / "workspace.json") << SavedSession(server_);

  Start({server_.Url("/cmd")}, "first.log");
  // The account's active tab loads in the account's profile; the command
  // line URL opens as a tab of the workspace, in the workspace's profile.
  ASSERT_TRUE(WaitUntil([&] { return RequestsFor("/acct") >= 1 && RequestsFor("/cmd") >= 1; })) << Log("first.log");
  EXPECT_TRUE(fs::exists(temp_ / "data" / "Account-acct"));
  EXPECT_TRUE(fs::exists(temp_ / "data" / "Account-work"));
  for (const auto& request : server_.requests()) {
    if (request.Path() == "/cmd") {
      EXPECT_EQ(request.Header("cookie").find("seen_acct"), std::string::npos);
    }
  }
  // The home workspace's tab sleeps until it is shown.
  EXPECT_EQ(RequestsFor("/home"), 0);
  ASSERT_TRUE(WaitUntil([&] { return quorl::ReadFile(temp_ / "data" / "workspace.json").value_or("").find("/cmd") !=
                                     std::string::npos; }));
  // Let both pages commit (their titles reach the saved session) before
  // closing, so each visit is in the history.
  WaitUntil(
      [&] {
        const std::string data = Data("workspace.json");
        return data.find("\"title\": \"cmd\"") != std::string::npos &&
               data.find("\"title\": \"acct\"") != std::string::npos;
      },
      15);

  EXPECT_EQ(Terminate(), 0) << Log("first.log");
  std::optional<quorl::WorkspaceDocument> saved = quorl::WorkspaceFromJson(Data("workspace.json"));
  ASSERT_TRUE(saved) << Data("workspace.json");
  ASSERT_EQ(saved->tabs.size(), 3u);
  EXPECT_EQ(saved->tabs[0].id, "h1");
  EXPECT_EQ(saved->tabs[1].id, "a1");
  EXPECT_EQ(saved->tabs[1].folder_id, "acct");
  EXPECT_EQ(saved->tabs[2].url, server_.Url("/cmd"));
  EXPECT_EQ(saved->tabs[2].space_id, "work");
  EXPECT_TRUE(saved->tabs[2].folder_id.empty());
  std::optional<quorl::HistoryList> history = quorl::HistoryStore::ReadFile(temp_ / "data");
  ASSERT_TRUE(history) << Data("history.json");
  bool sawAccountPage = false;
  for (const auto& entry : *history) sawAccountPage = sawAccountPage || entry.url == server_.Url("/acct");
  EXPECT_TRUE(sawAccountPage) << Data("history.json");

  // The next start shows the same session: the tab that was active (the
  // command line's) loads again, nothing is added.
  const int cmdBefore = RequestsFor("/cmd");
  Start({}, "second.log");
  ASSERT_TRUE(WaitUntil([&] { return RequestsFor("/cmd") > cmdBefore; })) << Log("second.log");
  // The second visit reaches history.json by the timed history save: the
  // page has loaded and the browser is settled before it is closed.
  EXPECT_TRUE(WaitUntil([&] {
    std::optional<quorl::HistoryList> list = quorl::HistoryStore::ReadFile(temp_ / "data");
    if (!list) return false;
    for (const auto& entry : *list) {
      if (entry.url == server_.Url("/cmd") && entry.visitCount >= 2) return true;
    }
    return false;
  })) << Data("history.json");
  EXPECT_EQ(Terminate(), 0) << Log("second.log");
  saved = quorl::WorkspaceFromJson(Data("workspace.json"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->tabs.size(), 3u);
}

}  // namespace
