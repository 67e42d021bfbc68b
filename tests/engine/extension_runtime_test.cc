// Extensions on a started browser over real Chromium. Once per suite a
// small Manifest V3 extension (service worker, content script, popup,
// options page) and a second one are packed into CRX files signed with keys
// made here, offered through the install sheet and installed by its button;
// the second is then disabled. The start-up steps patch both with the shim
// and hand them to the engine, and a browser started anew on that folder
// runs them. The worker reports what it saw to a loopback server: each
// workspace's worker lists only its own tabs, creates, updates and removes
// the program's tabs, reaches its content script, runs script and captures
// the tab, and hears tab events; the disabled extension is refused. The
// toolbar's button opens the popup, which follows its document's size, and
// the options page opens in a tab.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "browser/browser_controller.h"
#include "browser/extension_id.h"
#include "browser/extension_popup.h"
#include "browser/extension_startup.h"
#include "browser/extensions_manager.h"
#include "browser/file_util.h"
#include "browser/main_window.h"
#include "browser/ui_surface.h"
#include "browser/workspace_store.h"
#include "engine/cef_command_line.h"
#include "support/crx_builder.h"
#include "support/engine_test_env.h"
#include "support/extension_suite_host.h"
#include "support/zip_builder.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;
using test_support::EvaluateInPage;
using test_support::RunUntil;

// The worker: listens for tab events, and once a content script says hello
// from a tab runs its calls against that tab, reporting every answer.
constexpr char kWorker[] = R"JS(
const report = (name, value) => fetch(REPORT, {method: 'POST', body: JSON.stringify({name, value})});
const safely = (name, run) => run().then(v => report(name, v), e => report(name, {error: String(e.message || e)}));
chrome.tabs.onUpdated.addListener((id, change, tab) => {
  if (change.status === 'complete') report('onUpdated', {id, url: tab.url});
});
chrome.tabs.onActivated.addListener(info => report('onActivated', info));
let started = false;
chrome.runtime.onMessage.addListener((message, sender) => {
  if (!message || message.hello !== true || started) return;
  started = true;
  const tabId = sender.tab.id;
  (async () => {
    await safely('query', async () => (await chrome.tabs.query({})).map(t => t.url));
    await safely('sendMessage', () => chrome.tabs.sendMessage(tabId, {ping: 1}));
    await safely('executeScript', async () =>
        (await chrome.scripting.executeScript({target: {tabId}, func: () => document.title})).map(r => r.result));
    await safely('capture', async () => (await chrome.tabs.captureVisibleTab()).slice(0, 23));
    await safely('lifecycle', async () => {
      const created = await chrome.tabs.create({url: CREATED, active: false});
      const updated = await chrome.tabs.update(created.id, {pinned: true});
      await chrome.tabs.remove(created.id);
      const after = await chrome.tabs.query({});
      return {created: created.pendingUrl, pinned: updated.pinned, left: after.length};
    });
    report('done', true);
  })();
});
)JS";

constexpr char kContentScript[] = R"JS(
chrome.runtime.onMessage.addListener((message, sender, sendResponse) => {
  if (message && message.ping === 1) sendResponse({pong: location.pathname});
});
if (location.pathname.startsWith('/page')) chrome.runtime.sendMessage({hello: true}).catch(() => {});
)JS";

constexpr char kDisabledWorker[] = R"JS(
chrome.tabs.query({}).then(v => fetch(REPORT, {method: 'POST', body: JSON.stringify({name: 'disabled', value: v})}),
    e => fetch(REPORT, {method: 'POST', body: JSON.stringify({name: 'disabled', value: {error: e.message}})}));
)JS";

// The popup: its body is as wide as it says, its box as high; a click on
// the box takes the size the test put in the box's data.
constexpr char kPopupPage[] =
    "<!doctype html><style>body{margin:0;width:200px}#box{height:100px}</style>"
    "<div id=box></div><script src=popup.js></script>";
constexpr char kPopupScript[] = R"JS(
const box = document.getElementById('box');
box.addEventListener('click', () => {
  document.body.style.width = box.dataset.width + 'px';
  box.style.height = box.dataset.height + 'px';
});
fetch(REPORT, {method: 'POST', body: JSON.stringify({name: 'popup', value: 1})});
)JS";

