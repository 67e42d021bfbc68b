// The ids and events a real extension meets, over real Chromium. A small
// Manifest V3 extension (worker, content script, a page of its own) is
// installed from a signed CRX, the start-up steps patch it with the shim,
// and browsers started on that folder run it. The worker reports to a
// loopback server.
//
// Once its content script greets it from a tab, the worker names that tab
// by the browser's id in the calls that do not go through the tab calls the
// shim always wrapped: the badge (drawn on the toolbar button), zoom
// settings and a port to the content script; it asks for a window the
// browser does not have, and messages its own page open in a tab. Across
// restarts and an update, runtime.onInstalled is heard once per workspace
// and version, and only the new version's code runs after an update. Tabs
// opened in a burst in two workspaces each get the script injected by the id
// their navigation event names, and no other tab. A developer's folder whose
// version goes up is an update in each workspace, heard by the new code. A
// removed extension's chrome.storage and local storage are gone from every
// workspace and account, however soon it is installed again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>

#include "browser/browser_controller.h"
#include "browser/extension_bridge.h"
#include "browser/extension_id.h"
#include "browser/extension_startup.h"
#include "browser/extensions_manager.h"
#include "browser/file_util.h"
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

// The worker: hears onInstalled; once the content script greets it from a
// /page tab, names that tab by the browser's id in the calls below.
constexpr char kWorker[] = R"JS(
const report = (name, value) => fetch(REPORT, {method: 'POST', body: JSON.stringify({name, value})});
const outcome = (run) => run().then(v => v, e => ({error: String(e.message || e)}));
report('started', CODE);
chrome.runtime.onInstalled.addListener((details) => report('installed', details));
// Each /burst page, once loaded, gets a script by the id the navigation
// event names; the tab list asked for first hands out the browser's own ids
// to every tab of the workspace.
chrome.webNavigation.onCompleted.addListener((details) => {
  if (details.frameId !== 0 || !details.url.includes('/burst')) return;
  (async () => {
    const listed = await outcome(async () => (await chrome.tabs.query({})).length);
    const landed = await outcome(async () => (await chrome.scripting.executeScript(
        {target: {tabId: details.tabId}, func: () => location.href}))[0].result);
    report('landed', {url: details.url, landed, listed});
  })();
});
let pageReady = null;
// Resolves with the id the extension's page was sent from.
const pageLoaded = new Promise((resolve) => { pageReady = resolve; });
chrome.runtime.onMessage.addListener((message, sender) => {
  if (message && message.pageReady === true) pageReady(sender.tab && sender.tab.id);
  if (!message || message.hello !== true) return;
  const senderWindow = sender.tab.windowId;
  const url = sender.tab.url;
  (async () => {
    const tab = (await chrome.tabs.query({})).find((t) => t.url === url);
    const calls = {senderWindow};
    calls.ownWindow = await outcome(async () => (await chrome.windows.get(senderWindow)).id);
    calls.unknownWindow = await outcome(() => chrome.windows.get(12345));
    calls.setBadge = await outcome(() => chrome.action.setBadgeText({tabId: tab.id, text: 'ON'}));
    calls.badge = await outcome(() => chrome.action.getBadgeText({tabId: tab.id}));
    calls.zoomSettings = await outcome(() => chrome.tabs.getZoomSettings(tab.id));
    calls.port = await new Promise((resolve) => {
      const port = chrome.tabs.connect(tab.id, {name: 'ids'});
      port.onMessage.addListener((reply) => resolve(reply));
      port.onDisconnect.addListener(() => resolve({error: chrome.runtime.lastError && chrome.runtime.lastError.message}));
      port.postMessage('ping');
    });
    const page = await chrome.tabs.create({url: 'page.html', active: false});
    await pageLoaded;
    calls.pageMessage = await outcome(() => chrome.tabs.sendMessage(page.id, {shot: 1}));
    report('calls', calls);
  })();
});
// Two tabs on one address greet with their fragments; once the test has
// closed the first, a /twin-go tab has the worker name the closed tab by the
// id it learnt, name nobody's id, name its own page by the id that page was
// sent from, and close the /twin-go tab by its own id.
const twins = {};
chrome.tabs.onCreated.addListener((tab) => report('created', {id: tab.id, url: tab.url}));
chrome.tabs.onReplaced.addListener((added, removed) => report('replaced', {added, removed}));
chrome.tabs.onRemoved.addListener((tabId) => report('removedTab', tabId));
chrome.runtime.onMessage.addListener((message, sender) => {
  if (message && typeof message.twin === 'string') {
    twins[message.twin] = sender.tab.id;
    report('twin', {hash: message.twin, id: sender.tab.id});
  }
  if (!message || message.go !== true) return;
  const closed = twins['#1'];
  const goTab = sender.tab.id;
  const hashIn = async (tabId) =>
      (await chrome.scripting.executeScript({target: {tabId}, func: () => location.hash}))[0].result;
  (async () => {
    const calls = {};
    calls.executeScript = await outcome(() => hashIn(closed));
    calls.sendMessage = await outcome(() => chrome.tabs.sendMessage(closed, {ping: 1}));
    calls.get = await outcome(async () => (await chrome.tabs.get(closed)).id);
    calls.remove = await outcome(async () => { await chrome.tabs.remove(closed); return 'removed'; });
    calls.removeUnknown = await outcome(async () => { await chrome.tabs.remove(123); return 'removed'; });
    calls.otherTwin = await outcome(() => hashIn(twins['#2']));
    await chrome.tabs.create({url: 'page.html', active: false});
    const pageId = await pageLoaded;
    calls.pageGet = await outcome(async () => (await chrome.tabs.get(pageId)).url);
    calls.pageUpdate = await outcome(async () => (await chrome.tabs.update(pageId, {pinned: true})).pinned);
    calls.pageRemove = await outcome(async () => { await chrome.tabs.remove(pageId); return 'removed'; });
    calls.openPopup = await outcome(async () => { await chrome.action.openPopup(); return 'opened'; });
    report('twinCalls', calls);
    report('closeMe', await outcome(async () => { await chrome.tabs.remove(goTab); return 'removed'; }));
  })();
});
)JS";

