// The UI pages on a real Chromium, loaded from ombrix://ui/ (and the new-tab
// page from ombrix://newtab/) in UI browsers with the query function bound.
// Each page draws the recorded state document (tests/ui/fixtures) in light
// and dark; its layout is checked through element boxes, not pixels, and a
// screenshot of each is kept in build/artifacts/ui/ for a person to look at.
//
// A small script in each page records every request and may answer some
// from the recorded state (the drawing checks) or refuse one on purpose (a
// failure shown as text). The flows (create a workspace, import a share link
// and see the node, turn the MCP server on from settings, search the
// history) run against the real program: the page is made one of the
// controller's UI browsers, its commands go to the real bridge, and it
// draws the controller's own state pushes.
#include "support/proxy_import_wait.h"
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "browser/app_paths.h"
#include "browser/browser_controller.h"
#include "browser/file_util.h"
#include "browser/i18n.h"
#include "browser/mcp_server.h"
#include "browser/proxy_manager.h"
#include "browser/renderer_app.h"
#include "browser/text_util.h"
#include "browser/ui_bridge.h"
#include "browser/ui_client.h"
#include "browser/ui_scheme.h"
#include "browser/ui_surface.h"
#include "engine/cef_browser_view.h"
#include "engine/cef_parser.h"
#include "engine/cef_request_context.h"
#include "support/engine_test_env.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;
using test_support::EvaluateInPage;
using test_support::RunUntil;

constexpr int kWidth = 1200;

class PageViews : public UiViewsDelegate {
 public:
  void OnUiBrowserCreated(int index, CefRefPtr<CefBrowser> created) override { browser = created; }
  bool OnUiDoClose(CefRefPtr<CefBrowser>) override { return false; }
  void OnUiBeforeClose(CefRefPtr<CefBrowser>) override { closed = true; }
  // The program sends a page its first events the moment its load ends; the
  // page records whether its bridge was there to take them.
  void OnUiPageLoaded(int, CefRefPtr<CefBrowser> loaded) override {
    ++loads;
    loaded->GetMainFrame()->ExecuteJavaScript("window.__bridgeAtLoad = !!window.quorl;", "", 0);
  }
  bool OnPreKeyEvent(const CefKeyEvent&) override { return false; }
  void OnUiDraggableRegions(int, const std::vector<CefDraggableRegion>&) override {}
  void OpenUrlFromUi(const std::string&) override {}
  CefSize UiPreferredSize(int) override { return CefSize(240, 1); }
  void OnUiGotFocus(int) override {}

  CefRefPtr<CefBrowser> browser;
  int loads = 0;
  bool closed = false;
};

// The new-tab host as the browser serves it: the page's files from the UI
// folder's "newtab/" and "shared/", and "data.js" with a data document.
class NewTabFactory : public CefSchemeHandlerFactory {
 public:
  explicit NewTabFactory(std::string data) : data_(std::move(data)) {}
  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString&,
                                       CefRefPtr<CefRequest> request) override {
    CefURLParts parts;
    if (!CefParseURL(request->GetURL(), parts)) return nullptr;
    std::string path = parts.path.ToString();
    if (!path.empty() && path[0] == '/') path.erase(0, 1);
    if (path.empty()) path = "index.html";
    if (path == "data.js") return MakeStringResourceHandler("window.__QUORL_NEWTAB__=" + data_ + ";", "text/javascript");
    if (path.rfind("shared/", 0) == 0) return ServeUiFile(path);
    return ServeUiFile("newtab/" + path);
  }

 private:
  std::string data_;
  IMPLEMENT_REFCOUNTING(NewTabFactory);
};

// Installed in a page: records every request in window.__sent, answers the
// commands named in window.__scripted from there, refuses those named in
// window.__failing with their [code, message], passes the rest on.
constexpr char kScriptedBridge[] = R"JS((() => {
  const real = window.quorlQuery;
  window.__sent = [];
  window.__scripted = {'state.get': () => window.__state};
  window.__failing = {};
  // The query function is bound read-only but configurable.
  Object.defineProperty(window, 'quorlQuery', {configurable: true, writable: true, value: (query) => {
    const request = JSON.parse(query.request);
    window.__sent.push(request);
    const failure = window.__failing[request.cmd];
    if (failure) {
      setTimeout(() => query.onFailure(failure[0], failure[1]), 0);
      return 0;
    }
    const answer = window.__scripted[request.cmd];
    if (answer) {
      setTimeout(() => query.onSuccess(JSON.stringify(answer(request))), 0);
      return 0;
    }
    return real(query);
  }});
  window.__sentOf = (cmd) => window.__sent.filter((r) => r.cmd === cmd);
  return true;
})())JS";

class UiPagesEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("QUORL_USER_DATA_DIR", (data_.path() / "data").string());
    env_.Set("QUORL_UI_DIR", std::string(OMBRIX_SOURCE_DIR) + "/ui");
    InitAppPaths();
    // English texts from the UI folder's locale files, whatever the machine's locale.
    I18n::Rebuild(Settings{}, SystemLocaleInfo{{"en-US"}, "US", "en-US", "h12"});
    renderer_ = new RendererApp();
    cef_engine::SetRendererApp(renderer_);
    controller_ = std::make_unique<BrowserController>();
    router_ = CefMessageRouterBrowserSide::Create(UiRouterConfig());
    bridge_ = std::make_unique<UiBridge>(controller_.get());
    router_->AddHandler(bridge_.get(), false);
    state_ = ReadFile(fs::path(OMBRIX_SOURCE_DIR) / "tests/ui/fixtures/state.json").value_or("{}");
    static CefRefPtr<CefRequestContext>* shared = new CefRefPtr<CefRequestContext>();
    if (!*shared) *shared = CefRequestContext::CreateContext(CefRequestContextSettings(), nullptr);
    context_ = *shared;
    context_->ClearSchemeHandlerFactories();
    ASSERT_TRUE(context_->RegisterSchemeHandlerFactory("ombrix", "ui", MakeUiSchemeHandlerFactory()));
    const std::string newtab_data =
        R"({"space":{"name":"Personal","color":"#5b8def","icon":""},"searchUrl":"https://search.example.test/?q=%s",)"
        R"("searchEngine":"bing","searchName":"Bing","showShortcuts":true,"theme":"matcha","appearance":"light",)"
        R"("wallpaper":"theme","shortcuts":[{"favicon":"","title":"<b>News</b>","url":"https://news.example.test/"},)"
        R"({"favicon":"","title":"Docs","url":"https://docs.example.test/"}],"localization":)" +
        std::string(LocalizationDocument()) + "}";
    ASSERT_TRUE(context_->RegisterSchemeHandlerFactory("ombrix", "newtab", new NewTabFactory(newtab_data)));
    fs::create_directories(ArtifactDir());
    fs::create_directories(DataDir());
    controller_->dataDir = DataDir();  // where the flows' saves go
  }
  void TearDown() override {
    for (auto& ui : controller_->uiBrowsers) ui = nullptr;
    for (auto& page : pages_) {
      if (page.views->browser) page.views->browser->GetHost()->CloseBrowser(true);
    }
    RunUntil([&] {
      for (auto& page : pages_) {
        if (page.views->browser && !page.views->closed) return false;
      }
      return true;
    });
    for (auto& page : pages_) page.client->DetachDelegate();
    router_->RemoveHandler(bridge_.get());
    cef_engine::SetRendererApp(nullptr);
    I18n::ResetForTesting();  // the suites after this one start without texts, as before
  }

  // The localisation document the pages read, with the English messages.
  static std::string LocalizationDocument() {
    const std::string en = ReadFile(fs::path(OMBRIX_SOURCE_DIR) / "ui/locales/en.json").value_or("{}");
    return R"({"language":"en","revision":1,"languages":[],"messages":)" + en + "}";
  }
  static fs::path ArtifactDir() { return fs::path(OMBRIX_BINARY_DIR) / "artifacts" / "ui"; }

  // Opens `url` in a UI browser of `surface`, sized `width` x `height`,
  // with the scripted bridge installed and the recorded state pushed.
  CefRefPtr<CefBrowser> Open(int surface, const std::string& url, int height, bool dark = false, int width = kWidth) {
    CefRefPtr<CefBrowser> browser = Load(surface, url);
    if (!browser) return nullptr;
    EXPECT_TRUE(RunUntil([&] { return EvaluateInPage(browser, "!!window.quorl") == true; }, 10000)) << url;
    EXPECT_EQ(EvaluateInPage(browser, kScriptedBridge), true);
    PushState(browser, dark);
    Resize(browser, width, height);
    return browser;
  }

  // Loads `url` in a UI browser view of the suite's context.
  CefRefPtr<CefBrowser> Load(int surface, const std::string& url) {
    Page page{std::make_unique<PageViews>(), nullptr, nullptr};
    page.client = new UiClient(surface, page.views.get(), router_);
    CefRefPtr<CefDictionaryValue> extra = CefDictionaryValue::Create();
    extra->SetString("quorl.role", "ui");
    page.view = CefBrowserView::CreateBrowserView(page.client, url, CefBrowserSettings(), extra, context_, page.client);
    PageViews* views = page.views.get();
    pages_.push_back(std::move(page));
    EXPECT_TRUE(RunUntil([&] { return views->browser && views->loads >= 1; }, 30000)) << url;
    return views->browser;
  }

  // Makes `browser` the controller's UI browser of `surface`: its commands
  // reach the real bridge (only what a test names in __failing stays
  // scripted) and the controller's state pushes reach the page, starting
  // with one now.
  void UseRealProgram(CefRefPtr<CefBrowser> browser, int surface) {
    controller_->uiBrowsers[surface] = browser;
    controller_->uiReady[surface] = true;
    if (!controller_->uiBridge) controller_->uiBridge = std::make_unique<UiBridge>(controller_.get());
    EvaluateInPage(browser, "delete __scripted['state.get']; true");
    controller_->FlushState(true);
  }

  // The proxy manager and MCP server of the program, on the test's data
  // folder; their changes are pushed to the pages as the program does.
  void AddProxyManager() {
    ProxyManagerSettings settings;
    settings.secretService = false;
    BrowserController* controller = controller_.get();
    // The proxy member is built off the UI thread; the push that follows
    // its landing takes it to the pages.
    settings.uiStateBuilt = [controller] { controller->PushState(); };
    controller_->proxies =
        std::make_unique<ProxyManager>(DataDir(), [controller] { controller->PushState(); }, settings);
  }
  void AddMcpServer() {
    BrowserController* controller = controller_.get();
    controller_->mcp = std::make_unique<McpServer>(controller, DataDir(), [controller] { controller->PushState(); });
  }
  fs::path DataDir() const { return data_.path() / "data"; }

  void PushState(CefRefPtr<CefBrowser> browser, bool dark) {
    EvaluateInPage(browser, "window.__state = " + state_ + "; window.__state.settings.darkAppearance = " +
                                (dark ? "true" : "false") + "; quorl._state(window.__state); true");
  }

  // A DevTools call on the page; its result object (null on failure).
  nlohmann::json DevTools(CefRefPtr<CefBrowser> browser, const std::string& method, CefRefPtr<CefDictionaryValue> params) {
    struct Observer : public CefDevToolsMessageObserver {
      void OnDevToolsMethodResult(CefRefPtr<CefBrowser>, int id, bool ok, const void* result, size_t size) override {
        if (id != wanted) return;
        if (ok) value = nlohmann::json::parse(std::string(static_cast<const char*>(result), size), nullptr, false);
        done = true;
      }
      int wanted = 0;
      nlohmann::json value;
      bool done = false;
      IMPLEMENT_REFCOUNTING(Observer);
    };
    CefRefPtr<Observer> observer = new Observer();
    CefRefPtr<CefRegistration> registration = browser->GetHost()->AddDevToolsMessageObserver(observer);
    observer->wanted = browser->GetHost()->ExecuteDevToolsMethod(0, method, params);
    if (!observer->wanted) return nullptr;
    RunUntil([&] { return observer->done; });
    return observer->value;
  }

  void Resize(CefRefPtr<CefBrowser> browser, int width, int height) {
    CefRefPtr<CefDictionaryValue> params = CefDictionaryValue::Create();
    params->SetInt("width", width);
    params->SetInt("height", height);
    params->SetDouble("deviceScaleFactor", 1);
    params->SetBool("mobile", false);
    DevTools(browser, "Emulation.setDeviceMetricsOverride", params);
  }

  // Keeps a PNG of the page as build/artifacts/ui/<name>.png; true when written.
  bool Screenshot(CefRefPtr<CefBrowser> browser, const std::string& name) {
    CefRefPtr<CefDictionaryValue> params = CefDictionaryValue::Create();
    params->SetString("format", "png");
    const nlohmann::json result = DevTools(browser, "Page.captureScreenshot", params);
    if (!result.is_object() || !result.contains("data")) return false;
    const std::optional<std::string> png = Base64Decode(result["data"].get<std::string>());
    if (!png || png->empty()) return false;
    std::ofstream out(ArtifactDir() / (name + ".png"), std::ios::binary);
    out << *png;
    return static_cast<bool>(out);
  }

  bool WaitFor(CefRefPtr<CefBrowser> browser, const std::string& condition, int timeout_ms = 10000) {
    return RunUntil([&] { return EvaluateInPage(browser, "!!(" + condition + ")") == true; }, timeout_ms);
  }

  // {x, y, w, h} of the first element matching `selector` (null when none).
  nlohmann::json Box(CefRefPtr<CefBrowser> browser, const std::string& selector) {
    return EvaluateInPage(browser, "(() => { const e = document.querySelector(" + nlohmann::json(selector).dump() +
                                       "); if (!e) return null; const r = e.getBoundingClientRect();"
                                       " return {x: r.x, y: r.y, w: r.width, h: r.height}; })()");
  }

  struct Page {
    std::unique_ptr<PageViews> views;
    CefRefPtr<UiClient> client;
    CefRefPtr<CefBrowserView> view;
  };

  test_support::TempDir data_;
  test_support::ScopedEnv env_;
  CefRefPtr<RendererApp> renderer_;
  std::unique_ptr<BrowserController> controller_;
  CefRefPtr<CefMessageRouterBrowserSide> router_;
  std::unique_ptr<UiBridge> bridge_;
  CefRefPtr<CefRequestContext> context_;
  std::string state_;
  std::vector<Page> pages_;
};

