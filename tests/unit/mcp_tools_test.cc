// The MCP tools without a real Chromium: the argument check, the screenshot
// path confinement, the quoting of page-script strings and what agents may
// see of the proxy state as tables; then the tools on a controller over the
// engine's fake Chromium: a new tab is not taken for loaded before its page
// has loaded, a load that runs out of time says so, a move answers the new
// id, the state carries no token, protections refuse non-booleans, a
// screenshot is written only inside its folder, and the download list is
// listed, cancelled by a text id that never wraps round, and cleared.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "browser/app_paths.h"
#include "browser/browser_controller.h"
#include "browser/file_util.h"
#include "browser/mcp_agent_text.h"
#include "browser/mcp_key_input.h"
#include "browser/mcp_page_scripts.h"
#include "browser/mcp_tab_readiness.h"
#include "browser/json_held_text.h"
#include "browser/mcp_tools.h"
#include "browser/ui_bridge.h"
#include "support/engine_test_env.h"
#include "support/fake_chromium.h"
#include "support/full_file_system.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;
using test_support::RunUntil;

TEST(McpToolArguments, UnknownNamesAreRefusedKnownOnesPass) {
  struct Row {
    const char* tool;
    json args;
    const char* refusedName;  // nullptr: accepted
  };
  const Row rows[] = {
      {"ombrix_tab_open", {{"url", "a"}, {"timeoutMs", "x"}}, nullptr},  // types are the tool's business
      {"ombrix_tab_open", json::object(), nullptr},
      {"ombrix_tab_open", {{"url", "a"}, {"urll", "b"}}, "'urll'"},
      {"ombrix_page_click", {{"ref", 1}, {"Ref", 2}}, "'Ref'"},
      {"ombrix_proxy_status", {{"verbose", true}}, "'verbose'"},
      {"not_a_tool", {{"anything", 1}}, nullptr},  // the name check answers that
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.tool) + " " + row.args.dump());
    const std::optional<std::string> refused = CheckMcpToolArguments(row.tool, row.args);
    if (!row.refusedName) {
      EXPECT_FALSE(refused) << *refused;
      continue;
    }
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->find(row.refusedName), std::string::npos) << *refused;
    EXPECT_NE(refused->find(row.tool), std::string::npos) << *refused;
  }
}

TEST(McpScreenshotPath, StaysInsideTheScreenshotFolderOfDownloads) {
  test_support::TempDir home;
  const fs::path downloads = home.path() / "Downloads";
  const fs::path base = downloads / "Ombrix Screenshots";
  fs::create_directories(base / "inside");
  fs::create_directories(home.path() / "elsewhere");
  fs::create_directory_symlink(home.path() / "elsewhere", base / "link-out");
  struct Row {
    std::string savePath;
    std::optional<fs::path> expected;
  };
  const Row rows[] = {
      {"shot.png", base / "shot.png"},
      {"new/dir/shot.jpg", base / "new/dir/shot.jpg"},
      {(base / "inside/shot.png").string(), base / "inside/shot.png"},
      {"a/../shot.png", base / "shot.png"},
      {"../shot.png", std::nullopt},
      {"inside/../../x.png", std::nullopt},
      {(home.path() / ".bashrc").string(), std::nullopt},
      {(downloads / "shot.png").string(), std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"link-out/shot.png", std::nullopt},
      {"inside", std::nullopt},  // a folder
      {base.string(), std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.savePath);
    EXPECT_EQ(ConfineScreenshotPath(downloads, row.savePath), row.expected);
  }
  EXPECT_FALSE(ConfineScreenshotPath(fs::path(), "shot.png")) << "no Downloads folder";
}

