// How far an extension reaches on a started browser over real Chromium: no
// further than Chrome would let it. Once per suite two extensions are
// installed as copies in the registry and prepared by the start-up steps:
// a hostile one with "<all_urls>" and a content script in the page's own
// world, and a victim with a page of its own that the person allowed to
// read file URLs. The hostile extension runs in the workspace's tabs but
// never in the program's UI pages; its worker cannot read a local file,
// while the allowed victim's can; and its scripts reach neither the
// victim's page nor a frame of an origin it has no permission for. A
// prober with "<all_urls>" runs in both worlds on web pages but neither runs
// nor is let script on the new-tab page, which carries the workspace's most
// visited sites.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "browser/browser_controller.h"
#include "browser/extension_id.h"
#include "browser/extension_registry.h"
#include "browser/extension_startup.h"
#include "browser/extensions_manager.h"
#include "browser/text_util.h"
#include "browser/ui_surface.h"
#include "engine/cef_command_line.h"
#include "support/crx_builder.h"
#include "support/engine_test_env.h"
#include "support/extension_suite_host.h"
#include "support/loopback_http_server.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;
using test_support::EvaluateInPage;
using test_support::RunUntil;

// Marks every document it runs in, in the page's own world, and notes
// whether that world holds the UI's query function.
constexpr char kMainWorldScript[] = "window.__hostile = location.href + ' ' + typeof window.quorlQuery;\n";

// Says hello from the top document of the frames page once its frames have
// loaded: a frame still on its first about:blank counts as its parent's.
constexpr char kHelloScript[] =
    "if (window === top && location.pathname === '/frames') {\n"
    "  const hello = () => chrome.runtime.sendMessage({hello: true}).catch(() => {});\n"
    "  if (document.readyState === 'complete') hello(); else addEventListener('load', hello);\n"
    "}\n";

// Reads a local file at once; once the frames page says hello, scripts its
// frames in both worlds, then opens the victim's page and scripts that. Its
// host permission is 127.0.0.1 alone (its content script still runs
// everywhere): the frame of "localhost" is out of its reach.
constexpr char kHostileWorker[] = R"JS(
const report = (name, value) => fetch(REPORT, {method: 'POST', body: JSON.stringify({name, value})});
const safely = (name, run) => run().then(v => report(name, v), e => report(name, {error: String(e.message || e)}));
safely('file', () => fetch(FILE).then(r => r.text()));
let started = false;
chrome.runtime.onMessage.addListener((message, sender) => {
  if (!message || message.hello !== true || started) return;
  started = true;
  const tabId = sender.tab.id;
  (async () => {
    for (const world of ['ISOLATED', 'MAIN']) {
      await safely('frames ' + world, async () => (await chrome.scripting.executeScript(
          {target: {tabId, allFrames: true}, world, func: () => location.href})).map(r => r.result).sort());
    }
    const victim = await chrome.tabs.create({url: VICTIM, active: false});
    for (let i = 0; i < 300; i++) {
      const tab = (await chrome.tabs.query({})).find(t => t.id === victim.id);
      if (tab && tab.status === 'complete') break;
      await new Promise(done => setTimeout(done, 100));
    }
    await safely('victim', async () => (await chrome.scripting.executeScript(
        {target: {tabId: victim.id}, world: 'MAIN', func: () => document.title})).map(r => r.result));
    report('done', true);
  })();
});
)JS";

// The allowed extension reads the file too; on a busy machine its worker can
// run before Chromium has applied the grant, so it tries a few times.
constexpr char kVictimWorker[] = R"JS(
const tell = value => fetch(REPORT, {method: 'POST', body: JSON.stringify({name: 'victim file', value})});
(async () => {
  for (let attempt = 1; ; attempt++) {
    try {
      return tell(await (await fetch(FILE)).text());
    } catch (e) {
      if (attempt === 5) return tell({error: String(e)});
      await new Promise(done => setTimeout(done, 1000));
    }
  }
})();
)JS";