std::string UiUrl(const std::string& page) { return "ombrix://ui/" + page; }

// Checks that an inline script is refused by the page's policy.
constexpr char kInlineScriptRuns[] =
    "new Promise(done => { const s = document.createElement('script'); s.textContent = 'window.__inline = 1';"
    " document.body.append(s); setTimeout(() => done(window.__inline === 1), 50); })";

// An event sent as a page's load ends reaches its handlers: each page's
// bridge exists by then (the suggestion popup once dropped the Enter typed
// while it was still loading, and the address was never opened).
TEST_F(UiPagesEngineTest, EveryPageTakesEventsFromTheEndOfItsLoad) {
  const std::pair<int, const char*> pages[] = {{kUiToolbar, "toolbar.html"},   {kUiSidebar, "sidebar.html"},
                                               {kUiPeek, "sidebar.html#peek"}, {kUiSheet, "sheet.html"},
                                               {kUiSuggest, "sheet.html#suggest"}};
  for (const auto& [surface, page] : pages) {
    CefRefPtr<CefBrowser> browser = Load(surface, UiUrl(page));
    ASSERT_TRUE(browser) << page;
    ASSERT_TRUE(WaitFor(browser, "'__bridgeAtLoad' in window")) << page;
    EXPECT_EQ(EvaluateInPage(browser, "window.__bridgeAtLoad"), true) << page;
  }
}