constexpr char kContentScript[] = R"JS(
chrome.runtime.onConnect.addListener((port) => {
  port.onMessage.addListener((message) => port.postMessage({pong: message, path: location.pathname, name: port.name}));
});
if (location.pathname.startsWith('/page')) chrome.runtime.sendMessage({hello: true}).catch(() => {});
if (location.pathname === '/twin') chrome.runtime.sendMessage({twin: location.hash}).catch(() => {});
if (location.pathname === '/twin-go') chrome.runtime.sendMessage({go: true}).catch(() => {});
)JS";

constexpr char kPageScript[] = R"JS(
chrome.runtime.onMessage.addListener((message, sender, sendResponse) => {
  if (message && message.shot) sendResponse({got: message.shot, where: location.pathname, from: sender.id});
});
chrome.runtime.sendMessage({pageReady: true}).catch(() => {});
)JS";

struct Report {
  std::string name;
  nlohmann::json value;
};

// What the suite shares: the user data with the installed extension, its
// signing key (an update is signed with it) and the loopback server its
// scripts report to. Left behind on purpose: the profiles' processes may
// still be closing when the suite ends.
struct SuiteState {
  test_support::ExtensionSuiteHost host;
  std::unique_ptr<test_support::TestSigningKey> key;
  std::string id;
  std::string load;  // the "load-extension" value the start-up steps gave
  bool installed = false;
};

class ExtensionIdsEngineTest : public ::testing::Test {
 protected:
  static SuiteState* suite_;

  static fs::path DataDir() { return suite_->host.DataDir(); }