TEST(McpPageScripts, StringsAreSplicedAsLiteralsAndLimitsClamped) {
  EXPECT_EQ(JsQuote(""), "\"\"");
  EXPECT_EQ(JsQuote("a\"b\\c\nd"), "\"a\\\"b\\\\c\\nd\"");
  EXPECT_EQ(JsQuote("\x01"), "\"\\u0001\"");
  EXPECT_EQ(JsQuote("ü</script>"), "\"ü</script>\"");
  EXPECT_EQ(JsQuote("bad \xff byte"), "\"bad \xEF\xBF\xBD byte\"");

  const std::string low = BuildSnapshotScript("main", 5, 100);
  EXPECT_EQ(low.rfind("(() => {\n  const rootSel = \"main\";\n  const maxEl = 10;\n  const maxLen = 500;\n", 0), 0u);
  const std::string high = BuildSnapshotScript("", 1000, 1000000);
  EXPECT_NE(high.find("const maxEl = 500;"), std::string::npos);
  EXPECT_NE(high.find("const maxLen = 100000;"), std::string::npos);
  EXPECT_EQ(high.substr(high.size() - 5), "})()\n");

  ClickScriptArgs click;
  click.hasXY = true;
  click.x = 12.5;
  click.selector = "a\"); alert(1); (\"";
  const std::string script = BuildClickScript(click);
  EXPECT_NE(script.find("const x = 12.500000;"), std::string::npos);
  EXPECT_NE(script.find("const sel = \"a\\\"); alert(1); (\\\"\";"), std::string::npos);
}