TEST_F(UiPagesEngineTest, SidebarAndPeekDrawTheTreeAndAnswerThePeek) {
  for (bool dark : {false, true}) {
    CefRefPtr<CefBrowser> sidebar = Open(kUiSidebar, UiUrl("sidebar.html"), 800, dark, 260);
    ASSERT_TRUE(sidebar);
    ASSERT_TRUE(WaitFor(sidebar, "document.querySelectorAll('#tree .tab').length === 3"));
    EXPECT_EQ(EvaluateInPage(sidebar, "document.documentElement.dataset.scheme + '/' + document.documentElement.dataset.theme"),
              std::string(dark ? "dark" : "light") + "/matcha");
    // Titles are text: the markup in the recorded title is not parsed.
    EXPECT_EQ(EvaluateInPage(sidebar, "document.querySelector('.tab.active .title').textContent"), "Docs <b>bold</b>");
    EXPECT_EQ(EvaluateInPage(sidebar, "document.querySelectorAll('#tree b').length"), 0);
    EXPECT_EQ(EvaluateInPage(sidebar, kInlineScriptRuns), false);
    // Structure: header above the tree, the account's folder row above its tab, the switcher at the bottom.
    const nlohmann::json header = Box(sidebar, ".side-head");
    const nlohmann::json folder = Box(sidebar, ".folder-head.account");
    const nlohmann::json active = Box(sidebar, ".tab.active");
    const nlohmann::json spaces = Box(sidebar, "#spaces");
    ASSERT_TRUE(header.is_object() && folder.is_object() && active.is_object() && spaces.is_object());
    EXPECT_LT(header["y"].get<double>(), folder["y"].get<double>());
    EXPECT_LT(folder["y"].get<double>(), active["y"].get<double>());
    EXPECT_GT(active["x"].get<double>(), folder["x"].get<double>());  // indented inside its folder
    EXPECT_GE(spaces["y"].get<double>() + spaces["h"].get<double>(), 790);
    EXPECT_TRUE(Screenshot(sidebar, std::string("sidebar-") + (dark ? "dark" : "light")));
    // The hovered link's address shows at the bottom, as text, above the switcher.
    EXPECT_TRUE(WaitFor(sidebar, "document.getElementById('hover-status').textContent ==="
                                 " 'https://docs.example.test/next'"));
    EvaluateInPage(sidebar, "__state.active.statusUrl = 'https://docs.example.test/<b>next</b>';"
                            " quorl._state(__state); true");
    EXPECT_TRUE(WaitFor(sidebar, "document.getElementById('hover-status').textContent ==="
                                 " 'https://docs.example.test/<b>next</b>'"));
    EXPECT_EQ(EvaluateInPage(sidebar, "document.querySelectorAll('#hover-status b').length"), 0);
    const nlohmann::json hover = Box(sidebar, "#hover-status");
    ASSERT_TRUE(hover.is_object());
    EXPECT_LE(hover["y"].get<double>() + hover["h"].get<double>(), Box(sidebar, "#spaces")["y"].get<double>() + 1);
    EvaluateInPage(sidebar, "__state.active.statusUrl = ''; quorl._state(__state); true");
    EXPECT_TRUE(WaitFor(sidebar, "document.getElementById('hover-status').hidden"));
    // A click on a tab activates it through the bridge.
    EvaluateInPage(sidebar, "document.querySelector('[data-kind=tab][data-id=t5]').click(); true");
    EXPECT_TRUE(WaitFor(sidebar, "__sentOf('tab.activate').some(r => r.id === 't5')"));
    // The workspaces sheet: the backdrop capture is asked for first.
    EvaluateInPage(sidebar, "document.querySelector('[data-action=spaces]').click(); true");
    EXPECT_TRUE(WaitFor(sidebar, "__sent.map(r => r.cmd).join().includes('sheet.prepare,sheet.show') &&"
                                 " __sentOf('sheet.show').some(r => r.mode === 'spaces')"));
  }

  CefRefPtr<CefBrowser> peek = Open(kUiPeek, UiUrl("sidebar.html#peek"), 756, false, 260);
  ASSERT_TRUE(peek);
  EvaluateInPage(peek, "quorl._event('peek', {floating: false, gen: 4}); true");
  EXPECT_TRUE(WaitFor(peek, "__sentOf('peek.ready').some(r => r.gen === 4)"));
  EXPECT_EQ(EvaluateInPage(peek, "document.documentElement.dataset.role"), "peek");
  EXPECT_TRUE(Screenshot(peek, "peek-light"));
}

TEST_F(UiPagesEngineTest, ToolbarReportsTheOmniboxAndForwardsKeys) {
  for (bool dark : {false, true}) {
    CefRefPtr<CefBrowser> toolbar = Open(kUiToolbar, UiUrl("toolbar.html"), 44, dark);
    ASSERT_TRUE(toolbar);
    ASSERT_TRUE(WaitFor(toolbar, "document.getElementById('omnibox').value === 'https://docs.example.test/page'"));
    // The resize reported the omnibox rectangle the suggestion popup is placed by.
    ASSERT_TRUE(WaitFor(toolbar, "__sentOf('ui.omniboxRect').some(r => r.w > 0 && r.h > 0)"));
    const nlohmann::json back = Box(toolbar, "#back");
    const nlohmann::json omnibox = Box(toolbar, ".omnibox");
    const nlohmann::json close = Box(toolbar, "#close");
    ASSERT_TRUE(back.is_object() && omnibox.is_object() && close.is_object());
    EXPECT_LT(back["x"].get<double>(), omnibox["x"].get<double>());
    EXPECT_LT(omnibox["x"].get<double>() + omnibox["w"].get<double>(), close["x"].get<double>());
    EXPECT_GT(omnibox["w"].get<double>(), kWidth / 3);
    EXPECT_EQ(EvaluateInPage(toolbar, "document.getElementById('star').textContent"), "★");
    EXPECT_EQ(EvaluateInPage(toolbar, "document.getElementById('exit').textContent"), "🇯🇵 Tokyo 1");
    EXPECT_TRUE(Screenshot(toolbar, std::string("toolbar-") + (dark ? "dark" : "light")));
  }
  CefRefPtr<CefBrowser> toolbar = pages_.back().views->browser;
  EvaluateInPage(toolbar,
                 "const o = document.getElementById('omnibox'); o.focus(); o.value = 'news';"
                 " o.dispatchEvent(new Event('input'));"
                 " o.dispatchEvent(new KeyboardEvent('keydown', {key: 'ArrowDown', bubbles: true})); true");
  EXPECT_TRUE(WaitFor(toolbar, "__sentOf('omnibox.suggest').some(r => r.text === 'news')"));
  EXPECT_TRUE(WaitFor(toolbar, "__sentOf('omnibox.key').some(r => r.key === 'ArrowDown' && r.text === 'news')"));
}

