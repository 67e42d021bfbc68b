// The numbered commands and the keyboard shortcuts on the controller over
// the engine's in-process fake Chromium: what each command does to the
// model, the tab browsers and the sheet, what it silently refuses, and how
// the shortcut settings change the key table and the saved overrides.
#include <gtest/gtest.h>

#include "browser/browser_controller.h"
#include "browser/command_set.h"
#include "browser/file_util.h"
#include "browser/main_window.h"
#include "browser/shortcut_keys.h"
#include "browser/ui_surface.h"
#include "browser/workspace_store.h"
#include "support/controller_test_base.h"
#include "support/workspace_fixture.h"

namespace quorl {
namespace {

using test_support::MakeGroup;
using test_support::MakeSpace;
using test_support::MakeTab;
using test_support::RunUntil;

// Each test writes a workspace, starts the controller on it and drives it through command numbers
// or key events. Results are read from the controller's public state and from the calls the fake
// Chromium recorded.
class CommandsTest : public test_support::ControllerTestBase {
 protected:
  // Lifts a suspension of the shortcuts before the base class tears down, so that a test ending in
  // the middle of a recording does not pass it on to the next one.
  void TearDown() override {
    SetShortcutsSuspended(false);
    ControllerTestBase::TearDown();
  }

  // Starts a controller on this model (onboarded, restoring its tabs).
  BrowserController& Start(Workspace model) {
    model.settings.onboarded = true;
    model.settings.startup = "restore";
    // The model reaches the controller through the saved workspace, so it has to be written before
    // the controller starts.
    WriteWorkspace(WorkspaceToJson(model));
    StartController();
    return *controller_;
  }

  // The active tab's browser, once it is live.
  CefRefPtr<CefBrowserHost> LiveActiveHost() {
    // A timeout records a failure but does not leave the function. The result may then be null, so
    // a caller that uses the host has to check it first.
    EXPECT_TRUE(RunUntil([&] { return controller_->ActiveTabBrowser() != nullptr; }));
    CefRefPtr<CefBrowser> browser = controller_->ActiveTabBrowser();
    return browser ? browser->GetHost() : nullptr;
  }

  // Waits until the sheet page can open.
  void WaitForSheetPage() {
    // ASSERT returns from this helper alone: after a timeout the test is marked as failed but its
    // body goes on.
    ASSERT_TRUE(RunUntil([&] { return controller_->uiReady[kUiSheet] && controller_->mainWindow; }));
  }

  // How many UI events of this name went to a page so far.
  int EventsNamed(const std::string& name) {
    // Counts over the whole test so far and over every page, by searching the scripts the fake was
    // asked to evaluate. The closing quote in the search text keeps a name from matching a longer
    // one that starts the same way.
    int count = 0;
    const std::string needle = "quorl._event(\"" + name + "\"";
    for (const auto& call : fake_.Calls()) {
      if (call.method == "Runtime.evaluate" &&
          call.params.value("expression", "").find(needle) != std::string::npos) {
        ++count;
      }
    }
    return count;
  }

  std::string ActiveTab() const { return controller_->model.ActiveTabId(); }