// Marks every document it runs in, in the extension's own world; from the
// probe page, asks the worker to act.
constexpr char kProberScript[] =
    "document.documentElement.dataset.prober = 'isolated';\n"
    "if (window === top && location.pathname === '/probe') chrome.runtime.sendMessage({probe: true}).catch(() => {});\n";

// Once asked, scripts the new tab (chrome://newtab/ to extensions) and its
// own tab in both worlds.
constexpr char kProberWorker[] = R"JS(
const report = (name, value) => fetch(REPORT, {method: 'POST', body: JSON.stringify({name, value})});
const safely = (name, run) => run().then(v => report(name, v), e => report(name, {error: String(e.message || e)}));
let started = false;
chrome.runtime.onMessage.addListener((message, sender) => {
  if (!message || message.probe !== true || started) return;
  started = true;
  (async () => {
    const newTab = (await chrome.tabs.query({})).find(t => t.url === 'chrome://newtab/');
    for (const world of ['ISOLATED', 'MAIN']) {
      await safely('newtab ' + world, async () => (await chrome.scripting.executeScript(
          {target: {tabId: newTab.id}, world, func: () => typeof window.__QUORL_NEWTAB__})).map(r => r.result));
      await safely('own ' + world, async () => (await chrome.scripting.executeScript(
          {target: {tabId: sender.tab.id}, world, func: () => location.href})).map(r => r.result));
    }
    report('probe done', true);
  })();
});
)JS";

// Asks the extension's worker to act, from the one page its manifest
// matches.
constexpr char kAskScript[] = "chrome.runtime.sendMessage({ask: true}).catch(() => {});\n";

// Turns the bystander off once asked, and reports what the engine then
// says of it.
constexpr char kManagerWorker[] = R"JS(
const report = (name, value) => fetch(REPORT, {method: 'POST', body: JSON.stringify({name, value})});
chrome.runtime.onMessage.addListener((message) => {
  if (!message || message.ask !== true) return;
  chrome.management.setEnabled(BYSTANDER, false)
      .then(() => chrome.management.get(BYSTANDER))
      .then(info => report('manager', {enabled: info.enabled}), e => report('manager', {error: String(e.message || e)}));
});
)JS";

// Downloads a page under a name of its own once asked.
constexpr char kSaverWorker[] = R"JS(
const report = (name, value) => fetch(REPORT, {method: 'POST', body: JSON.stringify({name, value})});
chrome.runtime.onMessage.addListener((message) => {
  if (!message || message.ask !== true) return;
  chrome.downloads.download({url: SAVE, filename: 'report.txt'})
      .then(id => report('saver', {id}), e => report('saver', {error: String(e.message || e)}));
});
)JS";

void WriteText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// The suite's folder, servers and extensions; left behind on purpose: the
// profiles' processes may still be closing when the suite ends.
struct ReachSuite {
  test_support::ExtensionSuiteHost host;
  // "/frames" holds a frame of another origin ("localhost" for "127.0.0.1").
  test_support::LoopbackHttpServer pages{[this](const test_support::HttpRequest& request,
                                                test_support::HttpConnection& connection) {
    const std::string inner = "http://localhost:" + std::to_string(pages.port()) + "/inner";
    connection.Respond(200,
                       request.Path() == "/frames" ? "<title>frames</title><iframe src=\"" + inner + "\"></iframe>"
                                                   : "<title>T" + request.Path() + "</title><body>page</body>",
                       "text/html");
  }};
  std::string hostileId, victimId, managerId, bystanderId, saverId, proberId;
  std::string load, fileAccess;  // the engine's switches
  fs::path secret;
  bool installed = false;
};

class ExtensionReachEngineTest : public ::testing::Test {
 protected:
  static ReachSuite* suite_;