// A person can click the omnibox and type before the toolbar's script has
// run; those letters stay when the first state arrives.
TEST_F(UiPagesEngineTest, LettersTypedBeforeTheToolbarScriptRunsAreKept) {
  CefRefPtr<CefBrowser> toolbar = Load(kUiToolbar, UiUrl("toolbar.html"));
  ASSERT_TRUE(toolbar);
  // At the next load the letters land as the field is parsed, before the
  // page's module runs.
  CefRefPtr<CefDictionaryValue> early = CefDictionaryValue::Create();
  early->SetString("source",
                   "new MutationObserver((changes, observer) => { const o = document.getElementById('omnibox');"
                   " if (!o) return; observer.disconnect(); o.focus(); o.value = 'exa';"
                   " window.__typedEarly = !window.quorl; }).observe(document, {childList: true, subtree: true});");
  ASSERT_TRUE(DevTools(toolbar, "Page.enable", CefDictionaryValue::Create()).is_object());
  ASSERT_TRUE(DevTools(toolbar, "Page.addScriptToEvaluateOnNewDocument", early).is_object());
  PageViews* views = pages_.back().views.get();
  toolbar->Reload();
  ASSERT_TRUE(RunUntil([&] { return views->loads >= 2; }, 30000));
  ASSERT_TRUE(WaitFor(toolbar, "!!window.quorl"));
  ASSERT_EQ(EvaluateInPage(toolbar, "window.__typedEarly"), true);
  EXPECT_EQ(EvaluateInPage(toolbar, kScriptedBridge), true);
  PushState(toolbar, false);
  ASSERT_TRUE(WaitFor(toolbar, "document.getElementById('exit').textContent !== ''"));
  EXPECT_EQ(EvaluateInPage(toolbar, "document.getElementById('omnibox').value"), "exa");
}

TEST_F(UiPagesEngineTest, SuggestionPopupAnswersReadyAndOpensTheChosenRow) {
  for (bool dark : {false, true}) {
    CefRefPtr<CefBrowser> suggest = Open(kUiSuggest, UiUrl("sheet.html#suggest"), 600, dark);
    ASSERT_TRUE(suggest);
    EvaluateInPage(suggest,
                   "__scripted['history.search'] = () => [{url: 'https://h.example.test/news', title: 'Old news',"
                   " spaceId: 's1', time: 1, visits: 2, host: 'h.example.test'}];"
                   " quorl._event('open', {mode: 'omnibox', gen: 9, text: 'news', backdrop: [], frame: {x: 156, y: 44,"
                   " w: 648, h: 600}, layout: {}}); true");
    EXPECT_TRUE(WaitFor(suggest, "__sentOf('suggest.ready').some(r => r.gen === 9)"));
    ASSERT_TRUE(WaitFor(suggest, "document.querySelectorAll('.suggestion').length === 3"));
    EXPECT_EQ(EvaluateInPage(suggest, "[...document.querySelectorAll('.suggestion')].map(e => e.dataset.kind).join()"),
              "search,bookmark,history");
    const nlohmann::json list = Box(suggest, "#suggest");
    ASSERT_TRUE(list.is_object());
    EXPECT_NEAR(list["x"].get<double>(), 24, 1);
    EXPECT_TRUE(Screenshot(suggest, std::string("suggest-") + (dark ? "dark" : "light")));
  }
  CefRefPtr<CefBrowser> suggest = pages_.back().views->browser;
  EvaluateInPage(suggest, "quorl._event('omniKey', {key: 'ArrowDown', text: 'news', alt: false});"
                          " quorl._event('omniKey', {key: 'Enter', text: 'news', alt: false}); true");
  EXPECT_TRUE(WaitFor(suggest, "__sentOf('omnibox.open').some(r => r.input === 'https://www.news.example.test/')"));
  EXPECT_TRUE(WaitFor(suggest, "__sentOf('suggest.close').length >= 1"));
}

