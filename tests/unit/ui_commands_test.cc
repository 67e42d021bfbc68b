// The UI command groups of this bridge, asked through the bridge as a page
// asks: which names exist, the defaults of missing or mistyped members, the
// clamps of numbers from pages, what reaches the model and the managers, the
// secrets that only explicit commands hand out, and the direct commands'
// one answer (later, and also when the reply is lost).
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <set>

#include "browser/browser_controller.h"
#include "browser/file_util.h"
#include "browser/extension_registry.h"
#include "browser/extensions_manager.h"
#include "browser/mcp_server.h"
#include "browser/proxy_manager.h"
#include "browser/shortcut_keys.h"
#include "browser/ui_bridge.h"
#include "browser/ui_surface.h"
#include "engine/cef_task.h"
#include "support/engine_loop.h"
#include "support/scoped_env.h"
#include "support/proxy_store_writer.h"
#include "support/temp_dir.h"
#include "support/workspace_fixture.h"
#include "ui_stubs.h"

namespace quorl {
namespace {

using test::RecordingCallback;
using test::StubBrowser;
using test::StubFrame;
using test_support::MakeAccount;
using test_support::MakeGroup;
using test_support::MakeSpace;
using test_support::MakeTab;
using test_support::MakeWorkspace;

// Sends requests as the sheet page to a model with two workspaces, s1 and s2. An account and a tab
// group sit in s1, and there are no tabs. Tests that need a proxy, MCP or extensions manager put
// one on controller_ themselves.
class UiCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cef_engine::StartThreads());
    controller_ = std::make_unique<BrowserController>();
    controller_->uiBrowsers[kUiSheet] = sheet_;
    controller_->model = MakeWorkspace({MakeSpace("s1"), MakeSpace("s2")},
                                       {MakeAccount("acct", "s1"), MakeGroup("grp", "s1")}, {});
  }
  void TearDown() override {
    // Torn down in reverse: the bridge points at the controller, and the engine threads have to
    // outlast both.
    bridge_.reset();
    controller_.reset();
    cef_engine::StopThreads();
  }

  UiBridge& Bridge() {
    // Built at the first request, so a test can finish setting up controller_ before the bridge
    // exists.
    if (!bridge_) bridge_ = std::make_unique<UiBridge>(controller_.get());
    return *bridge_;
  }
  // Sends the query and returns its callback, answered or not yet.
  CefRefPtr<RecordingCallback> Send(const std::string& request) {
    // The caller holds the callback, so an answer that comes after OnQuery has returned can still
    // be read. For such commands the test has to run the UI loop before it looks at the answers.
    CefRefPtr<RecordingCallback> callback = new RecordingCallback();
    Bridge().OnQuery(sheet_, new StubFrame(true, "ombrix://ui/sheet.html"), 1, request, false, callback);
    return callback;
  }
  // The one answer a query gets before OnQuery returns.
  std::string Ask(const std::string& request) {
    // For commands that reply inside the call. A missing answer fails the check and comes back as
    // empty text, so the caller's own comparison fails as well instead of reading past the end.
    CefRefPtr<RecordingCallback> callback = Send(request);
    EXPECT_EQ(callback->answers.size(), 1u) << request;
    return callback->answers.empty() ? "" : callback->answers.front();
  }
  json AskValue(const std::string& request) {
    const std::string answer = Ask(request);
    EXPECT_EQ(answer.rfind("ok:", 0), 0u) << answer;
    // An answer of just "ok:" carries no value and is read as null; text that does not parse gives
    // null too. Tests that must tell null from a refusal rely on the check of the "ok:" prefix
    // above.
    return ParseJson(answer.size() > 3 ? answer.substr(3) : "null").value_or(json());
  }
  size_t TabCount(const std::string& space) { return controller_->model.TabsInSpaceOrder(space).size(); }

  void UseProxies(const ProxyState& state) {
    // The state is written to disk first because the manager receives only the directory, not the
    // nodes. Building it before the write would leave it without them.
    ASSERT_TRUE(test_support::WriteTestProxyStore(dir_.path(), state));
    controller_->proxies = std::make_unique<ProxyManager>(dir_.path(), [] {});
  }

  // Holds the files of the managers. TearDown drops the controller, and its managers with it,
  // before the members are destroyed, so the directory outlasts whatever still saves into it.
  test_support::TempDir dir_;
  std::unique_ptr<BrowserController> controller_;
  std::unique_ptr<UiBridge> bridge_;
  CefRefPtr<StubBrowser> sheet_ = new StubBrowser(3);
};

