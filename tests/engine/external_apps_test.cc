// Other applications started from pages, on a started controller and a real
// Chromium, with real clicks. The desktop is private to the test: its own
// HOME and XDG folders register mailto, a test scheme and a blocked scheme
// to a script that logs every start with its URL, its parent and whether it
// came from Chromium's environment. Exactly one start per qualifying click,
// by the program and with the clicked URL; none without a click, none for a
// blocked scheme, none from Chromium; the page keeps its mouse input.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "browser/app_paths.h"
#include "browser/browser_controller.h"
#include "browser/external_protocols.h"
#include "browser/file_util.h"
#include "support/engine_test_env.h"
#include "support/loopback_http_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;
using test_support::EvaluateInPage;
using test_support::RunUntil;

struct Launch {
  std::string url;
  std::string parent;
  bool fromChromium = false;  // Chromium's environment reached the program
};

// The links sit one under the other, 40 px high, 50 px apart.
constexpr char kAppsPage[] =
    "<body style='margin:0'>"
    "<a href='mailto:someone@example.com' style='position:fixed;left:0;top:0;width:300px;height:40px'>mail</a>"
    "<a href='ombrixtest-app:first' style='position:fixed;left:0;top:50px;width:300px;height:40px'>app</a>"
    "<a href='ombrixtest-app:second' style='position:fixed;left:0;top:100px;width:300px;height:40px'>app 2</a>"
    "<a href='ms-msdt:/id%20PCWDiagnostic' style='position:fixed;left:0;top:150px;width:300px;height:40px'>bad</a>"
    "<script>window.downs = 0; addEventListener('mousedown', () => window.downs++);</script></body>";
constexpr int kMailY = 20;
constexpr int kAppY = 70;
constexpr int kApp2Y = 120;
constexpr int kBlockedY = 170;

class ExternalAppsOnChromiumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteDesktop();
    server_ = std::make_unique<test_support::LoopbackHttpServer>(
        [](const test_support::HttpRequest&, test_support::HttpConnection& connection) {
          connection.Respond(200, kAppsPage, "text/html");
        });
    env_.Set("HOME", (root_ / "home").string());
    env_.Set("XDG_DATA_HOME", (root_ / "home" / "data").string());
    env_.Set("XDG_CONFIG_HOME", (root_ / "home" / "config").string());
    // Without a display, xdg-open only opens URLs on a desktop it knows;
    // this one opens them through GIO and the desktop entries.
    env_.Set("XDG_CURRENT_DESKTOP", "GNOME");
    env_.Set("QUORL_USER_DATA_DIR", (root_ / "data").string());
    env_.Set("QUORL_UI_DIR", std::string(OMBRIX_SOURCE_DIR) + "/ui");
    InitAppPaths();
    controller_ = std::make_unique<BrowserController>();
    // The questions these tests answer stand for a person at the window.
    controller_->desktop.personCanAnswer = [] { return true; };
    controller_->Start();
    ASSERT_TRUE(RunUntil([&] { return controller_->readyForUrls; }, 60000));
    tab_ = controller_->NewTab(controller_->model.active_space_id, server_->Url("/apps"), true);
    ASSERT_FALSE(tab_.empty());
    // A tab in the background may start no application: this one is in front.
    ASSERT_TRUE(RunUntil([&] {
      CefRefPtr<CefBrowser> page = browser();
      return page && !page->IsLoading() && controller_->model.ActiveTabId() == tab_ &&
             EvaluateInPage(page, "window.downs") == 0;
    }, 60000));
  }
  void TearDown() override { controller_.reset(); }

  void WriteDesktop() {
    const fs::path apps = root_ / "home" / "data" / "applications";
    fs::create_directories(apps);
    fs::create_directories(root_ / "home" / "config");
    const fs::path script = root_ / "log-launch.sh";
    // Close-on-exec, as Chromium is started from other threads meanwhile.
    ASSERT_TRUE(quorl::WriteFileAtomic(
        script, "#!/bin/sh\n"
                "printf '%s\\t%s\\t%s\\n' \"$1\" \"$PPID\" \"${CHROME_CONFIG_HOME:+chromium}\" >> '" +
                    (root_ / "launches.log").string() + "'\n"));
    fs::permissions(script, fs::perms::owner_all);
    std::string defaults = "[Default Applications]\n";
    for (const std::string scheme : {"mailto", "ombrixtest-app", "ms-msdt"}) {
      std::ofstream(apps / ("log-" + scheme + ".desktop"))
          << "[Desktop Entry]\nType=Application\nName=Launch log\nExec=" << script.string()
          << " %u\nMimeType=x-scheme-handler/" << scheme << ";\nNoDisplay=true\n";
      defaults += "x-scheme-handler/" + scheme + "=log-" + scheme + ".desktop\n";
    }
    std::ofstream(root_ / "home" / "config" / "mimeapps.list") << defaults;
  }

  std::vector<Launch> Launches() {
    std::vector<Launch> launches;
    std::istringstream lines(ReadFile(root_ / "launches.log").value_or(""));
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      Launch launch;
      std::string origin;
      std::getline(fields, launch.url, '\t');
      std::getline(fields, launch.parent, '\t');
      std::getline(fields, origin, '\t');
      launch.fromChromium = origin == "chromium";
      launches.push_back(launch);
    }
    return launches;
  }

  // Waits until the log holds `count` starts and returns the last one.
  Launch WaitForLaunch(size_t count) {
    EXPECT_TRUE(RunUntil([&] { return Launches().size() >= count; }, 30000))
        << "no start number " << count << "; the log: " << ReadFile(root_ / "launches.log").value_or("");
    const std::vector<Launch> launches = Launches();
    EXPECT_EQ(launches.size(), count);
    return launches.size() >= count ? launches[count - 1] : Launch{};
  }

  CefRefPtr<CefBrowser> browser() {
    const TabRuntime* runtime = controller_->FindTabRuntime(tab_);
    return runtime ? runtime->browser : nullptr;
  }
  void Click(int y) { test_support::ClickInPage(browser(), 100, y); }

  bool AsksAbout(const std::string& url) {
    if (controller_->sheetMode == "openapp") return controller_->sheetPayload.value("url", "") == url;
    return controller_->pendingSheet && controller_->pendingSheet->first == "openapp" &&
           controller_->pendingSheet->second.value("url", "") == url;
  }

  test_support::TempDir root_;
  test_support::ScopedEnv env_;
  std::unique_ptr<test_support::LoopbackHttpServer> server_;
  std::unique_ptr<BrowserController> controller_;
  std::string tab_;
};

