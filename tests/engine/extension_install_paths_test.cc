// Extensions shaped like common real ones, installed the three ways people
// install them, over real Chromium. Once per suite a browser installs,
// through its install sheet and its settings page, a tab manager from an
// unpacked folder (with an action popup), a page painter that injects with
// the older "function" name from a ZIP (with an options page), and a
// messenger whose content script talks to its worker from a CRX. The next
// start loads them into every workspace's profile; in each workspace every
// extension sees and acts on that workspace's visible tabs only: the tab
// manager queries, moves and creates tabs, the painter colours the page the
// person sees, the messenger's worker and content script answer each other.
// The folder itself is never written to.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "browser/browser_controller.h"
#include "browser/extension_id.h"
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
using nlohmann::json;
using test_support::EvaluateInPage;
using test_support::RunUntil;

// Every extension's content script greets its worker once per page; the
// worker answers each greeting with its calls on the greeting tab.
constexpr char kHello[] = R"JS(
chrome.runtime.onMessage.addListener((message, sender, sendResponse) => {
  if (message && message.ping === 1) sendResponse({pong: location.pathname});
});
if (location.pathname.startsWith('/page')) chrome.runtime.sendMessage({hello: true}).catch(() => {});
)JS";

constexpr char kReport[] = R"JS(
const report = (name, value) => fetch(REPORT, {method: 'POST', body: JSON.stringify({name, value})});
const greeted = (run) => chrome.runtime.onMessage.addListener((message, sender) => {
  if (message && message.hello === true) {
    run(sender.tab).catch(e => report(NAME, {from: sender.tab.url, error: String(e.message || e)}));
  }
});
)JS";

// A tab manager: lists the tabs, moves the last one first, opens one.
constexpr char kTabManager[] = R"JS(
greeted(async (tab) => {
  const before = (await chrome.tabs.query({})).map(t => t.url);
  const last = (await chrome.tabs.query({})).pop();
  const moved = await chrome.tabs.move(last.id, {index: 0});
  const after = (await chrome.tabs.query({})).map(t => t.url);
  const created = await chrome.tabs.create({url: tab.url.replace('/page', '/made'), active: false});
  report(NAME, {from: tab.url, before, movedIndex: moved.index, after, created: created.pendingUrl});
});
)JS";

// A page painter: colours the page with the older "function" name.
constexpr char kPainter[] = R"JS(
greeted(async (tab) => {
  const results = await chrome.scripting.executeScript({target: {tabId: tab.id}, function: () => {
    document.body.style.backgroundColor = 'rgb(1, 2, 3)';
    return getComputedStyle(document.body).backgroundColor;
  }});
  report(NAME, {from: tab.url, colours: results.map(r => r.result)});
});
)JS";

// A messenger: asks the greeting tab's content script back.
constexpr char kMessenger[] = R"JS(
greeted(async (tab) => {
  report(NAME, {from: tab.url, answer: await chrome.tabs.sendMessage(tab.id, {ping: 1})});
});
)JS";

// What the suite shares: the user data with the three installed, and the
// loopback server their scripts report to. Left behind on purpose: the
// profiles' processes may still be closing when the suite ends.
struct SuiteState {
  test_support::ExtensionSuiteHost host;
  fs::path folder;           // the tab manager, registered in place
  std::string folderManifest;  // its manifest as the developer wrote it
  bool installed = false;
};

class ExtensionInstallPathsEngineTest : public ::testing::Test {
 protected:
  static SuiteState* suite_;

  static fs::path DataDir() { return suite_->host.DataDir(); }

