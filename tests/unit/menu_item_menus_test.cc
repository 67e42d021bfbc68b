// The item menus the UI pages ask for (tab, login, workspace, folder), the
// open-with-account choices and the move-to labels, compared as data on the
// fake engine, with what chosen entries do to the model.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <tuple>

#include "browser/extension_registry.h"
#include "browser/extensions_manager.h"
#include "browser/item_menus.h"
#include "browser/ui_bridge.h"
#include "support/menu_fixture.h"
#include "support/workspace_fixture.h"
#include "ui_stubs.h"

namespace quorl {
namespace {

using test_support::MakeAccount;
using test_support::MakeGroup;
using test_support::MakeSpace;
using test_support::MakeTab;
using test_support::MakeWorkspace;
using Lines = std::vector<std::string>;
using test::RecordingCallback;
using test::StubFrame;

class ItemMenusTest : public test_support::MenuTestBase {
 protected:
  static bool Has(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // Some entry (at any depth) reads `label`.
  static bool HasLabel(const Lines& lines, const std::string& label) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return Label(line) == label; });
  }
  // The label of an entry line ("" for a separator).
  static std::string Label(const std::string& line) {
    const size_t space = line.find(' ', line.find_first_not_of(' '));
    return space == std::string::npos ? "" : line.substr(space + 1);
  }

  // Workspace s1: account A (tab ta), group G (tab tg) with account N
  // nested inside, top-level tabs t1, p (pinned), t2; workspace s2 with
  // tab u.
  BrowserController& StartTwoSpaces() {
    Workspace model = MakeWorkspace(
        {MakeSpace("s1"), MakeSpace("s2")},
        {MakeAccount("a", "s1"), MakeGroup("g", "s1"), MakeAccount("n", "s1", "g")},
        {MakeTab("t1", "s1"), MakeTab("p", "s1", "", true), MakeTab("ta", "s1", "a"), MakeTab("tg", "s1", "g"),
         MakeTab("t2", "s1"), MakeTab("u", "s2")});
    model.spaces[1].icon = "🏠";
    return Start(model);
  }
};

TEST_F(ItemMenusTest, AccountChoicesAndMoveToLabels) {
  StartTwoSpaces();
  const std::vector<AccountChoice> choices = controller_->AccountChoices("s1");
  EXPECT_EQ(choices, (std::vector<AccountChoice>{{"s1", T("login.defaultSuffix", {{"name", "Space s1"}})},
                                                  {"a", "Account a"},
                                                  {"n", "Account n"}}));
  EXPECT_TRUE(controller_->AccountChoices("gone").empty());
  // An account inside a group: the group's name, " › ", the account label.
  EXPECT_EQ(FolderMenuLabel(controller_->model, *controller_->model.FindFolder("n")),
            "Group g \xE2\x80\xBA " + T("login.accountSuffix", {{"name", "Account n"}}));
  EXPECT_EQ(FolderMenuLabel(controller_->model, *controller_->model.FindFolder("g")), "Group g");
  EXPECT_EQ(SpaceMenuLabel(*controller_->model.FindSpace("s1")), "Space s1");
  EXPECT_EQ(SpaceMenuLabel(*controller_->model.FindSpace("s2")), "🏠 Space s2");
}