  // Builds a raw key-down, the event type the shortcut tests send. Letters are given as their
  // upper-case character, such as 'T', and other keys by number, such as 27 for Escape.
  CefKeyEvent KeyDown(uint32_t flags, int keyCode) {
    CefKeyEvent event;
    event.type = KEYEVENT_RAWKEYDOWN;
    event.modifiers = flags;
    event.windows_key_code = keyCode;
    return event;
  }
};

// Three tabs in s1 and one in s2. The tab u1 is there to show that stepping through the tabs of s1
// does not wander into another workspace.
Workspace ThreeTabs() {
  return test_support::MakeWorkspace({MakeSpace("s1"), MakeSpace("s2")}, {},
                                     {MakeTab("t1", "s1"), MakeTab("t2", "s1"), MakeTab("t3", "s1"),
                                      MakeTab("u1", "s2")});
}

TEST_F(CommandsTest, TabsByPositionAndNeighbourWrapAround) {
  BrowserController& controller = Start(ThreeTabs());
  controller.ActivateTab("t1", false);
  const std::string before = ActiveTab();
  // Neither number may move the selection or change the number of tabs, which is 4 with the one in
  // s2.
  controller.ExecuteCommand(0);
  controller.ExecuteCommand(51);
  EXPECT_EQ(ActiveTab(), before);
  EXPECT_EQ(controller.model.tabs.size(), 4u);

  struct Step {
    int command;
    const char* active;
  };
  // Each step starts from the tab the step before left active, so the order of the rows matters.
  // From t1, previous wraps to t3, next wraps back to t1, and one more next gives t2.
  const Step steps[] = {
      {kCommandSelectTab1 + 4, "t3"},  // tab 5 of three: the last
      {kCommandSelectTab1, "t1"},
      {kCommandPreviousTab, "t3"},     // wraps backwards
      {kCommandNextTab, "t1"},         // and forwards
      {kCommandNextTab, "t2"},
      {kCommandSelectLastTab, "t3"},
      {kCommandSelectTab1 + 1, "t2"},
  };
  for (const Step& step : steps) {
    controller.ExecuteCommand(step.command);
    EXPECT_EQ(ActiveTab(), step.active) << "command " << step.command;
  }
}

TEST_F(CommandsTest, WorkspacesByNumberAndNeighbour) {
  BrowserController& controller = Start(test_support::MakeWorkspace(
      {MakeSpace("s1"), MakeSpace("s2"), MakeSpace("s3"), MakeSpace("s4")}, {},
      {MakeTab("t1", "s1"), MakeTab("t2", "s2"), MakeTab("t3", "s3"), MakeTab("t4", "s4")}));
  // Unlike a tab number past the end, which takes the last tab, a workspace number past the end
  // does nothing.
  controller.ExecuteCommand(kCommandSelectSpace9);  // only four
  EXPECT_EQ(controller.model.active_space_id, "s1");
  controller.ExecuteCommand(kCommandSelectSpace1 + 2);
  EXPECT_EQ(controller.model.active_space_id, "s3");
  // The walk starts at s3: next gives s4, next wraps to s1, and previous wraps back to s4.
  controller.ExecuteCommand(kCommandNextSpace);
  EXPECT_EQ(controller.model.active_space_id, "s4");
  controller.ExecuteCommand(kCommandNextSpace);
  EXPECT_EQ(controller.model.active_space_id, "s1");
  controller.ExecuteCommand(kCommandPreviousSpace);
  EXPECT_EQ(controller.model.active_space_id, "s4");
}

// With a single workspace the next one is itself, and asking for the second must not create it.
TEST_F(CommandsTest, OneWorkspaceDoesNotCycle) {
  BrowserController& controller = Start(test_support::MakeWorkspace({MakeSpace("s1")}, {}, {MakeTab("t1", "s1")}));
  controller.ExecuteCommand(kCommandNextSpace);
  controller.ExecuteCommand(kCommandSelectSpace1 + 1);
  EXPECT_EQ(controller.model.active_space_id, "s1");
  EXPECT_EQ(controller.model.spaces.size(), 1u);
}

TEST_F(CommandsTest, ZoomStepsClampAndAlwaysPush) {
  BrowserController& controller = Start(ThreeTabs());
  CefRefPtr<CefBrowserHost> host = LiveActiveHost();
  ASSERT_TRUE(host);
  // Zooming goes in steps of 0.5 up to 8.0, so from 7.0 two steps change the level and the other
  // three stay at the limit.
  host->SetZoomLevel(7.0);
  for (double expected : {7.5, 8.0, 8.0, 8.0, 8.0}) {
    // Cleared before every step, because a push still pending from the step before would satisfy
    // the check by itself.
    controller.pushPending = false;
    controller.ExecuteCommand(kCommandZoomIn);
    EXPECT_DOUBLE_EQ(host->GetZoomLevel(), expected);
    EXPECT_TRUE(controller.pushPending) << "every step pushes, also at the limit";
  }
  // A full step down would give -5.3; the lower limit makes it -5.0.
  host->SetZoomLevel(-4.8);
  controller.ExecuteCommand(kCommandZoomOut);
  EXPECT_DOUBLE_EQ(host->GetZoomLevel(), -5.0);
  controller.ExecuteCommand(kCommandZoomReset);
  EXPECT_DOUBLE_EQ(host->GetZoomLevel(), 0.0);
}

TEST_F(CommandsTest, ZoomWithoutALiveBrowser) {
  BrowserController& controller = Start(ThreeTabs());
  // A tab just opened has no browser yet.
  controller.NewTab("s1", "https://fresh.test/", true);
  // Nothing may run the message loop between opening the tab and the commands, or its browser
  // could come alive and the test would no longer cover the case without one.
  ASSERT_EQ(controller.ActiveTabBrowser(), nullptr);
  controller.pushPending = false;
  controller.ExecuteCommand(kCommandZoomIn);
  EXPECT_FALSE(controller.pushPending);
  controller.ExecuteCommand(kCommandZoomReset);
  EXPECT_TRUE(controller.pushPending) << "a reset pushes the state even with nothing to reset";
}

TEST_F(CommandsTest, FindOpensOnlyOverALiveBrowser) {
  BrowserController& controller = Start(ThreeTabs());
  WaitForSheetPage();
  controller.NewTab("s1", "https://fresh.test/", true);
  ASSERT_EQ(controller.ActiveTabBrowser(), nullptr);
  controller.ExecuteCommand(kCommandFind);
  // The command was refused silently: no sheet is open and none is remembered for the moment the
  // browser arrives.
  EXPECT_EQ(controller.sheetMode, "");
  // Called for its wait alone; the same command succeeds once the active tab has a browser.
  LiveActiveHost();
  controller.ExecuteCommand(kCommandFind);
  EXPECT_EQ(controller.sheetMode, "find");
}

TEST_F(CommandsTest, CloseClosesASheetButNotTheFindBar) {
  BrowserController& controller = Start(ThreeTabs());
  WaitForSheetPage();
  controller.ActivateTab("t2", false);
  LiveActiveHost();

  controller.ExecuteCommand(kCommandSettings);
  ASSERT_EQ(controller.sheetMode, "settings");
  // The mode is set as soon as the command returns, while the sheet may appear later. Waiting
  // makes sure the close command meets a sheet that is really shown.
  ASSERT_TRUE(RunUntil([&] { return controller.mainWindow->IsSheetVisible(); }));
  controller.ExecuteCommand(kCommandCloseTab);
  EXPECT_EQ(controller.sheetMode, "");
  EXPECT_TRUE(controller.model.FindTab("t2")) << "the sheet closed, the tab stayed";

  controller.ExecuteCommand(kCommandFind);
  ASSERT_EQ(controller.sheetMode, "find");
  // The tab has a live browser to shut down, so its removal from the model is waited for instead
  // of checked at once.
  controller.ExecuteCommand(kCommandCloseTab);
  EXPECT_TRUE(RunUntil([&] { return !controller.model.FindTab("t2"); })) << "an open find bar does not protect the tab";
}

TEST_F(CommandsTest, NewTabFollowsTheSelectedFolder) {
  BrowserController& controller = Start(test_support::MakeWorkspace(
      {MakeSpace("s1")}, {MakeGroup("g", "s1")},
      {MakeTab("in1", "s1", "g"), MakeTab("in2", "s1", "g"), MakeTab("loose", "s1")}));
  // The active tab lies outside the selected folder: the new tab goes into
  // the folder, at its end.
  controller.ActivateTab("loose", false);
  controller.SelectFolder("g");
  controller.ExecuteCommand(kCommandNewTab);
  // The new tab becomes the active one, which is how the test learns the id it was given.
  const std::string first = ActiveTab();
  EXPECT_EQ(controller.model.FindTab(first)->folder_id, "g");
  EXPECT_EQ(test_support::Ids(controller.model.LooseTabsInFolder("g")),
            (std::vector<std::string>{"in1", "in2", first}));

  // Inside the folder: right after the active tab.
  controller.ActivateTab("in1", false);
  controller.ExecuteCommand(kCommandNewTab);
  const std::string second = ActiveTab();
  EXPECT_EQ(test_support::Ids(controller.model.LooseTabsInFolder("g")),
            (std::vector<std::string>{"in1", second, "in2", first}));
  EXPECT_EQ(controller.model.FindTab(second)->url, "ombrix://newtab/");
}

TEST_F(CommandsTest, PinReopenAndDuplicate) {
  BrowserController& controller = Start(test_support::MakeWorkspace(
      {MakeSpace("s1"), MakeSpace("s2")}, {MakeGroup("g", "s1")}, {MakeTab("t1", "s1"), MakeTab("t2", "s1", "g")}));
  controller.ActivateTab("t1", false);
  // The same command pins and unpins, so running it twice restores the first state.
  controller.ExecuteCommand(kCommandPinTab);
  EXPECT_TRUE(controller.model.FindTab("t1")->pinned);
  controller.ExecuteCommand(kCommandPinTab);
  EXPECT_FALSE(controller.model.FindTab("t1")->pinned);

  const size_t before = controller.model.tabs.size();
  controller.ExecuteCommand(kCommandReopenClosedTab);  // nothing closed yet
  EXPECT_EQ(controller.model.tabs.size(), before);

  controller.ExecuteCommand(kCommandDuplicateTab);
  EXPECT_EQ(controller.model.tabs.size(), before + 1);

  // A closed tab whose folder has moved to another workspace comes back in
  // its own workspace, without a folder.
  controller.ActivateTab("t2", false);
  controller.CloseTab("t2", true);
  ASSERT_TRUE(RunUntil([&] { return !controller.model.FindTab("t2"); }));
  // The folder moves only after t2 has left the model. The closed tab then still belongs to s1
  // while its old folder is in s2, a pair that reopening must not restore.
  controller.MoveFolder("g", "s2", "", std::nullopt);
  ASSERT_EQ(controller.model.FindFolder("g")->space_id, "s2");
  const size_t open = controller.model.tabs.size();
  controller.ExecuteCommand(kCommandReopenClosedTab);
  ASSERT_EQ(controller.model.tabs.size(), open + 1);
  // Found through the selection and not as t2, so the test does not depend on which id a reopened
  // tab gets.
  const Tab* reopened = controller.model.FindTab(ActiveTab());
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->url, "https://t2.test/");
  EXPECT_EQ(reopened->space_id, "s1");
  EXPECT_EQ(reopened->folder_id, "");
}

TEST_F(CommandsTest, CopyUrlSkipsTheNewTabPage) {
  BrowserController& controller = Start(ThreeTabs());
  // The confirmation is an event sent to a UI page, so the toolbar's browser has to exist before
  // the first copy; otherwise a missing event would prove nothing.
  ASSERT_TRUE(RunUntil([&] { return controller.uiBrowsers[kUiToolbar] != nullptr; }));
  controller.ExecuteCommand(kCommandNewTab);
  ASSERT_EQ(controller.model.FindTab(ActiveTab())->url, "ombrix://newtab/");
  controller.ExecuteCommand(kCommandCopyUrl);
  controller.ActivateTab("t1", false);
  controller.ExecuteCommand(kCommandCopyUrl);
  // Only the page's copy is confirmed (whatever the clipboard said); a
  // confirmation of the first would have arrived before it.
  EXPECT_TRUE(RunUntil([&] { return EventsNamed("urlCopied") >= 1; }));
  EXPECT_EQ(EventsNamed("urlCopied"), 1);
}

TEST_F(CommandsTest, ShortcutKeysRunCommandsUnlessRecording) {
  BrowserController& controller = Start(ThreeTabs());
  WaitForSheetPage();
  controller.ActivateTab("t1", false);
  const size_t before = controller.model.tabs.size();
  EXPECT_TRUE(controller.OnPreKeyEvent(KeyDown(EVENTFLAG_CONTROL_DOWN, 'T')));
  EXPECT_EQ(controller.model.tabs.size(), before + 1);
  // The modifiers have to match exactly: Alt on top of Ctrl+T is a different chord, and the key is
  // left to the page.
  EXPECT_FALSE(controller.OnPreKeyEvent(KeyDown(EVENTFLAG_CONTROL_DOWN | EVENTFLAG_ALT_DOWN, 'T')));

  // While the settings page records a chord, Ctrl+W goes to the page; once
  // the sheet closes it closes tabs again.
  controller.ExecuteCommand(kCommandSettings);
  controller.SetShortcutRecording(true);
  // This is the tab Ctrl+T opened above, not t1.
  const std::string active = ActiveTab();
  EXPECT_FALSE(controller.OnPreKeyEvent(KeyDown(EVENTFLAG_CONTROL_DOWN, 'W')));
  EXPECT_TRUE(controller.model.FindTab(active));
  // Closing the sheet has to end the recording by itself; nothing here calls
  // SetShortcutRecording(false).
  controller.CloseSheet(false);
  EXPECT_TRUE(controller.OnPreKeyEvent(KeyDown(EVENTFLAG_CONTROL_DOWN, 'W')));
  // Here the tab is gone as soon as the key event returns, with no wait.
  EXPECT_FALSE(controller.model.FindTab(active));
}

// Escape is never a shortcut, but a hand-edited file can bind it: in a
// page's fullscreen it leaves the fullscreen and runs nothing else.
TEST_F(CommandsTest, EscapeInPageFullscreenRunsNoBinding) {
  BrowserController& controller = Start(ThreeTabs());
  controller.ActivateTab("t1", false);
  // Written straight into the settings, as a hand-edited file would bring it, and not through
  // SetShortcut with its checks. ApplyShortcuts then has to run before the new binding counts.
  controller.model.settings.shortcuts = {{"tab.pin", {"Escape"}}};
  controller.ApplyShortcuts(false);
  controller.fullscreen = true;
  // The key is reported as handled both here and after the fullscreen, so the return value cannot
  // tell the cases apart. Whether t1 got pinned does.
  EXPECT_TRUE(controller.OnPreKeyEvent(KeyDown(0, 27)));
  EXPECT_FALSE(controller.model.FindTab("t1")->pinned);
  controller.fullscreen = false;
  EXPECT_TRUE(controller.OnPreKeyEvent(KeyDown(0, 27)));
  EXPECT_TRUE(controller.model.FindTab("t1")->pinned);
}

TEST_F(CommandsTest, SetAndResetShortcutsReportWhatTheyTook) {
  BrowserController& controller = Start(ThreeTabs());
  controller.ActivateTab("t1", false);

  // Four refusals, each with its own reason: an id that does not exist, a letter without a
  // modifier, a chord that may not be taken, and a key name that cannot be read. In the second,
  // Ctrl+Shift+O comes first and the list is still refused as a whole.
  EXPECT_EQ(controller.SetShortcut("no.such", {"Ctrl+K"}), (json{{"ok", false}, {"problem", "unknown"}}));
  EXPECT_EQ(controller.SetShortcut("tab.pin", {"Ctrl+Shift+O", "T"}), (json{{"ok", false}, {"problem", "modifier"}}));
  EXPECT_EQ(controller.SetShortcut("tab.pin", {"Ctrl+C"}), (json{{"ok", false}, {"problem", "reserved"}}));
  EXPECT_EQ(controller.SetShortcut("tab.pin", {"Ctrl+Nope"}), (json{{"ok", false}, {"problem", "key"}}));
  EXPECT_TRUE(controller.model.settings.shortcuts.empty()) << "a refusal stores nothing, not even the first chord";

  // Ctrl+P belonged to print. The call succeeds, moves the chord and names the commands that lost
  // one, so that the settings page can tell the user.
  EXPECT_EQ(controller.SetShortcut("tab.pin", {"Ctrl+P"}), (json{{"ok", true}, {"taken", {"print"}}}));
  // The key table already follows the change, without a restart or a separate apply.
  EXPECT_TRUE(controller.OnPreKeyEvent(KeyDown(EVENTFLAG_CONTROL_DOWN, 'P')));
  EXPECT_TRUE(controller.model.FindTab("t1")->pinned);
  EXPECT_TRUE(controller.savePending);

  const json list = controller.ShortcutsJson();
  // The number of rows is fixed here, so a command added to or removed from the list has to change
  // it as well.
  ASSERT_EQ(list.size(), 48u);
  // An id that is not listed gives a null value, so the comparison fails with a readable message.
  auto entry = [&](const std::string& id) {
    for (const json& row : list) {
      if (row["id"] == id) return row;
    }
    return json();
  };
  // Losing its chord counts as a customisation: print is marked custom although nobody set it
  // directly, and its list of keys is empty.
  EXPECT_EQ(entry("print"), (json{{"custom", true}, {"group", "page"}, {"id", "print"}, {"keys", json::array()}}));
  EXPECT_EQ(entry("tab.pin"), (json{{"custom", true}, {"group", "tabs"}, {"id", "tab.pin"}, {"keys", {"Ctrl+P"}}}));
  EXPECT_EQ(entry("tab.new"), (json{{"custom", false}, {"group", "tabs"}, {"id", "tab.new"}, {"keys", {"Ctrl+T"}}}));
  EXPECT_EQ(list[0]["id"], "tab.new");

  // Resetting print gives Ctrl+P back and drops tab.pin's entry.
  controller.ResetShortcut("print");
  EXPECT_TRUE(controller.model.settings.shortcuts.empty());
  controller.SetShortcut("zoom.in", {});
  // F5 is taken from nav.reload, which keeps its other chord Ctrl+R. Two calls therefore leave
  // three overrides, and zoom.in shows that an empty list is stored as "no keys", which differs
  // from having no entry and using the default.
  controller.SetShortcut("find", {"F5"});
  EXPECT_EQ(controller.model.settings.shortcuts,
            (ShortcutOverrides{{"find", {"F5"}}, {"nav.reload", {"Ctrl+R"}}, {"zoom.in", {}}}));
  controller.ResetShortcut("no.such");  // changes nothing
  EXPECT_EQ(controller.model.settings.shortcuts.size(), 3u);
  // An empty id resets all commands at once, unlike the unknown id above.
  controller.ResetShortcut("");
  EXPECT_TRUE(controller.model.settings.shortcuts.empty());
  // A chord without a command is not handled and goes on to the page.
  EXPECT_FALSE(controller.OnPreKeyEvent(KeyDown(EVENTFLAG_CONTROL_DOWN, 'Q')));
  EXPECT_TRUE(controller.OnPreKeyEvent(KeyDown(0, 116)));  // F5 reloads again

  // The overrides reach workspace.json.
  controller.SetShortcut("tab.pin", {"Ctrl+P"});
  // Saved explicitly, because the file is read back on the next line and a change by itself only
  // leaves a save pending.
  controller.SaveNow(true);
  const std::optional<WorkspaceDocument> saved = WorkspaceFromJson(ReadFile(data_ / "workspace.json").value_or(""));
  ASSERT_TRUE(saved);
  // The empty entry for print has to be saved too. Without it a restart would give print its
  // default Ctrl+P again, and two commands would claim the chord.
  EXPECT_EQ(saved->settings.shortcuts, (ShortcutOverrides{{"print", {}}, {"tab.pin", {"Ctrl+P"}}}));
}

}  // namespace
}  // namespace quorl
