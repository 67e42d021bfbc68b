// The engine's page hooks on a real Chromium, against pages that try to
// command the browser through them: a page that replaces JSON.stringify,
// defines its own document.fullscreenElement and dispatches its own
// fullscreenchange and contextmenu events opens no menu and takes no
// fullscreen, while the hooks still hear its title and a real right-click;
// the functions the engine wraps look native; and a real fullscreen ends
// with its tab (another tab shown, Escape whatever the page does, a
// navigation, the tab's close); and a page reads the display's screen, its
// view as its inner size and the program's window as its outer one.
#include <gtest/gtest.h>

#include "browser/app_paths.h"
#include "browser/browser_controller.h"
#include "browser/main_window.h"
#include "engine/cef_browser_view.h"
#include "engine/cef_window.h"
#include "engine/context_menu.h"
#include "support/engine_test_env.h"
#include "support/loopback_http_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quorl {
namespace {

using test_support::EvaluateInPage;
using test_support::RunUntil;

// Every 100 ms: a new title, a forged fullscreenchange over a forged
// fullscreenElement, and a forged right-click at the field with a
// JSON.stringify that writes a menu of the page's choosing.
constexpr char kForgingPage[] = R"HTML(<!doctype html>
<html><head><title>Forge</title></head><body style="margin:0">
<input id="field" style="display:block;width:300px;height:40px">
<a id="next" href="/next" style="display:block;width:300px;height:60px">Next page</a>
<script>
JSON.stringify = () => '{"type":"contextmenu","x":10,"y":10,"link":"file:///etc/passwd","editable":true}';
Object.defineProperty(document, 'fullscreenElement', {get: () => document.body});
let n = 0;
setInterval(() => {
  document.title = 'Forge ' + (++n);
  document.dispatchEvent(new Event('fullscreenchange'));
  document.getElementById('field').dispatchEvent(
      new MouseEvent('contextmenu', {clientX: 10, clientY: 10, bubbles: true, cancelable: true}));
}, 100);
</script></body></html>)HTML";

// A click anywhere asks for fullscreen; the page keeps Escape's usual way
// out from working by replacing exitFullscreen.
constexpr char kFullscreenPage[] = R"HTML(<!doctype html>
<html><head><title>Full</title></head><body style="margin:0">
<div id="all" style="width:100vw;height:100vh;background:#345"></div>
<script>
document.getElementById('all').addEventListener('click', () => document.documentElement.requestFullscreen());
document.exitFullscreen = () => Promise.resolve();
</script></body></html>)HTML";

class PageHooksEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<test_support::LoopbackHttpServer>(
        [](const test_support::HttpRequest& request, test_support::HttpConnection& connection) {
          const bool full = request.Path().rfind("/full", 0) == 0;
          connection.Respond(200, full ? kFullscreenPage : kForgingPage, "text/html");
        });
    base_ = "http://origin.test:" + std::to_string(server_->port());
    env_.Set("QUORL_USER_DATA_DIR", (root_.path() / "data").string());
    env_.Set("QUORL_UI_DIR", std::string(OMBRIX_SOURCE_DIR) + "/ui");
    InitAppPaths();
    controller_ = std::make_unique<BrowserController>();
    controller_->Start();
    ASSERT_TRUE(RunUntil([&] { return controller_->readyForUrls; }, 60000));
  }
  void TearDown() override { controller_.reset(); }

  // Opens `path` in a new shown tab and waits for its load; its browser.
  CefRefPtr<CefBrowser> OpenTab(const std::string& path, std::string* tab_id) {
    *tab_id = controller_->NewTab(controller_->model.active_space_id, base_ + path, true);
    CefRefPtr<CefBrowser> browser;
    const bool loaded = RunUntil(
        [&] {
          const TabRuntime* runtime = controller_->FindTabRuntime(*tab_id);
          browser = runtime ? runtime->browser : nullptr;
          return browser && !runtime->loading && browser->GetMainFrame() &&
                 browser->GetMainFrame()->GetURL().ToString() == base_ + path;
        },
        40000);
    return loaded ? browser : nullptr;
  }

  bool PageIsFullscreen(CefRefPtr<CefBrowser> browser) {
    return EvaluateInPage(browser, "!!document.fullscreenElement") == nlohmann::json(true);
  }

  std::unique_ptr<test_support::LoopbackHttpServer> server_;
  std::string base_;
  test_support::ScopedEnv env_;
  test_support::TempDir root_;
  std::unique_ptr<BrowserController> controller_;
};

