// The controller's workspace, folder, library and settings commands over the
// engine's in-process fake Chromium: what each does to the model, the tabs
// and the profiles, and what it refuses.
#include <gtest/gtest.h>

#include <fstream>

#include "browser/app_paths.h"
#include "browser/browser_controller.h"
#include "browser/i18n.h"
#include "browser/newtab_data.h"
#include "browser/workspace_store.h"
#include "support/engine_test_env.h"
#include "support/controller_test_base.h"
#include "support/fake_chromium.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/workspace_fixture.h"

namespace quorl {
namespace {

using test_support::MakeAccount;
using test_support::MakeGroup;
using test_support::MakeSpace;
using test_support::MakeTab;
using test_support::RunUntil;

class ControllerCommandsTest : public test_support::ControllerTestBase {
 protected:
  // Starts a controller on this model (onboarded, restoring its tabs).
  BrowserController& Start(Workspace model) {
    model.settings.onboarded = true;
    model.settings.startup = "restore";
    WriteWorkspace(WorkspaceToJson(model));
    StartController();
    return *controller_;
  }

  std::vector<std::string> SpaceIds() const {
    std::vector<std::string> ids;
    for (const Space& space : controller_->model.spaces) ids.push_back(space.id);
    return ids;
  }

};

TEST_F(ControllerCommandsTest, WorkspacesAreCreatedDeletedAndCycled) {
  BrowserController& controller =
      Start(test_support::MakeWorkspace({MakeSpace("s1"), MakeSpace("s2"), MakeSpace("s3")}, {},
                                        {MakeTab("t1", "s1"), MakeTab("t2", "s2"), MakeTab("t3", "s3")}));
  // A blank name takes the localised default; the active workspace stays.
  const std::string created = controller.CreateSpace(" \t", "", "", "");
  ASSERT_FALSE(created.empty());
  EXPECT_EQ(controller.model.FindSpace(created)->name, I18n::Translate("space.new"));
  EXPECT_EQ(controller.model.active_space_id, "s1");

  // -1 from the first workspace reaches the last one.
  controller.ActivateSpaceByOffset(-1);
  EXPECT_EQ(controller.model.active_space_id, created);
  // A workspace without tabs shows a new-tab page.
  ASSERT_EQ(controller.model.TabsInSpaceOrder(created).size(), 1u);
  EXPECT_EQ(controller.model.TabsInSpaceOrder(created)[0]->url, "ombrix://newtab/");

  controller.MoveSpace(created, "s1");
  EXPECT_EQ(SpaceIds(), (std::vector<std::string>{created, "s1", "s2", "s3"}));

  // Deleting the active workspace shows the model's new active one and
  // takes its tabs and their runtimes with it.
  controller.ActivateSpace("s2");
  controller.DeleteSpace("s2");
  EXPECT_FALSE(controller.model.FindSpace("s2"));
  EXPECT_FALSE(controller.model.FindTab("t2"));
  EXPECT_TRUE(RunUntil([&] { return !controller.FindTabRuntime("t2"); }));
  EXPECT_EQ(controller.model.active_space_id, "s3");
  EXPECT_EQ(controller.model.ActiveTabId(), "t3");

  controller.DeleteSpace(created);
  controller.DeleteSpace("s3");
  controller.DeleteSpace("s1");  // the last one stays
  EXPECT_EQ(SpaceIds(), (std::vector<std::string>{"s1"}));
}

TEST_F(ControllerCommandsTest, FoldersGetDefaultsAndFallBackToTheTopLevel) {
  BrowserController& controller =
      Start(test_support::MakeWorkspace({MakeSpace("s1"), MakeSpace("s2")},
                                        {MakeAccount("a1", "s1"), MakeAccount("a2", "s1"), MakeGroup("g", "s1")},
                                        {MakeTab("t1", "s1")}));
  // A third account, unnamed and empty, is numbered and opens a new tab.
  const std::string account = controller.CreateFolder("s1", "", {}, true, "", "", "", "");
  ASSERT_FALSE(account.empty());
  EXPECT_EQ(controller.model.FindFolder(account)->name, I18n::Translate("account.numbered", {{"count", "3"}}));
  ASSERT_EQ(controller.model.LooseTabsInFolder(account).size(), 1u);
  EXPECT_EQ(controller.model.LooseTabsInFolder(account)[0]->url, "ombrix://newtab/");
  EXPECT_EQ(controller.selectedFolderId, account);

  // A tab group never opens a tab; a parent that cannot hold the folder (an
  // account under an account, an unknown id) puts it at the top level.
  const size_t tabsBefore = controller.model.tabs.size();
  const std::string group = controller.CreateFolder("s1", "Reading", {}, false, "", "https://x.test/", "nope", "");
  EXPECT_EQ(controller.model.tabs.size(), tabsBefore);
  EXPECT_EQ(controller.model.FindFolder(group)->parent_id, "");
  const std::string nested = controller.CreateFolder("s1", "In", {}, true, "", "", "a1", "");
  EXPECT_EQ(controller.model.FindFolder(nested)->parent_id, "");
  const std::string child = controller.CreateFolder("s2", "Child", {"t1"}, false, "", "", "g", "");
  EXPECT_EQ(controller.model.FindFolder(child)->space_id, "s1");  // the parent's workspace wins
  EXPECT_EQ(controller.model.FindFolder(child)->parent_id, "g");
  EXPECT_EQ(controller.model.FindTab("t1")->folder_id, child);

  // Selecting a folder of another workspace is ignored.
  const std::string elsewhere = controller.CreateFolder("s2", "Away", {}, false, "", "", "", "");
  controller.SelectFolder(child);
  controller.SelectFolder(elsewhere);
  EXPECT_EQ(controller.selectedFolderId, child);
  controller.SelectFolder("");
  EXPECT_EQ(controller.selectedFolderId, "");

  // Deleting a group without closing its tabs moves them one level up.
  controller.DeleteFolder(child, false);
  EXPECT_FALSE(controller.model.FindFolder(child));
  EXPECT_EQ(controller.model.FindTab("t1")->folder_id, "g");
}

TEST_F(ControllerCommandsTest, AProxyRuleOnAGroupMovesItsOpenTabsIntoTheGroupsProfile) {
  BrowserController& controller = Start(test_support::MakeWorkspace(
      {MakeSpace("s1")}, {MakeGroup("g", "s1")}, {MakeTab("t1", "s1", "g"), MakeTab("t2", "s1")}));
  controller.ActivateTab("t1", false);
  ASSERT_TRUE(RunUntil([&] { return controller.FindTabRuntime("t1") && controller.FindTabRuntime("t1")->browser; }));

  controller.SetFolderProxy("g", "direct");
  // The open tab is re-created (new id, same place and URL) in the group's
  // own profile; the tab outside the group is untouched.
  EXPECT_FALSE(controller.model.FindTab("t1"));
  ASSERT_EQ(controller.model.LooseTabsInFolder("g").size(), 1u);
  const Tab moved = *controller.model.LooseTabsInFolder("g")[0];
  EXPECT_EQ(moved.url, "https://t1.test/");
  EXPECT_EQ(controller.model.NetworkContextIdForTab(moved), "g");
  EXPECT_TRUE(controller.model.FindTab("t2"));

  controller.SetFolderProxy("g", "inherit");
  EXPECT_FALSE(controller.model.FindTab(moved.id));
  ASSERT_EQ(controller.model.LooseTabsInFolder("g").size(), 1u);
  EXPECT_EQ(controller.model.NetworkContextIdForTab(*controller.model.LooseTabsInFolder("g")[0]), "s1");
}

TEST_F(ControllerCommandsTest, BookmarkToggleAndHistoryClearingByPlace) {
  BrowserController& controller = Start(test_support::MakeWorkspace(
      {MakeSpace("s1"), MakeSpace("s2")}, {MakeAccount("acct", "s1")}, {MakeTab("t1", "s1")}));
  controller.ActivateTab("t1", false);
  // The tab's own visit lands when its page commits; wait for it so it cannot
  // arrive in the middle of the history rows below.
  ASSERT_TRUE(RunUntil([&] {
    for (const HistoryEntry& entry : controller.history)
      if (entry.url == "https://t1.test/") return true;
    return false;
  }));
  controller.ToggleBookmark();
  ASSERT_TRUE(controller.model.FindBookmarkByUrl("https://t1.test/"));
  controller.ToggleBookmark();
  EXPECT_FALSE(controller.model.FindBookmarkByUrl("https://t1.test/"));
  EXPECT_EQ(controller.AddBookmark("", "", ""), "");

  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  auto seed = [&] {
    controller.history.clear();
    HistoryStore::RecordVisit(controller.history, "https://old.test/", "", "s1", now - 90000);
    HistoryStore::RecordVisit(controller.history, "https://new.test/", "", "s1", now - 10);
    HistoryStore::RecordVisit(controller.history, "https://acct.test/", "", "acct", now - 10);
    HistoryStore::RecordVisit(controller.history, "https://other.test/", "", "s2", now - 10);
  };
  auto urls = [&] {
    std::vector<std::string> left;
    for (const HistoryEntry& entry : controller.history) left.push_back(entry.url);
    return left;
  };
  struct Row {
    const char* place;
    const char* range;
    std::vector<std::string> left;
  };
  const Row rows[] = {
      {"", "day", {"https://old.test/"}},
      {"s1", "all", {"https://other.test/"}},
      {"s1", "day", {"https://old.test/", "https://other.test/"}},
      {"acct", "all", {"https://old.test/", "https://new.test/", "https://other.test/"}},
      {"s2", "hour", {"https://old.test/", "https://new.test/", "https://acct.test/"}},
  };
  for (const Row& row : rows) {
    seed();
    bool answered = false;
    controller.ClearBrowsingData(row.place, row.range, true, false, false, [&](bool ok) { answered = ok; });
    EXPECT_FALSE(answered) << "answered inside the call";
    EXPECT_TRUE(RunUntil([&] { return answered; })) << row.place << " " << row.range;
    EXPECT_EQ(urls(), row.left) << row.place << " " << row.range;
  }

  // A workspace's history search covers its accounts' visits.
  seed();
  EXPECT_EQ(controller.SearchHistory("", 10, "s1").size(), 3u);
  EXPECT_EQ(controller.SearchHistory("", 10, "acct").size(), 1u);
  EXPECT_EQ(controller.SearchHistory("", 10, "").size(), 4u);
}

TEST_F(ControllerCommandsTest, OnboardingRenamesAddsAndFinishes) {
  BrowserController& controller = Start(test_support::MakeWorkspace({MakeSpace("s1")}));
  controller.model.settings.onboarded = false;
  const std::string oldColor = controller.model.spaces[0].color;
  controller.FinishOnboarding(json{{"appearance", "dark"},
                                   {"theme", 7},
                                   {"spaces", json::array({json{{"name", "Work"}},
                                                           json{{"name", "Home"}, {"color", "#3FB68B"}}})},
                                   {"account", json{{"name", "Client"}}}});
  ASSERT_EQ(controller.model.spaces.size(), 2u);
  EXPECT_EQ(controller.model.spaces[0].name, "Work");
  EXPECT_EQ(controller.model.spaces[0].color, oldColor);
  EXPECT_EQ(controller.model.spaces[0].icon, "");
  EXPECT_EQ(controller.model.spaces[1].name, "Home");
  EXPECT_EQ(controller.model.spaces[1].color, "#3FB68B");
  ASSERT_EQ(controller.model.AccountsInSpace("s1").size(), 1u);
  EXPECT_EQ(controller.model.AccountsInSpace("s1")[0]->name, "Client");
  EXPECT_EQ(controller.model.settings.appearance, "dark");
  EXPECT_TRUE(controller.model.settings.onboarded);
  EXPECT_GE(controller.model.settings.onboarding_version, 1);

  // The new-tab data follows the model: the account has its own document.
  controller.PushNewTabState();
  const json document = json::parse(NewTabDataFor(controller.model.AccountsInSpace("s1")[0]->id));
  EXPECT_EQ(document["space"]["spaceName"], "Work");
  EXPECT_FALSE(controller.SetSetting("theme", true));
  EXPECT_TRUE(controller.SetSetting("theme", "dusk"));
  EXPECT_EQ(controller.model.settings.theme, "dusk");
}

}  // namespace
}  // namespace quorl