TEST_F(UiPagesEngineTest, SheetCreatesAWorkspaceAndTheSidebarShowsIt) {
  CefRefPtr<CefBrowser> sheet = Open(kUiSheet, UiUrl("sheet.html"), 756);
  ASSERT_TRUE(sheet);
  UseRealProgram(sheet, kUiSheet);
  EvaluateInPage(sheet, "quorl._event('open', {mode: 'space', gen: 5, frame: {x: 0, y: 44, w: 1200, h: 756},"
                        " layout: {}, backdrop: []}); true");
  ASSERT_TRUE(WaitFor(sheet, "__sentOf('sheet.ready').some(r => r.gen === 5)"));
  EXPECT_TRUE(WaitFor(sheet, "__sentOf('sheet.painted').some(r => r.gen === 5)"));
  EXPECT_EQ(EvaluateInPage(sheet, "document.getElementById('sheet-title').textContent"), "New workspace");
  const nlohmann::json dialog = Box(sheet, "#dialog");
  ASSERT_TRUE(dialog.is_object());
  EXPECT_NEAR(dialog["x"].get<double>() + dialog["w"].get<double>() / 2, kWidth / 2, 2);  // centred
  EXPECT_TRUE(Screenshot(sheet, "sheet-space-light"));
  EvaluateInPage(sheet, "const n = document.getElementById('space-name-input'); n.value = 'Travel';"
                        " document.querySelector('.btn.save').click(); true");
  ASSERT_TRUE(WaitFor(sheet, "__sentOf('space.create').some(r => r.name === 'Travel')"));
  // The program made it and, asked by the page, shows it.
  const auto travel = [&]() -> const Space* {
    for (const Space& space : controller_->model.spaces) {
      if (space.name == "Travel") return &space;
    }
    return nullptr;
  };
  ASSERT_TRUE(RunUntil([&] { return travel() != nullptr; }));
  const std::string id = travel()->id;
  EXPECT_TRUE(WaitFor(sheet, "__sentOf('space.activate').some(r => r.id === " + nlohmann::json(id).dump() +
                                 ") && __sentOf('sheet.close').length"));
  EXPECT_TRUE(RunUntil([&] { return controller_->model.active_space_id == id; }));

  // The sidebar draws the new workspace from the program's state.
  CefRefPtr<CefBrowser> sidebar = Open(kUiSidebar, UiUrl("sidebar.html"), 800);
  ASSERT_TRUE(sidebar);
  UseRealProgram(sidebar, kUiSidebar);
  EXPECT_TRUE(WaitFor(sidebar, "[...document.querySelectorAll('.space')].some(e => e.dataset.id === " +
                                   nlohmann::json(id).dump() + " && e.textContent === 'T')"));
}

TEST_F(UiPagesEngineTest, ProxySettingsImportAShareLinkAndShowTheNode) {
  for (bool dark : {false, true}) {
    CefRefPtr<CefBrowser> sheet = Open(kUiSheet, UiUrl("sheet.html"), 756, dark);
    ASSERT_TRUE(sheet);
    EvaluateInPage(sheet, "quorl._event('open', {mode: 'settings', section: 'proxy', gen: 6, frame: {x: 0, y: 44,"
                          " w: 1200, h: 756}, layout: {}, backdrop: []}); true");
    ASSERT_TRUE(WaitFor(sheet, "__sentOf('sheet.ready').some(r => r.gen === 6)"));
    ASSERT_TRUE(WaitFor(sheet, "document.querySelector('.import-text')"));
    // The recorded node whose name is markup shows as text.
    EXPECT_TRUE(WaitFor(sheet, "[...document.querySelectorAll('.node-name')].some(e => e.textContent ==="
                               " '<img src=x onerror=alert(1)>')"));
    EXPECT_EQ(EvaluateInPage(sheet, "document.querySelectorAll('.settings-content img').length"), 0);
    const nlohmann::json nav = Box(sheet, ".settings-nav");
    const nlohmann::json content = Box(sheet, ".settings-content");
    ASSERT_TRUE(nav.is_object() && content.is_object());
    EXPECT_LT(nav["x"].get<double>() + nav["w"].get<double>(), content["x"].get<double>() + 1);
    EXPECT_TRUE(Screenshot(sheet, std::string("sheet-settings-proxy-") + (dark ? "dark" : "light")));
  }

  // The import, in the program: the node is stored and the next push shows it.
  AddProxyManager();
  CefRefPtr<CefBrowser> sheet = pages_.back().views->browser;
  UseRealProgram(sheet, kUiSheet);
  ASSERT_TRUE(WaitFor(sheet, "document.querySelectorAll('.node-name').length === 0"));
  EvaluateInPage(sheet, "const t = document.querySelector('.import-text');"
                        " t.value = 'trojan://secret@sg.example.test:443#Imported%20node';"
                        " t.dispatchEvent(new Event('input')); document.querySelector('.btn.import').click(); true");
  ASSERT_TRUE(WaitFor(sheet, "__sentOf('proxy.import').some(r => r.input.startsWith('trojan://') && r.group === '')"));
  ASSERT_TRUE(RunUntil([&] { return controller_->proxies->State().nodes.size() == 1; }));
  EXPECT_EQ(controller_->proxies->State().nodes[0].name, "Imported node");
  EXPECT_TRUE(WaitFor(sheet, "[...document.querySelectorAll('.node-name')].some(e => e.textContent === 'Imported node')"));
  EXPECT_TRUE(WaitFor(sheet, "[...document.querySelectorAll('.status.ok')].some(e => e.textContent ==="
                             " 'Proxy nodes imported · 1 added, 0 skipped')"));
  // The password stays in the program.
  EXPECT_EQ(EvaluateInPage(sheet, "JSON.stringify(quorl.state()).includes('secret')"), false);
  // Editing the node renames it and keeps the password the page never saw.
  EvaluateInPage(sheet, "document.querySelector('.edit-node').click(); true");
  ASSERT_TRUE(WaitFor(sheet, "document.querySelector('.node-editor input')"));
  EvaluateInPage(sheet, "const n = document.querySelector('.node-editor input'); n.value = 'Renamed node';"
                        " n.dispatchEvent(new Event('input')); document.querySelector('.save-node').click(); true");
  ASSERT_TRUE(WaitFor(sheet, "__sentOf('proxy.nodeUpsert').some(r => r.name === 'Renamed node' && !('password' in r))"));
  ASSERT_TRUE(RunUntil([&] { return controller_->proxies->State().nodes[0].name == "Renamed node"; }));
  EXPECT_EQ(controller_->proxies->State().nodes[0].password, "secret");
  EXPECT_EQ(controller_->proxies->State().nodes.size(), 1u);
  EXPECT_TRUE(WaitFor(sheet, "[...document.querySelectorAll('.node-name')].some(e => e.textContent === 'Renamed node')"));
  // The bypass list, edited an entry a line, is stored comma-separated.
  EvaluateInPage(sheet, "const b = document.querySelector('.bypass-text'); b.value = 'localhost\\n*.corp.test';"
                        " b.dispatchEvent(new Event('change')); true");
  EXPECT_TRUE(RunUntil([&] { return controller_->proxies->State().bypass == "localhost, *.corp.test"; }));

  // A subscription's switch turns it off in the program; the page greys it.
  const json imported = test_support::ImportAndWait(*controller_->proxies, "socks5://198.51.100.7:1080#Sub%20node", "Provider");
  ASSERT_EQ(imported.value("ok", false), true) << imported;
  ASSERT_TRUE(WaitFor(sheet, "document.querySelectorAll('.node-group .sub-switch').length === 1"));
  EXPECT_EQ(EvaluateInPage(sheet, "document.querySelector('.sub-switch').checked"), true);
  EvaluateInPage(sheet, "document.querySelector('.sub-switch').click(); true");
  ASSERT_TRUE(RunUntil([&] { return !controller_->proxies->State().subscriptions.at(0).enabled; }));
  EXPECT_TRUE(WaitFor(sheet, "document.querySelector('.node-group.off .sub-switch') &&"
                             " !document.querySelector('.node-group.off .sub-switch').checked"));
  EXPECT_EQ(controller_->proxies->State().nodes.size(), 2u);
}