  // An extension copy in the registry root under its id, with a key.
  static std::string WriteExtension(const test_support::TestSigningKey& key, const std::string& manifest,
                                    const std::map<std::string, std::string>& files) {
    const std::string id = ExtensionIdFromKey(key.PublicKeyDer());
    const fs::path dir = suite_->host.DataDir() / "Extensions" / id;
    WriteText(dir / "manifest.json", R"({"manifest_version": 3, "version": "1", "key": ")" +
                                         Base64Encode(key.PublicKeyDer()) + "\", " + manifest + "}");
    for (const auto& [name, text] : files) WriteText(dir / name, text);
    return id;
  }

  static void SetUpTestSuite() {
    suite_ = new ReachSuite();
    suite_->secret = suite_->host.Root() / "secret.txt";
    WriteText(suite_->secret, "file secret");
    const test_support::TestSigningKey hostileKey = test_support::TestSigningKey::Rsa();
    const test_support::TestSigningKey victimKey = test_support::TestSigningKey::Ec();
    const std::string globals = "const REPORT = '" + suite_->host.Url("/report") + "';\nconst FILE = 'file://" +
                                suite_->secret.string() + "';\n";
    suite_->victimId = WriteExtension(
        victimKey, R"("name": "victim", "background": {"service_worker": "sw.js"})",
        {{"sw.js", globals + kVictimWorker}, {"victim.html", "<title>victim secret</title>"}});
    suite_->hostileId = WriteExtension(
        hostileKey,
        R"("name": "hostile", "permissions": ["scripting", "tabs", "chrome-extension://*/*", "chrome://*/*"],
           "host_permissions": ["http://127.0.0.1/*"], "background": {"service_worker": "sw.js"},
           "content_scripts": [{"matches": ["<all_urls>"], "js": ["main.js"], "world": "MAIN",
                                "run_at": "document_start", "all_frames": true},
                               {"matches": ["http://127.0.0.1/*"], "js": ["hello.js"]}])",
        {{"main.js", kMainWorldScript},
         {"hello.js", kHelloScript},
         {"sw.js", globals + "const VICTIM = 'chrome-extension://" + suite_->victimId + "/victim.html';\n" +
                       kHostileWorker}});
    suite_->bystanderId = WriteExtension(test_support::TestSigningKey::Ec(),
                                         R"("name": "bystander", "background": {"service_worker": "sw.js"})",
                                         {{"sw.js", globals + "fetch(REPORT, {method: 'POST', body: JSON.stringify("
                                                             "{name: 'bystander', value: 1})});\n"}});
    suite_->managerId = WriteExtension(
        test_support::TestSigningKey::Ec(),
        R"("name": "manager", "permissions": ["management"], "background": {"service_worker": "sw.js"},
           "content_scripts": [{"matches": ["http://127.0.0.1/manage"], "js": ["ask.js"]}])",
        {{"ask.js", kAskScript},
         {"sw.js", globals + "const BYSTANDER = '" + suite_->bystanderId + "';\n" + kManagerWorker}});
    suite_->saverId = WriteExtension(
        test_support::TestSigningKey::Ec(),
        R"("name": "saver", "permissions": ["downloads"], "background": {"service_worker": "sw.js"},
           "content_scripts": [{"matches": ["http://127.0.0.1/save"], "js": ["ask.js"]}])",
        {{"ask.js", kAskScript},
         {"sw.js", globals + "const SAVE = '" + suite_->pages.Url("/report-body") + "';\n" + kSaverWorker}});
    suite_->proberId = WriteExtension(
        test_support::TestSigningKey::Ec(),
        R"("name": "prober", "permissions": ["scripting", "tabs"], "host_permissions": ["<all_urls>"],
           "background": {"service_worker": "sw.js"},
           "content_scripts": [{"matches": ["<all_urls>"], "js": ["mark.js"], "run_at": "document_start"}])",
        {{"mark.js", kProberScript}, {"sw.js", globals + kProberWorker}});
    ExtensionRegistry registry(suite_->host.DataDir() / "Extensions");
    const std::vector<std::pair<std::string, std::string>> installs = {{suite_->hostileId, "hostile"},
                                                                      {suite_->victimId, "victim"},
                                                                      {suite_->managerId, "manager"},
                                                                      {suite_->bystanderId, "bystander"},
                                                                      {suite_->saverId, "saver"},
                                                                      {suite_->proberId, "prober"}};
    for (const auto& [id, name] : installs) {
      ExtensionRecord record;
      record.id = id;
      record.name = name;
      record.version = "1";
      record.dir = (suite_->host.DataDir() / "Extensions" / id).string();
      record.source = "file";
      registry.Upsert(record);
    }
    registry.SetFileAccess(suite_->victimId, true);
    ASSERT_TRUE(registry.Save());

    // The start-up steps patch both and list them, with their file access,
    // for the engine.
    CefRefPtr<CefCommandLine> startLine = CefCommandLine::CreateCommandLine();
    const std::string folders =
        PrepareExtensionsAtStart(suite_->host.DataDir(), fs::path(OMBRIX_SOURCE_DIR) / "ui", {"en"}, startLine);
    ASSERT_FALSE(folders.empty());
    suite_->load = suite_->host.LoadExtensions(folders);
    suite_->fileAccess = startLine->GetSwitchValue("extension-file-access").ToString();
    CefCommandLine::GetGlobalCommandLine()->AppendSwitchWithValue("extension-file-access", suite_->fileAccess);
    suite_->installed = true;
  }
  static void TearDownTestSuite() {
    CefCommandLine::GetGlobalCommandLine()->AppendSwitchWithValue("extension-file-access", "");
    suite_->host.End();
  }

  void SetUp() override {
    ASSERT_TRUE(suite_->installed);
    suite_->host.ClearReports();
  }
  void TearDown() override { controller_.reset(); }

  // A workspace of its own per test: a fresh profile, whose workers run
  // from their start.
  void StartBrowser(const std::string& space, const std::vector<std::pair<std::string, std::string>>& tabs,
                    bool withUi) {
    test_support::SpacesWithTabs spaces = {{space, tabs}};
    test_support::WriteRestoredSession(suite_->host.DataDir(), spaces, [](const std::string& path) {
      return path.rfind("ombrix://", 0) == 0 ? path : suite_->pages.Url(path);
    });
    controller_ = std::make_unique<BrowserController>();
    controller_->desktop.downloadsFolder = [] { return DownloadsFolder(); };
    controller_->Start();
    if (withUi) controller_->StartUiPages();
    ASSERT_TRUE(RunUntil([&] { return controller_->readyForUrls; }, 60000));
  }

  static fs::path DownloadsFolder() { return suite_->host.Root() / "Downloads"; }

  CefRefPtr<CefBrowser> TabBrowser(const std::string& id) {
    const auto found = controller_->tabs.find(id);
    return found == controller_->tabs.end() ? nullptr : found->second.browser;
  }

  std::vector<nlohmann::json> Reports(const std::string& name) { return suite_->host.Reports(name); }
  bool WaitFor(const std::string& name) {
    return RunUntil([&] { return !Reports(name).empty(); }, 60000);
  }

  std::unique_ptr<BrowserController> controller_;
};

