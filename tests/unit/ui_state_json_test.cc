// The UI state document built from a controller's model: what a new-tab
// page publishes, an empty active tab, tab runtimes, folder depths and
// counts, the tab order, hosts and "secure", routes per position, the
// selected folder, extensions, and the text form.
#include "support/proxy_import_wait.h"
#include <gtest/gtest.h>

#include "browser/browser_controller.h"
#include "browser/controller_tabs.h"
#include "browser/extension_registry.h"
#include "browser/extensions_manager.h"
#include "browser/i18n.h"
#include "browser/mcp_server.h"
#include "browser/proxy_manager.h"
#include "browser/update_manager.h"
#include "browser/ui_bridge.h"
#include "browser/ui_secrets.h"
#include "engine/cef_task.h"
#include "support/golden.h"
#include "support/proxy_store_writer.h"
#include "support/temp_dir.h"
#include "support/workspace_fixture.h"

namespace quorl {
namespace {

using test_support::MakeAccount;
using test_support::MakeGroup;
using test_support::MakeSpace;
using test_support::MakeTab;
using test_support::MakeWorkspace;

// An item without the key gives "?" instead of being skipped, so the result keeps the length and
// order of the list and a missing member shows as a mismatch in the comparison.
std::vector<std::string> Column(const json& list, const char* key) {
  std::vector<std::string> values;
  for (const json& item : list) values.push_back(JsonGetString(item, key, "?"));
  return values;
}

// The result refers into `list`, so the parsed document has to outlive it; the tests keep it in a
// local for that reason. An id that is not listed gives an empty object with static lifetime,
// because a reference to a temporary would dangle. Callers then read members by key, so they pass
// ids their model holds.
const json& ById(const json& list, const std::string& id) {
  for (const json& item : list) {
    if (JsonGetString(item, "id", "") == id) return item;
  }
  static const json kNone = json::object();
  return kNone;
}

// Each test fills the controller's model and managers first and then reads the document through
// Text or State. GoogleTest makes a new fixture for each test, so no model or manager passes from
// one to the next.
class UiStateJsonTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without the
  // engine threads.
  void SetUp() override { ASSERT_TRUE(cef_engine::StartThreads()); }
  void TearDown() override {
    // The controller and the managers it owns are destroyed while the engine threads still run.
    // Left to the fixture's destructor, they would go only after StopThreads.
    controller_.reset();
    cef_engine::StopThreads();
  }

  // A new bridge for each call means that nothing kept in a bridge can carry over from an earlier
  // build; a test about reuse has to hold a bridge of its own.
  std::string Text() { return UiBridge(controller_.get()).BuildStateJson(); }
  // EXPECT records a failure but does not leave the function, so a text that does not parse still
  // needs a return value: an empty object.
  json State() {
    std::optional<json> state = ParseJson(Text());
    EXPECT_TRUE(state && state->is_object());
    return state ? *state : json::object();
  }