// What the suite shares: one folder of user data with the installed
// extensions, and the loopback server their scripts report to (its address
// is built into the packages). Left behind on purpose: the profiles'
// processes may still be closing when the suite ends.
struct SuiteState {
  test_support::ExtensionSuiteHost host;
  std::string id, disabledId;
  bool installed = false;
};

class ExtensionRuntimeEngineTest : public ::testing::Test {
 protected:
  static SuiteState* suite_;

  static fs::path DataDir() { return suite_->host.DataDir(); }

  // Packs the extension into a CRX signed with `key`; returns its path.
  static fs::path WriteCrx(const std::string& name, const test_support::TestSigningKey& key, const std::string& extra,
                           const std::string& worker) {
    const std::string manifest = R"({"manifest_version": 3, "name": ")" + name + R"(", "version": "1.0", )" + extra +
                                 R"("background": {"service_worker": "sw.js"}})";
    const std::string zip = test_support::MakeZip(
        suite_->host.Root() / (name + ".scratch"),
        {{"manifest.json", manifest}, {"sw.js", worker}, {"content.js", kContentScript},
         {"popup.html", kPopupPage}, {"popup.js", "const REPORT = '" + suite_->host.Url("/report") + "';\n" + kPopupScript},
         {"options.html", "<title>Options</title>"}});
    const fs::path path = suite_->host.Root() / (name + ".crx");
    EXPECT_TRUE(WriteFileAtomic(path, test_support::SignedCrx3({&key}, key, zip)));
    return path;
  }

  // Offers the package in the install sheet as a finished download would,
  // and presses its install button.
  static bool InstallThroughSheet(BrowserController& controller, const fs::path& crx, const std::string& id) {
    controller.PromptInstallFile(crx.string());
    CefRefPtr<CefBrowser> sheet = controller.uiBrowsers[kUiSheet];
    const std::string press =
        "(() => { const shown = [...document.querySelectorAll('p.url')].some(p => p.textContent === " +
        nlohmann::json(crx.filename().string()).dump() +
        "); const install = document.querySelector('.actions .btn.primary');"
        " if (!shown || !install) return false; install.click(); return true; })()";
    if (!RunUntil([&] { return controller.mainWindow->IsSheetVisible() && EvaluateInPage(sheet, press) == true; },
                  30000)) {
      ADD_FAILURE() << "the install sheet for " << crx.filename() << " did not show its button";
      return false;
    }
    if (RunUntil([&] { return controller.extensions->registry().Find(id) != nullptr; }, 30000)) return true;
    ADD_FAILURE() << "not installed; the sheet says: "
                  << EvaluateInPage(sheet, "document.body.innerText");
    return false;
  }

  static void SetUpTestSuite() {
    suite_ = new SuiteState();

    const test_support::TestSigningKey key = test_support::TestSigningKey::Rsa();
    const test_support::TestSigningKey key2 = test_support::TestSigningKey::Ec();
    const std::string report = "const REPORT = '" + suite_->host.Url("/report") + "';\n";
    const fs::path runtime = WriteCrx(
        "runtime", key,
        R"("permissions": ["tabs", "scripting", "activeTab"], "host_permissions": ["<all_urls>"],
           "content_scripts": [{"matches": ["http://*/*"], "js": ["content.js"]}],
           "action": {"default_popup": "popup.html"}, "options_page": "options.html",)",
        report + "const CREATED = '" + suite_->host.Url("/created") + "';\n" + kWorker);
    const fs::path disabled = WriteCrx("disabled", key2, R"("host_permissions": ["<all_urls>"],)", report + kDisabledWorker);
    suite_->id = ExtensionIdFromKey(key.PublicKeyDer());
    suite_->disabledId = ExtensionIdFromKey(key2.PublicKeyDer());

    // A browser of its own installs both, as a person would, and disables
    // the second.
    WriteWorkspace({{"setup", {}}});
    {
      BrowserController controller;
      controller.Start();
      controller.StartUiPages();  // the installs go through the sheet
      ASSERT_TRUE(RunUntil([&] { return controller.readyForUrls && controller.uiReady[kUiSheet]; }, 60000));
      ASSERT_TRUE(InstallThroughSheet(controller, runtime, suite_->id));
      ASSERT_TRUE(InstallThroughSheet(controller, disabled, suite_->disabledId));
      controller.SetExtensionEnabled(suite_->disabledId, false);
      const ExtensionRecord* record = controller.extensions->registry().Find(suite_->id);
      EXPECT_EQ(record->source, "file");
      EXPECT_EQ(fs::path(record->dir).filename(), suite_->id);
    }