  // Installs the extension at `version` from a CRX signed with the suite's
  // key (a later version replaces the earlier one, as a store update does),
  // then runs the start-up steps that patch it for the next start.
  static bool InstallVersion(const std::string& version) {
    const std::string manifest = R"({"manifest_version": 3, "name": "Ids", "version": ")" + version + R"(",
        "permissions": ["tabs", "scripting", "webNavigation"], "host_permissions": ["<all_urls>"], "action": {},
        "content_scripts": [{"matches": ["http://*/*"], "js": ["content.js"]}],
        "background": {"service_worker": "sw.js"}})";
    const std::string report = "const REPORT = '" + suite_->host.Url("/report") + "';\n";
    const std::string zip = test_support::MakeZip(
        suite_->host.Root() / ("ids-" + version + ".scratch"),
        {{"manifest.json", manifest}, {"sw.js", report + "const CODE = '" + version + "';\n" + kWorker},
         {"content.js", kContentScript},
         {"page.html", "<!doctype html><title>Own page</title><script src=page.js></script>"},
         {"page.js", kPageScript}});
    const fs::path crx = suite_->host.Root() / ("ids-" + version + ".crx");
    if (!WriteFileAtomic(crx, test_support::SignedCrx3({suite_->key.get()}, *suite_->key, zip))) return false;
    std::optional<ExtensionsManager::Result> result;
    {
      ExtensionsManager manager(DataDir() / "Extensions", nullptr);
      manager.InstallFromFile(crx, [&](const ExtensionsManager::Result& r) { result = r; });
      RunUntil([&] { return result.has_value(); }, 60000);
    }
    if (!result || !result->ok) {
      ADD_FAILURE() << "not installed: " << (result ? result->code + " " + result->message : "no answer");
      return false;
    }
    CefRefPtr<CefCommandLine> startLine = CefCommandLine::CreateCommandLine();
    const std::string folders =
        PrepareExtensionsAtStart(DataDir(), fs::path(OMBRIX_SOURCE_DIR) / "ui", {"en"}, startLine);
    if (folders != fs::canonical(DataDir() / "Extensions" / suite_->id).string()) {
      ADD_FAILURE() << "the start-up steps load " << folders;
      return false;
    }
    suite_->load = suite_->host.LoadExtensions(folders);
    return true;
  }

  static void SetUpTestSuite() {
    suite_ = new SuiteState();
    suite_->key = std::make_unique<test_support::TestSigningKey>(test_support::TestSigningKey::Rsa());
    suite_->id = ExtensionIdFromKey(suite_->key->PublicKeyDer());
    suite_->installed = InstallVersion("1.0");
  }

  static void TearDownTestSuite() { suite_->host.End(); }

  // workspace.json with these workspaces, each with its tabs (ids and paths
  // on the loopback server); the first workspace is active.
  static void WriteWorkspace(const test_support::SpacesWithTabs& spaces) { suite_->host.WriteSession(spaces); }

  void SetUp() override { ASSERT_TRUE(suite_->installed) << "the extension was not installed"; }

  void TearDown() override { StopBrowser(); }

  // Starts a browser on the suite's folder; the bridge calls of its
  // extensions are recorded with their replies.
  void StartBrowser() {
    controller_ = std::make_unique<BrowserController>();
    controller_->Start();
    ext_bridge::SetDispatcher([this](const std::string& profileId, const std::string& extensionId,
                                     const std::string& method, const nlohmann::json& args,
                                     std::function<void(nlohmann::json)> reply) {
      BrowserController* controller = BrowserController::Instance();
      if (!controller) return reply({{"error", "gone"}});
      controller->OnExtensionCall(profileId, extensionId, method, args,
                                  [this, profileId, method, reply = std::move(reply)](nlohmann::json answer) {
                                    {
                                      std::lock_guard<std::mutex> lock(calls_mutex_);
                                      calls_.push_back({profileId + " " + method, answer});
                                    }
                                    reply(std::move(answer));
                                  });
    });
    ASSERT_TRUE(RunUntil([&] { return controller_->readyForUrls; }, 60000));
  }

  void StopBrowser() {
    controller_.reset();
    suite_->host.ClearReports();
    std::lock_guard<std::mutex> lock(calls_mutex_);
    calls_.clear();
  }

  // Ends the browser as the program ends: with the engine, whose every
  // Chromium closes, so the next start launches them anew on the folders
  // the start-up steps gave. (A browser controller alone would find each
  // workspace's Chromium still running, its extensions as they were.)
  void QuitBrowser() {
    StopBrowser();
    ASSERT_TRUE(test_support::RestartEngine());
    CefCommandLine::GetGlobalCommandLine()->AppendSwitchWithValue("load-extension", suite_->load);
  }

  // The reports of `name` so far.
  std::vector<nlohmann::json> Reports(const std::string& name) { return suite_->host.Reports(name); }

  // The replies to one context's calls of `method` so far.
  std::vector<nlohmann::json> Replies(const std::string& profileId, const std::string& method) {
    std::lock_guard<std::mutex> lock(calls_mutex_);
    std::vector<nlohmann::json> values;
    for (const Report& call : calls_) {
      if (call.name == profileId + " " + method) values.push_back(call.value);
    }
    return values;
  }

  bool WaitFor(const std::function<bool()>& done) { return RunUntil(done, 90000); }

  // Every bridge call so far with its reply, for a failure's message.
  std::string CallsText() {
    std::lock_guard<std::mutex> lock(calls_mutex_);
    std::string text;
    for (const Report& call : calls_) text += call.name + " -> " + call.value.dump() + "\n";
    return text;
  }

  std::unique_ptr<BrowserController> controller_;
  std::mutex calls_mutex_;
  std::vector<Report> calls_;  // guarded by calls_mutex_
};

SuiteState* ExtensionIdsEngineTest::suite_ = nullptr;