TEST_F(UiCommandsTest, EveryBuiltGroupIsRegisteredAndTheUnbuiltOnesAreNot) {
  // The names are written out by hand, so a command that loses its registration or is renamed
  // fails here by name. The check goes one way: a registered command that is absent from these
  // lists does not fail.
  const std::set<std::string> ours = {
      "state.get", "localization.get", "tab.new", "omnibox.open", "tab.activate", "tab.close", "tab.navigate",
      "tab.move", "tab.pin", "tab.duplicate", "tab.sleep", "tab.openIn", "tab.reopen", "nav.back", "nav.forward",
      "nav.reload", "nav.stop", "page.zoom", "command", "space.activate", "update.check", "update.download",
      "update.cancel", "update.install", "update.openPage", "proxy.setTarget", "proxy.import", "proxy.nodeUpsert",
      "proxy.nodeRemove", "proxy.nodeClear", "proxy.subAdd", "proxy.subRefresh", "proxy.subRemove",
      "proxy.setConfig", "proxy.test", "proxy.detectLocal", "proxy.checkIp", "mcp.setConfig", "mcp.call",
      "ext.install", "ext.installFile", "ext.pick", "ext.remove", "ext.enable", "ext.pin", "ext.fileAccess", "ext.options",
      "ext.click", "ext.popup", "ui.systemAppearance", "app.quit", "app.copyText", "app.restart", "sheet.show",
      "sheet.close", "sheet.ready", "sheet.painted", "sheet.prepare", "suggest.ready", "suggest.close",
      "peek.ready", "ui.peek", "ui.sidebarWidth", "ui.sidebarVisible", "ui.omniboxRect", "omnibox.suggest",
      "omnibox.key", "window.control", "ui.focusContent",
      // The explicit secret requests of the settings page.
      "mcp.token", "proxy.shareLink", "proxy.subUrl",
      // The subscription switch of the proxy section.
      "proxy.subEnable"};
  for (const std::string& name : ours) EXPECT_TRUE(Bridge().HasCommand(name)) << name;
  // The groups of the workspace, library, settings and page services.
  for (const char* other : {"space.create", "folder.create", "bookmark.add", "history.search", "data.clear",
                            "download.open", "settings.set", "webdark.toggleSite", "external.open",
                            "app.defaultBrowser"}) {
    EXPECT_TRUE(Bridge().HasCommand(other)) << other;
  }
  for (const char* other : {"shortcuts.set", "shortcuts.reset", "shortcuts.record", "find.query", "find.stop",
                            "ui.menu", "ui.mainMenu"}) {
    EXPECT_TRUE(Bridge().HasCommand(other)) << other;
  }
}

TEST_F(UiCommandsTest, TheDefaultBrowserQuestionLeavesTheUiThreadFreeAndItsAnswerIsKept) {
  // A slow xdg-settings (a shell script starting many programs on a busy
  // machine) answers later; the query returns at once.
  test_support::ScopedEnv env;
  std::filesystem::create_directories(dir_.path() / "bin");
  const std::filesystem::path tool = dir_.path() / "bin" / "xdg-settings";
  const std::filesystem::path asked = dir_.path() / "asked";
  // Each run of the script leaves one "x" line in the file, waits two seconds and then names a
  // desktop file that is not this browser's. The wait makes it certain that an answer inside the
  // call could not have come from the tool.
  ASSERT_TRUE(WriteFileAtomic(tool, "#!/bin/sh\necho x >> '" + asked.string() + "'\nsleep 2\necho other.desktop\n"));
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  // The script's directory comes first, so it is found before an installed xdg-settings. The
  // system directories stay in the path because the script itself needs sleep.
  env.Set("PATH", (dir_.path() / "bin").string() + ":/usr/bin:/bin");
  // A run writes two bytes, the letter and a line break, so half the file size is the number of
  // runs. A missing file counts as none.
  const auto timesAsked = [&] { return ReadFile(asked).value_or("").size() / 2; };
  CefRefPtr<RecordingCallback> callback = Send(R"({"cmd":"app.defaultBrowser"})");
  EXPECT_TRUE(callback->answers.empty());
  // The 20000 ms are only an upper limit; the wait ends with the first answer.
  ASSERT_TRUE(test_support::RunUiUntil([&] { return !callback->answers.empty(); }, 20000));
  // One answer: the desktop's default is another browser.
  ASSERT_EQ(callback->answers.size(), 1u);
  EXPECT_EQ(callback->answers.front(), "ok:false");

  // Settings opened again: the kept answer, with no second run of the tool
  // (it costs about a second of CPU beside the opening sheet).
  callback = Send(R"({"cmd":"app.defaultBrowser"})");
  // A kept answer may also arrive through the loop, so the test waits for it instead of reading at
  // once.
  ASSERT_TRUE(test_support::RunUiUntil([&] { return !callback->answers.empty(); }, 20000));
  EXPECT_EQ(callback->answers, std::vector<std::string>{"ok:false"});
  EXPECT_EQ(timesAsked(), 1u);
  // Asked to change the default browser: the next request asks again.
  AskValue(R"({"cmd":"app.makeDefault"})");
  callback = Send(R"({"cmd":"app.defaultBrowser"})");
  EXPECT_TRUE(callback->answers.empty());
  ASSERT_TRUE(test_support::RunUiUntil([&] { return !callback->answers.empty(); }, 20000));
  // The two runs are the first request and the one after app.makeDefault. The request between them
  // was served without the tool.
  EXPECT_EQ(timesAsked(), 2u);
}

