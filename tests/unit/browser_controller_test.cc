// The browser controller over the engine's in-process fake Chromium: what
// start-up makes of workspace.json (missing, corrupt, older, unreadable),
// the session restore, the coalesced session save, UI events as scripts,
// and the close sequence, including a close that a page refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "browser/app_paths.h"
#include "browser/browser_controller.h"
#include "browser/file_util.h"
#include "browser/i18n.h"
#include "browser/main_window.h"
#include "browser/system_info.h"
#include "browser/workspace_store.h"
#include "support/engine_test_env.h"
#include "support/controller_test_base.h"
#include "support/fake_chromium.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/workspace_fixture.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using quorl::BrowserController;
using test_support::RunUntil;

// A version-5 document: two workspaces, the first active with tabs.
quorl::WorkspaceDocument TwoSpaces(int pinned, int unpinned, const std::string& startup) {
  quorl::WorkspaceDocument document;
  document.active_space_id = "home";
  quorl::Space home;
  home.id = "home";
  home.name = "Home";
  home.color = "#6E7BF2";
  quorl::Space work = home;
  work.id = "work";
  work.name = "Work";
  document.spaces = {home, work};
  for (int i = 0; i < pinned + unpinned; ++i) {
    quorl::Tab tab;
    tab.id = "t" + std::to_string(i);
    tab.space_id = "home";
    tab.url = "http://site.test/" + std::to_string(i);
    tab.pinned = i < pinned;
    document.tabs.push_back(tab);
  }
  if (!document.tabs.empty()) document.spaces[0].active_tab_id = document.tabs.back().id;
  document.settings.startup = startup;
  document.settings.onboarded = true;
  return document;
}

class ControllerTest : public test_support::ControllerTestBase {
 protected:
  std::string ReadData(const std::string& name) { return quorl::ReadFile(data_ / name).value_or("<missing>"); }

  // Waits until workspace.json holds a document for which `check` holds.
  bool WaitForSavedWorkspace(const std::function<bool(const quorl::WorkspaceDocument&)>& check) {
    return RunUntil([&] {
      std::optional<quorl::WorkspaceDocument> saved = quorl::WorkspaceFromJson(ReadData("workspace.json"));
      return saved && check(*saved);
    });
  }

  int CallsOf(const std::string& method, const std::string& target) {
    int count = 0;
    for (const auto& call : fake_.Calls()) count += call.method == method && call.target_id == target;
    return count;
  }

  // Starts a session without asking for the UI pages, as the desktop's
  // start does before its window maps.
  BrowserController& StartBeforeUiPages() {
    WriteWorkspace(quorl::WorkspaceToJson(quorl::Workspace(TwoSpaces(0, 1, "restore"))));
    controller_ = std::make_unique<BrowserController>();
    controller_->Start();
    return *controller_;
  }
};

// Asking the desktop portal can take seconds: Start keeps the cached answer
// and the real one arrives later, on the UI thread.
TEST_F(ControllerTest, SystemThemeIsAskedOffTheUiThreadAndFollowedWhenItArrives) {
  const bool cached = quorl::CachedSystemDarkTheme();
  const std::filesystem::path bin = data_ / "bin";
  std::filesystem::create_directories(bin);
  // Written close-on-exec: the engine starts programs from other threads, and a
  // child that inherited a writable copy would make running the script fail
  // with ETXTBSY.
  ASSERT_TRUE(quorl::WriteFileAtomic(bin / "gdbus",
                                     std::string("#!/bin/sh\necho '(<<uint32 ") + (cached ? "2" : "1") + ">>,)'\n"));
  std::filesystem::permissions(bin / "gdbus", std::filesystem::perms::owner_all);
  env_.Set("PATH", bin.string() + ":" + quorl::EnvironmentValue("PATH"));
  env_.Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");

  controller_ = std::make_unique<BrowserController>();
  controller_->Start();
  EXPECT_EQ(controller_->systemDark, cached);
  EXPECT_TRUE(RunUntil([&] { return controller_->systemDark == !cached; }));
  EXPECT_EQ(quorl::CachedSystemDarkTheme(), !cached);
  EXPECT_TRUE(RunUntil([&] { return controller_->readyForUrls; }));
}