TEST_F(ExtensionIdsEngineTest, CallsNamingTabsAndWindowsUseTheBrowsersIds) {
  WriteWorkspace({{"ids", {{"t1", "/page-ids"}}}});
  StartBrowser();
  controller_->StartUiPages();  // the badge is drawn in the toolbar page
  ASSERT_TRUE(WaitFor([&] { return !Reports("calls").empty(); })) << "the worker never finished its calls:\n"
                                                                   << CallsText();
  const nlohmann::json calls = Reports("calls").front();
  SCOPED_TRACE(calls.dump());
  // The sender's tab is in the browser's one window, which the worker can
  // ask for; another window id is an error, not the browser's window.
  EXPECT_EQ(calls["senderWindow"], 1);
  EXPECT_EQ(calls["ownWindow"], 1);
  EXPECT_EQ(calls["unknownWindow"], nlohmann::json({{"error", "No window with id: 12345."}}));
  // The badge set for the tab by the browser's id reads back and is drawn
  // on the extension's button while that tab is active.
  EXPECT_EQ(calls["badge"], "ON");
  EXPECT_EQ(controller_->extActionState.Get("ids", suite_->id, "t1", "text"), "ON");
  CefRefPtr<CefBrowser> toolbar;
  ASSERT_TRUE(WaitFor([&] { return (toolbar = controller_->uiBrowsers[kUiToolbar]) && controller_->uiReady[kUiToolbar]; }));
  const std::string badge = "(() => { const b = document.querySelector('[data-ext=\"" + suite_->id +
                            "\"] .ext-badge'); return b ? b.textContent : null; })()";
  EXPECT_TRUE(WaitFor([&] { return EvaluateInPage(toolbar, badge) == "ON"; })) << EvaluateInPage(toolbar, badge);
  EXPECT_EQ(calls["zoomSettings"], nlohmann::json({{"mode", "automatic"}, {"scope", "per-tab"}, {"defaultZoomFactor", 1}}));
  // The port reaches the tab's content script.
  EXPECT_EQ(calls["port"], nlohmann::json({{"pong", "ping"}, {"path", "/page-ids"}, {"name", "ids"}}));
  // The extension's own page in a tab takes a message sent to that tab.
  EXPECT_EQ(calls["pageMessage"], nlohmann::json({{"got", 1}, {"where", "/page.html"}, {"from", suite_->id}}));
}

TEST_F(ExtensionIdsEngineTest, ScriptsNamedByChromiumsIdsLandInThatTabInABurst) {
  WriteWorkspace({{"a", {{"a0", "/plain-a"}}}, {"b", {{"b0", "/plain-b"}}}});
  const auto landed = [&](size_t count) { return WaitFor([&] { return Reports("landed").size() >= count; }); };
  const auto burstUrl = [&](const std::string& name) { return suite_->host.Url("/burst-" + name); };
  // Each workspace's worker is running (it heard "install") before its
  // first /burst tab opens, and that tab's Chromium id is bound to it.
  StartBrowser();
  ASSERT_TRUE(WaitFor([&] { return !Replies("a", "runtime.installed").empty(); })) << CallsText();
  controller_->NewTab("a", burstUrl("a0"), false);
  ASSERT_TRUE(landed(1)) << CallsText();
  controller_->ActivateSpace("b");
  ASSERT_TRUE(WaitFor([&] { return !Replies("b", "runtime.installed").empty(); })) << CallsText();
  const std::string b0 = controller_->NewTab("b", burstUrl("b0"), false);
  ASSERT_TRUE(landed(2)) << CallsText();
  // Then the burst, in both workspaces at once.
  constexpr int kBurst = 4;
  for (int i = 1; i <= kBurst; ++i) {
    controller_->NewTab("a", burstUrl("a" + std::to_string(i)), false);
    controller_->NewTab("b", burstUrl("b" + std::to_string(i)), false);
  }
  const size_t expected = 2 * (kBurst + 1);
  ASSERT_TRUE(landed(expected)) << Reports("landed").size() << " of " << expected << "\n" << CallsText();
  std::set<std::string> urls;
  for (const nlohmann::json& report : Reports("landed")) {
    EXPECT_EQ(report["landed"], report["url"]) << report;
    urls.insert(report.value("url", ""));
  }
  EXPECT_EQ(urls.size(), expected);

  // Another workspace's Chromium may give one of its tabs the same number:
  // b0's id, now known for a tab of workspace a, still reaches b0 when b's
  // worker names it (b0 is asked again, and takes the number back).
  const int64_t b0Number = controller_->ExtTabId(b0);
  ASSERT_TRUE(IsChromiumTabIdRange(b0Number)) << b0Number;
  controller_->AdoptExtTabId("a0", b0Number);
  ASSERT_EQ(controller_->extTabKeys.at(b0Number), "a0");
  suite_->host.ClearReports();
  controller_->FindTabRuntime(b0)->browser->Reload();
  ASSERT_TRUE(landed(1)) << CallsText();
  EXPECT_EQ(Reports("landed")[0]["landed"], burstUrl("b0")) << Reports("landed")[0];
  EXPECT_EQ(controller_->extTabKeys.at(b0Number), b0);
  EXPECT_FALSE(IsChromiumTabIdRange(controller_->ExtTabId("a0")));
}

