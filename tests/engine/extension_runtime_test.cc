// Extensions on a started browser over real Chromium: a small Manifest V3
// extension (service worker, content script, popup, options page), patched
// with the shim and loaded into the profiles of two workspaces, calls the
// browser through the bridge. Its worker reports what it saw to a loopback
// server: each workspace's worker lists only its own tabs, creates, updates
// and removes the program's tabs, reaches its content script, runs script
// and captures the tab, and hears tab events. A second extension that the
// registry has disabled is refused. The popup and the options page open.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <tuple>

#include "browser/app_paths.h"
#include "browser/browser_controller.h"
#include "browser/extension_id.h"
#include "browser/extension_shim.h"
#include "browser/workspace_store.h"
#include "engine/cef_command_line.h"
#include "engine/cef_parser.h"
#include "support/crx_builder.h"
#include "support/engine_test_env.h"
#include "support/loopback_http_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;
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

struct Report {
  std::string name;
  nlohmann::json value;
};

class ExtensionRuntimeEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<test_support::LoopbackHttpServer>(
        [this](const test_support::HttpRequest& request, test_support::HttpConnection& connection) {
          if (request.Path() == "/report") {
            nlohmann::json parsed = nlohmann::json::parse(request.body, nullptr, false);
            std::lock_guard<std::mutex> lock(mutex_);
            if (parsed.is_object()) reports_.push_back({parsed.value("name", ""), parsed.value("value", nlohmann::json())});
            connection.Respond(200, "", "text/plain", {{"Access-Control-Allow-Origin", "*"}});
            return;
          }
          connection.Respond(200, "<title>T" + request.Path() + "</title><body>page</body>", "text/html");
        });
    const fs::path data = root_.path() / "data";
    env_.Set("QUORL_USER_DATA_DIR", data.string());
    env_.Set("QUORL_UI_DIR", std::string(OMBRIX_SOURCE_DIR) + "/ui");
    InitAppPaths();

    static test_support::TestSigningKey* key = new test_support::TestSigningKey(test_support::TestSigningKey::Rsa());
    static test_support::TestSigningKey* key2 = new test_support::TestSigningKey(test_support::TestSigningKey::Ec());
    const std::string report = "'" + server_->Url("/report") + "';\n";
    id_ = WriteExtension(data / "Extensions" / "runtime", *key,
                         R"("permissions": ["tabs", "scripting", "activeTab"], "host_permissions": ["<all_urls>"],
                            "content_scripts": [{"matches": ["http://*/*"], "js": ["content.js"]}],
                            "action": {"default_popup": "popup.html"}, "options_page": "options.html",)",
                         "const REPORT = " + report + "const CREATED = '" + server_->Url("/created") + "';\n" + kWorker);
    disabledId_ = WriteExtension(data / "Extensions" / "disabled", *key2, R"("host_permissions": ["<all_urls>"],)",
                                 "const REPORT = " + report + kDisabledWorker);
    nlohmann::json records = nlohmann::json::array();
    for (const auto& [id, folder, enabled] : {std::tuple{id_, "runtime", true}, {disabledId_, "disabled", false}}) {
      records.push_back({{"id", id}, {"name", folder}, {"version", "1.0"}, {"description", ""}, {"icon", ""},
                         {"popup", enabled ? "popup.html" : ""}, {"options", enabled ? "options.html" : ""},
                         {"dir", fs::canonical(data / "Extensions" / folder).string()}, {"source", "file"},
                         {"enabled", enabled}, {"pinned", true}});
    }
    std::ofstream(data / "Extensions" / "registry.json") << nlohmann::json{{"extensions", records}, {"version", 1}};

    // Both folders are loaded, as a registry edited after the start would
    // leave them; the disabled one must still be refused.
    CefRefPtr<CefCommandLine> line = CefCommandLine::GetGlobalCommandLine();
    std::string loaded = line->GetSwitchValue("load-extension").ToString();
    for (const char* folder : {"runtime", "disabled"}) {
      loaded += (loaded.empty() ? "" : ",") + fs::canonical(data / "Extensions" / folder).string();
    }
    previousLoad_ = line->GetSwitchValue("load-extension").ToString();
    line->AppendSwitchWithValue("load-extension", loaded);

    WorkspaceDocument document;
    Space home;
    home.id = "home";
    home.name = "Home";
    home.color = "#6E7BF2";
    Space work = home;
    work.id = "work";
    work.name = "Work";
    document.spaces = {home, work};
    auto tab = [&](const std::string& id, const std::string& space, const std::string& path) {
      Tab t;
      t.id = id;
      t.space_id = space;
      t.url = server_->Url(path);
      return t;
    };
    document.tabs = {tab("h1", "home", "/page-home"), tab("h2", "home", "/other"), tab("w1", "work", "/page-work")};
    document.spaces[0].active_tab_id = "h1";
    document.spaces[1].active_tab_id = "w1";
    document.active_space_id = "home";
    document.settings.startup = "restore";
    document.settings.onboarded = true;
    fs::create_directories(data);
    std::ofstream(data / "workspace.json") << WorkspaceToJson(Workspace(std::move(document)));

    controller_ = std::make_unique<BrowserController>();
    controller_->Start();
    ASSERT_TRUE(RunUntil([&] { return controller_->readyForUrls; }, 60000));
  }

  void TearDown() override {
    controller_.reset();
    // Later suites start profiles without these folders, which go now.
    CefCommandLine::GetGlobalCommandLine()->AppendSwitchWithValue("load-extension", previousLoad_);
  }

  // Writes an extension folder with a key (so its id is known), a worker
  // and the pages, and patches it with the shim as the start-up would.
  std::string WriteExtension(const fs::path& dir, const test_support::TestSigningKey& key, const std::string& extra,
                             const std::string& worker) {
    fs::create_directories(dir);
    const std::string der = key.PublicKeyDer();
    std::ofstream(dir / "manifest.json") << R"({"manifest_version": 3, "name": "x", "version": "1.0", )" << extra
                                         << R"("background": {"service_worker": "sw.js"}, "key": ")"
                                         << CefBase64Encode(der.data(), der.size()).ToString() << "\"}";
    std::ofstream(dir / "sw.js") << worker;
    std::ofstream(dir / "content.js") << kContentScript;
    std::ofstream(dir / "popup.html") << "<script src=popup.js></script>";
    std::ofstream(dir / "popup.js") << "fetch(" << "'" << server_->Url("/report")
                                    << "', {method: 'POST', body: JSON.stringify({name: 'popup', value: 1})});";
    std::ofstream(dir / "options.html") << "<title>Options</title>";
    EXPECT_TRUE(PatchExtensionForShim(dir, fs::path(OMBRIX_SOURCE_DIR) / "ui" / "extension-shim"));
    return ExtensionIdFromKey(der);
  }

  // The reports of `name` so far.
  std::vector<nlohmann::json> Reports(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<nlohmann::json> values;
    for (const Report& report : reports_) {
      if (report.name == name) values.push_back(report.value);
    }
    return values;
  }

  bool WaitFor(const std::string& name, size_t count) {
    return RunUntil([&] { return Reports(name).size() >= count; }, 60000);
  }

  std::unique_ptr<test_support::LoopbackHttpServer> server_;
  test_support::ScopedEnv env_;
  test_support::TempDir root_;
  std::unique_ptr<BrowserController> controller_;
  std::string id_, disabledId_, previousLoad_;
  std::mutex mutex_;
  std::vector<Report> reports_;  // guarded by mutex_
};