TEST_F(ControllerTest, FirstStartWritesDefaultsWithoutBackups) {
  BrowserController& controller = StartController();
  EXPECT_EQ(controller.model.spaces.size(), 1u);
  EXPECT_EQ(controller.model.ActiveSpace()->name, quorl::I18n::Translate("default.personal"));
  EXPECT_TRUE(WaitForSavedWorkspace([](const auto& saved) { return saved.spaces.size() == 1; }));
  EXPECT_FALSE(fs::exists(data_ / "workspace.corrupt.json"));
  EXPECT_FALSE(fs::exists(data_ / "workspace.previous.json"));
}

TEST_F(ControllerTest, UnparsableWorkspaceIsKeptByteForByte) {
  struct Row {
    const char* what;
    std::string text;
  };
  const Row rows[] = {
      {"not JSON", "{\"version\":5,\"spaces\":["},
      {"empty file", ""},
      {"not an object", "[1,2,3]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove(data_ / "workspace.corrupt.json");
    WriteWorkspace(row.text);
    BrowserController& controller = StartController();
    EXPECT_EQ(ReadData("workspace.corrupt.json"), row.text);
    EXPECT_EQ(controller.model.spaces.size(), 1u);  // the default model
    EXPECT_TRUE(WaitForSavedWorkspace([](const auto&) { return true; }));
    controller_.reset();
  }
}

TEST_F(ControllerTest, EveryUnparsableWorkspaceKeepsItsOwnCopy) {
  const std::string first = "{\"version\":5,\"spaces\":[";
  const std::string second = "[1,2,3]";
  WriteWorkspace(first);
  StartController();
  EXPECT_TRUE(WaitForSavedWorkspace([](const auto&) { return true; }));
  controller_.reset();
  WriteWorkspace(second);
  StartController();
  EXPECT_EQ(ReadData("workspace.corrupt.json"), first);
  EXPECT_EQ(ReadData("workspace.corrupt-2.json"), second);
  EXPECT_TRUE(WaitForSavedWorkspace([](const auto&) { return true; }));
}

TEST_F(ControllerTest, RewrittenWorkspaceIsKeptBeforeTheFirstSave) {
  // A document the model repairs (and an older layout alike) is rewritten by
  // the save at the end of start-up; what was read stays beside it.
  const std::string older = R"({"version":3,"spaces":[{"id":"home","name":"Home"}],"active_space_id":"home"})";
  WriteWorkspace(older);
  StartController();
  EXPECT_TRUE(WaitForSavedWorkspace([](const auto& saved) { return saved.spaces.front().id == "home"; }));
  EXPECT_EQ(ReadData("workspace.previous.json"), older);
  EXPECT_FALSE(fs::exists(data_ / "workspace.corrupt.json"));
}

TEST_F(ControllerTest, SavingGoesOnWithTheBackupUnderANameOfItsOwn) {
  const std::string older = R"({"version":3,"spaces":[{"id":"home","name":"Home"}],"active_space_id":"home"})";
  WriteWorkspace(older);
  // A folder where the backup would go: it cannot be written there.
  fs::create_directories(data_ / "workspace.previous.json" / "x");
  BrowserController& controller = StartController();
  controller.model.spaces.front().name = "Renamed";
  controller.ScheduleSave();
  EXPECT_TRUE(WaitForSavedWorkspace([](const auto& saved) { return saved.spaces.front().name == "Renamed"; }))
      << "later changes are still saved";
  EXPECT_EQ(ReadData("workspace.previous-2.json"), older) << "and never over the only copy";
}

TEST_F(ControllerTest, CurrentWorkspaceNeedsNoBackup) {
  const std::string current = quorl::WorkspaceToJson(quorl::Workspace(TwoSpaces(0, 2, "restore")));
  WriteWorkspace(current);
  StartController();
  EXPECT_FALSE(fs::exists(data_ / "workspace.previous.json"));
}

TEST_F(ControllerTest, UnreadableWorkspaceIsMovedAsideNotReplaced) {
  // A folder in place of the file: it exists but cannot be read as one.
  fs::create_directories(data_ / "workspace.json");
  std::ofstream(data_ / "workspace.json" / "keep") << "precious";
  BrowserController& controller = StartController();
  EXPECT_EQ(controller.model.spaces.size(), 1u);
  EXPECT_EQ(quorl::ReadFile(data_ / "workspace.unreadable.json" / "keep"), "precious");
  EXPECT_TRUE(WaitForSavedWorkspace([](const auto&) { return true; }));
}

TEST_F(ControllerTest, StartupNewTabKeepsPinnedTabsAndOpensOneNewTab) {
  WriteWorkspace(quorl::WorkspaceToJson(quorl::Workspace(TwoSpaces(3, 4, "newtab"))));
  BrowserController& controller = StartController();
  ASSERT_EQ(controller.model.tabs.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(controller.model.FindTab("t" + std::to_string(i)));
  const quorl::Tab* active = controller.model.FindTab(controller.model.ActiveTabId());
  ASSERT_TRUE(active);
  EXPECT_EQ(active->url, "ombrix://newtab/");
  EXPECT_FALSE(active->pinned);
  // Every tab has a runtime; only the shown one gets a view.
  EXPECT_EQ(controller.tabs.size(), 4u);
  EXPECT_TRUE(RunUntil([&] { return controller.FindTabRuntime(active->id)->view != nullptr; }));
  EXPECT_FALSE(controller.FindTabRuntime("t0")->view);
  EXPECT_TRUE(WaitForSavedWorkspace([](const auto& saved) { return saved.tabs.size() == 4; }));
}

TEST_F(ControllerTest, StartupRestoreShowsTheActiveTab) {
  WriteWorkspace(quorl::WorkspaceToJson(quorl::Workspace(TwoSpaces(0, 2, "restore"))));
  BrowserController& controller = StartController();
  EXPECT_EQ(controller.model.tabs.size(), 2u);
  EXPECT_EQ(controller.model.ActiveTabId(), "t1");
  ASSERT_TRUE(RunUntil([&] { return controller.FindTabRuntime("t1")->browser != nullptr; }));
  EXPECT_FALSE(controller.FindTabRuntime("t0")->view) << "background tabs sleep";
}

// Without a desktop nobody sees the UI pages: their Chromium starts neither
// with the browser, nor after its first tab, nor for the first run's welcome
// sheet. A sheet asked for starts it; the pages then get the state of that
// moment, with what changed meanwhile, and the sheet asked for.
TEST_F(ControllerTest, WithoutADesktopTheUiPagesStartWhenASheetIsAskedFor) {
  controller_ = std::make_unique<BrowserController>();
  controller_->Start();
  BrowserController& controller = *controller_;
  ASSERT_TRUE(RunUntil([&] {
    const quorl::TabRuntime* runtime = controller.FindTabRuntime(controller.model.ActiveTabId());
    return controller.readyForUrls && runtime && runtime->browser && !runtime->loading;
  }));
  ASSERT_FALSE(controller.NewTab(controller.model.active_space_id, "https://later.test/", false).empty());
  test_support::RunFor(1000);  // time for a start that should not come
  EXPECT_TRUE(controller.uiPagesHeld);
  EXPECT_EQ(fake_.launches(), 1);
  for (const auto& browser : controller.uiBrowsers) EXPECT_FALSE(browser);
  ASSERT_TRUE(controller.pendingSheet);
  EXPECT_EQ(controller.pendingSheet->first, "welcome");

  controller.ShowSheet("settings", json::object());
  ASSERT_TRUE(RunUntil([&] {
    for (bool ready : controller.uiReady) {
      if (!ready) return false;
    }
    return !SheetOpens().empty();
  }));
  EXPECT_FALSE(controller.uiPagesHeld);
  EXPECT_EQ(fake_.launches(), 2);
  EXPECT_EQ(SheetOpens().back().value("mode", ""), "settings");
  std::string firstPush;
  for (const auto& call : fake_.Calls()) {
    const std::string expression = call.params.value("expression", "");
    if (call.method == "Runtime.evaluate" && expression.rfind("window.quorl&&quorl._state(", 0) == 0) {
      firstPush = expression;
      break;
    }
  }
  EXPECT_NE(firstPush.find("https://later.test/"), std::string::npos) << firstPush.substr(0, 300);
}

// The sidebar and toolbar pages start alone; the sheet, peek and suggestion
// pages once the sidebar's page has loaded, so they do not compete with it.
// A sheet asked for before that starts its page at once.
TEST_F(ControllerTest, OverlayPagesStartAfterTheSidebarHasLoaded) {
  BrowserController& controller = StartBeforeUiPages();
  EXPECT_TRUE(controller.uiViews[quorl::kUiSidebar]);
  EXPECT_TRUE(controller.uiViews[quorl::kUiToolbar]);
  EXPECT_FALSE(controller.uiViews[quorl::kUiSheet]);
  controller.StartUiPages();
  bool overlaysBeforeSidebar = false;
  ASSERT_TRUE(RunUntil([&] {
    overlaysBeforeSidebar =
        overlaysBeforeSidebar || (controller.uiViews[quorl::kUiSheet] && !controller.uiReady[quorl::kUiSidebar]);
    return controller.uiReady[quorl::kUiSidebar];
  }));
  EXPECT_FALSE(overlaysBeforeSidebar);
  EXPECT_TRUE(controller.uiViews[quorl::kUiSheet]);
  EXPECT_TRUE(controller.uiViews[quorl::kUiPeek]);
  EXPECT_TRUE(controller.uiViews[quorl::kUiSuggest]);
  EXPECT_TRUE(RunUntil([&] {
    return controller.uiReady[quorl::kUiSheet] && controller.uiReady[quorl::kUiPeek] &&
           controller.uiReady[quorl::kUiSuggest];
  }));
}

TEST_F(ControllerTest, ASheetAskedForBeforeTheSidebarLoadedStartsItsPage) {
  BrowserController& controller = StartBeforeUiPages();
  controller.ShowSheet("settings", json::object());
  EXPECT_TRUE(controller.uiViews[quorl::kUiSheet]);
  ASSERT_TRUE(RunUntil([&] { return !SheetOpens().empty(); }));
  EXPECT_EQ(SheetOpens().back().value("mode", ""), "settings");
}

TEST_F(ControllerTest, VisitDoesNotTakeTheTitleOfThePageLeft) {
  WriteWorkspace(quorl::WorkspaceToJson(quorl::Workspace(TwoSpaces(0, 1, "restore"))));
  BrowserController& controller = StartController();
  ASSERT_TRUE(RunUntil([&] { return controller.FindTabRuntime("t0")->browser != nullptr; }));
  CefRefPtr<CefBrowser> browser = controller.FindTabRuntime("t0")->browser;
  controller.OnContentTitleChange(browser, "Old page");
  controller.OnContentAddressChange(browser, "http://site.test/new");
  const quorl::HistoryEntry* visit = nullptr;
  for (const auto& entry : controller.history) {
    if (entry.url == "http://site.test/new") visit = &entry;
  }
  ASSERT_TRUE(visit);
  EXPECT_EQ(visit->title, "");
  EXPECT_EQ(controller.model.FindTab("t0")->url, "http://site.test/new");
  controller.OnContentTitleChange(browser, "New page");
  EXPECT_EQ(visit->title, "New page");
}

// The access a click on an extension's button grants to a tab ends with a
// page of another site; a page of the same site (the restored page
// committing, a reload, a link within the site) keeps it.
TEST_F(ControllerTest, AClickedExtensionKeepsItsTabUntilAnotherSiteLoads) {
  WriteWorkspace(quorl::WorkspaceToJson(quorl::Workspace(TwoSpaces(0, 1, "restore"))));
  BrowserController& controller = StartController();
  ASSERT_TRUE(RunUntil([&] { return controller.FindTabRuntime("t0")->browser != nullptr; }));
  CefRefPtr<CefBrowser> browser = controller.FindTabRuntime("t0")->browser;
  controller.OnContentAddressChange(browser, "http://site.test/a");
  controller.activeTabGrants["ext"].insert("t0");
  for (const char* sameSite : {"http://site.test/a", "http://site.test/b?x#y"}) {
    controller.OnContentAddressChange(browser, sameSite);
    EXPECT_EQ(controller.activeTabGrants["ext"].count("t0"), 1u) << sameSite;
  }
  controller.OnContentAddressChange(browser, "http://other.test/a");
  EXPECT_EQ(controller.activeTabGrants["ext"].count("t0"), 0u);
}

// A tab moved into another context of its cookie jar (a group with a route
// of its own) waits for the jar's cookies to be copied there: its page is
// not asked for while the copy has not answered.
TEST_F(ControllerTest, ATabMovedWithinItsCookieJarWaitsForTheCookieCopy) {
  quorl::WorkspaceDocument document = TwoSpaces(0, 2, "restore");
  document.folders = {test_support::MakeGroup("routed", "home", "", "direct")};
  document.tabs[0].folder_id = "routed";
  document.spaces[0].active_tab_id = "t0";
  WriteWorkspace(quorl::WorkspaceToJson(quorl::Workspace(std::move(document))));
  BrowserController& controller = StartController();
  ASSERT_TRUE(RunUntil([&] { return controller.FindTabRuntime("t0")->browser != nullptr; }));
  controller.ActivateTab("t1", true);
  ASSERT_TRUE(RunUntil([&] { return controller.FindTabRuntime("t1")->browser != nullptr; }));
  ASSERT_TRUE(fake_.Drain());

  fake_.SetSilent("Storage.getCookies");  // the copy does not answer
  const size_t before = fake_.Calls().size();
  controller.MoveTab("t1", "", "routed", "");
  ASSERT_FALSE(controller.model.FindTab("t1"));
  std::string moved;
  for (const quorl::Tab& tab : controller.model.tabs) {
    if (tab.folder_id == "routed" && tab.id != "t0") moved = tab.id;
  }
  ASSERT_FALSE(moved.empty());
  ASSERT_TRUE(fake_.Drain());
  const std::vector<test_support::FakeChromium::Call> calls = fake_.Calls();
  bool copyAsked = false;
  for (size_t i = before; i < calls.size(); ++i) {
    copyAsked = copyAsked || calls[i].method == "Storage.getCookies";
    EXPECT_FALSE(calls[i].method == "Page.navigate" && calls[i].params.value("url", "") == "http://site.test/1")
        << "the moved tab loaded before its cookies were there";
  }
  EXPECT_TRUE(copyAsked);
  EXPECT_EQ(controller.FindTabRuntime(moved)->browser, nullptr);
}

TEST_F(ControllerTest, TabOperationsKeepModelAndRuntimesInStep) {
  quorl::WorkspaceDocument document = TwoSpaces(0, 2, "restore");
  document.folders = {test_support::MakeAccount("acct", "home")};
  WriteWorkspace(quorl::WorkspaceToJson(quorl::Workspace(std::move(document))));
  BrowserController& controller = StartController();

  // Moving a sleeping tab into an account re-creates it there: a new id, the
  // old one gone without entering the closed list.
  controller.MoveTab("t0", "", "acct", "");
  EXPECT_FALSE(controller.model.FindTab("t0"));
  EXPECT_FALSE(controller.FindTabRuntime("t0"));
  ASSERT_EQ(controller.model.tabs.size(), 2u);
  const quorl::Tab moved = controller.model.tabs.back().id == "t1" ? controller.model.tabs.front()
                                                                    : controller.model.tabs.back();
  EXPECT_EQ(moved.folder_id, "acct");
  EXPECT_EQ(moved.url, "http://site.test/0");
  EXPECT_TRUE(controller.FindTabRuntime(moved.id));
  EXPECT_TRUE(controller.model.ClosedTabs().empty());

  // Closing the last tabs of the active workspace leaves a blank new tab.
  controller.CloseTab(moved.id, true);
  ASSERT_TRUE(RunUntil([&] { return !controller.model.FindTab(moved.id); }));
  controller.CloseTab("t1", true);
  ASSERT_TRUE(RunUntil([&] { return !controller.model.FindTab("t1"); }));
  ASSERT_EQ(controller.model.tabs.size(), 1u);
  EXPECT_EQ(controller.model.tabs.front().url, "ombrix://newtab/");
  EXPECT_EQ(controller.model.ActiveTabId(), controller.model.tabs.front().id);
  EXPECT_EQ(controller.model.ClosedTabs().size(), 2u);
}

TEST_F(ControllerTest, SaveCoalescesABurstAndStopsWhenClosing) {
  BrowserController& controller = StartController();
  ASSERT_TRUE(WaitForSavedWorkspace([](const auto&) { return true; }));
  for (int i = 0; i < 10; ++i) {
    quorl::SpaceUpdate update;
    update.name = "Name " + std::to_string(i);
    controller.model.UpdateSpace(controller.model.active_space_id, update);
    controller.ScheduleSave();
    EXPECT_TRUE(controller.savePending);
  }
  // One write, after the burst, with the last state.
  EXPECT_TRUE(WaitForSavedWorkspace([](const auto& saved) { return saved.spaces.front().name == "Name 9"; }));
  EXPECT_FALSE(controller.savePending);

  // A visit of the restored tab may have armed a history save already; only
  // a new arming while closing matters here.
  controller.closing = true;
  controller.historySavePending = false;
  controller.ScheduleSave();
  controller.ScheduleHistorySave();
  EXPECT_FALSE(controller.savePending);
  EXPECT_FALSE(controller.historySavePending);
  controller.closing = false;
}

// A tab a page opened has no address until its page shows one, and has
// none at all when it turns out to be a download: saved as it is, it would
// come back as a blank tab that loads nothing.
TEST_F(ControllerTest, ATabWithoutAnAddressIsNeverSaved) {
  WriteWorkspace(quorl::WorkspaceToJson(quorl::Workspace(TwoSpaces(0, 2, "restore"))));
  BrowserController& controller = StartController();
  const std::string blank = controller.model.AddTab("home", "", "t0", "");
  ASSERT_FALSE(blank.empty());
  ASSERT_TRUE(controller.model.SetActiveTab(blank));

  controller.SaveNow(true);
  std::optional<quorl::WorkspaceDocument> saved = quorl::WorkspaceFromJson(ReadData("workspace.json"));
  ASSERT_TRUE(saved);
  std::vector<std::string> ids;
  for (const quorl::Tab& tab : saved->tabs) ids.push_back(tab.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"t0", "t1"}));
  EXPECT_EQ(saved->spaces.front().active_tab_id, "");

  // Once it has its address it is saved in its place, as the active tab.
  const std::string address = "http://site.test/opened";
  controller.model.UpdateTab(blank, &address, nullptr, nullptr);
  controller.ScheduleSave();
  EXPECT_TRUE(WaitForSavedWorkspace([&](const quorl::WorkspaceDocument& document) {
    return document.tabs.size() == 3 && document.tabs[1].id == blank && document.spaces.front().active_tab_id == blank;
  }));
}