  // The files of one extension: manifest, worker and content script.
  static std::vector<test_support::ZipEntry> Files(const std::string& name, const std::string& extra,
                                                    const std::string& worker) {
    const std::string manifest = R"({"manifest_version": 3, "name": ")" + name + R"(", "version": "1.0", )" + extra +
                                 R"( "content_scripts": [{"matches": ["http://*/*"], "js": ["content.js"]}],
                                   "background": {"service_worker": "sw.js"}})";
    const std::string prelude =
        "const REPORT = '" + suite_->host.Url("/report") + "';\nconst NAME = '" + name + "';\n" + kReport;
    return {{"manifest.json", manifest},
            {"sw.js", prelude + worker},
            {"content.js", kHello},
            {"popup.html", "<!doctype html><title>Popup</title><p>popup"},
            {"options.html", "<!doctype html><title>Options</title>"}};
  }

  // Installs through a sheet: the install sheet offered for a package file
  // (as after a download), or the settings page's field for a folder path.
  static bool Install(BrowserController& controller, const fs::path& path, bool folder, size_t count) {
    CefRefPtr<CefBrowser> sheet = controller.uiBrowsers[kUiSheet];
    std::string press;
    if (folder) {
      controller.ShowSheet("settings", {{"section", "extensions"}});
      press = "(() => { const input = document.querySelector('.inline input');"
              " const add = document.querySelector('.inline button'); if (!input || !add) return false;"
              " input.value = " + json(path.string()).dump() + "; add.click(); return true; })()";
    } else {
      controller.PromptInstallFile(path.string());
      press = "(() => { const shown = [...document.querySelectorAll('p.url')].some(p => p.textContent === " +
              json(path.filename().string()).dump() +
              "); const install = document.querySelector('.actions .btn.primary');"
              " if (!shown || !install) return false; install.click(); return true; })()";
    }
    if (!RunUntil([&] { return controller.mainWindow->IsSheetVisible() && EvaluateInPage(sheet, press) == true; },
                  30000)) {
      ADD_FAILURE() << "the sheet for " << path.filename() << " did not show its button";
      return false;
    }
    if (RunUntil([&] { return controller.extensions->records().size() >= count; }, 60000)) return true;
    ADD_FAILURE() << "not installed; the sheet says: " << EvaluateInPage(sheet, "document.body.innerText");
    return false;
  }

  static void SetUpTestSuite() {
    suite_ = new SuiteState();

    // The tab manager as a developer's folder.
    suite_->folder = suite_->host.Root() / "dev" / "tab-manager";
    for (const auto& entry : Files("Tab Manager", R"("permissions": ["tabs"], "action": {"default_popup": "popup.html"},)",
                                   kTabManager)) {
      ASSERT_TRUE(WriteFileAtomic(suite_->folder / entry.name, entry.content));
    }
    suite_->folderManifest = ReadFile(suite_->folder / "manifest.json").value_or("");
    // The painter as a ZIP, the messenger as a signed CRX.
    const fs::path zip = suite_->host.Root() / "painter.zip";
    ASSERT_TRUE(WriteFileAtomic(
        zip, test_support::MakeZip(suite_->host.Root() / "painter.scratch",
                                   Files("Painter", R"("permissions": ["scripting"], "host_permissions": ["<all_urls>"],
                                                       "options_page": "options.html",)",
                                         kPainter))));
    const test_support::TestSigningKey key = test_support::TestSigningKey::Ec();
    const fs::path crx = suite_->host.Root() / "messenger.crx";
    ASSERT_TRUE(WriteFileAtomic(
        crx, test_support::SignedCrx3({&key}, key,
                                      test_support::MakeZip(suite_->host.Root() / "messenger.scratch",
                                                            Files("Messenger", "", kMessenger)))));

    WriteWorkspace({{"setup", {}}});
    {
      BrowserController controller;
      controller.Start();
      controller.StartUiPages();  // the installs go through the sheet
      ASSERT_TRUE(RunUntil([&] { return controller.readyForUrls && controller.uiReady[kUiSheet]; }, 60000));
      ASSERT_TRUE(Install(controller, crx, false, 1));
      ASSERT_TRUE(Install(controller, zip, false, 2));
      ASSERT_TRUE(Install(controller, suite_->folder, true, 3));
      std::vector<std::string> sources;
      for (const ExtensionRecord& record : controller.extensions->records()) sources.push_back(record.source);
      EXPECT_EQ(sources, (std::vector<std::string>{"file", "file", "folder"}));
    }

    // The restart: the start-up steps hand the three to every profile.
    CefRefPtr<CefCommandLine> startLine = CefCommandLine::CreateCommandLine();
    const std::string folders =
        PrepareExtensionsAtStart(DataDir(), fs::path(OMBRIX_SOURCE_DIR) / "ui", {"en"}, startLine);
    ASSERT_FALSE(folders.empty());
    suite_->host.LoadExtensions(folders);
    suite_->installed = true;
  }

  static void TearDownTestSuite() { suite_->host.End(); }

  static void WriteWorkspace(const test_support::SpacesWithTabs& spaces) { suite_->host.WriteSession(spaces); }

  void SetUp() override { ASSERT_TRUE(suite_->installed) << "the extensions were not installed"; }
  void TearDown() override { controller_.reset(); }

  std::string Url(const std::string& path) { return suite_->host.Url(path); }

  // The report of extension `name` greeted from the page at `path`.
  std::optional<json> ReportFrom(const std::string& name, const std::string& path) {
    for (const json& report : suite_->host.Reports(name)) {
      if (report.value("from", "") == Url(path)) return report;
    }
    return std::nullopt;
  }
  json WaitForReport(const std::string& name, const std::string& path) {
    if (!RunUntil([&] { return ReportFrom(name, path).has_value(); }, 90000)) {
      ADD_FAILURE() << name << " never reported from " << path;
      return json();
    }
    return *ReportFrom(name, path);
  }

  std::vector<std::string> TabUrlsOf(const std::string& spaceId) {
    std::vector<std::string> urls;
    for (const Tab* tab : controller_->model.TabsInSpaceOrder(spaceId)) urls.push_back(tab->url);
    return urls;
  }

  std::unique_ptr<BrowserController> controller_;
};