TEST_F(UiCommandsTest, ShortcutAndFindCommandsReadTheirMembersTolerantly) {
  // Only string chords are passed on; a "keys" that is no list is no chord.
  EXPECT_EQ(AskValue(R"({"cmd":"shortcuts.set","id":"tab.pin","keys":["Ctrl+K",3]})"),
            (json{{"ok", true}, {"taken", {"switcher"}}}));
  // A plain string is no list, so zoom.in is stored with no chord at all. It does not get Ctrl+K,
  // and nothing is reported as taken from another command.
  EXPECT_EQ(AskValue(R"({"cmd":"shortcuts.set","id":"zoom.in","keys":"Ctrl+K"})"),
            (json{{"ok", true}, {"taken", json::array()}}));
  // Without an "id" there is no command to change, which is answered as a problem and stores
  // nothing.
  EXPECT_EQ(AskValue(R"({"cmd":"shortcuts.set","keys":["F7"]})"), (json{{"ok", false}, {"problem", "unknown"}}));
  // Giving Ctrl+K to tab.pin took it from switcher, which now has an empty list. An empty list is
  // an override that leaves the command without a chord, unlike an absent entry; the reset below
  // removes all three.
  EXPECT_EQ(controller_->model.settings.shortcuts,
            (ShortcutOverrides{{"switcher", {}}, {"tab.pin", {"Ctrl+K"}}, {"zoom.in", {}}}));
  EXPECT_TRUE(AskValue(R"({"cmd":"shortcuts.reset"})").is_null());
  EXPECT_TRUE(controller_->model.settings.shortcuts.empty());

  AskValue(R"({"cmd":"shortcuts.record","on":true})");
  EXPECT_TRUE(ShortcutsSuspended());
  // Anything but a JSON true counts as false, so the text "yes" ends the suspension that the
  // request before began.
  AskValue(R"({"cmd":"shortcuts.record","on":"yes"})");
  EXPECT_FALSE(ShortcutsSuspended());

  // Without a tab browser a search changes nothing; a stop forgets the text.
  controller_->findText = "kept";
  EXPECT_TRUE(AskValue(R"({"cmd":"find.query","text":"","forward":false})").is_null());
  EXPECT_EQ(controller_->findText, "kept");
  EXPECT_TRUE(AskValue(R"({"cmd":"find.stop"})").is_null());
  EXPECT_EQ(controller_->findText, "");
}