TEST_F(ExtensionIdsEngineTest, AClosedTabsIdNamesNoTabAndCallsAnswerOnlyForWhatTheyDid) {
  WriteWorkspace({{"tw", {{"t0", "/plain-tw"}}}});
  StartBrowser();
  // The worker listens for tabs made, replaced and removed.
  ASSERT_TRUE(WaitFor([&] { return Replies("tw", "events.listen").size() >= 3; })) << CallsText();
  // Two tabs on one address (the fragment is not part of it).
  const std::string first = controller_->NewTab("tw", suite_->host.Url("/twin#1"), false);
  const std::string second = controller_->NewTab("tw", suite_->host.Url("/twin#2"), false);
  ASSERT_TRUE(WaitFor([&] { return Reports("twin").size() >= 2; })) << CallsText();
  int64_t closedId = 0;
  for (const nlohmann::json& twin : Reports("twin")) {
    if (twin["hash"] == "#1") closedId = twin["id"];
  }
  ASSERT_NE(closedId, 0);
  controller_->CloseTab(first, false);
  ASSERT_TRUE(WaitFor([&] { return !controller_->model.FindTab(first); }));
  const std::string go = controller_->NewTab("tw", suite_->host.Url("/twin-go"), true);
  ASSERT_TRUE(WaitFor([&] { return !Reports("closeMe").empty(); })) << CallsText();

  const nlohmann::json calls = Reports("twinCalls").front();
  SCOPED_TRACE(calls.dump());
  // The closed tab's id names no tab, though another shows its address.
  const nlohmann::json noClosedTab = {{"error", "No tab with id: " + std::to_string(closedId) + "."}};
  for (const char* call : {"executeScript", "sendMessage", "get", "remove"}) EXPECT_EQ(calls[call], noClosedTab) << call;
  EXPECT_EQ(calls["removeUnknown"], nlohmann::json({{"error", "No tab with id: 123."}}));
  EXPECT_EQ(calls["otherTwin"], "#2");
  EXPECT_TRUE(controller_->model.FindTab(second));
  // The extension's page in a tab is that tab by the id it was sent from,
  // and its removal answers as done: the page going takes no call with it.
  const std::string page = "chrome-extension://" + suite_->id + "/page.html";
  EXPECT_EQ(calls["pageGet"], page);
  EXPECT_EQ(calls["pageUpdate"], true);
  EXPECT_EQ(calls["pageRemove"], "removed") << CallsText();
  EXPECT_TRUE(WaitFor([&] {
    for (const Tab& tab : controller_->model.tabs) {
      if (tab.url == page) return false;
    }
    return true;
  })) << "the page's tab is still open";
  EXPECT_NE(JsonGetString(calls["openPopup"], "error", "").find("not supported here"), std::string::npos);
  // The tab that asked closes by its own id.
  EXPECT_EQ(Reports("closeMe").front(), "removed");
  EXPECT_TRUE(WaitFor([&] { return !controller_->model.FindTab(go); }));
  // Each removal reached the browser once: the closed twin, 123, the page
  // and the tab that asked.
  EXPECT_EQ(Replies("tw", "tabs.remove").size(), 4u) << CallsText();

  // Every tab opened here was announced, and a tab whose number changed
  // once the extension named it by Chromium's is announced as replaced; no
  // tab ends under a number the extension has not heard of. (Events come
  // one by one through the pages: wait for each.)
  const auto heard = [&] {
    std::set<int64_t> ids;
    for (const nlohmann::json& created : Reports("created")) ids.insert(created.value("id", int64_t{0}));
    for (const nlohmann::json& replaced : Reports("replaced")) {
      if (ids.count(replaced.value("removed", int64_t{0}))) ids.insert(replaced.value("added", int64_t{0}));
    }
    return ids;
  };
  std::set<std::string> createdUrls;
  for (const nlohmann::json& created : Reports("created")) createdUrls.insert(created.value("url", ""));
  for (const char* path : {"/twin#1", "/twin#2", "/twin-go"}) {
    EXPECT_TRUE(createdUrls.count(suite_->host.Url(path))) << path;
  }
  int64_t secondId = 0;
  for (const nlohmann::json& twin : Reports("twin")) {
    if (twin["hash"] == "#2") secondId = twin["id"];
  }
  EXPECT_TRUE(WaitFor([&] { return heard().count(secondId) > 0; }))
      << "the second twin's Chromium id was never announced: " << nlohmann::json(Reports("replaced")).dump();
  ASSERT_TRUE(WaitFor([&] { return Reports("removedTab").size() >= 3; })) << "first twin, own page, /twin-go";
  for (const nlohmann::json& removed : Reports("removedTab")) {
    EXPECT_TRUE(WaitFor([&] { return heard().count(removed.get<int64_t>()) > 0; }))
        << removed << " " << nlohmann::json(Reports("replaced")).dump() << " "
        << nlohmann::json(Reports("created")).dump();
  }
}