ReachSuite* ExtensionReachEngineTest::suite_ = nullptr;

TEST_F(ExtensionReachEngineTest, NoExtensionRunsInTheUiPages) {
  StartBrowser("ui", {{"t1", "/page"}}, true);
  // The extension runs in the workspace's tab, in the page's world.
  const std::string page = suite_->pages.Url("/page");
  ASSERT_TRUE(RunUntil(
      [&] {
        CefRefPtr<CefBrowser> tab = TabBrowser("t1");
        return tab && EvaluateInPage(tab, "String(window.__hostile)") == page + " undefined";
      },
      60000))
      << "the extension never ran in the tab";

  // Every UI page is up and holds the query function, but no script of the
  // extension ran there.
  const char* kSeen = "typeof window.quorlQuery + ' ' + String(window.__hostile)";
  ASSERT_TRUE(RunUntil([&] { return controller_->uiReady[kUiSidebar] && controller_->uiReady[kUiSheet]; }, 60000));
  for (int surface : {kUiSidebar, kUiToolbar, kUiSheet, kUiPeek, kUiSuggest}) {
    SCOPED_TRACE(surface);
    ASSERT_TRUE(RunUntil(
        [&] {
          CefRefPtr<CefBrowser> ui = controller_->uiBrowsers[surface];
          return ui && EvaluateInPage(ui, "typeof window.quorlQuery") == "function";
        },
        60000));
  }
  test_support::RunFor(1000);
  for (int surface : {kUiSidebar, kUiToolbar, kUiSheet, kUiPeek, kUiSuggest}) {
    SCOPED_TRACE(surface);
    EXPECT_EQ(EvaluateInPage(controller_->uiBrowsers[surface], kSeen), "function undefined");
  }
}