TEST_F(UiCommandsTest, TabCommandsTakeTheirDefaultsAndIgnoreWhatNamesNothing) {
  controller_->model = MakeWorkspace({MakeSpace("s1"), MakeSpace("s2")},
                                     {MakeAccount("acct", "s1"), MakeGroup("grp", "s1")}, {MakeTab("t1", "s1")});
  // Both members are odd on purpose: the input holds only blanks and "foreground" is text, not a
  // boolean. The tab is created all the same, and its id is returned.
  const json blank = AskValue(R"({"cmd":"tab.new","input":"   ","foreground":"no"})");
  ASSERT_TRUE(blank.is_string());
  const Tab* tab = controller_->model.FindTab(blank.get<std::string>());
  ASSERT_NE(tab, nullptr);
  EXPECT_TRUE(IsNewTabUrl(tab->url)) << "blanks open the new-tab page, not a search";
  EXPECT_EQ(tab->space_id, "s1");
  // The active tab shows a page, so typed input opens beside it.
  ASSERT_TRUE(controller_->model.SetActiveTab("t1"));

  struct Row {
    const char* request;
    int new_tabs_in_s1;
  };
  // Covers commands that open a tab and near misses that must not: a wrong letter case, an absent
  // name, empty input, an arrow key instead of Enter, an unknown tab id, a delta sent as text. All
  // of them answer null, so only the number of tabs tells them apart.
  const Row rows[] = {
      {R"({"cmd":"command","name":"NewTab"})", 0},  // names are case-sensitive
      {R"({"cmd":"command","name":"newTab"})", 1},
      {R"({"cmd":"command"})", 0},
      {R"({"cmd":"omnibox.open","input":""})", 0},
      // A tab group is no login: the input opens as if none were given.
      {R"({"cmd":"omnibox.open","input":"a.test","login":"grp"})", 1},
      {R"({"cmd":"omnibox.key","key":"ArrowDown","text":"a.test"})", 0},
      {R"({"cmd":"omnibox.key","key":"Enter","text":"a.test"})", 1},
      {R"({"cmd":"tab.openIn","id":"nope","target":"s2"})", 0},
      {R"({"cmd":"nav.back"})", 0},
      {R"({"cmd":"page.zoom","delta":"3"})", 0},
      {R"({"cmd":"tab.reopen"})", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.request);
    // Counted anew for each row because the rows share one model and the tabs opened by earlier
    // rows stay.
    const size_t before = TabCount("s1");
    EXPECT_EQ(Ask(row.request), "ok:null");
    EXPECT_EQ(TabCount("s1"), before + row.new_tabs_in_s1);
  }
  // An account login opens the input inside the account.
  EXPECT_EQ(Ask(R"({"cmd":"omnibox.open","input":"b.test","login":"acct"})"), "ok:null");
  // Looks inside the account's own tree, so a tab that had merely opened beside it in s1 would not
  // count.
  EXPECT_EQ(controller_->model.TabsInFolderTree("acct").size(), 1u);
}

TEST_F(UiCommandsTest, ReopenSkipsClosedTabsWhoseWorkspaceIsGone) {
  // The tab of the missing workspace is remembered last and so is the first candidate. One request
  // drops it, goes on to the older entry and reopens that in its group, which leaves the list of
  // closed tabs empty.
  controller_->model.RememberClosedTab({"s1", "https://kept.test/", "grp"});
  controller_->model.RememberClosedTab({"gone", "https://lost.test/", ""});
  EXPECT_EQ(Ask(R"({"cmd":"tab.reopen"})"), "ok:null");
  const std::vector<const Tab*> tabs = controller_->model.TabsInSpaceOrder("s1");
  ASSERT_EQ(tabs.size(), 1u);
  EXPECT_EQ(tabs[0]->url, "https://kept.test/");
  EXPECT_EQ(tabs[0]->folder_id, "grp");
  EXPECT_TRUE(controller_->model.ClosedTabs().empty());
}

TEST_F(UiCommandsTest, ProxyTargetsByExactKindAndWithoutAManagerNothingBreaks) {
  struct Row {
    const char* request;
    const char* folder_rule;
    const char* space_rule;
  };
  // The rows build on each other: grp gets n1 in the second row and keeps it to the end. "Folder"
  // with a capital is no known kind. Leaving out "proxy" clears the rule, as the fourth row does
  // to the "auto" set by the third. The kind "global" and an absent kind touch neither rule.
  const Row rows[] = {
      {R"({"cmd":"proxy.setTarget","kind":"Folder","id":"grp","proxy":"n1"})", "", ""},
      {R"({"cmd":"proxy.setTarget","kind":"folder","id":"grp","proxy":"n1"})", "n1", ""},
      {R"({"cmd":"proxy.setTarget","kind":"space","id":"s1","proxy":"auto"})", "n1", "auto"},
      {R"({"cmd":"proxy.setTarget","kind":"space","id":"s1"})", "n1", ""},
      {R"({"cmd":"proxy.setTarget","kind":"global","id":"s1","proxy":"n1"})", "n1", ""},
      {R"({"cmd":"proxy.setTarget","proxy":"n1"})", "n1", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.request);
    EXPECT_EQ(Ask(row.request), "ok:null");
    EXPECT_EQ(controller_->model.FindFolder("grp")->proxy, row.folder_rule);
    EXPECT_EQ(controller_->model.FindSpace("s1")->proxy, row.space_rule);
  }
  // No proxy manager is set in this test. These commands answer false, an ordinary value, instead
  // of a refusal or a crash.
  for (const char* request : {R"({"cmd":"proxy.nodeRemove","id":"n1"})", R"({"cmd":"proxy.setConfig","value":1})",
                              R"({"cmd":"proxy.subRemove","id":"x"})"}) {
    EXPECT_EQ(Ask(request), "ok:false") << request;
  }
}