TEST_F(ControllerTest, UiEventIsOneScriptOfSerialisedJson) {
  BrowserController& controller = StartController();
  ASSERT_TRUE(RunUntil([&] { return controller.uiBrowsers[quorl::kUiToolbar] != nullptr; }));
  const json payload = {{"name", "a\"b\n');alert(1);('"}};
  controller.EmitUiEvent(quorl::kUiToolbar, "odd\"name", payload);
  const std::string expected =
      R"(window.quorl&&quorl._event("odd\"name",{"name":"a\"b\n');alert(1);('"});)";
  EXPECT_TRUE(RunUntil([&] {
    for (const auto& call : fake_.Calls()) {
      if (call.method == "Runtime.evaluate" && call.params.value("expression", "") == expected) return true;
    }
    return false;
  }));
}

TEST_F(ControllerTest, CloseSavesKeepsTabsAndEndsWithTheWindow) {
  WriteWorkspace(quorl::WorkspaceToJson(quorl::Workspace(TwoSpaces(0, 3, "restore"))));
  BrowserController& controller = StartController();
  controller.ActivateTab("t0", true);
  controller.ActivateTab("t1", true);
  ASSERT_TRUE(RunUntil([&] {
    int live = 0;
    for (const auto& [id, runtime] : controller.tabs) live += runtime.browser != nullptr;
    return live == 3;
  }));
  quorl::HistoryStore::RecordVisit(controller.history, "http://site.test/seen", "Seen", "home", 100);
  fs::remove(data_ / "workspace.json");

  EXPECT_FALSE(controller.OnWindowCloseRequested());
  // Both files are written before anything closes.
  EXPECT_TRUE(fs::exists(data_ / "workspace.json"));
  EXPECT_NE(ReadData("history.json").find("http://site.test/seen"), std::string::npos);
  // A second request does not ask an approved tab again.
  EXPECT_FALSE(controller.OnWindowCloseRequested());

  ASSERT_TRUE(RunUntil([&] { return controller.mainWindow == nullptr; }));
  EXPECT_TRUE(controller.tabs.empty());
  std::optional<quorl::WorkspaceDocument> saved = quorl::WorkspaceFromJson(ReadData("workspace.json"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->tabs.size(), 3u);
}

// A quit while a tab's page is still being made: the page is asked to close
// as soon as it exists (the close of the others may well have ended by then,
// and nothing else would ask it), the window ends, and the tab stays in the
// saved session.
TEST_F(ControllerTest, AQuitWhileATabsPageIsBeingMadeClosesItOnceItExists) {
  WriteWorkspace(quorl::WorkspaceToJson(quorl::Workspace(TwoSpaces(0, 2, "restore"))));
  BrowserController& controller = StartController();
  ASSERT_TRUE(RunUntil([&] { return controller.FindTabRuntime("t1")->browser != nullptr; }));
  const std::string shown = controller.FindTabRuntime("t1")->browser->GetMainFrame()->GetIdentifier().ToString();
  fake_.SetSilent("Page.close");  // each page closes when the test says
  controller.ActivateTab("t0", true);
  ASSERT_EQ(controller.FindTabRuntime("t0")->browser, nullptr);

  EXPECT_FALSE(controller.OnWindowCloseRequested());
  ASSERT_TRUE(RunUntil([&] { return controller.FindTabRuntime("t0")->browser != nullptr; }));
  const std::string made = controller.FindTabRuntime("t0")->browser->GetMainFrame()->GetIdentifier().ToString();
  fake_.ClosePageItself(shown);
  EXPECT_TRUE(RunUntil([&] { return CallsOf("Page.close", made) == 1; }));
  fake_.ClosePageItself(made);
  ASSERT_TRUE(RunUntil([&] { return controller.mainWindow == nullptr; }));
  std::optional<quorl::WorkspaceDocument> saved = quorl::WorkspaceFromJson(ReadData("workspace.json"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->tabs.size(), 2u);
}

TEST_F(ControllerTest, CloseRefusedByAPageCanBeAskedAgain) {
  WriteWorkspace(quorl::WorkspaceToJson(quorl::Workspace(TwoSpaces(0, 1, "restore"))));
  BrowserController& controller = StartController();
  ASSERT_TRUE(RunUntil([&] { return controller.FindTabRuntime("t0")->browser != nullptr; }));
  // The main frame's identifier is its page target.
  const std::string target = controller.FindTabRuntime("t0")->browser->GetMainFrame()->GetIdentifier().ToString();
  fake_.SetSilent("Page.close");  // the page holds its unload prompt open

  EXPECT_FALSE(controller.OnWindowCloseRequested());
  ASSERT_TRUE(RunUntil([&] { return CallsOf("Page.close", target) == 1; }));
  // The person answers "stay": the page's close ends there.
  fake_.EmitPageEvent(target, "Page.javascriptDialogClosed", {{"result", false}});
  test_support::RunFor(50);

  EXPECT_FALSE(controller.OnWindowCloseRequested());
  EXPECT_TRUE(RunUntil([&] { return CallsOf("Page.close", target) == 2; }));
}

TEST_F(ControllerTest, AQuitAPageCancelsLeavesTheClosingState) {
  WriteWorkspace(quorl::WorkspaceToJson(quorl::Workspace(TwoSpaces(0, 1, "restore"))));
  BrowserController& controller = StartController();
  ASSERT_TRUE(RunUntil([&] { return controller.FindTabRuntime("t0")->browser != nullptr; }));
  const std::string target = controller.FindTabRuntime("t0")->browser->GetMainFrame()->GetIdentifier().ToString();
  fake_.SetSilent("Page.close");
  EXPECT_FALSE(controller.OnWindowCloseRequested());
  ASSERT_TRUE(controller.closing);
  ASSERT_TRUE(RunUntil([&] { return CallsOf("Page.close", target) == 1; }));

  // The person answers "stay": the page's close ends, and the answer
  // reaches the controller through the client.
  fake_.EmitPageEvent(target, "Page.javascriptDialogClosed", {{"result", false}});
  test_support::RunFor(50);
  controller.OnContentCloseCancelled(controller.FindTabRuntime("t0")->browser);
  EXPECT_FALSE(controller.closing);
  EXPECT_FALSE(controller.FindTabRuntime("t0")->closeApproved);
  fs::remove(data_ / "workspace.json");
  controller.model.spaces.front().name = "Renamed";
  controller.ScheduleSave();
  EXPECT_TRUE(WaitForSavedWorkspace([](const auto& saved) { return saved.spaces.front().name == "Renamed"; }))
      << "saving works again";
  // A later quit asks the page again, as a first one would.
  EXPECT_FALSE(controller.OnWindowCloseRequested());
  EXPECT_TRUE(RunUntil([&] { return CallsOf("Page.close", target) == 2; }));
}

}  // namespace

// Routes point at the proxy core's ports before it listens: a page that
// failed on them loads again once the core is ready, and only such a page.
TEST_F(ControllerTest, PagesThatFailedOnTheStartingProxyLoadAgainWhenItIsReady) {
  test_support::FakeChromium::Page unreachable;
  unreachable.error = "net::ERR_PROXY_CONNECTION_FAILED";
  fake_.SetPage("http://site.test/1", unreachable);
  WriteWorkspace(quorl::WorkspaceToJson(quorl::Workspace(TwoSpaces(0, 2, "restore"))));
  BrowserController& controller = StartController();
  ASSERT_TRUE(RunUntil([&] {
    const quorl::TabRuntime* runtime = controller.FindTabRuntime("t1");
    return runtime && runtime->mainFrameLoadError == ERR_PROXY_CONNECTION_FAILED && !runtime->loading;
  }));

  auto reloads = [&] {
    int count = 0;
    for (const auto& call : fake_.Calls()) count += call.method == "Page.reload";
    return count;
  };
  fake_.SetPage("http://site.test/1", test_support::FakeChromium::Page{});
  controller.ReloadTabsFailedOnProxy();
  EXPECT_EQ(reloads(), 1);
  ASSERT_TRUE(RunUntil([&] {
    const quorl::TabRuntime* runtime = controller.FindTabRuntime("t1");
    return runtime->mainFrameLoadError == 0 && !runtime->loading;
  }));
  controller.ReloadTabsFailedOnProxy();
  EXPECT_EQ(reloads(), 1) << "a page that loaded is left alone";
}