TEST_F(ExtensionIdsEngineTest, InstalledIsHeardOncePerWorkspaceAndVersion) {
  // The content script greets the worker from workspace one's page, so its
  // worker runs at every start.
  WriteWorkspace({{"one", {{"o1", "/page-one"}}}, {"two", {{"w1", "/plain-two"}}}});
  const auto heard = [&](size_t count) { return WaitFor([&] { return Reports("installed").size() >= count; }); };

  // The first start: each workspace's copy hears "install" once.
  StartBrowser();
  ASSERT_TRUE(heard(1)) << CallsText();
  EXPECT_EQ(Reports("installed")[0], nlohmann::json({{"reason", "install"}}));
  controller_->ActivateSpace("two");
  ASSERT_TRUE(heard(2));
  EXPECT_EQ(Reports("installed")[1], nlohmann::json({{"reason", "install"}}));
  ASSERT_NO_FATAL_FAILURE(QuitBrowser());

  // The next start: Chromium reports it installed again and the browser
  // says it was seen; the worker, greeted by its page, hears nothing.
  StartBrowser();
  controller_->ActivateSpace("one");  // the last start left "two" active
  ASSERT_TRUE(WaitFor([&] { return !Reports("calls").empty() && !Replies("one", "runtime.installed").empty(); }))
      << CallsText();
  for (const nlohmann::json& reply : Replies("one", "runtime.installed")) EXPECT_EQ(reply, nlohmann::json({{"ok", nullptr}}));
  EXPECT_TRUE(Reports("installed").empty()) << Reports("installed")[0];
  ASSERT_NO_FATAL_FAILURE(QuitBrowser());

  // An update signed with the same key: "update" with the version before,
  // in the one workspace that starts.
  ASSERT_TRUE(InstallVersion("2.0"));
  StartBrowser();
  controller_->ActivateSpace("one");
  ASSERT_TRUE(heard(1)) << CallsText();
  EXPECT_EQ(Reports("installed")[0], nlohmann::json({{"reason", "update"}, {"previousVersion", "1.0"}}));
  EXPECT_EQ(Replies("one", "runtime.installed").size(), 1u);
  // Only the new version's code ran: the profile's worker was registered
  // anew from the updated files.
  for (const nlohmann::json& code : Reports("started")) EXPECT_EQ(code, "2.0");
}

