// The UI pages on a real Chromium: the shipped sidebar page, served from the
// UI folder on ombrix://ui/ in a UI browser, gets the query function, asks the
// bridge for the state and draws the model's tabs; the same page in a
// browser that was not made as a UI browser gets no query function and
// nothing it could ask with.
#include <gtest/gtest.h>

#include "browser/app_paths.h"
#include "browser/browser_controller.h"
#include "browser/renderer_app.h"
#include "browser/ui_bridge.h"
#include "browser/ui_client.h"
#include "browser/ui_scheme.h"
#include "browser/ui_surface.h"
#include "engine/cef_browser_view.h"
#include "engine/cef_request_context.h"
#include "support/engine_test_env.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quorl {
namespace {

using test_support::EvaluateInPage;
using test_support::RunUntil;

// Stands where the controller does for the UI views: records the page's
// browser as the controller's UI browser and notes the load.
class RecordingUiViews : public UiViewsDelegate {
 public:
  explicit RecordingUiViews(BrowserController* controller) : controller_(controller) {}
  void OnUiBrowserCreated(int index, CefRefPtr<CefBrowser> browser) override {
    controller_->uiBrowsers[index] = browser;
  }
  bool OnUiDoClose(CefRefPtr<CefBrowser> browser) override { return false; }
  void OnUiBeforeClose(CefRefPtr<CefBrowser> browser) override {
    for (auto& ui : controller_->uiBrowsers) {
      if (ui && ui->IsSame(browser)) ui = nullptr;
    }
    closed = true;
  }
  void OnUiPageLoaded(int index, CefRefPtr<CefBrowser> browser) override { ++loads; }
  bool OnPreKeyEvent(const CefKeyEvent& event) override { return false; }
  void OnUiDraggableRegions(int index, const std::vector<CefDraggableRegion>& regions) override {}
  void OpenUrlFromUi(const std::string& url) override {}
  CefSize UiPreferredSize(int index) override { return CefSize(240, 1); }
  void OnUiGotFocus(int index) override {}

  int loads = 0;
  bool closed = false;

 private:
  BrowserController* controller_;
};

class UiBridgeEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("QUORL_USER_DATA_DIR", (data_.path() / "data").string());
    env_.Set("QUORL_UI_DIR", std::string(OMBRIX_SOURCE_DIR) + "/ui");
    InitAppPaths();
    renderer_ = new RendererApp();
    cef_engine::SetRendererApp(renderer_);
    controller_ = std::make_unique<BrowserController>();
    Workspace& model = controller_->model;
    const std::string tab = model.AddTab(model.active_space_id, "https://example.test/", "", "");
    // Titles come from web pages: the page must show them as text.
    const std::string title = "<b>Tab</b> from the model";
    model.UpdateTab(tab, nullptr, &title, nullptr);
    router_ = CefMessageRouterBrowserSide::Create(UiRouterConfig());
    bridge_ = std::make_unique<UiBridge>(controller_.get());
    router_->AddHandler(bridge_.get(), false);
    // One Chromium for the UI context of this suite.
    static CefRefPtr<CefRequestContext>* shared = new CefRefPtr<CefRequestContext>();
    if (!*shared) *shared = CefRequestContext::CreateContext(CefRequestContextSettings(), nullptr);
    context_ = *shared;
    context_->ClearSchemeHandlerFactories();
    ASSERT_TRUE(context_->RegisterSchemeHandlerFactory("ombrix", "ui", MakeUiSchemeHandlerFactory()));
  }
  void TearDown() override {
    router_->RemoveHandler(bridge_.get());
    cef_engine::SetRendererApp(nullptr);
  }

  // A view on the sidebar page; `role` "ui" makes it a UI browser.
  CefRefPtr<CefBrowserView> Open(CefRefPtr<UiClient> client, const char* role) {
    CefRefPtr<CefDictionaryValue> extra = CefDictionaryValue::Create();
    if (role) extra->SetString("quorl.role", role);
    return CefBrowserView::CreateBrowserView(client, UiPageUrl(kUiSidebar), CefBrowserSettings(), extra, context_,
                                             client);
  }

  test_support::TempDir data_;
  test_support::ScopedEnv env_;
  CefRefPtr<RendererApp> renderer_;
  std::unique_ptr<BrowserController> controller_;
  CefRefPtr<CefMessageRouterBrowserSide> router_;
  std::unique_ptr<UiBridge> bridge_;
  CefRefPtr<CefRequestContext> context_;
};

constexpr char kTabTitles[] =
    "Array.from(document.querySelectorAll('.tab .title')).map(e => e.textContent).join('|')";

