// A start without a desktop, as an agent uses the browser: the controller on
// a fresh user-data folder, a tab loaded and read through the MCP tools. No
// Chromium runs for the UI pages then (every Chromium of ours runs on a
// workspace's profile folder); a sheet asked for starts them, and they show
// the state of that moment. When their Chromium ends, the engine starts it
// again and the pages come back with the state; a workspace's Chromium that
// ends brings its tabs' pages back the same way.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "browser/app_paths.h"
#include "browser/browser_controller.h"
#include "browser/main_window.h"
#include "browser/json_held_text.h"
#include "browser/mcp_tools.h"
#include "browser/renderer_app.h"
#include "browser/space_profiles.h"
#include "engine/cef_render_process_handler.h"
#include "engine/cef_request_context.h"
#include "engine/context_host.h"
#include "engine/process_stat.h"
#include "support/engine_test_env.h"
#include "support/loopback_http_server.h"
#include "support/poll.h"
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
        [this](const test_support::HttpRequest& request, test_support::HttpConnection& connection) {
          if (request.Path() == "/held" && !held_asked_.exchange(true)) {
            // The first request for it is answered only once the test lets it go.
            test_support::PollUntil([&] { return held_released_.load(); }, kDeadlineMs, 20);
          }
          const std::string title = request.Path() == "/second" ? "Second page"
                                    : request.Path() == "/held" ? "Held page"
                                                                : "Agent page";
          connection.Respond(200, "<title>" + title + "</title><p id=p>read by a tool</p>", "text/html");
        });
    env_.Set("QUORL_USER_DATA_DIR", (root_.path() / "data").string());
    env_.Set("QUORL_UI_DIR", std::string(OMBRIX_SOURCE_DIR) + "/ui");
    InitAppPaths();
    // The page side of the UI pages' queries, as the program's entry sets it.
    cef_engine::SetRendererApp(new RendererApp());
  }
  void TearDown() override {
    held_released_ = true;
    controller_.reset();
    cef_engine::SetRendererApp(nullptr);
  }

  // Starts the controller; whether it took URLs in time.
  bool StartController() {
    controller_ = std::make_unique<BrowserController>();
    controller_->Start();
    return RunUntil([&] { return controller_->readyForUrls; }, kDeadlineMs);
  }

  // The controller started, a tab loaded, and the UI pages up with a sheet
  // shown; the tab's id.
  std::string StartWithTabAndUiPages() {
    EXPECT_TRUE(StartController());
    const std::string tabId = OpenLoadedTab(server_->Url("/agent"));
    controller_->ShowSheet("settings", nlohmann::json::object());
    EXPECT_TRUE(RunUntil([&] { return AllUiPagesReady() && controller_->mainWindow->IsSheetVisible(); }, kDeadlineMs));
    EXPECT_TRUE(RunUntil([&] { return SidebarShows("Agent page"); }, kDeadlineMs));
    return tabId;
  }

  // Opens `url` in a tab through the tools; its id once the page loaded.
  std::string OpenLoadedTab(const std::string& url) {
    const nlohmann::json opened = Call("ombrix_tab_open", {{"url", url}, {"waitForLoad", false}});
    EXPECT_FALSE(opened.value("isError", true)) << opened.dump();
    const std::string tabId = opened.value("structuredContent", nlohmann::json::object()).value("tabId", "");
    EXPECT_TRUE(RunUntil(
        [&] {
          const TabRuntime* runtime = controller_->FindTabRuntime(tabId);
          return runtime && runtime->browser && !runtime->loading && !runtime->browser->IsLoading() &&
                 runtime->browser->GetMainFrame()->GetURL().ToString() == url;
        },
        kDeadlineMs))
        << url;
    return tabId;
  }

  bool AllUiPagesReady() const {
    for (bool ready : controller_->uiReady) {
      if (!ready) return false;
    }
    return true;
  }

  // The sidebar page's text holds `text`.
  bool SidebarShows(const std::string& text) {
    const nlohmann::json shown =
        test_support::EvaluateInPage(controller_->uiBrowsers[kUiSidebar], "document.body.innerText");
    return shown.is_string() && shown.get<std::string>().find(text) != std::string::npos;
  }

  nlohmann::json Call(const std::string& name, const nlohmann::json& args) {
    std::optional<nlohmann::json> result;
    RunMcpTool(name, args, [&](const nlohmann::json& value) { result = controller_->proxies->heldJsonTexts().Resolve(value); });
    EXPECT_TRUE(RunUntil([&] { return result.has_value(); }, kDeadlineMs)) << name;
    return result.value_or(nlohmann::json());
  }

  std::atomic<bool> held_asked_{false}, held_released_{false};  // "/held": its first request, held
  std::unique_ptr<test_support::LoopbackHttpServer> server_;
  test_support::ScopedEnv env_;
  test_support::TempDir root_;
  std::unique_ptr<BrowserController> controller_;
};