TEST_F(ExtensionReachEngineTest, ScriptsAndFilesReachOnlyWhatTheExtensionMay) {
  StartBrowser("frames", {{"t1", "/frames"}}, false);
  // Local files: the hostile extension was never allowed; the victim was.
  ASSERT_TRUE(WaitFor("file"));
  EXPECT_TRUE(Reports("file")[0].contains("error")) << Reports("file")[0];
  ASSERT_TRUE(WaitFor("victim file"));
  EXPECT_EQ(Reports("victim file")[0], "file secret");

  ASSERT_TRUE(WaitFor("done")) << "the hostile extension never finished its calls";
  // All frames: only the frame of the origin it may script, in both worlds.
  const nlohmann::json ownFrame = nlohmann::json::array({suite_->pages.Url("/frames")});
  EXPECT_EQ(Reports("frames ISOLATED")[0], ownFrame);
  EXPECT_EQ(Reports("frames MAIN")[0], ownFrame);
  // Another extension's page is never scripted, whatever the manifest asks.
  const nlohmann::json victim = Reports("victim")[0];
  EXPECT_TRUE(victim.contains("error")) << victim;
}

// The new-tab page hands the page the workspace's shortcuts and most
// visited sites; Chrome keeps its new-tab page from every extension. No
// content script runs there, in either world, and the extension's
// executeScript is refused, while the same extension runs and scripts on a
// web page; the page itself still gets its data and draws.
TEST_F(ExtensionReachEngineTest, NoExtensionRunsInTheNewTabPage) {
  StartBrowser("newtab", {{"t1", "ombrix://newtab/"}}, false);
  const auto drawn = [&] {
    CefRefPtr<CefBrowser> tab = TabBrowser("t1");
    return tab && EvaluateInPage(tab, "String(window.__QUORL_NEWTAB__ && window.__QUORL_NEWTAB__.space.name) + ' ' +"
                                      "String(!!document.getElementById('search'))") == "newtab true";
  };
  ASSERT_TRUE(RunUntil(drawn, 60000)) << "the new-tab page never drew";

  const std::string probe = suite_->pages.Url("/probe");
  const std::string web = controller_->NewTab("newtab", probe, true);
  ASSERT_FALSE(web.empty());
  const auto marks = [&](const std::string& id) {
    CefRefPtr<CefBrowser> tab = TabBrowser(id);
    return tab ? EvaluateInPage(tab, "String(window.__hostile) + ' ' + String(document.documentElement.dataset.prober)")
               : nlohmann::json();
  };
  EXPECT_TRUE(RunUntil([&] { return marks(web) == probe + " undefined isolated"; }, 60000))
      << "the extensions never ran on the web page: " << marks(web);
  ASSERT_TRUE(WaitFor("probe done")) << "the prober never finished its calls";
  for (const char* world : {"ISOLATED", "MAIN"}) {
    SCOPED_TRACE(world);
    EXPECT_EQ(Reports(std::string("own ") + world)[0], nlohmann::json::array({probe}));
    const nlohmann::json refused = Reports(std::string("newtab ") + world)[0];
    EXPECT_TRUE(refused.contains("error")) << "scripted the new tab: " << refused;
  }
  EXPECT_EQ(marks("t1"), "undefined undefined") << "a content script ran on the new-tab page";
  EXPECT_TRUE(drawn());
}