  std::unique_ptr<BrowserController> controller_ = std::make_unique<BrowserController>();
};

// The tab is published twice and the two places differ: its entry in `tabs` replaces the stored
// title with the translated new-tab title, while `active` keeps "Stored". Both leave the address
// empty.
TEST_F(UiStateJsonTest, NewTabPagePublishesNoAddressAndTheActiveTabKeepsItsTitle) {
  Tab tab = MakeTab("t1", "s1");
  tab.url = "ombrix://newtab/";
  tab.title = "Stored";
  controller_->model = MakeWorkspace({MakeSpace("s1")}, {}, {tab});
  ASSERT_TRUE(controller_->model.SetActiveTab("t1"));
  // Even a bookmark of the new-tab address is not the active tab's bookmark.
  controller_->model.AddBookmark("ombrix://newtab/", "x", "", 1);

  const json state = State();
  // No folders must read as [] and not as null; the json comparison tells the two apart.
  EXPECT_EQ(state["folders"], json::array());
  ASSERT_EQ(state["tabs"].size(), 1u);
  const json& listed = state["tabs"][0];
  EXPECT_EQ(listed["url"], "");
  EXPECT_EQ(listed["host"], "");
  EXPECT_EQ(listed["newtab"], true);
  // The expected title goes through the same translation as the published one, so the check holds
  // for whatever texts the process has loaded.
  EXPECT_EQ(listed["title"], I18n::Translate("tab.newTitle"));
  // No runtime record: a sleeping tab that is not loading.
  EXPECT_EQ(listed["sleeping"], true);
  EXPECT_EQ(listed["loading"], false);

  const json& active = state["active"];
  EXPECT_EQ(active["title"], "Stored");
  EXPECT_EQ(active["url"], "");
  EXPECT_EQ(active["secure"], false);
  EXPECT_EQ(active["bookmarkId"], "");
  // With no runtime record the active object falls back to fixed values: zoom 100, no history in
  // either direction, progress 1.0.
  EXPECT_EQ(active["zoom"], 100);
  EXPECT_EQ(active["canBack"], false);
  EXPECT_EQ(active["canForward"], false);
  // This looks at the raw text because a parsed 1.0 equals 1 in a json comparison. The comma in
  // the pattern ends the number, so 1.05 would not match.
  EXPECT_NE(Text().find("\"progress\":1.0,"), std::string::npos);
}

// Runtime records are kept apart from the model and joined to it by tab id. Three tabs cover the
// cases: a loading one, one that waits for its context and one whose record holds only defaults.
TEST_F(UiStateJsonTest, TabRuntimesGiveLiveValuesAndAWaitingViewIsNotAsleep) {
  controller_->model = MakeWorkspace({MakeSpace("s1")}, {},
                                     {MakeTab("live", "s1"), MakeTab("waiting", "s1"), MakeTab("closed", "s1")});
  ASSERT_TRUE(controller_->model.SetActiveTab("live"));
  TabRuntime& live = controller_->tabs["live"];
  live.loading = true;
  live.canGoBack = true;
  live.progress = 0.25;
  // This tab has no view either; the flag alone keeps it from being published as sleeping, which
  // is what sets it apart from "closed".
  controller_->tabs["waiting"].waitingForContext = true;
  controller_->tabs["closed"];  // a record whose view is gone and that waits for nothing
  // The text belongs to the controller and not to a tab; it comes out as `statusUrl` of the active
  // object.
  controller_->statusBubbleText = "https://hover.test/";

  const json state = State();
  const json& tabs = state["tabs"];
  EXPECT_EQ(ById(tabs, "live")["loading"], true);
  EXPECT_EQ(ById(tabs, "waiting")["sleeping"], false);
  EXPECT_EQ(ById(tabs, "closed")["sleeping"], true);
  const json& active = state["active"];
  EXPECT_EQ(active["loading"], true);
  EXPECT_EQ(active["canBack"], true);
  EXPECT_EQ(active["canForward"], false);
  // 0.25 has an exact binary form, so it survives the way through the text and can be compared
  // with ==.
  EXPECT_EQ(active["progress"], 0.25);
  EXPECT_EQ(active["zoom"], 100);  // no browser yet
  EXPECT_EQ(active["statusUrl"], "https://hover.test/");
}

// The remembered id is checked against the model at each build and published only if it fits. No
// space is activated here; the first row shows that s1 is the active one.
TEST_F(UiStateJsonTest, SelectedFolderOnlyWhileItLiesInTheActiveSpace) {
  controller_->model =
      MakeWorkspace({MakeSpace("s1"), MakeSpace("s2")}, {MakeGroup("g1", "s1"), MakeGroup("g2", "s2")});
  struct Row {
    const char* remembered;
    const char* published;
  };
  // "g2" exists but lies in the other space, "gone" is in no space, and the empty id means no
  // selection. All three publish an empty string, so a reader never gets an id it cannot find in
  // the active space.
  const Row rows[] = {{"g1", "g1"}, {"g2", ""}, {"gone", ""}, {"", ""}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.remembered);
    // Only the remembered id changes between rows; the model stays, so a different result can come
    // from the id alone.
    controller_->selectedFolderId = row.remembered;
    EXPECT_EQ(State()["selectedFolderId"], row.published);
  }
}