TEST_F(ExtensionRuntimeEngineTest, WorkersCallTheBrowserInTheirOwnWorkspace) {
  // The home workspace's worker ran its calls against the active home tab.
  ASSERT_TRUE(WaitFor("done", 1)) << "the extension never finished its calls";
  // Then the work workspace's profile starts with its tab.
  controller_->ActivateSpace("work");
  ASSERT_TRUE(WaitFor("done", 2));

  std::vector<nlohmann::json> queries = Reports("query");
  ASSERT_EQ(queries.size(), 2u);
  const nlohmann::json homeUrls = {server_->Url("/page-home"), server_->Url("/other")};
  const nlohmann::json workUrls = {server_->Url("/page-work")};
  EXPECT_EQ(queries[0], homeUrls);
  EXPECT_EQ(queries[1], workUrls);
  for (const nlohmann::json& answer : Reports("sendMessage")) EXPECT_TRUE(answer.contains("pong")) << answer;
  EXPECT_EQ(Reports("sendMessage")[0]["pong"], "/page-home");
  EXPECT_EQ(Reports("executeScript")[0], nlohmann::json::array({"T/page-home"}));
  for (const nlohmann::json& capture : Reports("capture")) EXPECT_EQ(capture, "data:image/jpeg;base64,");
  const nlohmann::json lifecycle = Reports("lifecycle")[0];
  EXPECT_EQ(lifecycle.value("created", ""), server_->Url("/created")) << lifecycle;
  EXPECT_EQ(lifecycle.value("pinned", false), true) << lifecycle;
  EXPECT_EQ(lifecycle.value("left", 0), 2) << lifecycle;
  // Activating the other home tab reaches the home worker, and that tab's
  // load completes.
  controller_->ActivateSpace("home");
  controller_->ActivateTab("h2", false);
  EXPECT_TRUE(WaitFor("onActivated", 1));
  EXPECT_TRUE(RunUntil([&] {
    for (const nlohmann::json& update : Reports("onUpdated")) {
      if (update.value("url", "") == server_->Url("/other")) return true;
    }
    return false;
  }, 60000));

  // The disabled extension's calls are refused in every profile.
  ASSERT_TRUE(WaitFor("disabled", 1));
  EXPECT_EQ(Reports("disabled")[0], nlohmann::json({{"error", "Unknown extension"}}));
}

TEST_F(ExtensionRuntimeEngineTest, PopupAndOptionsPageOpen) {
  ASSERT_TRUE(RunUntil([&] { return controller_->profiles->IsReady("home"); }, 60000));
  controller_->OpenExtensionPopup(id_, CefRect(400, 4, 28, 28));
  ASSERT_TRUE(controller_->extensionPopup);
  EXPECT_TRUE(WaitFor("popup", 1)) << "the popup page did not run";
  controller_->OnPopupClosed();
  EXPECT_TRUE(RunUntil([&] { return !controller_->extensionPopup; }));

  controller_->OpenExtensionOptions(id_);
  const std::string options = "chrome-extension://" + id_ + "/options.html";
  const std::string tabId = controller_->model.ActiveTabId();
  const Tab* tab = controller_->model.FindTab(tabId);
  ASSERT_TRUE(tab);
  EXPECT_EQ(tab->url, options);
  EXPECT_EQ(tab->space_id, "home");
  EXPECT_TRUE(RunUntil(
      [&] {
        const Tab* t = controller_->model.FindTab(tabId);
        return t && t->title == "Options";
      },
      60000));
}

}  // namespace
}  // namespace quorl