TEST_F(UiCommandsTest, ProxyCommandsPassResultsOnAndEditingKeepsUnpublishedFields) {
  // Gives the node a uuid, a password, a path and the insecure flag, which the edit further down
  // does not send. Their survival is what the test checks.
  ProxyState state;
  ProxyNode node;
  node.id = "n1";
  node.name = "Old";
  node.type = "vless";
  node.server = "vl.test";
  node.port = 443;
  node.uuid = "11111111-2222-3333-4444-555555555555";
  node.password = "node-secret";
  node.ws_path = "/ws";
  node.insecure = true;
  state.nodes.push_back(node);
  UseProxies(state);

  EXPECT_EQ(Ask(R"({"cmd":"proxy.setTarget","kind":"global","proxy":"n1"})"), "ok:null");
  // The global choice is kept by the proxy manager, not in the workspace model where the folder
  // and workspace rules live.
  EXPECT_EQ(controller_->proxies->State().default_proxy, "n1");
  // An absent value and a null are both refused. The false that follows is a real value and is
  // stored, so the check cannot be a plain test for truth.
  EXPECT_EQ(Ask(R"({"cmd":"proxy.setConfig","key":"killSwitch"})"), "ok:false");
  EXPECT_EQ(Ask(R"({"cmd":"proxy.setConfig","key":"killSwitch","value":null})"), "ok:false");
  EXPECT_EQ(Ask(R"({"cmd":"proxy.setConfig","key":"killSwitch","value":false})"), "ok:true");

  // The page edits what it was shown; the rest stays as stored.
  const json edited = AskValue(R"({"cmd":"proxy.nodeUpsert","id":"n1","name":"New"})");
  EXPECT_EQ(edited["ok"], true) << edited;
  const ProxyNode& stored = controller_->proxies->State().nodes.at(0);
  EXPECT_EQ(stored.name, "New");
  EXPECT_EQ(stored.uuid, node.uuid);
  EXPECT_EQ(stored.password, "node-secret");
  EXPECT_EQ(stored.ws_path, "/ws");
  EXPECT_TRUE(stored.insecure);
  EXPECT_EQ(stored.server, "vl.test");
  // An empty member is a value, not an absence.
  EXPECT_EQ(AskValue(R"({"cmd":"proxy.nodeUpsert","id":"n1","wsPath":""})")["ok"], true);
  // The stored "/ws" is gone: an empty text overwrites, whereas a member that is left out, as in
  // the edit before, keeps the old value.
  EXPECT_EQ(controller_->proxies->State().nodes.at(0).ws_path, "");
  // A node nested under another member is not seen.
  EXPECT_EQ(AskValue(R"({"cmd":"proxy.nodeUpsert","node":{"server":"x.test","port":1080}})")["ok"], false);

  // The full share link only on request; the state shows it without secrets.
  const json link = AskValue(R"({"cmd":"proxy.shareLink","id":"n1"})");
  EXPECT_NE(link.get<std::string>().find(node.uuid), std::string::npos) << link;
  // The whole state text is searched, so a secret would be found under whatever member it
  // appeared.
  const std::string text = Bridge().BuildStateJson();
  EXPECT_EQ(text.find(node.uuid), std::string::npos);
  EXPECT_EQ(text.find("node-secret"), std::string::npos);

  EXPECT_EQ(Ask(R"({"cmd":"proxy.nodeRemove","id":"n1"})"), "ok:true");
  // The removed node was the global default set at the start of this test. The default falls back
  // to "direct" and does not go on naming a node that no longer exists.
  EXPECT_EQ(controller_->proxies->State().default_proxy, "direct");
}