TEST_F(UiStateJsonTest, ExtensionsPublishFlagsAndTheirIconAddressNotTheirPaths) {
  test_support::TempDir dir;
  std::filesystem::create_directories(dir / "one");
  std::filesystem::create_directories(dir / "two");
  ExtensionRegistry registry(dir.path());
  // Chromium extension ids are 32 letters from a to p, so one repeated letter gives an id of the
  // right form. This record has an icon and a popup but no options page and the next one the
  // reverse, so each flag is seen both true and false.
  ExtensionRecord with_icon{std::string(32, 'a'), "One", "1.0", "first", "icons/a.png", "popup.html", "",
                            (dir / "one").string(), "folder"};
  ExtensionRecord bare{std::string(32, 'b'), "Two", "2.0", "second", "", "", "options.html", (dir / "two").string(),
                       "chrome"};
  registry.Upsert(with_icon);
  registry.Upsert(bare);
  // The records have to be on disk before the manager is made below: it gets only the folder, not
  // this registry.
  ASSERT_TRUE(registry.Save());
  controller_->extensions = std::make_unique<ExtensionsManager>(dir.path(), [] {});

  const json list = State()["extensions"];
  ASSERT_EQ(list.size(), 2u);
  // The address is built from the extension's id; the stored "icons/a.png" does not appear in it.
  // Popup and options pages are likewise reduced to booleans.
  EXPECT_EQ(list[0]["icon"], "ombrix://ui/ext-icon/" + std::string(32, 'a'));
  EXPECT_EQ(list[0]["popup"], true);
  EXPECT_EQ(list[0]["options"], false);
  EXPECT_EQ(list[1]["icon"], "");
  EXPECT_EQ(list[1]["popup"], false);
  EXPECT_EQ(list[1]["options"], true);
  EXPECT_EQ(list[1]["source"], "chrome");
  // The whole entry is searched as text, so the folder's path would be found under any member, not
  // just an expected one.
  EXPECT_EQ(list[0].dump().find(dir.path().string()), std::string::npos);
}

// s1 has a tab but the active space s2 has none. The document must not borrow a tab from s1:
// `active` becomes {} and not null, and `activeTabId` is empty.
TEST_F(UiStateJsonTest, NoActiveTabGivesAnEmptyActiveObject) {
  controller_->model = MakeWorkspace({MakeSpace("s1"), MakeSpace("s2")}, {}, {MakeTab("t1", "s1")});
  ASSERT_TRUE(controller_->model.SetActiveSpace("s2"));
  const json state = State();
  EXPECT_EQ(state["active"], json::object());
  EXPECT_EQ(state["activeTabId"], "");
  EXPECT_EQ(state["activeSpaceId"], "s2");
}

TEST_F(UiStateJsonTest, FoldersTabsAndSpacesInSidebarOrderWithDepthsAndCounts) {
  // The tabs are listed here in another order than the sidebar's: "loose" comes first and the pins
  // come late. The expected order, pins, then the subfolder's tab, then the folder's own, then the
  // loose one, can therefore not come from insertion.
  controller_->model = MakeWorkspace(
      {MakeSpace("s1"), MakeSpace("s2")}, {MakeGroup("outer", "s1"), MakeGroup("inner", "s1", "outer")},
      {MakeTab("loose", "s1"), MakeTab("own", "s1", "outer"), MakeTab("deep", "s1", "inner"),
       MakeTab("pin1", "s1", "", true), MakeTab("pin2", "s1", "", true), MakeTab("other", "s2")});
  const json state = State();
  EXPECT_EQ(state["folderDepthMax"], 2);
  EXPECT_EQ(Column(state["folders"], "id"), (std::vector<std::string>{"outer", "inner"}));
  // Depth counts the folder itself, so "inner" within "outer" is at 2.
  EXPECT_EQ(ById(state["folders"], "inner")["depth"], 2);
  EXPECT_EQ(ById(state["folders"], "inner")["parentId"], "outer");
  EXPECT_EQ(ById(state["folders"], "inner")["tabCount"], 1);
  // A folder's count includes its subfolders: "own" lies directly in "outer" and "deep" in
  // "inner", which makes 2.
  EXPECT_EQ(ById(state["folders"], "outer")["tabCount"], 2);
  // Every space's tabs are listed, each space in sidebar order.
  EXPECT_EQ(Column(state["tabs"], "id"),
            (std::vector<std::string>{"pin1", "pin2", "deep", "own", "loose", "other"}));
  // The space counts pinned, loose and foldered tabs alike: pin1, pin2, loose, own and deep make
  // 5.
  EXPECT_EQ(ById(state["spaces"], "s1")["tabCount"], 5);
  EXPECT_EQ(ById(state["spaces"], "s2")["tabCount"], 1);
}

TEST_F(UiStateJsonTest, HostsAndSecureFollowTheStoredUrl) {
  struct Row {
    const char* url;
    const char* host;
    bool secure;
  };
  const Row rows[] = {
      {"https://www.example.test/a", "example.test", true},
      {"HTTPS://example.test/", "example.test", false},  // byte comparison of the scheme
      {"http://example.test/", "example.test", false},
      {"about:blank", "about:blank", false},             // no "://": its own host key
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    Tab tab = MakeTab("t1", "s1");
    tab.url = row.url;
    // Each row replaces the whole model, which also drops the active tab, so it has to be set
    // again before the build.
    controller_->model = MakeWorkspace({MakeSpace("s1")}, {}, {tab});
    ASSERT_TRUE(controller_->model.SetActiveTab("t1"));
    const json state = State();
    EXPECT_EQ(state["tabs"][0]["host"], row.host);
    EXPECT_EQ(state["active"]["host"], row.host);
    EXPECT_EQ(state["active"]["secure"], row.secure);
  }
}