SuiteState* ExtensionInstallPathsEngineTest::suite_ = nullptr;

TEST_F(ExtensionInstallPathsEngineTest, EachInstallWorksOnItsOwnWorkspacesVisibleTabs) {
  WriteWorkspace({{"home", {{"h1", "/page-home"}, {"h2", "/other-home"}}}, {"work", {{"w1", "/page-work"}}}});
  controller_ = std::make_unique<BrowserController>();
  controller_->Start();
  ASSERT_TRUE(RunUntil([&] { return controller_->readyForUrls; }, 60000));

  // Home: the greeting comes from the tab the person sees.
  const json homeTabs = WaitForReport("Tab Manager", "/page-home");
  EXPECT_EQ(homeTabs["before"], json({Url("/page-home"), Url("/other-home")})) << homeTabs;
  EXPECT_EQ(homeTabs["movedIndex"], 0) << homeTabs;
  EXPECT_EQ(homeTabs["after"], json({Url("/other-home"), Url("/page-home")})) << homeTabs;
  EXPECT_EQ(homeTabs["created"], Url("/made-home")) << homeTabs;
  // The program's own tabs moved and grew, in the home workspace only.
  EXPECT_TRUE(RunUntil([&] {
    return TabUrlsOf("home") == std::vector<std::string>{Url("/other-home"), Url("/page-home"), Url("/made-home")};
  }, 30000)) << testing::PrintToString(TabUrlsOf("home"));

  const json homePaint = WaitForReport("Painter", "/page-home");
  EXPECT_EQ(homePaint["colours"], json({"rgb(1, 2, 3)"})) << homePaint;
  CefRefPtr<CefBrowser> visible = controller_->FindTabRuntime("h1")->browser;
  EXPECT_EQ(EvaluateInPage(visible, "getComputedStyle(document.body).backgroundColor"), "rgb(1, 2, 3)");

  const json homeMessage = WaitForReport("Messenger", "/page-home");
  EXPECT_EQ(homeMessage["answer"], json({{"pong", "/page-home"}})) << homeMessage;

  // Work: its own profile, its own tabs.
  controller_->ActivateSpace("work");
  const json workTabs = WaitForReport("Tab Manager", "/page-work");
  EXPECT_EQ(workTabs["before"], json({Url("/page-work")})) << workTabs;
  EXPECT_EQ(workTabs["created"], Url("/made-work")) << workTabs;
  EXPECT_EQ(WaitForReport("Painter", "/page-work")["colours"], json({"rgb(1, 2, 3)"}));
  EXPECT_EQ(WaitForReport("Messenger", "/page-work")["answer"], json({{"pong", "/page-work"}}));
  EXPECT_TRUE(RunUntil([&] {
    return TabUrlsOf("work") == std::vector<std::string>{Url("/page-work"), Url("/made-work")};
  }, 30000)) << testing::PrintToString(TabUrlsOf("work"));
  EXPECT_EQ(TabUrlsOf("home").size(), 3u);

  // The developer's folder is as they wrote it.
  EXPECT_EQ(ReadFile(suite_->folder / "manifest.json").value_or(""), suite_->folderManifest);
  EXPECT_FALSE(fs::exists(suite_->folder / "ombrix-shim"));
}

}  // namespace
}  // namespace quorl