TEST_F(UiPagesEngineTest, SettingsTurnTheMcpServerOnAndCopyTheClientConfiguration) {
  AddMcpServer();
  CefRefPtr<CefBrowser> sheet = Open(kUiSheet, UiUrl("sheet.html"), 756, true);
  ASSERT_TRUE(sheet);
  UseRealProgram(sheet, kUiSheet);
  EvaluateInPage(sheet, "quorl._event('open', {mode: 'settings', gen: 7, frame: {x: 0, y: 44, w: 1200, h: 756},"
                        " layout: {}}); true");
  ASSERT_TRUE(WaitFor(sheet, "document.querySelector('[data-section=mcp]')"));
  EvaluateInPage(sheet, "document.querySelector('[data-section=mcp]').click(); true");
  ASSERT_TRUE(WaitFor(sheet, "document.querySelector('.mcp-status') &&"
                             " document.querySelector('.mcp-status').textContent === 'Off'"));
  EXPECT_EQ(EvaluateInPage(sheet, "document.querySelector('.mcp-address').textContent"), "http://127.0.0.1:19527/mcp");
  EvaluateInPage(sheet, "document.querySelector('.settings-content input.switch').click(); true");
  ASSERT_TRUE(WaitFor(sheet, "__sentOf('mcp.setConfig').some(r => r.enabled === true)"));
  // The server listens (on the first free port from the configured one).
  ASSERT_TRUE(RunUntil([&] { return controller_->mcp->BoundPort() > 0; }));
  EXPECT_TRUE(WaitFor(sheet, "document.querySelector('.mcp-status').textContent === 'Running'"));
  EXPECT_TRUE(Screenshot(sheet, "sheet-settings-mcp-dark"));
  // The token reaches only the clipboard, never the page.
  const std::string token = controller_->mcp->StatusJson().value("token", "");
  ASSERT_FALSE(token.empty());
  EvaluateInPage(sheet, "document.querySelector('.copy-config').click(); true");
  ASSERT_TRUE(WaitFor(sheet, "__sentOf('app.copyText').some(r => r.text.includes(" +
                                 nlohmann::json("Bearer " + token).dump() + "))"));
  EXPECT_EQ(EvaluateInPage(sheet, "document.body.textContent.includes(" + nlohmann::json(token).dump() + ")"), false);
  EXPECT_EQ(EvaluateInPage(sheet, "JSON.stringify(quorl.state()).includes(" + nlohmann::json(token).dump() + ")"),
            false);
  controller_->mcp->Shutdown();
}

TEST_F(UiPagesEngineTest, LibrarySearchesTheHistory) {
  const std::string space = controller_->model.active_space_id;
  controller_->history = {{"https://news.example.test/a", "Morning <i>news</i>", space, 1765700000, 3},
                          {"https://other.example.test/", "Weather", space, 1765600000, 1}};
  CefRefPtr<CefBrowser> sheet = Open(kUiSheet, UiUrl("sheet.html"), 756);
  ASSERT_TRUE(sheet);
  UseRealProgram(sheet, kUiSheet);
  EvaluateInPage(sheet, "quorl._event('open', {mode: 'library', tab: 'history', gen: 8, frame: {x: 0, y: 44,"
                        " w: 1200, h: 756}, layout: {}, backdrop: []}); true");
  ASSERT_TRUE(WaitFor(sheet, "document.querySelectorAll('.history-row').length === 2"));
  EvaluateInPage(sheet, "const s = document.getElementById('library-search'); s.value = 'news';"
                        " s.dispatchEvent(new Event('input')); true");
  ASSERT_TRUE(WaitFor(sheet, "__sentOf('history.search').some(r => r.query === 'news' && r.limit === 200)"));
  ASSERT_TRUE(WaitFor(sheet, "document.querySelectorAll('.history-row').length === 1"));
  EXPECT_EQ(EvaluateInPage(sheet, "document.querySelector('.history-row span').textContent"), "Morning <i>news</i>");
  // The row names the workspace the visit belongs to.
  EXPECT_EQ(EvaluateInPage(sheet, "document.querySelector('.history-row').textContent.includes(" +
                                      nlohmann::json(controller_->model.FindSpace(space)->name).dump() + ")"),
            true);
  EXPECT_TRUE(Screenshot(sheet, "sheet-library-history-light"));
  // A command the browser refuses shows its failure as text, and nothing is removed.
  EvaluateInPage(sheet, "__failing['history.remove'] = [404, 'unknown command: history.remove'];"
                        " document.querySelector('.history-row .icon-btn').click(); true");
  EXPECT_TRUE(WaitFor(sheet, "document.querySelector('.dialog-body .error') &&"
                             " document.querySelector('.dialog-body .error').textContent.includes('history.remove')"));
  EXPECT_EQ(controller_->history.size(), 2u);
  // The same click with the program answering removes the visit.
  EvaluateInPage(sheet, "delete __failing['history.remove']; document.querySelector('.history-row .icon-btn').click(); true");
  EXPECT_TRUE(RunUntil([&] { return controller_->history.size() == 1; }));
  EXPECT_EQ(controller_->history[0].title, "Weather");
}