TEST_F(ExtensionIdsEngineTest, AFoldersNewVersionIsAnUpdateOncePerWorkspace) {
  // A developer's folder, registered in place, whose worker reports what
  // runtime.onInstalled says.
  const fs::path folder = suite_->host.Root() / "dev" / "folder-ext";
  // Each version's worker code tells which version it is.
  const auto writeFolder = [&](const std::string& version) {
    const std::string manifest = R"({"manifest_version": 3, "name": "Folder", "version": ")" + version +
                                 R"(", "background": {"service_worker": "sw.js"}})";
    return WriteFileAtomic(folder / "manifest.json", manifest) &&
           WriteFileAtomic(folder / "sw.js", "const REPORT = '" + suite_->host.Url("/report") + "';\n" +
                                                 "const CODE = '" + version + "';\n" + R"JS(
chrome.runtime.onInstalled.addListener((details) => fetch(REPORT,
    {method: 'POST', body: JSON.stringify({name: 'folderInstalled', value: Object.assign({code: CODE}, details)})}));
)JS");
  };
  ASSERT_TRUE(writeFolder("1.0"));
  std::string id;
  {
    std::optional<ExtensionsManager::Result> result;
    ExtensionsManager manager(DataDir() / "Extensions", nullptr);
    manager.InstallFromFolder(folder, [&](const ExtensionsManager::Result& r) { result = r; });
    ASSERT_TRUE(RunUntil([&] { return result.has_value(); }, 60000));
    ASSERT_TRUE(result->ok) << result->code << " " << result->message;
    for (const ExtensionRecord& record : manager.records()) {
      if (record.source == "folder") id = record.id;
    }
  }
  ASSERT_FALSE(id.empty());
  // Each start runs the start-up steps first, which refresh the folder's
  // copy, then launches every workspace's Chromium anew on the folders.
  const auto startOnFolders = [&] {
    CefRefPtr<CefCommandLine> startLine = CefCommandLine::CreateCommandLine();
    suite_->load = suite_->host.LoadExtensions(
        PrepareExtensionsAtStart(DataDir(), fs::path(OMBRIX_SOURCE_DIR) / "ui", {"en"}, startLine));
    ASSERT_NO_FATAL_FAILURE(QuitBrowser());
    WriteWorkspace({{"f1", {{"f1t", "/plain-f1"}}}, {"f2", {{"f2t", "/plain-f2"}}}});
    StartBrowser();
  };
  // f1 starts with the browser, f2 once activated; each copy hears once.
  const auto heardInEach = [&](const nlohmann::json& expected) {
    ASSERT_TRUE(WaitFor([&] { return Reports("folderInstalled").size() >= 1; })) << CallsText();
    controller_->ActivateSpace("f2");
    ASSERT_TRUE(WaitFor([&] { return Reports("folderInstalled").size() >= 2; })) << CallsText();
    for (const nlohmann::json& heard : Reports("folderInstalled")) EXPECT_EQ(heard, expected);
  };
  ASSERT_NO_FATAL_FAILURE(startOnFolders());
  ASSERT_NO_FATAL_FAILURE(heardInEach({{"code", "1.0"}, {"reason", "install"}}));

  // The developer raises the version and starts the browser again: the
  // registry shows it, and each workspace's worker, now running the new
  // code, hears one "update".
  ASSERT_TRUE(writeFolder("1.1"));
  ASSERT_NO_FATAL_FAILURE(startOnFolders());
  ASSERT_TRUE(controller_->extensions->registry().Find(id));
  EXPECT_EQ(controller_->extensions->registry().Find(id)->version, "1.1");
  ASSERT_NO_FATAL_FAILURE(heardInEach({{"code", "1.1"}, {"reason", "update"}, {"previousVersion", "1.0"}}));
}