TEST_F(UiCommandsTest, SubscriptionSwitchIsSavedPublishedAndKeepsTheNodes) {
  ProxyState state;
  ProxySubscription sub;
  sub.id = "sub1";
  sub.name = "Provider";
  state.subscriptions.push_back(sub);
  ProxyNode node;
  node.id = "n1";
  node.type = "socks5";
  node.server = "198.51.100.1";
  node.port = 1080;
  // Ties the node to the subscription. Switching the subscription off must not remove it, as the
  // node count checks later.
  node.subscription_id = "sub1";
  state.nodes.push_back(node);
  UseProxies(state);

  // Reads the flag from the JSON form, while the checks after a restart read the manager's own
  // state. The switch has to show in both.
  const auto published = [&] { return controller_->proxies->StateJson()["subscriptions"][0]["enabled"]; };
  EXPECT_EQ(Ask(R"({"cmd":"proxy.subEnable","id":"sub1","value":false})"), "ok:true");
  EXPECT_EQ(published(), false);
  EXPECT_EQ(controller_->proxies->State().nodes.size(), 1u);
  // Refused: no such subscription, or a value that is not a boolean.
  for (const char* refused : {R"({"cmd":"proxy.subEnable","id":"other","value":true})",
                              R"({"cmd":"proxy.subEnable","id":"sub1","value":"yes"})",
                              R"({"cmd":"proxy.subEnable","id":"sub1"})"}) {
    EXPECT_EQ(Ask(refused), "ok:false") << refused;
  }
  // Still off, so neither the text "yes" nor the absent value was taken for a true.
  EXPECT_EQ(published(), false);

  // What was switched off is still off after a restart; switched on again
  // too. The manager of the session before goes first, as at an exit: its
  // last saves are written by then.
  const auto restart = [&] {
    // The old manager has to be gone before the new one is built. A plain assignment would
    // construct the new one first, and it could read the directory before the last saves were
    // written. The bridge stays the same and must find the new manager through controller_.
    controller_->proxies.reset();
    controller_->proxies = std::make_unique<ProxyManager>(dir_.path(), [] {});
  };
  restart();
  EXPECT_FALSE(controller_->proxies->State().subscriptions.at(0).enabled);
  EXPECT_EQ(Ask(R"({"cmd":"proxy.subEnable","id":"sub1","value":true})"), "ok:true");
  restart();
  EXPECT_TRUE(controller_->proxies->State().subscriptions.at(0).enabled);
}

TEST_F(UiCommandsTest, McpConfigClampsThePortAndTheTokenComesOnlyOnRequest) {
  controller_->mcp = std::make_unique<McpServer>(controller_.get(), dir_.path(), [] {});
  // With no member to apply, the command serves to read the current status. Its port is the
  // baseline for the refused value below.
  const json status = AskValue(R"({"cmd":"mcp.setConfig"})");
  EXPECT_FALSE(status.contains("token")) << status;
  const int configured = status.value("configuredPort", 0);

  // 2^32 + 20000 would wrap onto the valid port 20000; it saturates and is
  // refused instead.
  EXPECT_EQ(AskValue(R"({"cmd":"mcp.setConfig","port":4294987296})").value("configuredPort", 0), configured);
  // The fraction is cut, not rounded, so 20001.7 becomes 20001.
  EXPECT_EQ(AskValue(R"({"cmd":"mcp.setConfig","port":20001.7})").value("configuredPort", 0), 20001);

  const json token = AskValue(R"({"cmd":"mcp.token"})");
  ASSERT_TRUE(token.is_string());
  EXPECT_EQ(token.get<std::string>().size(), 64u);
  AskValue(R"({"cmd":"mcp.setConfig","resetToken":1})");
  EXPECT_EQ(AskValue(R"({"cmd":"mcp.token"})"), token) << "1 is no JSON true";
  AskValue(R"({"cmd":"mcp.setConfig","resetToken":true})");
  // Only a JSON true replaces the token. The earlier value, still held in "token", has to differ
  // from the one returned now.
  EXPECT_NE(AskValue(R"({"cmd":"mcp.token"})"), token);
  // Asks for the new token first and then looks for it in the state text, so the check covers the
  // token in force and not the one just replaced.
  EXPECT_EQ(Bridge().BuildStateJson().find(AskValue(R"({"cmd":"mcp.token"})").get<std::string>()),
            std::string::npos);
}