    // The next start: the start-up steps patch the installed copies and
    // list the enabled one for the engine. The disabled one is loaded too,
    // as a registry edited after the start would leave it: the bridge must
    // still refuse it.
    CefRefPtr<CefCommandLine> startLine = CefCommandLine::CreateCommandLine();
    const std::string folders =
        PrepareExtensionsAtStart(DataDir(), fs::path(OMBRIX_SOURCE_DIR) / "ui", {"en"}, startLine);
    const fs::path runtimeDir = fs::canonical(DataDir() / "Extensions" / suite_->id);
    ASSERT_EQ(folders, runtimeDir.string());
    suite_->host.LoadExtensions(folders + "," + fs::canonical(DataDir() / "Extensions" / suite_->disabledId).string());
    suite_->installed = true;
  }

  // Later suites start profiles without these folders and variables.
  static void TearDownTestSuite() { suite_->host.End(); }

  // Writes workspace.json with these workspaces, each with its tabs (ids
  // and paths on the loopback server); the first workspace is active.
  static void WriteWorkspace(const test_support::SpacesWithTabs& spaces) { suite_->host.WriteSession(spaces); }

  void SetUp() override {
    ASSERT_TRUE(suite_->installed) << "the extensions were not installed";
    suite_->host.ClearReports();
    id_ = suite_->id;
  }

  void TearDown() override { controller_.reset(); }

  void StartBrowser() {
    controller_ = std::make_unique<BrowserController>();
    controller_->Start();
    ASSERT_TRUE(RunUntil([&] { return controller_->readyForUrls; }, 60000));
  }

  std::string Url(const std::string& path) { return suite_->host.Url(path); }

  // The reports of `name` so far.
  std::vector<nlohmann::json> Reports(const std::string& name) { return suite_->host.Reports(name); }

  bool WaitFor(const std::string& name, size_t count) {
    return RunUntil([&] { return Reports(name).size() >= count; }, 60000);
  }

  std::unique_ptr<BrowserController> controller_;
  std::string id_;
};

SuiteState* ExtensionRuntimeEngineTest::suite_ = nullptr;

TEST_F(ExtensionRuntimeEngineTest, WorkersCallTheBrowserInTheirOwnWorkspace) {
  WriteWorkspace({{"home", {{"h1", "/page-home"}, {"h2", "/other"}}}, {"work", {{"w1", "/page-work"}}}});
  StartBrowser();
  // The home workspace's worker ran its calls against the active home tab.
  ASSERT_TRUE(WaitFor("done", 1)) << "the extension never finished its calls";
  // Then the work workspace's profile starts with its tab.
  controller_->ActivateSpace("work");
  ASSERT_TRUE(WaitFor("done", 2));

  std::vector<nlohmann::json> queries = Reports("query");
  ASSERT_EQ(queries.size(), 2u);
  const nlohmann::json homeUrls = {Url("/page-home"), Url("/other")};
  const nlohmann::json workUrls = {Url("/page-work")};
  EXPECT_EQ(queries[0], homeUrls);
  EXPECT_EQ(queries[1], workUrls);
  for (const nlohmann::json& answer : Reports("sendMessage")) EXPECT_TRUE(answer.contains("pong")) << answer;
  EXPECT_EQ(Reports("sendMessage")[0]["pong"], "/page-home");
  EXPECT_EQ(Reports("executeScript")[0], nlohmann::json::array({"T/page-home"}));
  for (const nlohmann::json& capture : Reports("capture")) EXPECT_EQ(capture, "data:image/jpeg;base64,");
  const nlohmann::json lifecycle = Reports("lifecycle")[0];
  EXPECT_EQ(lifecycle.value("created", ""), Url("/created")) << lifecycle;
  EXPECT_EQ(lifecycle.value("pinned", false), true) << lifecycle;
  EXPECT_EQ(lifecycle.value("left", 0), 2) << lifecycle;
  // Activating the other home tab reaches the home worker, and that tab's
  // load completes.
  controller_->ActivateSpace("home");
  controller_->ActivateTab("h2", false);
  EXPECT_TRUE(WaitFor("onActivated", 1));
  EXPECT_TRUE(RunUntil([&] {
    for (const nlohmann::json& update : Reports("onUpdated")) {
      if (update.value("url", "") == Url("/other")) return true;
    }
    return false;
  }, 60000));

  // The disabled extension's calls are refused in every profile.
  ASSERT_TRUE(WaitFor("disabled", 1));
  EXPECT_EQ(Reports("disabled")[0], nlohmann::json({{"error", "Unknown extension"}}));
}