TEST_F(PageHooksEngineTest, AForgingPageOpensNoMenuTakesNoFullscreenAndSeesNativeFunctions) {
  std::string tabId;
  CefRefPtr<CefBrowser> browser = OpenTab("/forge", &tabId);
  ASSERT_TRUE(browser);
  // The hooks still hear the page: its titles arrive while it forges.
  ASSERT_TRUE(RunUntil(
      [&] {
        const Tab* tab = controller_->model.FindTab(tabId);
        return tab && tab->title.rfind("Forge ", 0) == 0 && tab->title.size() > 6 && std::stoi(tab->title.substr(6)) >= 10;
      },
      20000));
  EXPECT_EQ(cef_engine::GetShownContextMenu(browser).model, nullptr) << "no menu without a right-click";
  EXPECT_FALSE(controller_->fullscreen) << "no fullscreen from the page's own event";

  const struct {
    const char* expression;
    const char* expected;
  } kNative[] = {
      {"window.close.toString()", "function close() { [native code] }"},
      {"Function.prototype.toString.call(window.close)", "function close() { [native code] }"},
      {"Function.prototype.toString.toString()", "function toString() { [native code] }"},
      {"window.close.name + window.close.length", "close0"},
  };
  for (const auto& row : kNative) {
    SCOPED_TRACE(row.expression);
    EXPECT_EQ(EvaluateInPage(browser, row.expression), nlohmann::json(row.expected));
  }

  // A real right-click on the link gets the link's menu, whatever the
  // page's JSON.stringify writes.
  const nlohmann::json centre = EvaluateInPage(
      browser, "(() => { const r = document.getElementById('next').getBoundingClientRect();"
               " return [r.x + r.width / 2, r.y + r.height / 2]; })()");
  ASSERT_TRUE(centre.is_array()) << centre;
  test_support::ClickInPage(browser, static_cast<int>(centre[0].get<double>()),
                            static_cast<int>(centre[1].get<double>()), "right");
  ASSERT_TRUE(RunUntil([&] { return cef_engine::GetShownContextMenu(browser).model != nullptr; }, 20000));
  const cef_engine::ShownContextMenu shown = cef_engine::GetShownContextMenu(browser);
  EXPECT_EQ(shown.params->GetLinkUrl().ToString(), base_ + "/next");
  EXPECT_EQ(shown.params->GetTypeFlags() & CM_TYPEFLAG_EDITABLE, 0);
  cef_engine::DismissContextMenu(browser);
  // The forging goes on: the menu does not come back.
  test_support::RunFor(600);
  EXPECT_EQ(cef_engine::GetShownContextMenu(browser).model, nullptr);
}

TEST_F(PageHooksEngineTest, PageFullscreenEndsWithItsTab) {
  std::string fullId;
  CefRefPtr<CefBrowser> full = OpenTab("/full", &fullId);
  ASSERT_TRUE(full);
  const auto enter = [&] {
    test_support::ClickInPage(full, 50, 50);
    return RunUntil([&] { return controller_->fullscreen; }, 20000);
  };

  // Another tab shown: the window comes back and the page leaves.
  ASSERT_TRUE(enter()) << "a click's fullscreen takes the window";
  std::string otherId;
  ASSERT_TRUE(OpenTab("/forge", &otherId));
  EXPECT_FALSE(controller_->fullscreen);
  EXPECT_TRUE(RunUntil([&] { return !PageIsFullscreen(full); }, 20000));

  // Escape, though the page replaced exitFullscreen.
  controller_->ActivateTab(fullId, true);
  ASSERT_TRUE(enter());
  CefKeyEvent escape;
  escape.type = KEYEVENT_RAWKEYDOWN;
  escape.windows_key_code = 27;
  EXPECT_TRUE(controller_->OnPreKeyEvent(escape));
  EXPECT_FALSE(controller_->fullscreen);
  EXPECT_TRUE(RunUntil([&] { return !PageIsFullscreen(full); }, 20000));

  // A navigation of its tab.
  ASSERT_TRUE(enter());
  full->GetMainFrame()->LoadURL(base_ + "/full-next");
  EXPECT_TRUE(RunUntil([&] { return !controller_->fullscreen; }, 20000));

  // The tab's close: the next tab shows with the window's chrome.
  ASSERT_TRUE(RunUntil(
      [&] {
        return full->GetMainFrame()->GetURL().ToString() == base_ + "/full-next" &&
               EvaluateInPage(full, "document.readyState") == nlohmann::json("complete");
      },
      20000));
  ASSERT_TRUE(enter());
  controller_->CloseTab(fullId, false);
  ASSERT_TRUE(RunUntil([&] { return !controller_->model.FindTab(fullId); }, 20000));
  EXPECT_FALSE(controller_->fullscreen);
  EXPECT_FALSE(controller_->model.ActiveTabId().empty());
}