TEST_F(UiCommandsTest, ExtensionFlagsReachTheRegistryWithTheirDefaults) {
  std::filesystem::create_directories(dir_ / "one");
  {
    // This registry lives in its own block and is gone before the manager opens the same
    // directory. The manager therefore gets the record from the saved file, not from shared
    // memory.
    ExtensionRegistry registry(dir_.path());
    registry.Upsert({std::string(32, 'a'), "One", "1.0", "", "", "", "", (dir_ / "one").string(), "folder"});
    ASSERT_TRUE(registry.Save());
  }
  controller_->extensions = std::make_unique<ExtensionsManager>(dir_.path(), [] {});
  const std::string id = std::string(32, 'a');
  const ExtensionRecord* record = [&] { return controller_->extensions->registry().Find(id); }();
  ASSERT_NE(record, nullptr);
  const bool was_pinned = record->pinned;
  ASSERT_TRUE(record->enabled);

  EXPECT_EQ(Ask(R"({"cmd":"ext.pin","id":")" + id + R"(","value":false})"), "ok:null");
  // The record is looked up again after each command, so the check reads what the registry holds
  // now and not a pointer from before the change.
  EXPECT_FALSE(controller_->extensions->registry().Find(id)->pinned);
  EXPECT_EQ(Ask(R"({"cmd":"ext.pin","id":")" + id + R"("})"), "ok:null");  // default true
  EXPECT_TRUE(controller_->extensions->registry().Find(id)->pinned || was_pinned);
  EXPECT_FALSE(controller_->extensions->RestartNeeded()) << "pinning needs no restart";
  // File access is off until the person allows it, and takes a restart.
  EXPECT_FALSE(controller_->extensions->registry().Find(id)->allowFileAccess);
  EXPECT_EQ(Ask(R"({"cmd":"ext.fileAccess","id":")" + id + R"(","value":true})"), "ok:null");
  EXPECT_TRUE(controller_->extensions->registry().Find(id)->allowFileAccess);
  // Unlike pinning, file access raises the restart flag. The check above, before this command,
  // shows that nothing else had raised it.
  EXPECT_TRUE(controller_->extensions->RestartNeeded());
  EXPECT_EQ(Ask(R"({"cmd":"ext.fileAccess","id":")" + id + R"("})"), "ok:null");  // default false
  EXPECT_FALSE(controller_->extensions->registry().Find(id)->allowFileAccess);
  EXPECT_EQ(Ask(R"({"cmd":"ext.enable","id":")" + id + R"(","value":"yes"})"), "ok:null");  // default false
  // The text "yes" is no boolean and falls back to the default, which for this command is false.
  // The request therefore switches the extension off.
  EXPECT_FALSE(controller_->extensions->registry().Find(id)->enabled);
  // The page learns of the restart through the state, so the flag must appear there as well as in
  // the manager.
  EXPECT_TRUE(ParseJson(Bridge().BuildStateJson())->value("extensionsRestart", false));
  EXPECT_EQ(Ask(R"({"cmd":"ext.remove","id":")" + id + R"("})"), "ok:null");
  EXPECT_EQ(controller_->extensions->registry().Find(id), nullptr);
}