TEST_F(ExternalAppsOnChromiumTest, OnlyTheProgramStartsApplicationsOncePerClick) {
  // mailto opens at once, with the clicked URL, started by the program.
  Click(kMailY);
  Launch launch = WaitForLaunch(1);
  EXPECT_EQ(launch.url, "mailto:someone@example.com");
  EXPECT_FALSE(launch.fromChromium);

  // Another application's scheme asks first; "open" with "always" starts it.
  Click(kAppY);
  ASSERT_TRUE(RunUntil([&] { return AsksAbout("ombrixtest-app:first"); }, 30000));
  EXPECT_EQ(Launches().size(), 1u);
  const json payload =
      controller_->sheetMode == "openapp" ? controller_->sheetPayload : controller_->pendingSheet->second;
  EXPECT_EQ(payload.value("origin", ""), SplitUrlOrigin(server_->Url("/")));
  controller_->SaveAppLink("ombrixtest-app:first", payload.value("origin", ""), true);
  launch = WaitForLaunch(2);
  EXPECT_EQ(launch.url, "ombrixtest-app:first");
  EXPECT_FALSE(launch.fromChromium);

  // Remembered now: a script's navigation without a click starts nothing,
  // the next click starts its own URL at once.
  EvaluateInPage(browser(), "location.href = 'ombrixtest-app:scripted'");
  Click(kApp2Y);
  launch = WaitForLaunch(3);
  EXPECT_EQ(launch.url, "ombrixtest-app:second");
  EXPECT_FALSE(launch.fromChromium);

  // A blocked scheme never starts. Every click reached the page, and
  // nothing starts late.
  Click(kBlockedY);
  EXPECT_TRUE(RunUntil([&] { return EvaluateInPage(browser(), "window.downs") == 4; }, 30000));
  test_support::RunFor(3000);
  const std::vector<Launch> launches = Launches();
  EXPECT_EQ(launches.size(), 3u);
  for (const Launch& each : launches) EXPECT_FALSE(each.fromChromium) << each.url << " from " << each.parent;
}

}  // namespace
}  // namespace quorl