TEST_F(ExtensionIdsEngineTest, RemovalDeletesTheExtensionsStorageInEveryWorkspace) {
  // An extension of its own, whose page reports what it finds stored
  // (chrome.storage.local and its local storage), then stores a mark in both
  // and says so. (Chromium may load the page again as the extension is
  // loaded anew: the first report of each visit tells what the page found,
  // and a late report of the visit before is told apart by its query.)
  const test_support::TestSigningKey key = test_support::TestSigningKey::Ec();
  const std::string id = ExtensionIdFromKey(key.PublicKeyDer());
  const std::string manifest =
      R"({"manifest_version": 3, "name": "Keeper", "version": "1.0", "permissions": ["storage"]})";
  const std::string script = "const REPORT = '" + suite_->host.Url("/report") + "';\n" + R"JS(
(async () => {
  const stored = (await chrome.storage.local.get('mark')).mark || null;
  const local = localStorage.getItem('mark');
  const visit = location.search;
  await fetch(REPORT, {method: 'POST', body: JSON.stringify({name: 'found', value: {stored, local, visit}})});
  localStorage.setItem('mark', 'kept');
  await chrome.storage.local.set({mark: 'kept'});
  fetch(REPORT, {method: 'POST', body: JSON.stringify({name: 'written', value: visit})});
})();
)JS";
  const std::string zip = test_support::MakeZip(
      suite_->host.Root() / "keeper.scratch",
      {{"manifest.json", manifest}, {"keep.html", "<!doctype html><script src=keep.js></script>"}, {"keep.js", script}});
  const fs::path crx = suite_->host.Root() / "keeper.crx";
  ASSERT_TRUE(WriteFileAtomic(crx, test_support::SignedCrx3({&key}, key, zip)));
  const auto install = [&] {
    std::optional<ExtensionsManager::Result> result;
    ExtensionsManager manager(DataDir() / "Extensions", nullptr);
    manager.InstallFromFile(crx, [&](const ExtensionsManager::Result& r) { result = r; });
    ASSERT_TRUE(RunUntil([&] { return result.has_value(); }, 60000));
    ASSERT_TRUE(result->ok) << result->code << " " << result->message;
  };
  // The start-up steps, then a browser started anew on what they gave.
  const auto restart = [&] {
    StopBrowser();
    CefRefPtr<CefCommandLine> startLine = CefCommandLine::CreateCommandLine();
    suite_->load = suite_->host.LoadExtensions(
        PrepareExtensionsAtStart(DataDir(), fs::path(OMBRIX_SOURCE_DIR) / "ui", {"en"}, startLine));
    ASSERT_NO_FATAL_FAILURE(QuitBrowser());
    StartBrowser();
  };
  // Where the extension's page is opened: each workspace, and an account
  // (a profile of its own) in the first, made at the first start.
  std::vector<std::pair<std::string, std::string>> places = {{"k1", ""}, {"k2", ""}};
  // The extension's page in a tab of each place, one after the other, closed
  // once it stored its mark. What each found.
  int visits = 0;
  const auto visit = [&] {
    std::vector<nlohmann::json> found;
    for (const auto& [space, folder] : places) {
      const std::string query = "?" + std::to_string(++visits);
      const auto firstOfThisVisit = [&](const std::string& name) -> std::optional<nlohmann::json> {
        for (const nlohmann::json& report : Reports(name)) {
          if (report.is_object() ? report.value("visit", "") == query : report == query) return report;
        }
        return std::nullopt;
      };
      controller_->ActivateSpace(space);
      const std::string tab =
          controller_->NewTab(space, "chrome-extension://" + id + "/keep.html" + query, true, "", folder);
      EXPECT_FALSE(tab.empty()) << space << " " << folder;
      if (tab.empty()) continue;
      EXPECT_TRUE(WaitFor([&] { return firstOfThisVisit("written").has_value(); })) << "no mark in " << space << folder;
      if (std::optional<nlohmann::json> report = firstOfThisVisit("found")) {
        report->erase("visit");
        found.push_back(*report);
      }
      controller_->CloseTab(tab, false);
      // Gone before the next restart, or the page comes back with the
      // session and stores its mark again after the wipe.
      EXPECT_TRUE(WaitFor([&] { return !controller_->model.FindTab(tab); })) << space << folder;
    }
    return found;
  };
  const nlohmann::json nothing = {{"local", nullptr}, {"stored", nullptr}};
  const nlohmann::json kept = {{"local", "kept"}, {"stored", "kept"}};
  const auto profileOf = [&](const std::pair<std::string, std::string>& place) {
    return DataDir() / ("Account-" + (place.second.empty() ? place.first : place.second)) / "Default";
  };
  WriteWorkspace({{"k1", {{"k1t", "/plain-k1"}}}, {"k2", {{"k2t", "/plain-k2"}}}});
  ASSERT_NO_FATAL_FAILURE(install());
  ASSERT_NO_FATAL_FAILURE(restart());
  const std::string account = controller_->CreateFolder("k1", "Keeper account", {}, true, "", "", "", "");
  ASSERT_FALSE(account.empty());
  places.emplace_back("k1", account);
  EXPECT_EQ(visit(), std::vector<nlohmann::json>(places.size(), nothing));
  // What it stored is there at the next start.
  ASSERT_NO_FATAL_FAILURE(restart());
  EXPECT_EQ(visit(), std::vector<nlohmann::json>(places.size(), kept));
  for (const auto& place : places) {
    EXPECT_TRUE(fs::exists(profileOf(place) / "Local Extension Settings" / id)) << place.first << place.second;
  }

  // Removed: the next start of each profile deletes what it stored there, so
  // the same package installed again finds nothing, in every profile.
  controller_->RemoveExtension(id);
  ASSERT_NO_FATAL_FAILURE(restart());
  for (const auto& place : places) {
    controller_->ActivateSpace(place.first);
    controller_->NewTab(place.first, suite_->host.Url("/plain-after"), true, "", place.second);
    const std::string profile = place.second.empty() ? place.first : place.second;
    ASSERT_TRUE(WaitFor([&] { return controller_->profiles->IsReady(profile); })) << profile;
    EXPECT_TRUE(WaitFor([&] { return !fs::exists(profileOf(place) / "Local Extension Settings" / id); })) << profile;
  }
  ASSERT_NO_FATAL_FAILURE(install());
  ASSERT_NO_FATAL_FAILURE(restart());
  EXPECT_EQ(visit(), std::vector<nlohmann::json>(places.size(), nothing));

  // Removed and installed again before the next start: the removal wipes
  // all the same.
  controller_->RemoveExtension(id);
  ASSERT_NO_FATAL_FAILURE(install());
  ASSERT_NO_FATAL_FAILURE(restart());
  EXPECT_EQ(visit(), std::vector<nlohmann::json>(places.size(), nothing));
}

}  // namespace
}  // namespace quorl
