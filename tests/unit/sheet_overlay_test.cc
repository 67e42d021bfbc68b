// The sheet overlay's state machine on the layout model with the task clock
// in the test's hand: a request before the page is ready waits, the area
// (whole window below the toolbar, or the find strip), the backdrop and the
// "sheet.ready" fallback, re-targeting with the kept backdrop, anchors
// converted to sheet coordinates, stale generations, the prepared cut, the
// peek the workspace sheets keep, the sheet page's pictures held until it
// has drawn the open, and the close.
#include <gtest/gtest.h>

#include <map>

#include "browser/sheet_ready.h"
#include "chrome_fixture.h"
#include "engine/page_frame_gate.h"

namespace {

using quorl::kUiPeek;
using quorl::kUiSheet;

class SheetOverlayTest : public test_support::ChromeTest {
 protected:
  // Opens a sheet and lets the capture answer: "open" is sent, the overlay
  // waits for "sheet.ready".
  json Open(const std::string& mode, const json& payload = json::object()) {
    controller_->ShowSheet(mode, payload);
    Settle();
    return LastEvent(kUiSheet, "open");
  }
  CefRect BelowToolbar() {
    const CefRect window = Window().WindowBounds();
    const CefRect toolbar = Window().ToolbarBounds();
    return CefRect(0, toolbar.height, window.width, window.height - toolbar.height);
  }
};

TEST_F(SheetOverlayTest, OpensWithBackdropThenShowsOnReadyOrAfterTheFallback) {
  quorl::BrowserController& controller = StartChrome();
  const CefRect area = BelowToolbar();
  const json open = Open("settings", {{"section", "proxy"}, {"mode", "from payload"}});
  ASSERT_TRUE(open.is_object());
  EXPECT_EQ(open["mode"], "settings");  // the native keys win over the payload's
  EXPECT_EQ(open["section"], "proxy");
  EXPECT_EQ(open["gen"], controller.sheetGeneration);
  EXPECT_EQ(open["frame"], quorl::RectToJson(area));
  // The layout is relative to the frame: the toolbar lies above it.
  EXPECT_EQ(open["layout"]["toolbar"], (json{{"h", 44}, {"w", area.width}, {"x", 0}, {"y", -44}}));
  EXPECT_EQ(open["layout"]["sidebar"]["y"], 0);
  // The sidebar and the tab are cut, bottom layer first; the toolbar only
  // touches the edge.
  ASSERT_EQ(open["backdrop"].size(), 2u);
  json pieces = open["backdrop"];
  const CefRect sidebar = Window().SidebarBounds();
  EXPECT_EQ(pieces[0], (json{{"h", sidebar.height}, {"src", pieces[0]["src"]}, {"w", sidebar.width}, {"x", 0},
                             {"y", 0}, {"z", 0}}));
  EXPECT_EQ(pieces[1]["z"], 2);
  EXPECT_EQ(pieces[1]["x"], Window().ContentBounds().x);
  EXPECT_EQ(pieces[1]["y"], 0);
  EXPECT_EQ(pieces[0]["src"].get<std::string>().rfind("ombrix://ui/backdrop/", 0), 0u);

  EXPECT_FALSE(Window().IsSheetVisible());
  controller.OnSheetReady(controller.sheetGeneration - 1);  // stale
  EXPECT_FALSE(Window().IsSheetVisible());
  Advance(139);
  EXPECT_FALSE(Window().IsSheetVisible());
  Advance(1);
  EXPECT_TRUE(Window().IsSheetVisible());
  EXPECT_EQ(Window().window()->focused_view().get(), controller.uiViews[kUiSheet].get());
  controller.OnSheetReady(controller.sheetGeneration);  // a second ready changes nothing
  EXPECT_TRUE(Window().IsSheetVisible());

  // Close: hidden, "closed", the generation moved on, focus back to the tab.
  const int gen = controller.sheetGeneration;
  controller.CloseSheet(true);
  EXPECT_FALSE(Window().IsSheetVisible());
  EXPECT_EQ(controller.sheetGeneration, gen + 1);
  EXPECT_EQ(Events(kUiSheet, "closed").size(), 1u);
  EXPECT_EQ(controller.sheetMode, "");
  // Closing with nothing open still moves the generation, says nothing.
  controller.CloseSheet(true);
  EXPECT_EQ(controller.sheetGeneration, gen + 2);
  EXPECT_EQ(Events(kUiSheet, "closed").size(), 1u);
}

TEST_F(SheetOverlayTest, AnOpenHoldsTheSheetPagesPicturesUntilThePageHasDrawnIt) {
  quorl::BrowserController& controller = StartChrome();
  Open("settings");
  const int page = controller.uiBrowsers[kUiSheet]->GetIdentifier();
  const int gen = controller.sheetGeneration;
  // Whatever the page showed before stays out, however recent.
  EXPECT_FALSE(cef_engine::PageFrameShown(page, 1e15));
  // An answer for an older open changes nothing.
  quorl::OnSheetPageDrawn(controller, gen - 1, 1000);
  EXPECT_FALSE(cef_engine::PageFrameShown(page, 1e15));
  EXPECT_FALSE(Window().IsSheetVisible());
  // Drawn: the overlay shows, with the pictures from the drawn frame on.
  quorl::OnSheetPageDrawn(controller, gen, 5000);
  EXPECT_TRUE(Window().IsSheetVisible());
  EXPECT_FALSE(cef_engine::PageFrameShown(page, 4999));
  EXPECT_TRUE(cef_engine::PageFrameShown(page, 5000));
  // Re-targeted while shown, the page's pictures stay: the overlay shows
  // the page as it changes.
  Open("library", {{"tab", "history"}});
  EXPECT_TRUE(Window().IsSheetVisible());
  EXPECT_TRUE(cef_engine::PageFrameShown(page, 5000));
  // After a close, the next open holds them again, also after the fallback
  // has shown the overlay.
  controller.CloseSheet(true);
  Open("settings");
  Advance(140);
  EXPECT_TRUE(Window().IsSheetVisible());
  EXPECT_FALSE(cef_engine::PageFrameShown(page, 1e15));
  quorl::OnSheetPageDrawn(controller, controller.sheetGeneration, 0);  // no time given: every picture
  EXPECT_TRUE(cef_engine::PageFrameShown(page, 1));
}

TEST_F(SheetOverlayTest, ARequestBeforeThePageIsReadyOpensWhenItLoads) {
  quorl::BrowserController& controller = StartChrome();
  controller.uiReady[kUiSheet] = false;
  controller.ShowSheet("library", {{"tab", "history"}});
  controller.ShowSheet("library", {{"tab", "bookmarks"}});  // the last one wins
  Settle();
  EXPECT_TRUE(Events(kUiSheet, "open").empty());
  controller.OnUiPageLoaded(kUiSheet, controller.uiBrowsers[kUiSheet]);
  Settle();
  ASSERT_EQ(Events(kUiSheet, "open").size(), 1u);
  EXPECT_EQ(LastEvent(kUiSheet, "open")["tab"], "bookmarks");
}

// A page that loads gets the state of that moment; the pages loaded before
// it have had every push and are not sent the whole state again.
TEST_F(SheetOverlayTest, APageThatLoadsAloneGetsTheState) {
  quorl::BrowserController& controller = StartChrome();
  const size_t before = fake_.Calls().size();
  controller.OnUiPageLoaded(kUiSheet, controller.uiBrowsers[kUiSheet]);
  Settle();
  std::vector<std::string> pushedTo;
  const std::vector<test_support::FakeChromium::Call> calls = fake_.Calls();
  for (size_t i = before; i < calls.size(); ++i) {
    if (calls[i].method == "Runtime.evaluate" &&
        calls[i].params.value("expression", "").rfind("window.quorl&&quorl._state(", 0) == 0) {
      pushedTo.push_back(calls[i].target_id);
    }
  }
  EXPECT_EQ(pushedTo, std::vector<std::string>{TargetOf(kUiSheet)});
}

// An open sends the sheet page the state only when it has not had this one,
// and holds up no other page with it.
TEST_F(SheetOverlayTest, AnOpenPushesTheStateToTheSheetOnlyWhenItChanged) {
  quorl::BrowserController& controller = StartChrome();
  auto pushesSince = [&](size_t from) {
    std::map<std::string, std::vector<std::string>> pushes;
    const std::vector<test_support::FakeChromium::Call> calls = fake_.Calls();
    for (size_t i = from; i < calls.size(); ++i) {
      const std::string expression = calls[i].params.value("expression", "");
      if (calls[i].method == "Runtime.evaluate" && expression.rfind("window.quorl&&quorl._state(", 0) == 0) {
        pushes[calls[i].target_id].push_back(expression);
      }
    }
    return pushes;
  };
  size_t before = fake_.Calls().size();
  Open("settings");
  for (const auto& [target, texts] : pushesSince(before)) {
    EXPECT_EQ(target, TargetOf(kUiSheet));
    EXPECT_LE(texts.size(), 1u);
  }
  controller.OnSheetReady(controller.sheetGeneration);

  before = fake_.Calls().size();
  Open("settings", {{"section", "proxy"}});
  EXPECT_TRUE(pushesSince(before).empty()) << "the sheet page already had this state";

  controller.model.settings.search_engine = "changed-engine";
  before = fake_.Calls().size();
  Open("settings");
  const auto pushes = pushesSince(before);
  ASSERT_EQ(pushes.size(), 1u);
  ASSERT_EQ(pushes.begin()->first, TargetOf(kUiSheet));
  ASSERT_EQ(pushes.begin()->second.size(), 1u);
  EXPECT_NE(pushes.begin()->second[0].find("changed-engine"), std::string::npos);
}

TEST_F(SheetOverlayTest, FindIsAStripWithoutBackdropAndReTargetingKeepsTheBackdrop) {
  quorl::BrowserController& controller = StartChrome();
  const int shots = Cuts();
  const json find = Open("find");
  const CefRect content = Window().ContentBounds();
  EXPECT_EQ(find["frame"], quorl::RectToJson(CefRect(content.x, content.y, content.width, 44)));
  EXPECT_EQ(find["backdrop"], json::array());
  EXPECT_EQ(Cuts(), shots);

  // A shown sheet re-opened for the same area within 3 s of its capture:
  // "open" at once, no backdrop, the overlay stays.
  Open("settings");
  controller.OnSheetReady(controller.sheetGeneration);
  ASSERT_TRUE(Window().IsSheetVisible());
  const int afterSettings = Cuts();
  Advance(1000);
  controller.ShowSheet("settings", {{"section", "extensions"}});
  Settle();
  const json reused = LastEvent(kUiSheet, "open");
  EXPECT_EQ(reused["section"], "extensions");
  EXPECT_FALSE(reused.contains("backdrop"));
  EXPECT_TRUE(Window().IsSheetVisible());
  EXPECT_EQ(Cuts(), afterSettings);

  // After 3 s the backdrop is stale: hidden, cut again.
  Advance(2000);
  const json fresh = Open("settings");
  EXPECT_TRUE(fresh.contains("backdrop"));
  EXPECT_FALSE(Window().IsSheetVisible());
  EXPECT_GT(Cuts(), afterSettings);
}

TEST_F(SheetOverlayTest, AnchorsArriveInSheetCoordinates) {
  quorl::BrowserController& controller = StartChrome();
  const CefRect area = BelowToolbar();
  const CefRect sidebar = Window().SidebarBounds();
  struct Row {
    json anchor;
    json expected;
  };
  const Row rows[] = {
      {{{"surface", "toolbar"}, {"x", 900}, {"y", 8}, {"w", 32}, {"h", 28}},
       {{"h", 28}, {"w", 32}, {"x", 900}, {"y", 8 - area.y}}},
      {{{"x", 900}, {"y", 8}, {"w", 32}, {"h", 28}},  // no surface: the toolbar
       {{"h", 28}, {"w", 32}, {"x", 900}, {"y", 8 - area.y}}},
      {{{"surface", "sidebar"}, {"x", 10}, {"y", 100}, {"w", 20}, {"h", 20}},
       {{"h", 20}, {"w", 20}, {"x", 10 + sidebar.x}, {"y", 100 + sidebar.y - area.y}}},
      {"not an object", "not an object"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.anchor.dump());
    const json open = Open("space", {{"anchor", row.anchor}});
    EXPECT_EQ(open["anchor"], row.expected);
    EXPECT_EQ(controller.sheetPayload["anchor"], row.expected);
  }
}

TEST_F(SheetOverlayTest, PreparedCaptureServesASheetWithin900Ms) {
  quorl::BrowserController& controller = StartChrome();
  controller.PrepareSheet();
  Settle();
  const int shots = Cuts();
  controller.PrepareSheet();  // again within 350 ms: no second capture
  Settle();
  EXPECT_EQ(Cuts(), shots);
  Advance(500);
  Open("settings");
  EXPECT_EQ(Cuts(), shots);  // the prepared cut was used
  EXPECT_FALSE(controller.preparedBackdrop);
  EXPECT_FALSE(controller.preparingBackdrop);
  controller.CloseSheet(false);

  controller.PrepareSheet();
  Settle();
  const int prepared = Cuts();
  Advance(1000);
  Open("settings");
  EXPECT_GT(Cuts(), prepared);  // too old: cut again
  EXPECT_FALSE(controller.preparedBackdrop);
  EXPECT_FALSE(controller.preparingBackdrop);
}

TEST_F(SheetOverlayTest, WorkspaceSheetsKeepThePeekAndOtherSheetsHideIt) {
  quorl::BrowserController& controller = StartChrome(/*sidebarOpen=*/false);
  struct Row {
    const char* mode;
    bool peekStays;
  };
  for (const Row& row : {Row{"proxy", true}, Row{"spaces", true}, Row{"settings", false}}) {
    SCOPED_TRACE(row.mode);
    controller.CloseSheet(false);
    Advance(300);
    controller.SetPeekVisible(true, false);
    Advance(230);
    ASSERT_TRUE(Window().IsPeekVisible());
    Open(row.mode);
    controller.OnSheetReady(controller.sheetGeneration);
    // The sheet takes the focus; for the workspace sheets the peek stays.
    controller.OnUiGotFocus(kUiSheet);
    Advance(200);
    EXPECT_EQ(Window().IsPeekVisible(), row.peekStays);
  }
}

TEST_F(SheetOverlayTest, AResizeReBoundsTheSheetAndRefreshesItsBackdrop) {
  quorl::BrowserController& controller = StartChrome();
  Open("settings");
  controller.OnSheetReady(controller.sheetGeneration);
  CefRect bounds = Window().window()->GetBounds();
  bounds.width -= 100;
  Window().window()->SetBounds(bounds);
  EXPECT_TRUE(Window().IsSheetVisible());
  EXPECT_EQ(controller.SheetArea().width, Window().WindowBounds().width);
  Advance(159);
  Settle();
  EXPECT_TRUE(Events(kUiSheet, "backdrop").empty());
  Advance(1);
  Settle();
  ASSERT_EQ(Events(kUiSheet, "backdrop").size(), 1u);
  EXPECT_EQ(LastEvent(kUiSheet, "backdrop")["frame"], quorl::RectToJson(controller.SheetArea()));
}

// A hand-edited file that binds Escape keeps its binding, but Escape first
// closes the open sheet or find strip, wherever the keyboard is; the
// welcome sheet stays, and the key goes on to its page.
TEST_F(SheetOverlayTest, EscapeClosesTheSheetBeforeAnyBinding) {
  quorl::BrowserController& controller = StartChrome();
  controller.model.settings.shortcuts = {{"tab.new", {"Escape"}}};
  controller.ApplyShortcuts(false);
  CefKeyEvent escape;
  escape.type = KEYEVENT_RAWKEYDOWN;
  escape.windows_key_code = 27;
  const size_t tabs = controller.model.tabs.size();
  for (const char* mode : {"find", "settings"}) {
    SCOPED_TRACE(mode);
    Open(mode);
    controller.OnSheetReady(controller.sheetGeneration);
    ASSERT_TRUE(Window().IsSheetVisible());
    EXPECT_TRUE(controller.OnPreKeyEvent(escape));
    EXPECT_FALSE(Window().IsSheetVisible());
    EXPECT_TRUE(controller.sheetMode.empty());
    EXPECT_EQ(controller.model.tabs.size(), tabs) << "the binding did not run";
  }
  Open("welcome");
  controller.OnSheetReady(controller.sheetGeneration);
  EXPECT_FALSE(controller.OnPreKeyEvent(escape));
  EXPECT_TRUE(Window().IsSheetVisible());
  controller.CloseSheet(false);
  EXPECT_TRUE(controller.OnPreKeyEvent(escape)) << "nothing open: the file's binding";
  EXPECT_EQ(controller.model.tabs.size(), tabs + 1);
}

// The sheet page's renderer dies with the sheet open: the overlay goes at
// once (nothing would answer a click or a key on it), and the next open
// waits for the reloaded page, then shows.
TEST_F(SheetOverlayTest, ASheetWhosePageDiesIsHiddenAndOpensAgainAfterTheReload) {
  quorl::BrowserController& controller = StartChrome();
  Open("settings");
  controller.OnSheetReady(controller.sheetGeneration);
  ASSERT_TRUE(Window().IsSheetVisible());
  fake_.EmitPageEvent(TargetOf(kUiSheet), "Inspector.targetCrashed", json::object());
  Settle();
  EXPECT_FALSE(Window().IsSheetVisible());
  EXPECT_TRUE(controller.sheetMode.empty());
  EXPECT_FALSE(controller.uiReady[kUiSheet]);

  const size_t opens = Events(kUiSheet, "open").size();
  controller.ShowSheet("library", {{"tab", "history"}});
  Settle();
  EXPECT_EQ(Events(kUiSheet, "open").size(), opens) << "not sent to a page that is not there";
  controller.OnUiPageLoaded(kUiSheet, controller.uiBrowsers[kUiSheet]);
  Settle();
  ASSERT_EQ(Events(kUiSheet, "open").size(), opens + 1);
  controller.OnSheetReady(controller.sheetGeneration);
  EXPECT_TRUE(Window().IsSheetVisible());
}

}  // namespace