TEST_F(UiBridgeEngineTest, UiPageGetsTheStateAndATabOnTheSamePageGetsNothing) {
  RecordingUiViews ui_views(controller_.get());
  CefRefPtr<UiClient> ui_client = new UiClient(kUiSidebar, &ui_views, router_);
  CefRefPtr<CefBrowserView> ui_view = Open(ui_client, "ui");
  ASSERT_TRUE(RunUntil([&] { return controller_->uiBrowsers[kUiSidebar] && ui_views.loads >= 1; }, 30000));
  CefRefPtr<CefBrowser> ui_browser = controller_->uiBrowsers[kUiSidebar];

  // The page asked for the state on its own and drew the model's tab.
  ASSERT_TRUE(RunUntil([&] { return EvaluateInPage(ui_browser, kTabTitles) == "<b>Tab</b> from the model"; }, 20000))
      << EvaluateInPage(ui_browser, kTabTitles);
  EXPECT_EQ(EvaluateInPage(ui_browser, "document.querySelectorAll('.tab b').length"), 0);
  // A query of our own gets the whole document.
  const nlohmann::json state = EvaluateInPage(
      ui_browser,
      "new Promise(done => quorlQuery({request: JSON.stringify({cmd: 'state.get'}),"
      " onSuccess: text => done(JSON.parse(text)), onFailure: (code, message) => done(code + ':' + message)}))");
  ASSERT_TRUE(state.is_object()) << state;
  EXPECT_EQ(state.value("activeSpaceId", ""), controller_->model.active_space_id);
  EXPECT_EQ(EvaluateInPage(ui_browser,
                           "new Promise(done => quorlQuery({request: '{\"cmd\":\"no.such\"}', onSuccess: done,"
                           " onFailure: (code, message) => done(code + ':' + message)}))"),
            "404:unknown command: no.such");

  // The same page in a browser made without the UI role: same context, same
  // factory, but no query function and so no state.
  RecordingUiViews tab_views(controller_.get());
  CefRefPtr<UiClient> tab_client = new UiClient(kUiToolbar, &tab_views, router_);
  CefRefPtr<CefBrowserView> tab_view = Open(tab_client, nullptr);
  ASSERT_TRUE(RunUntil([&] { return tab_views.loads >= 1; }, 30000));
  CefRefPtr<CefBrowser> tab_browser = controller_->uiBrowsers[kUiToolbar];
  ASSERT_TRUE(tab_browser);
  controller_->uiBrowsers[kUiToolbar] = nullptr;  // it is no UI browser of the controller
  EXPECT_EQ(EvaluateInPage(tab_browser, "typeof window.quorlQuery + '/' + typeof window.quorlQueryCancel"),
            "undefined/undefined");
  test_support::RunFor(500);
  EXPECT_EQ(EvaluateInPage(tab_browser, kTabTitles), "");
  EXPECT_EQ(EvaluateInPage(tab_browser, "document.querySelectorAll('.space').length"), 0);

  tab_browser->GetHost()->CloseBrowser(true);
  ui_browser->GetHost()->CloseBrowser(true);
  EXPECT_TRUE(RunUntil([&] { return ui_views.closed && tab_views.closed; }));
  ui_client->DetachDelegate();
  tab_client->DetachDelegate();
}

// A page's commands change the program, and the next state push shows the
// change: a new tab in the second workspace, and that workspace's proxy rule.
TEST_F(UiBridgeEngineTest, CommandsFromAPageShowInTheNextStatePush) {
  RecordingUiViews ui_views(controller_.get());
  CefRefPtr<UiClient> ui_client = new UiClient(kUiSidebar, &ui_views, router_);
  CefRefPtr<CefBrowserView> ui_view = Open(ui_client, "ui");
  ASSERT_TRUE(RunUntil([&] { return controller_->uiBrowsers[kUiSidebar] && ui_views.loads >= 1; }, 30000));
  CefRefPtr<CefBrowser> ui_browser = controller_->uiBrowsers[kUiSidebar];
  controller_->uiReady[kUiSidebar] = true;
  controller_->uiBridge = std::make_unique<UiBridge>(controller_.get());  // what the pushes build with
  // Keep what the pushes deliver, whatever the page does with them.
  EvaluateInPage(ui_browser,
                 "window.quorl = window.quorl || {}; const shown = quorl._state;"
                 " quorl._state = s => { window.lastPush = s; if (shown) shown.call(quorl, s); }; true");

  const auto ask = [&](const nlohmann::json& request) {
    return EvaluateInPage(ui_browser, "new Promise(done => quorlQuery({request: JSON.stringify(" + request.dump() +
                                          "), onSuccess: text => done(JSON.parse(text)),"
                                          " onFailure: (code, message) => done(code + ':' + message)}))");
  };
  const nlohmann::json created = ask({{"cmd", "space.create"}, {"name", "Second"}});
  ASSERT_TRUE(created.is_string() && !created.get<std::string>().empty()) << created;
  const std::string second = created.get<std::string>();
  const nlohmann::json tab =
      ask({{"cmd", "tab.new"}, {"spaceId", second}, {"input", "https://pushed.test/"}, {"foreground", false}});
  ASSERT_TRUE(tab.is_string() && !tab.get<std::string>().empty()) << tab;
  EXPECT_EQ(ask({{"cmd", "proxy.setTarget"}, {"kind", "space"}, {"id", second}, {"proxy", "direct"}}), nullptr);

  const char* kSeen =
      "(() => { const s = window.lastPush; if (!s) return '';"
      " const sp = s.spaces.find(x => x.id === %SPACE%); const t = s.tabs.find(x => x.id === %TAB%);"
      " return (sp ? sp.proxy : '-') + '|' + (t ? t.spaceId === %SPACE% : false); })()";
  std::string script = kSeen;
  for (auto at = script.find("%SPACE%"); at != std::string::npos; at = script.find("%SPACE%")) {
    script.replace(at, 7, nlohmann::json(second).dump());
  }
  script.replace(script.find("%TAB%"), 5, tab.dump());
  ASSERT_TRUE(RunUntil([&] { return EvaluateInPage(ui_browser, script) == "direct|true"; }, 20000))
      << EvaluateInPage(ui_browser, script);

  ui_browser->GetHost()->CloseBrowser(true);
  EXPECT_TRUE(RunUntil([&] { return ui_views.closed; }));
  ui_client->DetachDelegate();
  for (auto& [id, runtime] : controller_->tabs) {
    if (runtime.browser) runtime.browser->GetHost()->CloseBrowser(true);
  }
}

}  // namespace
}  // namespace quorl
