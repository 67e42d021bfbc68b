// A start without a desktop, as an agent uses the browser: the controller on
// a fresh user-data folder, a tab loaded and read through the MCP tools. No
// Chromium runs for the UI pages then (every Chromium of ours runs on a
// workspace's profile folder); a sheet asked for starts them, and they show
// the state of that moment.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "browser/app_paths.h"
#include "browser/browser_controller.h"
#include "browser/mcp_tools.h"
#include "engine/process_stat.h"
#include "support/engine_test_env.h"
#include "support/loopback_http_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quorl {
namespace {

using test_support::RunUntil;

// A new workspace's Chromium may take long to start on a busy machine.
constexpr int kDeadlineMs = 90000;

bool DescendsFromUs(pid_t pid) {
  for (int depth = 0; depth < 16 && pid > 1; ++depth) {
    const std::vector<std::string> fields = cef_engine::ProcessStatFields(pid);
    if (fields.size() < 2) return false;
    pid = static_cast<pid_t>(std::stol(fields[1]));
    if (pid == ::getpid()) return true;
  }
  return false;
}

// The --user-data-dir of every Chromium browser process this test process
// started (renderers and helpers carry no such switch of their own), by pid.
std::map<pid_t, std::string> OurChromiumProfiles() {
  std::map<pid_t, std::string> profiles;
  DIR* proc = opendir("/proc");
  while (dirent* entry = proc ? readdir(proc) : nullptr) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    const std::string cmdline = cef_engine::ReadProcessFile(pid, "cmdline");
    if (cmdline.find("--type=") != std::string::npos || !DescendsFromUs(pid)) continue;
    const std::string key = std::string("--user-data-dir=");
    const size_t at = cmdline.find(key);
    if (at == std::string::npos) continue;
    const size_t end = cmdline.find('\0', at);
    profiles[pid] = cmdline.substr(at + key.size(), end == std::string::npos ? end : end - at - key.size());
  }
  if (proc) closedir(proc);
  return profiles;
}

class HeadlessStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<test_support::LoopbackHttpServer>(
        [](const test_support::HttpRequest&, test_support::HttpConnection& connection) {
          connection.Respond(200, "<title>Agent page</title><p id=p>read by a tool</p>", "text/html");
        });
    env_.Set("QUORL_USER_DATA_DIR", (root_.path() / "data").string());
    env_.Set("QUORL_UI_DIR", std::string(OMBRIX_SOURCE_DIR) + "/ui");
    InitAppPaths();
  }
  void TearDown() override { controller_.reset(); }

  nlohmann::json Call(const std::string& name, const nlohmann::json& args) {
    std::optional<nlohmann::json> result;
    RunMcpTool(name, args, [&](const nlohmann::json& value) { result = value; });
    EXPECT_TRUE(RunUntil([&] { return result.has_value(); }, kDeadlineMs)) << name;
    return result.value_or(nlohmann::json());
  }

  std::unique_ptr<test_support::LoopbackHttpServer> server_;
  test_support::ScopedEnv env_;
  test_support::TempDir root_;
  std::unique_ptr<BrowserController> controller_;
};

TEST_F(HeadlessStartTest, NoChromiumRunsForTheUiPagesUntilASheetIsAskedFor) {
  // Chromiums that earlier tests of this process left running are not this
  // controller's.
  const std::map<pid_t, std::string> earlier = OurChromiumProfiles();
  controller_ = std::make_unique<BrowserController>();
  controller_->Start();
  ASSERT_TRUE(RunUntil([&] { return controller_->readyForUrls; }, kDeadlineMs));

  // The agent's tab, opened, loaded and read through the tools.
  const std::string url = server_->Url("/agent");
  const nlohmann::json opened = Call("ombrix_tab_open", {{"url", url}, {"waitForLoad", false}});
  ASSERT_FALSE(opened.value("isError", true)) << opened.dump();
  const std::string tabId = opened["structuredContent"].value("tabId", "");
  ASSERT_TRUE(RunUntil(
      [&] {
        const TabRuntime* runtime = controller_->FindTabRuntime(tabId);
        return runtime && runtime->browser && !runtime->loading && !runtime->browser->IsLoading() &&
               runtime->browser->GetMainFrame()->GetURL().ToString() == url;
      },
      kDeadlineMs));
  const nlohmann::json read = Call("ombrix_page_eval", {{"tabId", tabId}, {"expression", "p.textContent"}});
  EXPECT_EQ(read["structuredContent"].value("result", ""), "read by a tool") << read.dump();
  const nlohmann::json tabs = Call("ombrix_tab_list", nlohmann::json::object());
  EXPECT_NE(tabs.dump().find("Agent page"), std::string::npos) << tabs.dump();

  const std::string data = (root_.path() / "data").string();
  std::map<pid_t, std::string> profiles = OurChromiumProfiles();
  for (const auto& [pid, profile] : earlier) profiles.erase(pid);
  EXPECT_FALSE(profiles.empty());
  for (const auto& [pid, profile] : profiles) {
    EXPECT_EQ(profile.rfind(data, 0), 0u) << "a Chromium beside the workspace's: " << profile;
  }
  EXPECT_TRUE(controller_->uiPagesHeld);
  for (const auto& browser : controller_->uiBrowsers) EXPECT_FALSE(browser);

  // A sheet asked for brings the pages; the sidebar lists the tab loaded
  // while they were not there.
  controller_->ShowSheet("settings", nlohmann::json::object());
  ASSERT_TRUE(RunUntil(
      [&] {
        for (bool ready : controller_->uiReady) {
          if (!ready) return false;
        }
        return true;
      },
      kDeadlineMs));
  std::map<pid_t, std::string> withPages = OurChromiumProfiles();
  for (const auto& [pid, profile] : earlier) withPages.erase(pid);
  EXPECT_GT(withPages.size(), profiles.size());
  EXPECT_TRUE(RunUntil(
      [&] {
        const nlohmann::json text =
            test_support::EvaluateInPage(controller_->uiBrowsers[kUiSidebar], "document.body.innerText");
        return text.is_string() && text.get<std::string>().find("Agent page") != std::string::npos;
      },
      kDeadlineMs));
}

}  // namespace
}  // namespace quorl