// A download the desktop would run asks first; the answer opens it as
// confirmed and closes the sheet. The file's name is shown as text.
TEST_F(UiPagesEngineTest, OpenFileSheetAsksBeforeRunningADownload) {
  CefRefPtr<CefBrowser> sheet = Open(kUiSheet, UiUrl("sheet.html"), 756);
  ASSERT_TRUE(sheet);
  UseRealProgram(sheet, kUiSheet);
  EvaluateInPage(sheet, "quorl._event('open', {mode: 'openfile', gen: 11, id: 3, name: '<b>setup</b>.sh',"
                        " path: '/home/u/Downloads/setup.sh', frame: {x: 0, y: 44, w: 1200, h: 756}, layout: {},"
                        " backdrop: []}); true");
  ASSERT_TRUE(WaitFor(sheet, "document.querySelector('.open-file')"));
  EXPECT_EQ(EvaluateInPage(sheet, "document.getElementById('sheet-title').textContent"), "Run this file?");
  EXPECT_EQ(EvaluateInPage(sheet, "document.querySelector('.dialog-body p').textContent.includes('“<b>setup</b>.sh”')"),
            true);
  EXPECT_EQ(EvaluateInPage(sheet, "document.querySelectorAll('.dialog-body b').length"), 0);
  EXPECT_TRUE(Screenshot(sheet, "sheet-openfile-light"));
  EvaluateInPage(sheet, "document.querySelector('.open-file').click(); true");
  EXPECT_TRUE(WaitFor(sheet, "__sentOf('download.open').some(r => r.id === 3 && r.confirmed === true) &&"
                             " __sentOf('sheet.close').length"));
}

TEST_F(UiPagesEngineTest, NewTabPageShowsTheWorkspaceSearchAndTiles) {
  // A tab, not a UI browser: the page has no query function and reads data.js.
  CefRefPtr<test_support::RecordingClient> tab = new test_support::RecordingClient();
  CefRefPtr<CefBrowserView> view =
      CefBrowserView::CreateBrowserView(tab, "ombrix://newtab/", CefBrowserSettings(), nullptr, context_, nullptr);
  ASSERT_TRUE(RunUntil([&] { return tab->browser && tab->loads >= 1; }, 30000));
  CefRefPtr<CefBrowser> newtab = tab->browser;
  Resize(newtab, kWidth, 800);
  EXPECT_EQ(EvaluateInPage(newtab, "typeof window.quorlQuery"), "undefined");
  ASSERT_TRUE(WaitFor(newtab, "document.querySelectorAll('.tile').length === 2"))
      << EvaluateInPage(newtab, "JSON.stringify({data: typeof window.__QUORL_NEWTAB__, url: location.href,"
                                " body: document.body ? document.body.innerHTML.slice(0, 400) : ''})");
  EXPECT_EQ(EvaluateInPage(newtab, "document.getElementById('space').textContent"), "Personal");
  EXPECT_EQ(EvaluateInPage(newtab, "document.getElementById('search').placeholder"),
            "Search with Bing or type an address");
  EXPECT_EQ(EvaluateInPage(newtab, "document.querySelector('.tile .ellipsis').textContent"), "<b>News</b>");
  const nlohmann::json title = Box(newtab, "#space");
  const nlohmann::json search = Box(newtab, "#search");
  const nlohmann::json tiles = Box(newtab, "#tile-list");
  ASSERT_TRUE(title.is_object() && search.is_object() && tiles.is_object());
  EXPECT_LT(title["y"].get<double>(), search["y"].get<double>());
  EXPECT_LT(search["y"].get<double>(), tiles["y"].get<double>());
  EXPECT_TRUE(Screenshot(newtab, "newtab-light"));
  CefRefPtr<CefDictionaryValue> dark = CefDictionaryValue::Create();
  CefRefPtr<CefListValue> features = CefListValue::Create();
  CefRefPtr<CefDictionaryValue> scheme = CefDictionaryValue::Create();
  scheme->SetString("name", "prefers-color-scheme");
  scheme->SetString("value", "dark");
  features->SetDictionary(0, scheme);
  dark->SetList("features", features);
  DevTools(newtab, "Emulation.setEmulatedMedia", dark);
  // "system" appearance follows the system's dark scheme.
  EvaluateInPage(newtab, "window.__QUORL_NEWTAB__.appearance = 'system';"
                         " window.quorlNewTabLocale(window.__QUORL_NEWTAB__.localization); true");
  EXPECT_TRUE(WaitFor(newtab, "document.documentElement.dataset.scheme === 'dark'"));
  EXPECT_TRUE(Screenshot(newtab, "newtab-dark"));
  newtab->GetHost()->CloseBrowser(true);
  EXPECT_TRUE(RunUntil([&] { return tab->closed; }));
}

}  // namespace
}  // namespace quorl