TEST_F(HeadlessStartTest, NoChromiumRunsForTheUiPagesUntilASheetIsAskedFor) {
  // Chromiums that earlier tests of this process left running are not this
  // controller's.
  const std::map<pid_t, std::string> earlier = OurChromiumProfiles();
  ASSERT_TRUE(StartController());

  // The agent's tab, opened, loaded and read through the tools.
  const std::string url = server_->Url("/agent");
  const std::string tabId = OpenLoadedTab(url);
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
  ASSERT_TRUE(RunUntil([&] { return AllUiPagesReady(); }, kDeadlineMs));
  std::map<pid_t, std::string> withPages = OurChromiumProfiles();
  for (const auto& [pid, profile] : earlier) withPages.erase(pid);
  EXPECT_GT(withPages.size(), profiles.size());
  EXPECT_TRUE(RunUntil([&] { return SidebarShows("Agent page"); }, kDeadlineMs));
}

// The Chromium of the UI pages ends (killed here): the engine starts it
// again, the pages are made again in the same browsers and get the state
// again, their commands work, a sheet opens, and the tab of the workspace's
// own Chromium is untouched.
TEST_F(HeadlessStartTest, TheUiPagesAreMadeAgainWhenTheirChromiumEnds) {
  const std::string tabId = StartWithTabAndUiPages();
  ASSERT_FALSE(HasFailure());
  CefRefPtr<CefBrowser> tab = controller_->FindTabRuntime(tabId)->browser;

  std::array<int, kUiSurfaceCount> browserIds{};
  for (int page = 0; page < kUiSurfaceCount; ++page) {
    ASSERT_TRUE(controller_->uiBrowsers[page]) << page;
    browserIds[page] = controller_->uiBrowsers[page]->GetIdentifier();
    // Gone with the document the process ends with.
    test_support::EvaluateInPage(controller_->uiBrowsers[page], "window.__beforeTheEnd = true");
  }
  std::shared_ptr<cef_engine::ContextHost> host = controller_->profiles->UiContext()->EnsureHost();
  const pid_t ended = host->pid();
  ASSERT_GT(ended, 0);
  ASSERT_EQ(::kill(ended, SIGKILL), 0);

  // A new process, and every page loaded again in its browser.
  ASSERT_TRUE(RunUntil([&] { return host->running() && host->pid() != ended && host->pid() != 0; }, kDeadlineMs));
  ASSERT_TRUE(RunUntil(
      [&] {
        if (!AllUiPagesReady()) return false;
        for (const auto& browser : controller_->uiBrowsers) {
          if (!browser || test_support::EvaluateInPage(browser, "!window.__beforeTheEnd && !!window.quorl") != true) {
            return false;
          }
        }
        return true;
      },
      kDeadlineMs));
  for (int page = 0; page < kUiSurfaceCount; ++page) {
    EXPECT_EQ(controller_->uiBrowsers[page]->GetIdentifier(), browserIds[page]) << page;
  }
  // The state is pushed again: the sidebar lists the tab.
  EXPECT_TRUE(RunUntil([&] { return SidebarShows("Agent page"); }, kDeadlineMs));
  // The toolbar's command opens a tab, and the sidebar hears of it.
  const nlohmann::json opened = test_support::EvaluateInPage(
      controller_->uiBrowsers[kUiToolbar],
      "new Promise((done) => quorlQuery({request: JSON.stringify({cmd: 'tab.new', input: " +
          nlohmann::json(server_->Url("/second")).dump() +
          ", foreground: false}), persistent: false, onSuccess: (text) => done(JSON.parse(text)),"
          " onFailure: (code, message) => done('refused ' + code + ' ' + message)}))");
  ASSERT_TRUE(opened.is_string()) << opened.dump();
  EXPECT_TRUE(controller_->model.FindTab(opened.get<std::string>())) << opened.dump();
  EXPECT_TRUE(RunUntil([&] { return SidebarShows("Second page"); }, kDeadlineMs));
  // The end closed the sheet; it opens again.
  controller_->ShowSheet("settings", nlohmann::json::object());
  EXPECT_TRUE(RunUntil([&] { return controller_->mainWindow->IsSheetVisible(); }, kDeadlineMs));

  // The tab kept its browser and its page.
  const TabRuntime* runtime = controller_->FindTabRuntime(tabId);
  ASSERT_TRUE(runtime);
  ASSERT_TRUE(runtime->browser);
  EXPECT_TRUE(runtime->browser->IsSame(tab));
  const nlohmann::json read = Call("ombrix_page_eval", {{"tabId", tabId}, {"expression", "p.textContent"}});
  EXPECT_EQ(read["structuredContent"].value("result", ""), "read by a tool") << read.dump();
}