// The search for a rule climbs from the tab through "grp" and "acct" to the space and ends at the
// global route. Only "acct" has a rule here, so positions at or below it get that one and the
// space above it falls through.
TEST_F(UiStateJsonTest, RoutesComeFromTheNearestRuleOnTheFolderChain) {
  test_support::TempDir dir;
  // The folder is empty, so the manager starts with no stored state and its global route is
  // "direct".
  controller_->proxies = std::make_unique<ProxyManager>(dir.path(), [] {});
  controller_->model = MakeWorkspace({MakeSpace("s1")},
                                     {MakeAccount("acct", "s1", "", "auto"), MakeGroup("grp", "s1", "acct")},
                                     {MakeTab("t1", "s1", "grp")});
  ASSERT_TRUE(controller_->model.SetActiveTab("t1"));
  const json state = State();
  const json& space_route = ById(state["spaces"], "s1")["resolvedProxy"];
  EXPECT_EQ(space_route["sourceKind"], "global");
  EXPECT_EQ(space_route["rule"], "direct");
  const json& account_route = ById(state["folders"], "acct")["resolvedProxy"];
  // A folder with a rule of its own is its own source and not inherited; "grp" below names the
  // same source but is marked as inherited.
  EXPECT_EQ(account_route["sourceId"], "acct");
  EXPECT_EQ(account_route["inherited"], false);
  const json& group_route = ById(state["folders"], "grp")["resolvedProxy"];
  EXPECT_EQ(group_route["sourceId"], "acct");
  EXPECT_EQ(group_route["inherited"], true);
  // The tab has no rule, so its route equals its folder's in every member, including the source
  // and the inherited mark.
  EXPECT_EQ(state["active"]["proxy"], group_route);
  // The session is that of the account folder further up the chain, not of the group that directly
  // holds the tab.
  EXPECT_EQ(state["active"]["session"], "acct");
  EXPECT_TRUE(state["proxy"].is_object() && !state["proxy"].empty());
}

// Nothing is set on the controller here: the top-level members are present even without a model or
// manager supplied by the test.
TEST_F(UiStateJsonTest, TextIsCompactWithSortedMembers) {
  const std::string text = Text();
  // With 0 as its start, rfind can match only at the beginning, which makes this a prefix test.
  EXPECT_EQ(text.rfind("{\"active\":", 0), 0u);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  const json state = State();
  std::vector<std::string> keys;
  for (const auto& [key, value] : state.items()) keys.push_back(key);
  // The list is compared as a whole, so a member that is added, renamed or dropped fails here
  // until the list is changed with it.
  EXPECT_EQ(keys, (std::vector<std::string>{"active", "activeSpaceId", "activeTabId", "appLinkDeclined", "bookmarks",
                                            "defaultBrowser", "downloads", "env", "extensions", "extensionsRestart", "folderDepthMax", "folders",
                                            "localization", "mcp", "palette", "proxy", "searchEngines",
                                            "selectedFolderId", "settings", "shortcuts", "spaces", "tabs",
                                            "update"}));
  std::vector<std::string> env_keys;
  for (const auto& [key, value] : state["env"].items()) env_keys.push_back(key);
  EXPECT_EQ(env_keys, (std::vector<std::string>{"app", "cef", "chromium", "customTitlebar", "maximized", "os",
                                                "version"}));
  EXPECT_EQ(state["palette"].size(), 8u);
  EXPECT_EQ(state["searchEngines"].size(), 6u);
  EXPECT_EQ(state["settings"]["sidebarWidth"], 240);
}