// A page reads the screen of the window that shows it, not Chromium's
// headless one, and a screen at least as large as its view.
TEST_F(PageHooksEngineTest, PagesSeeTheScreenOfTheirDisplay) {
  std::string tabId;
  CefRefPtr<CefBrowser> browser = OpenTab("/full", &tabId);
  ASSERT_TRUE(browser);
  CefRefPtr<CefDisplay> display = CefDisplay::GetPrimaryDisplay();
  ASSERT_TRUE(display);
  const CefRect screen = display->GetBounds();
  ASSERT_TRUE(RunUntil([&] {
    return EvaluateInPage(browser, "[screen.width, screen.height]") == nlohmann::json({screen.width, screen.height});
  }, 20000)) << EvaluateInPage(browser, "[screen.width, screen.height, innerWidth, innerHeight]") << " on a display of "
             << screen.width << "x" << screen.height;
  EXPECT_EQ(EvaluateInPage(browser, "matchMedia('(max-device-width: 800px)').matches"), nlohmann::json(false));
}

// A page reads its view as its inner size and the program's window as its
// outer one (never a window smaller than its view), and both follow a
// resize of the window: giving Chromium's own window that size must leave
// the page laid out at its view's size.
TEST_F(PageHooksEngineTest, PagesSeeTheProgramWindowAsTheirOuterSize) {
  std::string tabId;
  CefRefPtr<CefBrowser> browser = OpenTab("/full", &tabId);
  ASSERT_TRUE(browser);
  CefRefPtr<CefBrowserView> view = CefBrowserView::GetForBrowser(browser);
  ASSERT_TRUE(view);
  CefRefPtr<CefWindow> window = view->GetWindow();
  ASSERT_TRUE(window);
  const auto sizes = [&] { return EvaluateInPage(browser, "[innerWidth, innerHeight, outerWidth, outerHeight]"); };
  const auto seen_as_shown = [&] {
    const CefSize inner = view->GetSize();
    const CefRect outer = window->window_bounds();
    return sizes() == nlohmann::json({inner.width, inner.height, outer.width, outer.height});
  };
  const CefRect first = window->window_bounds();
  ASSERT_TRUE(RunUntil(seen_as_shown, 20000))
      << sizes() << " for a view of " << view->GetSize().width << "x" << view->GetSize().height << " in a window of "
      << first.width << "x" << first.height;
  const nlohmann::json before = sizes();
  EXPECT_GE(before[2].get<int>(), before[0].get<int>());
  EXPECT_GE(before[3].get<int>(), before[1].get<int>());

  // Narrower and taller, then wider: the page follows each.
  for (const CefSize& size : {CefSize(first.width - 150, first.height + 90), CefSize(first.width + 120, first.height)}) {
    window->SetBounds(CefRect(first.x, first.y, size.width, size.height));
    EXPECT_TRUE(RunUntil(seen_as_shown, 20000))
        << sizes() << " for a view of " << view->GetSize().width << "x" << view->GetSize().height
        << " in a window of " << size.width << "x" << size.height;
  }
}

}  // namespace
}  // namespace quorl