// A Chromium of the UI pages that ends again as soon as it is started
// again (killed here each time) is started three times, then given up on:
// the pages close, and the program goes on with its tabs.
TEST_F(HeadlessStartTest, AChromiumOfTheUiPagesThatKeepsEndingIsGivenUp) {
  const std::string tabId = StartWithTabAndUiPages();
  ASSERT_FALSE(HasFailure());
  std::shared_ptr<cef_engine::ContextHost> host = controller_->profiles->UiContext()->EnsureHost();
  pid_t last = 0;
  for (int end = 0; end < 4; ++end) {
    pid_t running = 0;
    ASSERT_TRUE(RunUntil(
        [&] {
          running = host->pid();
          return running != 0 && running != last;
        },
        kDeadlineMs))
        << "end " << end;
    ASSERT_EQ(::kill(running, SIGKILL), 0);
    last = running;
  }
  ASSERT_TRUE(RunUntil(
      [&] {
        for (const auto& browser : controller_->uiBrowsers) {
          if (browser) return false;
        }
        return true;
      },
      kDeadlineMs));
  EXPECT_FALSE(host->running());
  EXPECT_EQ(host->pid(), 0);
  const nlohmann::json read = Call("ombrix_page_eval", {{"tabId", tabId}, {"expression", "p.textContent"}});
  EXPECT_EQ(read["structuredContent"].value("result", ""), "read by a tool") << read.dump();
}

// A workspace's Chromium that ends takes its tabs' pages along: the engine
// starts it again and each tab shows its page again in the same browser.
TEST_F(HeadlessStartTest, ATabsPageIsMadeAgainWhenItsWorkspacesChromiumEnds) {
  ASSERT_TRUE(StartController());
  const std::string url = server_->Url("/agent");
  const std::string tabId = OpenLoadedTab(url);
  CefRefPtr<CefBrowser> tab = controller_->FindTabRuntime(tabId)->browser;
  ASSERT_TRUE(tab);
  test_support::EvaluateInPage(tab, "window.__beforeTheEnd = true");
  std::shared_ptr<cef_engine::ContextHost> host = tab->GetHost()->GetRequestContext()->EnsureHost();
  const pid_t ended = host->pid();
  ASSERT_GT(ended, 0);
  ASSERT_EQ(::kill(ended, SIGKILL), 0);

  ASSERT_TRUE(RunUntil([&] { return host->running() && host->pid() != ended && host->pid() != 0; }, kDeadlineMs));
  ASSERT_TRUE(RunUntil(
      [&] {
        // No frame while the page is being made again.
        CefRefPtr<CefFrame> main = tab->GetMainFrame();
        return main && main->GetURL().ToString() == url && !tab->IsLoading() &&
               test_support::EvaluateInPage(tab, "!window.__beforeTheEnd && document.title") == "Agent page";
      },
      kDeadlineMs));
  const TabRuntime* runtime = controller_->FindTabRuntime(tabId);
  ASSERT_TRUE(runtime);
  EXPECT_TRUE(runtime->browser && runtime->browser->IsSame(tab));
  const nlohmann::json read = Call("ombrix_page_eval", {{"tabId", tabId}, {"expression", "p.textContent"}});
  EXPECT_EQ(read["structuredContent"].value("result", ""), "read by a tool") << read.dump();
}

// A tab whose first page had not arrived when its workspace's Chromium
// ended loads that page in the Chromium started again, rather than staying
// blank with nothing to load it.
TEST_F(HeadlessStartTest, ATabStillLoadingItsFirstPageLoadsItWhenItsWorkspacesChromiumEnds) {
  ASSERT_TRUE(StartController());
  const std::string loaded = OpenLoadedTab(server_->Url("/agent"));
  std::shared_ptr<cef_engine::ContextHost> host =
      controller_->FindTabRuntime(loaded)->browser->GetHost()->GetRequestContext()->EnsureHost();
  const std::string url = server_->Url("/held");
  const nlohmann::json opened = Call("ombrix_tab_open", {{"url", url}, {"waitForLoad", false}});
  const std::string tabId = opened.value("structuredContent", nlohmann::json::object()).value("tabId", "");
  ASSERT_FALSE(tabId.empty()) << opened.dump();
  ASSERT_TRUE(RunUntil([&] { return held_asked_.load(); }, kDeadlineMs));
  const pid_t ended = host->pid();
  ASSERT_GT(ended, 0);
  ASSERT_EQ(::kill(ended, SIGKILL), 0);
  held_released_ = true;

  ASSERT_TRUE(RunUntil([&] { return host->running() && host->pid() != ended && host->pid() != 0; }, kDeadlineMs));
  EXPECT_TRUE(RunUntil(
      [&] {
        const TabRuntime* runtime = controller_->FindTabRuntime(tabId);
        if (!runtime || !runtime->browser) return false;
        CefRefPtr<CefFrame> main = runtime->browser->GetMainFrame();
        return main && main->GetURL().ToString() == url && !runtime->browser->IsLoading() &&
               test_support::EvaluateInPage(runtime->browser, "document.title") == "Held page";
      },
      kDeadlineMs));
}

}  // namespace
}  // namespace quorl