// A small model with every manager: the whole document is compared with
// tests/golden/ui_state.json (members, key order, values). The interface
// texts are the process's, left by whichever test ran before: none are
// loaded here (a text reads as its key), and none are left after. What
// depends on the machine (the program's path, the proxy core's presence) is
// masked first; what is secret must not be there at all.
TEST_F(UiStateJsonTest, SmallModelMatchesTheGoldenDocumentAndCarriesNoSecrets) {
  I18n::ResetForTesting();
  // The destructor also runs when an ASSERT leaves the test early, so later tests never see texts
  // from this one.
  struct DropTexts {
    ~DropTexts() { I18n::ResetForTesting(); }
  } drop;
  test_support::TempDir dir;
  // The state is written straight to the store so that the ids are fixed; the golden document
  // repeats them, and "n1" and "n2" are used as rules below.
  ProxyState proxy;
  ProxyNode node;
  node.id = "n1";
  node.name = "Tokyo 1";
  node.type = "vless";
  node.server = "jp.example.test";
  node.port = 443;
  node.uuid = "11111111-2222-3333-4444-555555555555";
  node.tls = true;
  node.sni = "jp.example.test";
  node.subscription_id = "sub1";
  ProxyNode socks;
  socks.id = "n2";
  socks.name = "Local";
  socks.type = "socks5";
  socks.server = "127.0.0.1";
  socks.port = 1080;
  socks.username = "me";
  socks.password = "socks-secret";
  proxy.nodes = {node, socks};
  ProxySubscription sub;
  sub.id = "sub1";
  sub.name = "Provider";
  // This address carries secrets in two places, the login before the host and the token in the
  // query; both are searched for below.
  sub.url = "https://user:pw@sub.example.test:8443/api/subscribe?token=sub-secret";
  proxy.subscriptions = {sub};
  // The global route is n2, while "acct" names n1 and s2 has "auto", so the document holds
  // different routes at different positions.
  proxy.default_proxy = "n2";
  // The store must be complete before the manager is made on the folder, since the manager is
  // given nothing but the path.
  ASSERT_TRUE(test_support::WriteTestProxyStore(dir.path(), proxy));
  controller_->proxies = std::make_unique<ProxyManager>(dir.path(), [] {});
  controller_->mcp = std::make_unique<McpServer>(controller_.get(), dir.path(), [] {});
  controller_->updates = std::make_unique<UpdateManager>(dir.path(), [] {}, [] { return false; });
  std::filesystem::create_directories(dir / "Extensions" / "one");
  {
    // This registry only writes the record and is gone at the end of the block, before the manager
    // is made on the same folder.
    ExtensionRegistry registry(dir / "Extensions");
    registry.Upsert({std::string(32, 'c'), "Clipper", "1.2", "clips", "icon.png", "popup.html", "",
                     (dir / "Extensions" / "one").string(), "folder"});
    ASSERT_TRUE(registry.Save());
  }
  controller_->extensions = std::make_unique<ExtensionsManager>(dir / "Extensions", [] {});

  // One pinned tab, one in a nested folder and one new tab; only the second gets a runtime record,
  // so defaults and live values both reach the golden document.
  Tab pinned = MakeTab("t1", "s1", "", true);
  Tab fresh = MakeTab("t3", "s2");
  fresh.url = "ombrix://newtab/";
  controller_->model = MakeWorkspace({MakeSpace("s1"), MakeSpace("s2", "auto")},
                                     {MakeAccount("acct", "s1", "", "n1"), MakeGroup("grp", "s1", "acct")},
                                     {pinned, MakeTab("t2", "s1", "grp"), fresh});
  ASSERT_TRUE(controller_->model.SetActiveTab("t2"));
  controller_->model.AddBookmark("https://t2.test/", "Two", "", 1);
  controller_->tabs["t2"].loading = true;
  controller_->tabs["t2"].progress = 0.5;
  controller_->selectedFolderId = "grp";

  const std::string text = Text();
  // The text is searched before anything is masked or parsed, so a secret would be found in any
  // member. The last entry is the token that the server's own status carries, which the document's
  // `mcp` member must leave out.
  for (const std::string& secret : {node.uuid, socks.password, std::string("sub-secret"), std::string("user:pw"),
                                    JsonGetString(controller_->mcp->StatusJson(), "token", "?")}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  json state = State();
  state["mcp"]["executablePath"] = "<program>";
  state["proxy"]["coreAvailable"] = "<machine>";
  state["proxy"]["coreRunning"] = "<machine>";
  state["settings"]["darkAppearance"] = "<desktop>";
  state["active"]["webDark"] = "<desktop>";
  // Bookmark ids are random.
  ASSERT_EQ(state["bookmarks"].size(), 1u);
  // The two ids are compared before they are masked; afterwards they would be equal whatever the
  // build had written.
  EXPECT_EQ(state["active"]["bookmarkId"], state["bookmarks"][0]["id"]);
  state["bookmarks"][0]["id"] = "<bookmark>";
  state["active"]["bookmarkId"] = "<bookmark>";
  // Indenting by one puts each member on its own line, so a difference from the golden file can be
  // read line by line.
  test_support::MatchesGolden("ui_state.json", JsonDump(state, 1) + "\n");
}

// The tabs are written as text: the document stays what one dump of the
// whole gives. Every change made through the proxy manager shows in the
// same bridge's build once the manager's member for it was written.
TEST_F(UiStateJsonTest, TextIsOneDumpAndFollowsEveryProxyChange) {
  test_support::TempDir dir;
  Tab odd = MakeTab("t2", "s1");
  // The title holds what a JSON writer has to treat with care: a two-byte character, quotes, a
  // backslash, a tab and the byte \xff, which is not valid anywhere in UTF-8. The text must still
  // parse and equal its own dump.
  odd.title = "Caf\xc3\xa9 \"<b>\" \\ \t \xff";
  Tab fresh = MakeTab("t3", "s1");
  fresh.url = "ombrix://newtab/";
  controller_->model = MakeWorkspace({MakeSpace("s1")}, {}, {MakeTab("t1", "s1", "", true), odd, fresh});
  controller_->tabs["t1"].loading = true;
  controller_->proxies = std::make_unique<ProxyManager>(dir.path(), [] {});
  ProxyManager& proxies = *controller_->proxies;
  // One bridge serves the whole test, so what it keeps between builds is in play; Text would make
  // a new one each time.
  UiBridge bridge(controller_.get());
  const auto proxyOf = [&](const std::string& text) {
    std::optional<json> state = ParseJson(text);
    EXPECT_TRUE(state && state->is_object());
    return state ? (*state)["proxy"] : json();
  };
  // The proxy member is written off the UI thread; a change shows in the
  // first build after it landed.
  const auto settled = [&] {
    // This text is dropped, as it may still hold the former proxy member. The second build counts,
    // made once the published generation has caught up with the manager's.
    bridge.BuildStateJson();
    EXPECT_TRUE(test_support::RunUiUntil(
        [&] { return proxies.PublishedUiStateGeneration() == proxies.StateGeneration(); }));
    return bridge.BuildStateJson();
  };
  // The document is parsed, given a proxy member built on the spot and dumped again; the result
  // must equal the text byte for byte. That covers member order and escaping as well as an
  // outdated proxy member.
  const auto sameAsOneDump = [&](const std::string& text) {
    std::optional<json> state = ParseJson(text);
    if (!state) return false;
    (*state)["proxy"] = ProxyStateForUi(proxies);
    return JsonDump(*state) == text;
  };

  const bool killSwitch = proxies.State().kill_switch;
  // There is no wait before this first build, so the proxy member has to be current from the
  // start.
  std::string text = bridge.BuildStateJson();
  EXPECT_TRUE(sameAsOneDump(text)) << text;
  EXPECT_EQ(ParseJson(text).value_or(json())["tabs"].size(), 3u);
  EXPECT_EQ(proxyOf(text)["killSwitch"], killSwitch);
  EXPECT_EQ(bridge.BuildStateJson(), text);

  ASSERT_TRUE(proxies.SetConfig("killSwitch", !killSwitch));
  text = settled();
  EXPECT_EQ(proxyOf(text)["killSwitch"], !killSwitch);
  ASSERT_TRUE(proxies.SetConfig("bypass", "localhost"));
  EXPECT_EQ(proxyOf(settled())["bypass"], "localhost");

  ASSERT_EQ(test_support::ImportAndWait(proxies, "socks5://127.0.0.1:1080#First", "")["added"], 1);
  text = settled();
  ASSERT_EQ(proxyOf(text)["nodes"].size(), 1u);
  EXPECT_EQ(proxyOf(text)["nodes"][0]["name"], "First");
  EXPECT_TRUE(sameAsOneDump(text));
  // An edit that keeps the number of nodes.
  json edit = proxyOf(text)["nodes"][0];
  // The edit starts from the published node and keeps its id, so the upsert changes that node
  // instead of adding one. A cache that looked only at the number of nodes would miss it.
  edit["name"] = "Renamed";
  ASSERT_EQ(proxies.UpsertNode(edit)["ok"], true);
  EXPECT_EQ(proxyOf(settled())["nodes"][0]["name"], "Renamed");
  ASSERT_TRUE(proxies.RemoveNode(JsonGetString(edit, "id", "")));
  EXPECT_EQ(proxyOf(settled())["nodes"], json::array());
}

}  // namespace
}  // namespace quorl