// A page's title reaches an agent on one line, cut by code point with a mark.
TEST(McpAgentText, TitlesKeepToOneLineAndAreCutWithAMark) {
  struct Case {
    std::string text;
    size_t limit;
    std::string line;
  } cases[] = {
      {"", 10, ""},
      {"Plain title", 20, "Plain title"},
      {"a\nb\rc\td\x7f" "e", 20, "a b c d e"},                    // C0 and DEL
      {"a\xC2\x85" "b\xE2\x80\xA8" "c\xE2\x80\xA9" "d", 20, "a b c d"},  // NEL, line and paragraph separators
      {"bad \xff byte", 20, "bad \xEF\xBF\xBD byte"},             // invalid UTF-8
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80x", 2, "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xE2\x80\xA6 [cut]"},  // by code point
      {"abc", 3, "abc"},                                          // exactly the limit: no mark
      {"abcd", 3, "abc\xE2\x80\xA6 [cut]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(AgentLine(c.text, c.limit), c.line);
  }
}

// press_key's names become the engine's key events; other names are refused.
TEST(McpKeyInput, KeyNamesBecomeKeyPresses) {
  struct Case {
    std::string key;
    const char* firstType;  // nullptr: refused
    const char* code;
    int keyCode;
    const char* text;  // nullptr: none
  } cases[] = {
      {"Enter", "keyDown", "Enter", 13, "\r"},
      {"Tab", "rawKeyDown", "Tab", 9, nullptr},
      {"ArrowDown", "rawKeyDown", "ArrowDown", 40, nullptr},
      {" ", "keyDown", "Space", 32, " "},
      {"x", "keyDown", "KeyX", 'X', "x"},
      {"7", "keyDown", "Digit7", '7', "7"},
      {"\xC3\xA9", "keyDown", nullptr, 0, "\xC3\xA9"},  // one character of any script types itself
      {"", nullptr, nullptr, 0, nullptr},
      {"enter", nullptr, nullptr, 0, nullptr},  // names are case-sensitive, as the DOM's
      {"ab", nullptr, nullptr, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const std::optional<std::vector<json>> events = KeyPressEvents(c.key);
    if (!c.firstType) {
      EXPECT_FALSE(events);
      continue;
    }
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 2u);
    const json& down = (*events)[0];
    EXPECT_EQ(down["type"], c.firstType);
    EXPECT_EQ(down["key"], c.key);
    EXPECT_EQ(JsonGetString(down, "code", ""), c.code ? c.code : "");
    EXPECT_EQ(JsonGetInt(down, "windowsVirtualKeyCode", 0), c.keyCode);
    EXPECT_EQ(JsonGetString(down, "text", ""), c.text ? c.text : "");
    EXPECT_EQ((*events)[1]["type"], "keyUp");
    EXPECT_FALSE((*events)[1].contains("text"));
  }
}

TEST(McpProxyState, AgentsSeeNoCredentials) {
  const json state{{"defaultProxy", "n1"},
                   {"nodes", json::array({{{"id", "n1"}, {"uri", "vless://secret@h:1"}, {"uuid", "secret"},
                                           {"server", "h"}}})},
                   {"subscriptions", json::array({{{"id", "s1"}, {"url", "https://h/sub?token=k"}, {"name", "S"}}})}};
  const json safe = AgentSafeProxyState(state);
  EXPECT_EQ(safe.dump().find("secret"), std::string::npos);
  EXPECT_EQ(safe.dump().find("token=k"), std::string::npos);
  EXPECT_EQ(safe["nodes"][0]["server"], "h");
  EXPECT_EQ(safe["subscriptions"][0]["name"], "S");
  EXPECT_EQ(safe["defaultProxy"], "n1");
}

class McpToolsOnControllerTest : public ::testing::Test {
 protected:
  virtual fs::path DataDir() { return root_.path() / "data"; }

  void SetUp() override {
    fake_.Install();
    ASSERT_TRUE(test_support::StartEngine());
    env_.Set("QUORL_USER_DATA_DIR", DataDir().string());
    env_.Set("QUORL_UI_DIR", std::string(OMBRIX_SOURCE_DIR) + "/ui");
    env_.Set("XDG_DOWNLOAD_DIR", (root_.path() / "Downloads").string());
    InitAppPaths();
    controller_ = std::make_unique<BrowserController>();
    controller_->Start();
    ASSERT_TRUE(RunUntil([&] { return controller_->readyForUrls; }));
  }

  void TearDown() override {
    controller_.reset();
    test_support::StopEngine();
    fake_.Uninstall();
  }

  // Runs a tool and waits for its one result.
  json Call(const std::string& name, const json& args) {
    std::optional<json> result;
    int calls = 0;
    RunMcpTool(name, args, [&](const json& value) {
      ++calls;
      result = controller_->proxies->heldJsonTexts().Resolve(value);
    });
    EXPECT_TRUE(RunUntil([&] { return result.has_value(); }, 20000)) << name;
    EXPECT_EQ(calls, 1);
    return result.value_or(json());
  }

  static const json& Payload(const json& result) { return result["structuredContent"]; }

  test_support::FakeChromium fake_;
  test_support::ScopedEnv env_;
  test_support::TempDir root_;
  std::unique_ptr<BrowserController> controller_;
};

TEST_F(McpToolsOnControllerTest, OpenWaitsForThePagesOwnLoadAndSaysWhenItRanOutOfTime) {
  test_support::FakeChromium::Page page;
  page.title = "Loaded page";
  fake_.SetPage("http://site.test/ready", page);
  const json opened = Call("ombrix_tab_open", {{"url", "http://site.test/ready"}});
  ASSERT_FALSE(opened["isError"]) << opened.dump();
  EXPECT_EQ(Payload(opened)["url"], "http://site.test/ready");
  EXPECT_EQ(Payload(opened)["loading"], false);
  const std::string tabId = Payload(opened)["tabId"];
  EXPECT_GT(CurrentLoadSeq(tabId), 0) << "answered only after a load of its own";

  // A page whose document never arrives: the wait ends on its budget and
  // the reply says so, with the tab it made.
  fake_.SetSilent("Fetch.continueRequest");
  const json held = Call("ombrix_tab_open", {{"url", "http://site.test/held"}, {"timeoutMs", 300}});
  EXPECT_TRUE(held["isError"]);
  EXPECT_EQ(Payload(held)["ok"], false);
  EXPECT_EQ(Payload(held)["timedOut"], true);
  EXPECT_TRUE(controller_->model.FindTab(Payload(held)["tabId"]));
  EXPECT_EQ(PendingMcpTabWaits(), 0u);

  const json navigated =
      Call("ombrix_tab_navigate", {{"tabId", tabId}, {"url", "http://site.test/other"}, {"timeoutMs", 300}});
  EXPECT_TRUE(navigated["isError"]) << "a navigation that never loads is no success";
  EXPECT_EQ(Payload(navigated)["timedOut"], true);
}

TEST_F(McpToolsOnControllerTest, ABlankPageThatFinishedCountsAsLoaded) {
  const json opened = Call("ombrix_tab_open", {{"url", "about:blank"}, {"waitForLoad", true}, {"timeoutMs", 3000}});
  EXPECT_FALSE(opened["isError"]) << opened.dump();
  EXPECT_EQ(Payload(opened)["ok"], true);
}

TEST_F(McpToolsOnControllerTest, StateShowsTabsWithoutTheTokenAndRefusesUnknownArguments) {
  const json opened = Call("ombrix_tab_open", {{"url", "http://site.test/a"}});
  ASSERT_FALSE(opened["isError"]) << opened.dump();
  const json state = Payload(Call("ombrix_get_state", json::object()));
  EXPECT_FALSE(state["mcp"].contains("token"));
  EXPECT_TRUE(state.contains("proxy"));
  ASSERT_FALSE(state["tabs"].empty());
  bool found = false;
  for (const json& tab : state["tabs"]) {
    EXPECT_EQ(tab.size(), 14u) << tab.dump();
    if (tab["id"] != Payload(opened)["tabId"]) continue;
    found = true;
    EXPECT_EQ(tab["active"], true);
    EXPECT_EQ(tab["sleeping"], false);
    EXPECT_EQ(tab["sessionId"], controller_->model.active_space_id);
  }
  EXPECT_TRUE(found);

  const json refused = Call("ombrix_get_state", {{"includeTab", false}});
  EXPECT_TRUE(refused["isError"]);
  EXPECT_NE(Payload(refused)["error"].get<std::string>().find("'includeTab'"), std::string::npos);
}

// A password in a tab's address is the user's: no tool answer that reads
// the browser's state hands it to an agent, in the structured content or
// in the text.
TEST_F(McpToolsOnControllerTest, AddressesReachAgentsWithoutTheirCredentials) {
  const json opened = Call("ombrix_tab_open", {{"url", "http://alice:s3cret@site.test/in"}});
  ASSERT_FALSE(opened["isError"]) << opened.dump();
  for (const char* tool : {"ombrix_get_state", "ombrix_tab_list"}) {
    SCOPED_TRACE(tool);
    const json result = Call(tool, json::object());
    const std::string text = result.dump();
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text.substr(0, 600);
    EXPECT_EQ(text.find("alice"), std::string::npos);
    EXPECT_NE(text.find("http://site.test/in"), std::string::npos) << text.substr(0, 600);
  }
  const json history = Call("ombrix_library", {{"section", "history"}, {"action", "list"}});
  EXPECT_EQ(history.dump().find("s3cret"), std::string::npos) << history.dump();
}

TEST_F(McpToolsOnControllerTest, ProtectionsChangeOnlyForRealBooleans) {
  const bool before = controller_->proxies->State().kill_switch;
  for (const json& value : {json("true"), json(1), json(nullptr)}) {
    const json refused = Call("ombrix_proxy_route", {{"targetKind", "security"}, {"killSwitch", value}});
    EXPECT_TRUE(refused["isError"]) << value.dump();
    EXPECT_EQ(controller_->proxies->State().kill_switch, before);
  }
  const json set = Call("ombrix_proxy_route", {{"targetKind", "security"}, {"killSwitch", !before}});
  EXPECT_FALSE(set["isError"]);
  EXPECT_EQ(controller_->proxies->State().kill_switch, !before);
}

TEST_F(McpToolsOnControllerTest, MoveIntoAnAccountAnswersTheTabsNewId) {
  const std::string tabId = Payload(Call("ombrix_tab_open", {{"url", "http://site.test/m"}}))["tabId"];
  const std::string account =
      Payload(Call("ombrix_folder_manage", {{"action", "create"}, {"isolated", true}}))["folderId"];
  ASSERT_FALSE(account.empty());
  const json moved = Call("ombrix_tab_manage", {{"action", "move"}, {"tabId", tabId}, {"folderId", account}});
  ASSERT_FALSE(moved["isError"]) << moved.dump();
  const std::string newId = Payload(moved)["tabId"];
  EXPECT_NE(newId, tabId);
  EXPECT_EQ(Payload(moved)["previousTabId"], tabId);
  const Tab* tab = controller_->model.FindTab(newId);
  ASSERT_TRUE(tab);
  EXPECT_EQ(tab->folder_id, account);
  EXPECT_EQ(tab->url, "http://site.test/m");
}

TEST_F(McpToolsOnControllerTest, ScreenshotsAreSavedOnlyInsideTheirFolder) {
  const std::string tabId = Payload(Call("ombrix_tab_open", {{"url", "http://site.test/s"}}))["tabId"];
  const fs::path outside = root_.path() / "victim.txt";
  const json refused =
      Call("ombrix_page_screenshot", {{"tabId", tabId}, {"format", "png"}, {"savePath", outside.string()}});
  EXPECT_TRUE(refused["isError"]);
  EXPECT_FALSE(fs::exists(outside));

  const json saved = Call("ombrix_page_screenshot", {{"tabId", tabId}, {"format", "png"}, {"savePath", "s/1.png"}});
  ASSERT_FALSE(saved["isError"]) << saved.dump();
  const fs::path expected = root_.path() / "Downloads" / "Ombrix Screenshots" / "s" / "1.png";
  EXPECT_EQ(Payload(saved)["saved"], true);
  EXPECT_EQ(Payload(saved)["savePath"], expected.string());
  EXPECT_GT(fs::file_size(expected), 0u);
  EXPECT_EQ(saved["content"][1]["type"], "image");
  EXPECT_EQ(saved["content"][1]["mimeType"], "image/png");

  // Links planted in the folder lead nowhere: not the temporary name of the
  // file, not the file's own name, not a folder on the way.
  const fs::path folder = expected.parent_path();
  ASSERT_TRUE(WriteFileAtomic(outside, "keep"));
  fs::create_symlink(outside, folder / "2.png.tmp");
  fs::create_symlink(outside, folder / "3.png");
  for (const char* name : {"s/2.png", "s/3.png"}) {
    const json written = Call("ombrix_page_screenshot", {{"tabId", tabId}, {"format", "png"}, {"savePath", name}});
    EXPECT_EQ(Payload(written)["saved"], true) << written.dump().substr(0, 300);
  }
  EXPECT_EQ(ReadFile(outside), "keep");
  EXPECT_FALSE(fs::is_symlink(folder / "3.png")) << "the link itself is replaced";
  EXPECT_GT(fs::file_size(folder / "2.png"), 0u);
  // A folder swapped for a link after the path was checked is not entered.
  fs::create_directory(root_.path() / "elsewhere");
  fs::create_directory_symlink(root_.path() / "elsewhere", folder / "late");
  EXPECT_FALSE(WriteScreenshotFile(root_.path() / "Downloads", folder / "late" / "4.png", "bytes"));
  EXPECT_TRUE(fs::is_empty(root_.path() / "elsewhere"));
}

TEST_F(McpToolsOnControllerTest, DownloadsAreListedCancelledByTextIdAndCleared) {
  auto record = [](uint32_t id, const char* state) {
    DownloadRecord r;
    r.id = id;
    r.name = "file" + std::to_string(id) + ".zip";
    r.url = "http://site.test/file" + std::to_string(id);
    r.state = state;
    return r;
  };
  controller_->downloads = {record(3, kDownloadInProgress), record(2, kDownloadFailed), record(1, kDownloadInProgress)};
  controller_->downloads[1].error = "FILE_NO_SPACE";
  controller_->downloads[1].reason = "No space left on the disk of \"/d\": free some space and download it again";

  const json listed = Payload(Call("ombrix_library", {{"section", "downloads"}}));
  ASSERT_EQ(listed["downloads"].size(), 3u) << listed.dump();
  EXPECT_EQ(listed["downloads"][0].size(), 11u);
  EXPECT_EQ(listed["downloads"][0]["id"], 3);
  EXPECT_EQ(listed["downloads"][0]["error"], "");
  // An agent learns why a download failed, not only that it did.
  EXPECT_EQ(listed["downloads"][1]["state"], "failed");
  EXPECT_EQ(listed["downloads"][1]["error"], "FILE_NO_SPACE");
  EXPECT_EQ(listed["downloads"][1]["reason"], "No space left on the disk of \"/d\": free some space and download it again");
  EXPECT_EQ(listed["downloads"][2]["url"], "http://site.test/file1");

  // Ids that name no download, also none by wrapping round onto id 1.
  for (const json& id : {json(1), json("4294967297"), json("-4294967295"), json("x1"), json("")}) {
    EXPECT_EQ(Payload(Call("ombrix_library", {{"section", "downloads"}, {"action", "cancel"}, {"id", id}}))["ok"], true);
    EXPECT_EQ(controller_->FindDownload(1)->state, kDownloadInProgress) << id.dump();
  }
  Call("ombrix_library", {{"section", "downloads"}, {"action", "cancel"}, {"id", " +1 tail"}});
  EXPECT_EQ(controller_->FindDownload(1)->state, kDownloadCanceled);
  EXPECT_GT(controller_->FindDownload(1)->finished, 0);

  Call("ombrix_library", {{"section", "downloads"}, {"action", "clear"}});
  ASSERT_EQ(controller_->downloads.size(), 1u) << "only the running download stays";
  EXPECT_EQ(controller_->downloads.front().id, 3u);
}

// The data folder on a disk that fills up: proxy.json is written off the UI
// thread, and a write that fails takes the change back, so a tool that
// changes the store answers only once its change is on disk, and otherwise
// answers the error.
class McpToolsOnFullDiskTest : public McpToolsOnControllerTest {
 protected:
  fs::path DataDir() override { return disk_.path() / "data"; }
  test_support::FullFileSystem disk_{4096};
};

TEST_F(McpToolsOnFullDiskTest, ProxyChangesThatCannotBeSavedAreAnsweredAsErrors) {
  if (!disk_.Mounted()) GTEST_SKIP() << disk_.Problem();
  ProxyManager& proxies = *controller_->proxies;
  const json first = Call("ombrix_proxy_import", {{"input", "http://198.51.100.1:8080#kept"}});
  ASSERT_FALSE(first["isError"]) << first.dump();
  ASSERT_EQ(proxies.State().nodes.size(), 1u);
  const std::string keptId = proxies.State().nodes.front().id;
  const std::string defaultBefore = proxies.State().default_proxy;
  const bool killSwitchBefore = proxies.State().kill_switch;
  const bool webrtcBefore = proxies.State().webrtc_protect;

  ASSERT_TRUE(disk_.Fill());
  struct Row {
    const char* tool;
    json args;
  };
  const Row rows[] = {
      {"ombrix_proxy_import", {{"input", "http://198.51.100.2:8080#new"}}},
      {"ombrix_proxy_import", {{"action", "remove_node"}, {"id", keptId}}},
      {"ombrix_proxy_route", {{"targetKind", "global"}, {"proxy", keptId}}},
      // the answer waits for the state, by when the saves have already failed
      {"ombrix_proxy_route", {{"targetKind", "security"}, {"killSwitch", false}, {"webrtcProtect", false}}},
      // the subscription is taken back before its list is fetched
      {"ombrix_proxy_import", {{"action", "add_subscription"}, {"url", "http://127.0.0.1:9/sub"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.dump());
    const json answer = Call(row.tool, row.args);
    EXPECT_TRUE(answer["isError"]) << answer.dump();
    const std::string said = Payload(answer).value("error", Payload(answer).value("message", ""));
    EXPECT_NE(said.find("not saved"), std::string::npos) << answer.dump();
    ASSERT_EQ(proxies.State().nodes.size(), 1u) << "taken back";
    EXPECT_EQ(proxies.State().nodes.front().id, keptId);
    EXPECT_EQ(proxies.State().default_proxy, defaultBefore);
    EXPECT_EQ(proxies.State().kill_switch, killSwitchBefore);
    EXPECT_EQ(proxies.State().webrtc_protect, webrtcBefore);
    EXPECT_TRUE(proxies.State().subscriptions.empty());
  }

  disk_.Free();
  const json again = Call("ombrix_proxy_import", {{"input", "http://198.51.100.2:8080#new"}});
  EXPECT_FALSE(again["isError"]) << again.dump();
  EXPECT_EQ(proxies.State().nodes.size(), 2u);
}

// A data folder on a read-only medium: no engine profile can start there,
// and opening a tab answers why at once instead of running out of time.
class McpToolsOnReadOnlyDataTest : public McpToolsOnControllerTest {
 protected:
  void SetUp() override {
    if (!disk_.Mounted()) GTEST_SKIP() << disk_.Problem();
    fs::create_directories(DataDir());
    ASSERT_TRUE(disk_.MakeReadOnly());
    McpToolsOnControllerTest::SetUp();
  }
  void TearDown() override {
    if (disk_.Mounted()) McpToolsOnControllerTest::TearDown();
  }
  fs::path DataDir() override { return disk_.path() / "data"; }
  test_support::FullFileSystem disk_{1024};
};

TEST_F(McpToolsOnReadOnlyDataTest, OpeningATabSaysWhyNoPageCanLoad) {
  EXPECT_EQ(UnwritableDataFolder(DataDir()), "Read-only file system");
  EXPECT_EQ(UnwritableDataFolder(root_.path()), "");
  const json answer = Call("ombrix_tab_open", {{"url", "https://example.test/"}});
  EXPECT_TRUE(answer["isError"]) << answer.dump();
  EXPECT_EQ(Payload(answer).value("error", ""),
            "No page can load: no file can be made in the data folder " + DataDir().string() +
                " (Read-only file system)");
}

// A workspace change is answered once workspace.json holds it; on a full
// disk it stays made, the answer says it is not saved yet, and the save
// lands once there is room.
TEST_F(McpToolsOnFullDiskTest, WorkspaceChangesSayWhetherTheyAreSaved) {
  if (!disk_.Mounted()) GTEST_SKIP() << disk_.Problem();
  auto saved = [&] { return ReadFile(DataDir() / "workspace.json").value_or(""); };
  const json healthy = Call("ombrix_space_manage", {{"action", "create"}, {"name", "Saved at once"}});
  ASSERT_FALSE(healthy["isError"]) << healthy.dump();
  EXPECT_FALSE(Payload(healthy).contains("saved")) << healthy.dump();
  EXPECT_NE(saved().find("Saved at once"), std::string::npos) << "on disk when answered";

  ASSERT_TRUE(disk_.Fill());
  const struct {
    const char* tool;
    json args;
  } rows[] = {
      {"ombrix_space_manage", {{"action", "create"}, {"name", "Made on a full disk"}}},
      {"ombrix_folder_manage", {{"action", "create"}, {"name", "Folder on a full disk"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args.dump());
    const json answer = Call(row.tool, row.args);
    EXPECT_FALSE(answer["isError"]) << answer.dump();
    EXPECT_EQ(Payload(answer)["ok"], true);
    EXPECT_EQ(Payload(answer)["saved"], false) << answer.dump();
    EXPECT_NE(Payload(answer).value("warning", "").find("not saved yet"), std::string::npos);
  }
  EXPECT_EQ(saved().find("Made on a full disk"), std::string::npos);

  disk_.Free();
  EXPECT_TRUE(RunUntil([&] {
    const std::string text = saved();
    return text.find("Made on a full disk") != std::string::npos && text.find("Folder on a full disk") != std::string::npos;
  }));
}

// A workspace whose route the engine could not put in force (the helper's
// setting was refused, as when another extension's proxy stays in force):
// the list and the UI state say its route is not in force instead of
// claiming it; once a route is put in force again they say nothing of it.
TEST_F(McpToolsOnControllerTest, AWorkspaceWhoseRouteIsNotInForceIsListedSo) {
  const json opened = Call("ombrix_tab_open", {{"url", "http://site.test/a"}});
  ASSERT_FALSE(opened["isError"]) << opened.dump();
  const std::string spaceId = controller_->model.active_space_id;
  const auto listed = [&] {
    const json list = Call("ombrix_space_manage", {{"action", "list"}});
    for (const json& space : Payload(list)["spaces"]) {
      if (space["id"] == spaceId) return space["resolvedProxy"];
    }
    ADD_FAILURE() << list.dump().substr(0, 800);
    return json::object();
  };
  const auto shown = [&] {
    const std::optional<json> state = ParseJson(UiBridge(controller_.get()).BuildStateJson());
    if (!state) return json::object();
    for (const json& space : (*state)["spaces"]) {
      if (space["id"] == spaceId) return space["resolvedProxy"];
    }
    return json::object();
  };
  EXPECT_FALSE(listed().contains("inForce")) << listed().dump();

  auto refuse = std::make_shared<bool>(true);
  fake_.SetMethodHandler("Runtime.evaluate", [refuse](const std::string& target, const json& params,
                                                      std::string* error) {
    if (*refuse && target.empty() && params.value("expression", "").find("chrome.proxy.settings") != std::string::npos) {
      *error = "another extension's proxy stays in force";
    }
    return std::optional<json>();
  });
  // A rule whose node is gone, with the kill switch on: a proxy the
  // profile's helper must put in force.
  ASSERT_FALSE(Call("ombrix_proxy_route", {{"targetKind", "security"}, {"killSwitch", true}})["isError"]);
  ASSERT_FALSE(
      Call("ombrix_space_manage", {{"action", "update"}, {"spaceId", spaceId}, {"proxy", "gone-node"}})["isError"]);
  ASSERT_TRUE(RunUntil([&] { return listed().value("inForce", true) == false; }, 20000)) << listed().dump();
  EXPECT_NE(listed().value("notInForce", "").find("an extension controls the proxy"), std::string::npos)
      << listed().dump();
  EXPECT_EQ(shown().value("inForce", true), false) << shown().dump();

  // Put in force again: nothing more is said.
  *refuse = false;
  ASSERT_FALSE(Call("ombrix_space_manage", {{"action", "update"}, {"spaceId", spaceId}, {"proxy", "direct"}})["isError"]);
  ASSERT_TRUE(RunUntil([&] { return !listed().contains("inForce"); }, 20000)) << listed().dump();
  EXPECT_FALSE(shown().contains("inForce")) << shown().dump();
}

}  // namespace
}  // namespace quorl
