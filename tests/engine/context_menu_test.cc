// The page context menu on a real Chromium: a right-click (real mouse input
// sent to the page) on a loopback page's link reaches the controller with
// the link and page addresses, the menu offers the link entries, and
// choosing "open link in new tab" opens the link beside its tab in the same
// workspace.
#include <gtest/gtest.h>

#include "browser/app_paths.h"
#include "browser/browser_controller.h"
#include "browser/page_context_menu.h"
#include "engine/context_menu.h"
#include "engine/menu_choice.h"
#include "support/engine_test_env.h"
#include "support/loopback_http_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quorl {
namespace {

using test_support::EvaluateInPage;
using test_support::RunUntil;

// Runs a complete browser controller against a loopback server, then checks two sides of one
// right-click: the menu the engine shows and the tabs in the controller's model. The fixture
// starts the controller in a temporary data folder, and the test opens a tab, clicks inside the
// rendered page and chooses from the menu. Page loads, menus and new tabs arrive some time after
// the call that causes them, so the test waits with RunUntil before it reads their results. The
// page's fixed sizes keep the click points predictable.
constexpr char kLinkPage[] = R"HTML(<!doctype html>
<html><head><title>Links</title></head><body style="margin:0">
<a id="next" href="/next" style="display:block;width:300px;height:60px">Next page</a>
<p id="plain" style="height:200px">Plain text</p>
</body></html>)HTML";

class ContextMenuEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<test_support::LoopbackHttpServer>(
        [](const test_support::HttpRequest&, test_support::HttpConnection& connection) {
          connection.Respond(200, kLinkPage, "text/html");
        });
    // Both variables are set before InitAppPaths runs, and the controller is created only after
    // it; keep this order.
    env_.Set("QUORL_USER_DATA_DIR", (root_.path() / "data").string());
    env_.Set("QUORL_UI_DIR", std::string(OMBRIX_SOURCE_DIR) + "/ui");
    InitAppPaths();
    controller_ = std::make_unique<BrowserController>();
    controller_->Start();
    ASSERT_TRUE(RunUntil([&] { return controller_->readyForUrls; }, 60000));
  }
  // The controller goes first, while the server, the variables and the temporary folder it ran
  // with still exist.
  void TearDown() override { controller_.reset(); }

  std::unique_ptr<test_support::LoopbackHttpServer> server_;
  test_support::ScopedEnv env_;
  test_support::TempDir root_;
  std::unique_ptr<BrowserController> controller_;
};

TEST_F(ContextMenuEngineTest, OpenLinkInNewTabFromARightClickStaysInTheWorkspace) {
  const std::string base = "http://origin.test:" + std::to_string(server_->port());
  const std::string spaceId = controller_->model.active_space_id;
  const std::string tabId = controller_->NewTab(spaceId, base + "/page", true);
  ASSERT_FALSE(tabId.empty());
  CefRefPtr<CefBrowser> browser;
  ASSERT_TRUE(RunUntil(
      [&] {
        // The runtime is looked up again on each pass because it can be null. The address check
        // matters too: a tab that is idle on some other page would pass the loading check alone.
        const TabRuntime* runtime = controller_->FindTabRuntime(tabId);
        browser = runtime ? runtime->browser : nullptr;
        return browser && !runtime->loading && browser->GetMainFrame() &&
               browser->GetMainFrame()->GetURL().ToString() == base + "/page";
      },
      40000));
  // With no body margin the 300 by 60 link starts at the top left corner, so its centre comes out
  // at (150, 30).
  const nlohmann::json centre = EvaluateInPage(
      browser, "(() => { const r = document.getElementById('next').getBoundingClientRect();"
               " return {x: r.x + r.width / 2, y: r.y + r.height / 2}; })()");
  ASSERT_TRUE(centre.is_object()) << centre;

  test_support::ClickInPage(browser, static_cast<int>(centre["x"].get<double>()), static_cast<int>(centre["y"].get<double>()),
                            "right");
  ASSERT_TRUE(RunUntil([&] { return cef_engine::GetShownContextMenu(browser).model != nullptr; }, 20000));
  const cef_engine::ShownContextMenu shown = cef_engine::GetShownContextMenu(browser);
  EXPECT_EQ(shown.params->GetLinkUrl().ToString(), base + "/next");
  EXPECT_EQ(shown.params->GetPageUrl().ToString(), base + "/page");
  EXPECT_TRUE(cef_engine::FindChoosableEntry(shown.model, kPageMenuOpenLinkNewTab));
  EXPECT_FALSE(cef_engine::FindMenuHolding(shown.model, MENU_ID_BACK)) << "a link gets no page block";

  ASSERT_TRUE(cef_engine::ChooseContextMenuItem(browser, kPageMenuOpenLinkNewTab));
  EXPECT_EQ(cef_engine::GetShownContextMenu(browser).model, nullptr) << "the menu closed";
  ASSERT_TRUE(RunUntil([&] {
    for (const Tab& tab : controller_->model.tabs) {
      if (tab.url == base + "/next") return true;
    }
    return false;
  }));
  // Being in the list is not enough, the position counts too. The first assertion makes at + 1
  // valid to form, the second makes it valid to dereference.
  const std::vector<const Tab*> order = controller_->model.TabsInSpaceOrder(spaceId);
  auto at = std::find_if(order.begin(), order.end(), [&](const Tab* tab) { return tab->id == tabId; });
  ASSERT_NE(at, order.end());
  ASSERT_NE(at + 1, order.end());
  EXPECT_EQ((*(at + 1))->url, base + "/next") << "right after its tab, in the same workspace";

  // A right-click on plain text gets the page block instead.
  test_support::ClickInPage(browser, 20, 120, "right");
  // This wait means something only because the first menu was already gone; a link menu still open
  // would satisfy it at once. The click at (20, 120) is below the 60 pixel link and inside the
  // paragraph.
  ASSERT_TRUE(RunUntil([&] { return cef_engine::GetShownContextMenu(browser).model != nullptr; }, 20000));
  EXPECT_TRUE(cef_engine::FindMenuHolding(cef_engine::GetShownContextMenu(browser).model, MENU_ID_BACK));
  cef_engine::DismissContextMenu(browser);
}

}  // namespace
}  // namespace quorl