TEST_F(ItemMenusTest, TheTabMenuAsData) {
  StartTwoSpaces();
  ASSERT_TRUE(controller_->model.SetActiveTab("t1"));
  // t2 is a background tab that was never loaded: no browser.
  ASSERT_FALSE(controller_->FindTabRuntime("t2") && controller_->FindTabRuntime("t2")->browser);
  EXPECT_EQ(ItemMenu("tab", "t2"), (Lines{
                                       "1 " + T("native.newTabBelow"),
                                       "-",
                                       "2 " + T("nav.reload") + " [off]",
                                       "3 " + T("tab.duplicate"),
                                       "4 " + T("link.copy"),
                                       "5 " + T("tab.pin"),
                                       "-",
                                       "6 " + T("account.openWith") + " >",
                                       "  7 " + T("login.defaultSuffix", {{"name", "Space s1"}}) + " [off]",
                                       "  8 Account a",
                                       "  9 Account n",
                                       "  -",
                                       "  10 " + T("account.newMenu"),
                                       "11 " + T("group.moveTo") + " >",
                                       "  12 " + T("login.accountSuffix", {{"name", "Account a"}}),
                                       "  13 Group g",
                                       "  14 Group g \xE2\x80\xBA " + T("login.accountSuffix", {{"name", "Account n"}}),
                                       "  -",
                                       "  15 " + T("group.newMenu"),
                                       "16 " + T("space.moveTo") + " >",
                                       "  17 🏠 Space s2",
                                       "18 " + T("tab.sleep") + " [off]",
                                       "-",
                                       "19 " + T("tab.close"),
                                       "20 " + T("tab.closeOthers"),
                                       "21 " + T("tab.closeBelow") + " [off]",  // t2 is the last tab
                                   }));
  EXPECT_EQ(Window()->shown_menu_anchor(), CEF_MENU_ANCHOR_TOPLEFT);
}

TEST_F(ItemMenusTest, TabMenuStatesFollowTheTab) {
  StartTwoSpaces();
  ASSERT_TRUE(controller_->model.SetActiveTab("t1"));
  // A tab in a group moves out; the active tab cannot sleep.
  Lines grouped = ItemMenu("tab", "tg");
  EXPECT_TRUE(Has(grouped, "  15 " + T("group.moveOut")));
  // The pinned tab's own lists still hold the unpinned others.
  Lines pinned = ItemMenu("tab", "p");
  EXPECT_EQ(pinned[5], "5 " + T("tab.unpin"));
  EXPECT_EQ(pinned.back(), "21 " + T("tab.closeBelow"));
  EXPECT_EQ(pinned[pinned.size() - 2], "20 " + T("tab.closeOthers"));
  // A new-tab page has no address to copy.
  const std::string blank = controller_->NewTab("s2", "", false);
  EXPECT_EQ(ItemMenu("tab", blank)[4], "4 " + T("link.copy") + " [off]");
  // A tab that is gone, a kind outside the table and an unknown page surface
  // show nothing.
  EXPECT_TRUE(ItemMenu("tab", "gone").empty());
  EXPECT_TRUE(ItemMenu("bookmark", "t1").empty());
}

TEST_F(ItemMenusTest, CloseOthersAndBelowLeavePinnedTabs) {
  StartTwoSpaces();
  ItemMenu("tab", "t1");
  ASSERT_TRUE(Choose(T("tab.closeBelow")));
  EXPECT_FALSE(controller_->model.FindTab("t2"));
  EXPECT_TRUE(controller_->model.FindTab("p"));
  ItemMenu("tab", "p");
  ASSERT_TRUE(Choose(T("tab.closeOthers")));
  std::vector<std::string> left;
  for (const Tab* tab : controller_->model.TabsInSpaceOrder("s1")) left.push_back(tab->id);
  EXPECT_EQ(left, Lines{"p"});
}

TEST_F(ItemMenusTest, ALoneWorkspaceOffersNoMoveAndNoDelete) {
  Start(MakeWorkspace({MakeSpace("s1")}, {}, {MakeTab("t1", "s1")}));
  const Lines tab = ItemMenu("tab", "t1");
  for (const std::string& line : tab) EXPECT_EQ(line.find(T("space.moveTo")), std::string::npos) << line;
  // The open-with list: the workspace's own login (disabled), then the way
  // to a new account.
  EXPECT_EQ(Lines(tab.begin() + 7, tab.begin() + 11),
            (Lines{"6 " + T("account.openWith") + " >", "  7 " + T("login.defaultSuffix", {{"name", "Space s1"}}) + " [off]",
                   "  -", "  8 " + T("account.newMenu")}));
  const Lines space = ItemMenu("space", "s1");
  EXPECT_EQ(space.back(), "10 " + T("space.deleteMenu") + " [off]");
}

