// Page services of the controller on a real Chromium: web dark mode turns a
// loopback page's own dark style on and the probe sees the page as dark by
// itself; a download from a loopback server, reported through the content
// client, lands in the Downloads folder under a sanitised, unique name and
// its progress reaches the download list. On a started controller, a popup
// a page opens from a click becomes a tab beside its opener, in the
// opener's workspace.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "browser/app_paths.h"
#include "browser/browser_controller.h"
#include "browser/file_util.h"
#include "support/engine_test_env.h"
#include "support/loopback_http_server.h"
#include "support/single_tab_page.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quorl {
namespace {

using test_support::EvaluateInPage;
using test_support::RunUntil;

constexpr char kDarkAwarePage[] =
    "<style>body{background:rgb(250,250,250)}"
    "@media (prefers-color-scheme: dark){body{background:rgb(10,10,10)}}</style><body>page</body>";

class PageServicesEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<test_support::LoopbackHttpServer>(
        [](const test_support::HttpRequest& request, test_support::HttpConnection& connection) {
          if (request.Path() == "/file") {
            connection.Respond(200, std::string(200 * 1024, 'q'), "application/octet-stream",
                               {{"Content-Disposition", "attachment; filename=\"../.hidden report.txt\""}});
          } else {
            connection.Respond(200, kDarkAwarePage, "text/html");
          }
        });
    // The session and history files go to a folder of the test's own.
    controller_.dataDir = data_.path();
    controller_.desktop.downloadsFolder = [this] { return downloads_.path(); };
    page_.emplace(controller_, server_->Url("/"));
    ASSERT_TRUE(RunUntil([&] { return browser() && !browser()->IsLoading(); }, 30000));
  }

  void TearDown() override { page_.reset(); }

  CefRefPtr<CefBrowser> browser() { return page_->browser(); }

  std::unique_ptr<test_support::LoopbackHttpServer> server_;
  test_support::TempDir data_;
  test_support::TempDir downloads_;
  BrowserController controller_;
  std::optional<test_support::SingleTabPage> page_;
};

TEST_F(PageServicesEngineTest, DarkAppearanceReachesThePageAndTheProbe) {
  const std::string background = "getComputedStyle(document.body).backgroundColor";
  controller_.model.settings.appearance = "light";
  controller_.ApplyWebDarkToAll();
  ASSERT_TRUE(RunUntil([&] { return EvaluateInPage(browser(), background) == "rgb(250, 250, 250)"; }, 30000));

  controller_.model.settings.appearance = "dark";
  controller_.ApplyWebDarkToAll();
  EXPECT_TRUE(RunUntil([&] { return EvaluateInPage(browser(), background) == "rgb(10, 10, 10)"; }, 30000));
  // The page is dark by its own style now: the probe says so and the
  // engine's automatic darkening is taken off it.
  controller_.ProbeNativeDark(controller_.tabs["t1"]);
  EXPECT_TRUE(RunUntil([&] { return controller_.tabs["t1"].pageDark; }, 30000));
  EXPECT_EQ(controller_.TabWebDarkState(*controller_.model.FindTab("t1")), "native");
}

TEST_F(PageServicesEngineTest, DownloadsLandUnderSanitisedUniqueNames) {
  auto download = [&](size_t count) {
    browser()->GetMainFrame()->LoadURL(server_->Url("/file"));
    return RunUntil(
        [&] { return controller_.downloads.size() == count && controller_.downloads.front().state == "complete"; },
        30000);
  };
  ASSERT_TRUE(download(1));
  ASSERT_TRUE(download(2));
  const DownloadRecord& second = controller_.downloads[0];
  const DownloadRecord& first = controller_.downloads[1];
  // The server asked for "../.hidden report.txt": no folder, no hiding dot.
  EXPECT_EQ(std::filesystem::path(first.path).parent_path(), downloads_.path());
  EXPECT_NE(first.name.front(), '.');
  EXPECT_EQ(first.name.find('/'), std::string::npos);
  const std::filesystem::path name = first.name;
  EXPECT_EQ(second.name, name.stem().string() + " (1)" + name.extension().string());
  EXPECT_EQ(second.received, 200 * 1024);
  EXPECT_EQ(ReadFile(first.path).value_or("").size(), 200u * 1024u);
  EXPECT_EQ(ReadFile(second.path).value_or("").size(), 200u * 1024u);
  const json state = controller_.DownloadsJson();
  EXPECT_EQ(state[0]["state"], "complete");
  EXPECT_EQ(state[0]["received"], 200 * 1024);
}

// ---- On a started controller ----

constexpr char kOpenerPage[] =
    "<body style='margin:0'><button id='open' style='position:fixed;left:0;top:0;width:200px;height:100px'"
    " onclick=\"window.open('/popup')\">open</button></body>";

class PopupsOnChromiumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<test_support::LoopbackHttpServer>(
        [](const test_support::HttpRequest& request, test_support::HttpConnection& connection) {
          connection.Respond(200, request.Path() == "/popup" ? "<title>Popup</title>popup" : kOpenerPage,
                             "text/html");
        });
    env_.Set("QUORL_USER_DATA_DIR", (root_.path() / "data").string());
    env_.Set("QUORL_UI_DIR", std::string(OMBRIX_SOURCE_DIR) + "/ui");
    InitAppPaths();
    controller_ = std::make_unique<BrowserController>();
    controller_->Start();
    ASSERT_TRUE(RunUntil([&] { return controller_->readyForUrls; }, 60000));
  }
  void TearDown() override { controller_.reset(); }

  std::unique_ptr<test_support::LoopbackHttpServer> server_;
  test_support::ScopedEnv env_;
  test_support::TempDir root_;
  std::unique_ptr<BrowserController> controller_;
};

TEST_F(PopupsOnChromiumTest, APagesPopupBecomesATabInTheOpenersWorkspace) {
  // The opener lives in a workspace that is not the one shown.
  const std::string other = controller_->CreateSpace("Other", "", "", "");
  ASSERT_FALSE(other.empty());
  ASSERT_NE(other, controller_->model.active_space_id);
  const std::string opener = controller_->NewTab(other, server_->Url("/opener"), true);
  ASSERT_FALSE(opener.empty());
  ASSERT_TRUE(RunUntil([&] {
    const TabRuntime* runtime = controller_->FindTabRuntime(opener);
    return runtime && runtime->browser && !runtime->browser->IsLoading() &&
           EvaluateInPage(runtime->browser, "!!document.getElementById('open')") == true;
  }, 60000));
  test_support::ClickInPage(controller_->FindTabRuntime(opener)->browser, 100, 50);

  const auto popupTab = [&]() -> const Tab* {
    for (const Tab& tab : controller_->model.tabs) {
      if (tab.id != opener && tab.url == server_->Url("/popup")) return &tab;
    }
    return nullptr;
  };
  ASSERT_TRUE(RunUntil([&] { return popupTab() != nullptr; }, 30000));
  const Tab* popup = popupTab();
  EXPECT_EQ(popup->space_id, other);
  const TabRuntime* runtime = controller_->FindTabRuntime(popup->id);
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->openerTabId, opener);
  // It sits right after its opener in the workspace's order.
  const std::vector<const Tab*> order = controller_->model.TabsInSpaceOrder(other);
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0]->id, opener);
  EXPECT_EQ(order[1]->id, popup->id);
}

}  // namespace
}  // namespace quorl
