// The native menu builder and the main menu on the fake engine: how entries
// are numbered, when a chosen function runs, that a closed menu leaves
// nothing behind, the automatic close, and the application menu as data with
// what its entries do.
#include <gtest/gtest.h>

#include <memory>

#include "browser/native_menu.h"
#include "support/menu_fixture.h"
#include "support/workspace_fixture.h"

namespace quorl {
namespace {

using test_support::MakeSpace;
using test_support::MakeTab;
using test_support::MakeWorkspace;
using test_support::MenuLines;
using test_support::RunUntil;

class NativeMenuTest : public test_support::MenuTestBase {};

TEST_F(NativeMenuTest, EntriesAreNumberedInOrderAndChoicesRunLaterOnce) {
  Start(MakeWorkspace({MakeSpace("s1")}, {}, {MakeTab("t1", "s1")}));
  std::vector<std::string> ran;
  auto note = [&ran](const std::string& what) { return [&ran, what] { ran.push_back(what); }; };
  CefRefPtr<NativeMenu> menu = NativeMenu::Create();
  menu->AddItem("A", note("A"), true);
  CefRefPtr<CefMenuModel> sub = menu->AddSubMenu("S");
  menu->AddItem(sub, "B", note("B"), true);
  menu->AddCheckItem(sub, "B2", false, note("B2"));
  menu->AddItem("C", note("C"), false);
  menu->AddSeparator();
  menu->AddItem("D", nullptr, true);
  EXPECT_EQ(MenuLines(menu->model()),
            (std::vector<std::string>{"1 A", "2 S >", "  3 B", "  4 B2 [ ]", "5 C [off]", "-", "6 D"}));

  // A chosen function runs in a later task, never inside the engine's call.
  menu->ExecuteCommand(menu->model(), 3, 0);
  EXPECT_TRUE(ran.empty());
  DrainUiTasks();
  EXPECT_EQ(ran, std::vector<std::string>{"B"});
  // An empty function, an id never handed out and a submenu's id do nothing.
  for (int id : {6, 2, 99}) menu->ExecuteCommand(menu->model(), id, 0);
  DrainUiTasks();
  EXPECT_EQ(ran, std::vector<std::string>{"B"});

  // Shown, a disabled item cannot be chosen; an enabled one closes the menu.
  controller_->RunNativeMenu(menu->model(), CefPoint(5, 6), CEF_MENU_ANCHOR_TOPLEFT);
  EXPECT_FALSE(cef_engine::ChooseMenuItem(Window(), 5));
  EXPECT_TRUE(cef_engine::ChooseMenuItem(Window(), 4));
  EXPECT_EQ(Shown(), nullptr);
  DrainUiTasks();
  EXPECT_EQ(ran, (std::vector<std::string>{"B", "B2"}));
}

TEST_F(NativeMenuTest, AClosedMenuReleasesItselfAndWhatItsEntriesHeld) {
  Start(MakeWorkspace({MakeSpace("s1")}, {}, {MakeTab("t1", "s1")}));
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watch = held;
  {
    CefRefPtr<NativeMenu> menu = NativeMenu::Create();
    menu->AddItem("Keep", [held] {}, true);
    controller_->RunNativeMenu(menu->model(), CefPoint(), CEF_MENU_ANCHOR_TOPLEFT);
  }
  held.reset();
  // While shown, the menu keeps itself alive without its builder.
  EXPECT_FALSE(watch.expired());
  Window()->CancelMenu();
  DrainUiTasks();
  EXPECT_TRUE(watch.expired()) << "the menu, its model and its functions are gone";
}

TEST_F(NativeMenuTest, TheAutomaticCloseCancelsAMenuWithoutRunningAnything) {
  Start(MakeWorkspace({MakeSpace("s1")}, {}, {MakeTab("t1", "s1")}));
  controller_->autoCloseMenus = true;  // as the switch sets it
  bool ran = false;
  CefRefPtr<NativeMenu> menu = NativeMenu::Create();
  menu->AddItem("Item", [&ran] { ran = true; }, true);
  controller_->RunNativeMenu(menu->model(), CefPoint(), CEF_MENU_ANCHOR_TOPLEFT);
  menu = nullptr;
  ASSERT_NE(Shown(), nullptr);
  EXPECT_TRUE(RunUntil([&] { return Shown() == nullptr; }));
  DrainUiTasks();
  EXPECT_FALSE(ran);
  // Cancelling with nothing open, or without a window, does nothing.
  CancelOpenMenu();
  controller_.reset();
  CancelOpenMenu();
}

TEST_F(NativeMenuTest, TheMainMenuListsItsEntriesAndOpensAtTheToolbarPoint) {
  Start(MakeWorkspace({MakeSpace("s1")}, {}, {MakeTab("t1", "s1")}));
  controller_->ShowMainMenu(300, 40);
  ASSERT_NE(Shown(), nullptr);
  EXPECT_EQ(ShownLines(), (std::vector<std::string>{
                              "1 " + T("tab.new"),
                              "2 " + T("space.newMenu"),
                              "-",
                              "3 " + T("bookmarks.title"),
                              "4 " + T("history.title"),
                              "5 " + T("downloads.title"),
                              "6 " + T("extensions.title"),
                              "7 " + T("proxy.title"),
                              "-",
                              "8 " + T("zoom.title") + " >",
                              "  9 " + T("zoom.in"),
                              "  10 " + T("zoom.out"),
                              "  11 " + T("zoom.reset"),
                              "12 " + T("find.inPageMenu"),
                              "13 " + T("print.menu"),
                              "14 " + T("native.moreTools") + " >",
                              "  15 " + T("page.viewSource"),
                              "  16 " + T("devtools.title"),
                              "-",
                              "17 " + T("settings.title"),
                              "18 " + T("app.quit"),
                          }));
  CefPoint expected(300, 40);
  controller_->uiViews[kUiToolbar]->ConvertPointToScreen(expected);
  EXPECT_EQ(Window()->shown_menu_point().x, expected.x);
  EXPECT_EQ(Window()->shown_menu_point().y, expected.y);
  EXPECT_EQ(Window()->shown_menu_anchor(), CEF_MENU_ANCHOR_TOPRIGHT);

  ASSERT_TRUE(Choose(T("proxy.title")));
  EXPECT_TRUE(SheetOpened("settings", {{"section", "proxy"}}));

  // A command entry runs its numbered command: a new tab.
  const size_t before = controller_->model.tabs.size();
  controller_->ShowMainMenu(0, 0);
  ASSERT_TRUE(Choose(T("tab.new")));
  EXPECT_EQ(controller_->model.tabs.size(), before + 1);
}

TEST_F(NativeMenuTest, ViewPageSourceOpensOnlyForWebPages) {
  Workspace model = MakeWorkspace({MakeSpace("s1")}, {}, {MakeTab("t1", "s1"), MakeTab("t2", "s1")});
  model.tabs[1].url = "file:///tmp/page.html";
  Start(model);
  ASSERT_TRUE(controller_->model.SetActiveTab("t1"));
  controller_->ViewPageSource();
  const std::vector<const Tab*> order = controller_->model.TabsInSpaceOrder("s1");
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[1]->url, "view-source:https://t1.test/") << "right after the active tab";
  EXPECT_EQ(controller_->model.ActiveTabId(), order[1]->id);

  // A file page, the new-tab page and a source view open nothing.
  for (const std::string& id : {std::string("t2"), order[1]->id}) {
    ASSERT_TRUE(controller_->model.SetActiveTab(id));
    controller_->ViewPageSource();
  }
  const std::string blank = controller_->NewTab("s1", "", true);
  ASSERT_TRUE(controller_->model.SetActiveTab(blank));
  controller_->ViewPageSource();
  EXPECT_EQ(controller_->model.TabsInSpaceOrder("s1").size(), 4u);
}

}  // namespace
}  // namespace quorl