TEST_F(ItemMenusTest, TheLoginMenuMarksTheTabsSession) {
  StartTwoSpaces();
  EXPECT_EQ(ItemMenu("login", "ta"), (Lines{
                                          "1 " + T("account.openPageWith") + " [off]",
                                          "2 " + T("login.defaultSuffix", {{"name", "Space s1"}}),
                                          "3 Account a [x]",
                                          "4 Account n",
                                          "-",
                                          "5 " + T("account.newMenu"),
                                          "6 " + T("account.manageMenu"),
                                      }));
  EXPECT_EQ(ItemMenu("login", "t1")[1], "2 " + T("login.defaultSuffix", {{"name", "Space s1"}}) + " [x]");
  ASSERT_TRUE(Choose(T("account.newMenu")));
  EXPECT_TRUE(SheetOpened("folder", {{"kind", "account"}, {"openTabId", "t1"}}));
}

TEST_F(ItemMenusTest, FolderMenusForAnAccountAndAGroup) {
  StartTwoSpaces();
  const Lines account = ItemMenu("folder", "a");
  ASSERT_GE(account.size(), 6u);
  EXPECT_EQ(Lines(account.begin(), account.begin() + 3),
            (Lines{"1 " + T("account.newTab"), "2 " + T("account.editMenu"), "3 " + T("proxy.menu") + " >"}));
  EXPECT_TRUE(Has(account, "  4 " + T("proxy.inherit") + " [x]")) << "a folder's empty rule inherits";
  EXPECT_TRUE(HasLabel(account, T("space.moveTo") + " >"));
  EXPECT_EQ(Label(account[account.size() - 3]), "");  // the separator
  EXPECT_EQ(Label(account[account.size() - 2]), T("account.clearMenu"));
  EXPECT_EQ(Label(account.back()), T("account.deleteMenu"));

  // The group holds an account: closing its tabs asks first.
  const Lines group = ItemMenu("folder", "g");
  EXPECT_EQ(group[0], "1 " + T("group.renameMenu"));
  EXPECT_EQ(Label(group[group.size() - 2]), T("group.ungroup"));
  ASSERT_TRUE(Choose(T("group.closeTabs")));
  EXPECT_TRUE(SheetOpened("confirm", {{"action", "deleteGroup"}, {"folderId", "g"}}));
  EXPECT_TRUE(controller_->model.FindFolder("g"));

  // The nested account lists its parent's way out and moves one level up.
  // Its group is its only way: no target, so no separator before the way out.
  const Lines nested = ItemMenu("folder", "n");
  EXPECT_TRUE(Has(nested, "8 " + T("group.moveTo") + " >"));
  EXPECT_TRUE(Has(nested, "  9 " + T("group.moveOut")));
  ASSERT_TRUE(Choose(T("group.moveOut")));
  EXPECT_EQ(controller_->model.FindFolder("n")->parent_id, "");
}

TEST_F(ItemMenusTest, AGroupWithoutAccountsClosesItsTabsAtOnce) {
  Start(MakeWorkspace({MakeSpace("s1")}, {MakeGroup("g", "s1")}, {MakeTab("t1", "s1"), MakeTab("tg", "s1", "g")}));
  const Lines group = ItemMenu("folder", "g");
  // No other folder to move under and no parent: no move submenu.
  for (const std::string& line : group) EXPECT_EQ(line.find(T("group.moveTo")), std::string::npos) << line;
  ASSERT_TRUE(Choose(T("group.closeTabs")));
  EXPECT_FALSE(controller_->model.FindFolder("g"));
  EXPECT_FALSE(controller_->model.FindTab("tg"));
}