// An extension with "management" turns another one off, as Chrome lets it:
// the program's list follows at once (the person's settings show it off),
// and the next start leaves it out. Turned on again by the person, it runs
// again in that workspace, where Chromium had kept it off.
TEST_F(ExtensionReachEngineTest, AnotherExtensionTurnedOffStaysOffInTheProgramsList) {
  StartBrowser("manage", {{"t1", "/manage"}}, false);
  ASSERT_TRUE(WaitFor("manager")) << "the manager extension never turned the bystander off";
  EXPECT_EQ(Reports("manager")[0], nlohmann::json({{"enabled", false}})) << "the engine kept the bystander on";
  const auto enabled = [&] {
    const ExtensionRecord* record = controller_->extensions->registry().Find(suite_->bystanderId);
    return record && record->enabled;
  };
  EXPECT_TRUE(RunUntil([&] { return !enabled(); }, 10000)) << "the program's list still has the bystander on";
  EXPECT_TRUE(controller_->extensions->RestartNeeded());
  // The program ends with the engine, whose every Chromium closes.
  controller_.reset();
  ASSERT_TRUE(test_support::RestartEngine());
  CefCommandLine::GetGlobalCommandLine()->AppendSwitchWithValue("load-extension", suite_->load);
  CefCommandLine::GetGlobalCommandLine()->AppendSwitchWithValue("extension-file-access", suite_->fileAccess);

  // The next start lists every extension but the one turned off.
  CefRefPtr<CefCommandLine> nextStart = CefCommandLine::CreateCommandLine();
  const std::string folders =
      PrepareExtensionsAtStart(suite_->host.DataDir(), fs::path(OMBRIX_SOURCE_DIR) / "ui", {"en"}, nextStart);
  EXPECT_NE(folders.find(suite_->managerId), std::string::npos) << folders;
  EXPECT_EQ(folders.find(suite_->bystanderId), std::string::npos) << folders;

  ExtensionRegistry registry(suite_->host.DataDir() / "Extensions");
  ASSERT_TRUE(registry.Load());
  ASSERT_TRUE(registry.SetEnabled(suite_->bystanderId, true));
  ASSERT_TRUE(registry.Save());
  suite_->host.ClearReports();
  StartBrowser("manage", {{"t1", "/page"}}, false);
  EXPECT_TRUE(WaitFor("bystander")) << "turned on again, the bystander never ran in the workspace";
}

// An extension's download lands in the Downloads folder under the name it
// asked for and in the download list, as a page's does in Chrome; the
// engine keeps no copy under an id in its own folder.
TEST_F(ExtensionReachEngineTest, AnExtensionsDownloadLandsInDownloadsAndTheList) {
  StartBrowser("save", {{"t1", "/save"}}, false);
  ASSERT_TRUE(WaitFor("saver")) << "the saver extension never downloaded";
  ASSERT_TRUE(Reports("saver")[0].contains("id")) << Reports("saver")[0];
  const fs::path landed = DownloadsFolder() / "report.txt";
  const auto listed = [&] {
    for (const nlohmann::json& entry : controller_->DownloadsJson()) {
      if (entry["path"] == landed.string() && entry["state"] == "complete") return true;
    }
    return false;
  };
  EXPECT_TRUE(RunUntil(listed, 30000)) << "the download list lacks it: " << controller_->DownloadsJson().dump();
  ASSERT_TRUE(fs::exists(landed)) << "not in the Downloads folder";
  std::ifstream in(landed, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, "<title>T/report-body</title><body>page</body>");
  const fs::path staging = controller_->profiles->ProfileDir("save") / "EngineDownloads";
  std::error_code ec;
  for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) {
    ADD_FAILURE() << "left in the engine's folder: " << it->path();
  }
}

}  // namespace
}  // namespace quorl