TEST_F(UiCommandsTest, DirectCommandsAnswerLaterExactlyOnce) {
  struct Row {
    const char* request;
    const char* answer;
  };
  // The answers are compared as whole text, which works because object keys are written in sorted
  // order and without blanks. Two of them report a failure inside an "ok:" reply: the command was
  // handled, and its value says what went wrong.
  const Row rows[] = {
      {R"({"cmd":"ext.install","input":"abc"})",
       R"(ok:{"code":"ext.unavailable","message":"","name":"","ok":false,"params":{}})"},
      {R"({"cmd":"ext.installFile","path":"notes.txt"})", R"(ok:{"code":"extensions.invalidPackage","ok":false})"},
      {R"({"cmd":"ext.click","id":"abc"})", R"(ok:{"delivered":false})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.request);
    CefRefPtr<RecordingCallback> callback = Send(row.request);
    // An empty list proves that the reply comes from a later task. A page must not count on having
    // the answer when the call returns.
    EXPECT_TRUE(callback->answers.empty()) << "answered inside the call";
    EXPECT_TRUE(test_support::RunUiUntil([&] { return !callback->answers.empty(); }));
    // Lets the tasks already queued finish after the first answer, so that a second one would show
    // in the comparison.
    test_support::FlushThroughUi(TID_UI);
    EXPECT_EQ(callback->answers, std::vector<std::string>{row.answer});
  }
}

TEST_F(UiCommandsTest, AReplyIsSentOnceAndALostReplyStillAnswers) {
  CefRefPtr<RecordingCallback> twice = new RecordingCallback();
  {
    UiBridge::Reply reply = UiBridge::MakeOnceReply(twice);
    // Copies share one state. The first call through either of them sends the answer, and the
    // later call through the copy is dropped.
    UiBridge::Reply copy = reply;
    reply(json{{"a", 1}});
    copy(json{{"a", 2}});
  }
  // Both copies are destroyed at the end of the block. As an answer was already sent, no "500:no
  // answer" follows it.
  EXPECT_EQ(twice->answers, std::vector<std::string>{R"(ok:{"a":1})"});

  CefRefPtr<RecordingCallback> lost = new RecordingCallback();
  { UiBridge::Reply reply = UiBridge::MakeOnceReply(lost); }
  // The reply was destroyed without being called, and its end sent this error. A handler that
  // loses its reply therefore cannot leave the page waiting.
  EXPECT_EQ(lost->answers, std::vector<std::string>{"500:no answer"});
}

TEST_F(UiCommandsTest, ChromeCommandsClampAndDefaultTheirNumbers) {
  Settings& settings = controller_->model.settings;
  struct Row {
    const char* request;
    int width;
    bool save;
  };
  // The width is held between 200 and 420 and is 240 when absent or not a number. The two huge
  // values must saturate before the clamp: cut to 32 bits, -4294967000 would become 296 and
  // 4294967497 would become 201, both of which would pass as valid widths.
  const Row rows[] = {
      {R"({"cmd":"ui.sidebarWidth","width":300})", 300, false},
      {R"({"cmd":"ui.sidebarWidth"})", 240, false},
      {R"({"cmd":"ui.sidebarWidth","width":"300"})", 240, false},
      {R"({"cmd":"ui.sidebarWidth","width":999})", 420, false},
      {R"({"cmd":"ui.sidebarWidth","width":150})", 200, false},
      {R"({"cmd":"ui.sidebarWidth","width":-4294967000})", 200, false},
      {R"({"cmd":"ui.sidebarWidth","width":4294967497})", 420, false},
      {R"({"cmd":"ui.sidebarWidth","width":200,"commit":true})", 200, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.request);
    // Reset for each row, so the flag shows what this request did. Only "commit":true asks for a
    // save, so a drag can report many widths without one each.
    controller_->savePending = false;
    EXPECT_EQ(Ask(row.request), "ok:null");
    EXPECT_EQ(settings.sidebar_width, row.width);
    EXPECT_EQ(controller_->savePending, row.save);
  }

  // Paint reports count for the current sheet only; a number beyond the int
  // range is no current generation, whatever its low bits say.
  controller_->sheetMode = "settings";
  controller_->sheetGeneration = 3;
  for (const char* request : {R"({"cmd":"sheet.painted","gen":3.9})", R"({"cmd":"sheet.painted","gen":4294967299})",
                              R"({"cmd":"sheet.painted","gen":"3"})", R"({"cmd":"sheet.painted","gen":2})"}) {
    EXPECT_EQ(Ask(request), "ok:null") << request;
  }
  // Only the first report counts: 3.9 is cut to 3, the current generation. 4294967299 is 2^32 + 3,
  // whose low bits would also give 3 if it wrapped. The text "3" and the older generation 2 do not
  // match.
  EXPECT_EQ(controller_->sheetPaints, 1);

  // Set beforehand to show that the request below, with "dlX" 0 and "dlY" -2, leaves the stored
  // position alone while it still takes the new rectangle.
  controller_->downloadButtonX = 7;
  EXPECT_EQ(Ask(R"({"cmd":"ui.omniboxRect","x":10,"y":4,"w":300,"h":28,"dlX":0,"dlY":-2})"), "ok:null");
  EXPECT_EQ(controller_->omniboxRect.width, 300);
  EXPECT_EQ(controller_->downloadButtonX, 7);

  // An absent "value" means visible. That is already the state, so nothing changes and no save is
  // requested; the false that follows changes it and requests one.
  controller_->savePending = false;
  EXPECT_EQ(Ask(R"({"cmd":"ui.sidebarVisible"})"), "ok:null");  // already visible: nothing
  EXPECT_FALSE(controller_->savePending);
  EXPECT_EQ(Ask(R"({"cmd":"ui.sidebarVisible","value":false})"), "ok:null");
  EXPECT_FALSE(settings.sidebar_visible);
  EXPECT_TRUE(controller_->savePending);
  EXPECT_EQ(Ask(R"({"cmd":"command","name":"toggleSidebar"})"), "ok:null");
  // The toggle works on the stored flag, which the request before had set to false, so it comes
  // back as true.
  EXPECT_TRUE(settings.sidebar_visible);

  // Without a main window these do nothing and still answer.
  for (const char* request : {R"({"cmd":"window.control","action":"maximize"})", R"({"cmd":"ui.peek","toggle":1})",
                              R"({"cmd":"sheet.close","refocus":false})", R"({"cmd":"ui.focusContent"})", R"({"cmd":"sidebar.drawn"})",
                              R"({"cmd":"omnibox.suggest","text":"a"})", R"({"cmd":"suggest.ready","gen":1})"}) {
    EXPECT_EQ(Ask(request), "ok:null") << request;
  }
}

}  // namespace
}  // namespace quorl