TEST_F(ItemMenusTest, TheExtensionMenuFollowsItsRecord) {
  // A folder extension with an options page, and a built-in one without,
  // unpinned.
  const std::string tool(32, 'a');
  const std::string builtin(32, 'b');
  const std::filesystem::path root = data_ / "Extensions";
  json records = json::array();
  for (const auto& [id, name, options, source, pinned] :
       {std::tuple{tool, "Tool", "options.html", "folder", true}, std::tuple{builtin, "Built", "", "builtin", false}}) {
    std::filesystem::create_directories(root / id);
    json manifest = {{"manifest_version", 3}, {"name", name}, {"version", "1.0"}};
    if (*options) manifest["options_page"] = options;
    std::ofstream(root / id / "manifest.json") << manifest.dump();
    records.push_back({{"id", id}, {"name", name}, {"version", "1.0"}, {"options", options},
                       {"dir", (root / id).string()}, {"source", source}, {"enabled", true}, {"pinned", pinned}});
  }
  std::ofstream(root / "registry.json") << json({{"extensions", records}, {"version", 1}}).dump();
  StartTwoSpaces();
  ASSERT_TRUE(controller_->extensions);
  EXPECT_EQ(ItemMenu("extension", tool), (Lines{"1 Tool [off]", "-", "2 " + T("extensions.options"),
                                                "3 " + T("extensions.unpin"), "4 " + T("extensions.manageMenu"),
                                                "5 " + T("extensions.remove")}));
  EXPECT_EQ(ItemMenu("extension", builtin),
            (Lines{"1 Built [off]", "-", "2 " + T("extensions.pin"), "3 " + T("extensions.manageMenu")}));
  ASSERT_TRUE(Choose(T("extensions.pin")));
  EXPECT_TRUE(controller_->extensions->registry().Find(builtin)->pinned);
  EXPECT_TRUE(ItemMenu("extension", std::string(32, 'c')).empty());
}

TEST_F(ItemMenusTest, UiMenuCommandsMapTheSurfaceAndReplyNull) {
  StartTwoSpaces();
  auto ask = [&](const std::string& request) {
    if (Window()) Window()->CancelMenu();
    CefRefPtr<RecordingCallback> callback = new RecordingCallback();
    controller_->uiBridge->OnQuery(controller_->uiBrowsers[kUiSidebar],
                                   new StubFrame(true, "ombrix://ui/sidebar.html"), 1, request, false, callback);
    EXPECT_EQ(callback->answers, std::vector<std::string>{"ok:null"}) << request;
  };
  struct Row {
    const char* request;
    UiSurface surface;  // whose view converts the point
  };
  const Row rows[] = {
      {R"({"cmd":"ui.menu","surface":"toolbar","kind":"space","id":"s1","x":7,"y":9})", kUiToolbar},
      {R"({"cmd":"ui.menu","surface":"peek","kind":"space","id":"s1","x":7,"y":9})", kUiPeek},
      {R"({"cmd":"ui.menu","surface":"Toolbar","kind":"space","id":"s1","x":7,"y":9})", kUiSidebar},
      {R"({"cmd":"ui.menu","kind":"space","id":"s1","x":7,"y":9})", kUiSidebar},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.request);
    ask(row.request);
    ASSERT_NE(Shown(), nullptr);
    CefPoint expected(7, 9);
    controller_->uiViews[row.surface]->ConvertPointToScreen(expected);
    EXPECT_EQ(Window()->shown_menu_point().x, expected.x);
    EXPECT_EQ(Window()->shown_menu_point().y, expected.y);
  }
  // An id of nothing, and a missing kind, show nothing and still reply null.
  ask(R"({"cmd":"ui.menu","kind":"tab","id":"gone"})");
  EXPECT_EQ(Shown(), nullptr);
  ask(R"({"cmd":"ui.menu","id":"t1"})");
  EXPECT_EQ(Shown(), nullptr);
  ask(R"({"cmd":"ui.mainMenu","x":"wide"})");
  ASSERT_NE(Shown(), nullptr);
  EXPECT_EQ(Window()->shown_menu_anchor(), CEF_MENU_ANCHOR_TOPRIGHT);
}

}  // namespace
}  // namespace quorl