TEST_F(ExtensionRuntimeEngineTest, ToolbarButtonOpensPopupThatFollowsItsDocument) {
  // A page the content script does not greet from, so the worker stays idle.
  WriteWorkspace({{"pop", {{"p1", "/plain"}}}});
  StartBrowser();
  controller_->StartUiPages();  // the person clicks in the toolbar page
  ASSERT_TRUE(RunUntil([&] { return controller_->profiles->IsReady("pop") && controller_->uiReady[kUiToolbar]; },
                       60000));

  // The person clicks the extension's button in the toolbar page.
  CefRefPtr<CefBrowser> toolbar = controller_->uiBrowsers[kUiToolbar];
  // Once only: an answer lost under load must not click a second time,
  // which would replace the popup being watched.
  const std::string click = "(() => { const b = document.querySelector('[data-ext=\"" + id_ +
                            "\"][data-popup=\"1\"]'); if (!b) return false;"
                            " if (!window.__clicked) { window.__clicked = true; b.click(); } return true; })()";
  ASSERT_TRUE(RunUntil([&] { return EvaluateInPage(toolbar, click) == true; }, 30000))
      << "the toolbar shows no popup button for the extension";
  ASSERT_TRUE(RunUntil([&] { return controller_->extensionPopup && controller_->extensionPopup->browser; }, 30000));
  EXPECT_TRUE(WaitFor("popup", 1)) << "the popup page did not run";
  // The click lets the extension script the tab it was made over.
  EXPECT_EQ(controller_->activeTabGrants[id_], std::set<std::string>{"p1"});

  // The popup takes its document's size, and follows it when the content
  // changes, within the popup's bounds.
  CefRefPtr<CefBrowser> popup = controller_->extensionPopup->browser;
  const auto viewport = [&] { return EvaluateInPage(popup, "[innerWidth, innerHeight]"); };
  EXPECT_TRUE(RunUntil([&] { return viewport() == nlohmann::json::array({200, 100}); }, 30000)) << viewport();
  struct Growth {
    int width, height;                  // what the click makes the content
    int expectedWidth, expectedHeight;  // the popup's size then
  };
  for (const Growth& growth : {Growth{200, 300, 200, 300}, Growth{1000, 2000, kPopupMaxWidth, kPopupMaxHeight},
                               Growth{60, 10, kPopupMinWidth, kPopupMinHeight}}) {
    SCOPED_TRACE(std::to_string(growth.width) + "x" + std::to_string(growth.height));
    EvaluateInPage(popup, "box.dataset.width = " + std::to_string(growth.width) + "; box.dataset.height = " +
                              std::to_string(growth.height) + "; box.click(); true");
    const nlohmann::json expected = nlohmann::json::array({growth.expectedWidth, growth.expectedHeight});
    EXPECT_TRUE(RunUntil([&] { return viewport() == expected; }, 30000)) << viewport();
  }

  controller_->OnPopupClosed();
  EXPECT_TRUE(RunUntil([&] { return !controller_->extensionPopup; }));

  controller_->OpenExtensionOptions(id_);
  const std::string options = "chrome-extension://" + id_ + "/options.html";
  const std::string tabId = controller_->model.ActiveTabId();
  const Tab* tab = controller_->model.FindTab(tabId);
  ASSERT_TRUE(tab);
  EXPECT_EQ(tab->url, options);
  EXPECT_EQ(tab->space_id, "pop");
  EXPECT_TRUE(RunUntil(
      [&] {
        const Tab* t = controller_->model.FindTab(tabId);
        return t && t->title == "Options";
      },
      60000));
}

}  // namespace
}  // namespace quorl
