// The omnibox suggestion popup: its rectangle under the omnibox, the open
// with the newest typed text (also text typed before the popup could open),
// the "suggest.ready" fallback, where keys go
// with and without the popup, and the close that tells both pages.
#include <gtest/gtest.h>

#include "chrome_fixture.h"

namespace {

using quorl::kUiSuggest;
using quorl::kUiToolbar;

TEST(SuggestionRectTest, CoversTheWindowBelowTheToolbarAroundTheOmnibox) {
  struct Row {
    CefRect window, toolbar, omnibox, expected;
  };
  const Row rows[] = {
      {{0, 0, 1200, 800}, {0, 0, 1200, 44}, {180, 6, 600, 32}, {156, 44, 648, 756}},
      {{0, 0, 1200, 800}, {0, 0, 1200, 44}, {10, 6, 600, 32}, {0, 44, 648, 756}},  // left is 0, not -14
      {{0, 0, 500, 800}, {0, 0, 500, 44}, {10, 6, 600, 32}, {0, 44, 500, 756}},    // no wider than the window
      {{0, 0, 1200, 800}, {0, 30, 1200, 44}, {180, 6, 600, 32}, {156, 74, 648, 726}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.omnibox.x);
    EXPECT_EQ(quorl::SuggestionRect(row.window, row.toolbar, row.omnibox), row.expected);
  }
}

class SuggestionTest : public test_support::ChromeTest {};

TEST_F(SuggestionTest, OpensUnderTheOmniboxWithTheNewestTextAndShowsOnReady) {
  quorl::BrowserController& controller = StartChrome();
  controller.SetOmniboxRect(CefRect(180, 6, 600, 32), 0, 0);
  controller.OmniboxSuggest("e");
  controller.OmniboxSuggest("ex");  // while pending: a query
  Settle();
  EXPECT_EQ(LastEvent(kUiSuggest, "omniQuery"), (json{{"text", "ex"}}));
  const json open = LastEvent(kUiSuggest, "open");
  ASSERT_TRUE(open.is_object());
  EXPECT_EQ(open["mode"], "omnibox");
  EXPECT_EQ(open["text"], "ex");  // the open carries the newest text
  EXPECT_EQ(open["backdrop"].size(), 2u);
  const CefRect rect = quorl::SuggestionRect(Window().WindowBounds(), Window().ToolbarBounds(), controller.omniboxRect);
  EXPECT_EQ(open["frame"], quorl::RectToJson(rect));
  EXPECT_EQ(open["layout"]["omnibox"], (json{{"h", 32}, {"w", 600}, {"x", 24}, {"y", 6 - 44}}));

  controller.OnSuggestReady(controller.suggestGeneration - 1);  // stale
  EXPECT_FALSE(Window().IsSuggestVisible());
  controller.OnSuggestReady(controller.suggestGeneration);
  EXPECT_TRUE(Window().IsSuggestVisible());
  EXPECT_FALSE(controller.suggestPending);
  Advance(200);  // the fallback finds nothing left to do
  EXPECT_TRUE(Window().IsSuggestVisible());

  // Keys go to the page while the popup is open.
  const size_t tabs = controller.model.tabs.size();
  controller.OmniboxKey("Enter", "example.test", false);
  EXPECT_EQ(LastEvent(kUiSuggest, "omniKey"), (json{{"alt", false}, {"key", "Enter"}, {"text", "example.test"}}));
  EXPECT_EQ(controller.model.tabs.size(), tabs);

  controller.CloseOmniboxSuggest();
  Settle();
  EXPECT_FALSE(Window().IsSuggestVisible());
  EXPECT_EQ(Events(kUiSuggest, "close").size(), 1u);
  EXPECT_EQ(Events(kUiToolbar, "suggestClosed").size(), 1u);
  controller.CloseOmniboxSuggest();  // nothing open: nothing sent
  Settle();
  EXPECT_EQ(Events(kUiSuggest, "close").size(), 1u);

  // Without the popup Enter opens the input; other keys do nothing.
  controller.OmniboxKey("ArrowDown", "example.test", false);
  EXPECT_EQ(controller.model.tabs.size(), tabs);
  controller.OmniboxKey("Enter", "", false);
  EXPECT_EQ(controller.model.tabs.size(), tabs);
  controller.OmniboxKey("Enter", "https://example.test/", false);
  EXPECT_EQ(controller.model.tabs.size(), tabs + 1);
}

// The welcome sheet stays when the omnibox takes the keyboard: no popup
// opens over it (its backdrop, cut beneath the sheet, would show as a hole
// in the sheet), and Enter still opens what was typed.
TEST_F(SuggestionTest, NoPopupOpensOverTheWelcomeSheet) {
  quorl::BrowserController& controller = StartChrome();
  controller.SetOmniboxRect(CefRect(180, 6, 600, 32), 0, 0);
  controller.ShowSheet("welcome", json::object());
  Settle();
  controller.OnSheetReady(controller.sheetGeneration);
  ASSERT_TRUE(Window().IsSheetVisible());
  controller.OnUiGotFocus(kUiToolbar);
  ASSERT_TRUE(Window().IsSheetVisible());

  controller.OmniboxSuggest("ex");
  Settle();
  Advance(200);
  EXPECT_FALSE(Window().IsSuggestVisible());
  EXPECT_FALSE(controller.suggestPending);
  EXPECT_TRUE(Events(kUiSuggest, "open").empty());
  const size_t tabs = controller.model.tabs.size();
  controller.OmniboxKey("Enter", "https://example.test/", false);
  EXPECT_EQ(controller.model.tabs.size(), tabs + 1);

  // Answered, the sheet goes, and the popup opens again.
  controller.CloseSheet(false);
  controller.OmniboxSuggest("ex");
  Settle();
  EXPECT_EQ(Events(kUiSuggest, "open").size(), 1u);
}

// Letters typed the moment the toolbar appears: the toolbar asks for their
// suggestions before it reports the omnibox's place, or before the
// suggestion page has loaded. The popup opens with the newest text once it
// can, and not after the person has left the omnibox.
TEST_F(SuggestionTest, TextTypedBeforeThePopupCanOpenOpensItWhenItCan) {
  quorl::BrowserController& controller = StartChrome();
  controller.OmniboxSuggest("e");
  controller.OmniboxSuggest("ex");  // no omnibox rectangle yet
  Settle();
  EXPECT_TRUE(Events(kUiSuggest, "open").empty());
  EXPECT_FALSE(controller.suggestPending);
  controller.SetOmniboxRect(CefRect(180, 6, 600, 32), 0, 0);
  Settle();
  ASSERT_EQ(Events(kUiSuggest, "open").size(), 1u);
  EXPECT_EQ(LastEvent(kUiSuggest, "open")["text"], "ex");
  controller.CloseOmniboxSuggest();

  // The suggestion page still loading: the popup opens at its load.
  controller.uiReady[kUiSuggest] = false;
  controller.OmniboxSuggest("ne");
  Settle();
  EXPECT_EQ(Events(kUiSuggest, "open").size(), 1u);
  controller.OnUiPageLoaded(kUiSuggest, controller.uiBrowsers[kUiSuggest]);
  Settle();
  ASSERT_EQ(Events(kUiSuggest, "open").size(), 2u);
  EXPECT_EQ(LastEvent(kUiSuggest, "open")["text"], "ne");
  controller.CloseOmniboxSuggest();

  // The keyboard went elsewhere before the page loaded: nothing opens.
  controller.uiReady[kUiSuggest] = false;
  controller.OmniboxSuggest("go");
  controller.DismissOverlaysForFocus(-1);
  controller.OnUiPageLoaded(kUiSuggest, controller.uiBrowsers[kUiSuggest]);
  controller.SetOmniboxRect(CefRect(180, 6, 600, 32), 0, 0);
  Settle();
  EXPECT_EQ(Events(kUiSuggest, "open").size(), 2u);

  // Escape (or Enter) before the page loaded ends the typing: nothing opens.
  for (const char* key : {"Escape", "Enter"}) {
    SCOPED_TRACE(key);
    controller.uiReady[kUiSuggest] = false;
    controller.OmniboxSuggest("es");
    controller.OmniboxKey(key, "", false);
    controller.OnUiPageLoaded(kUiSuggest, controller.uiBrowsers[kUiSuggest]);
    Settle();
    EXPECT_EQ(Events(kUiSuggest, "open").size(), 2u);
  }
}

TEST_F(SuggestionTest, ShowsAfterTheFallbackAndACloseCancelsAPendingOpen) {
  quorl::BrowserController& controller = StartChrome();
  controller.SetOmniboxRect(CefRect(180, 6, 600, 32), 0, 0);
  controller.OmniboxSuggest("a");
  // The backdrop is cut at once: "open" follows with nothing to wait for.
  Settle();
  ASSERT_EQ(Events(kUiSuggest, "open").size(), 1u);
  EXPECT_EQ(LastEvent(kUiSuggest, "open")["backdrop"].size(), 2u);
  Advance(139);
  EXPECT_FALSE(Window().IsSuggestVisible());
  Advance(1);
  EXPECT_TRUE(Window().IsSuggestVisible());
  controller.CloseOmniboxSuggest();

  // A close before the fallback: the overlay never shows.
  controller.OmniboxSuggest("b");
  Settle();
  controller.CloseOmniboxSuggest();
  Advance(500);
  EXPECT_EQ(Events(kUiSuggest, "open").size(), 2u);
  EXPECT_FALSE(Window().IsSuggestVisible());
  // A close before the open went out: no open at all.
  controller.OmniboxSuggest("c");
  controller.CloseOmniboxSuggest();
  Advance(500);
  EXPECT_EQ(Events(kUiSuggest, "open").size(), 2u);
  EXPECT_FALSE(Window().IsSuggestVisible());
}

TEST_F(SuggestionTest, FocusOmniboxWaitsForThePeekToGo) {
  quorl::BrowserController& controller = StartChrome(/*sidebarOpen=*/false);
  controller.SetPeekVisible(true, false);
  Advance(230);
  ASSERT_TRUE(Window().IsPeekVisible());
  const size_t before = Events(kUiToolbar, "focusOmnibox").size();
  controller.FocusOmnibox();
  Settle();
  EXPECT_EQ(Events(kUiToolbar, "focusOmnibox").size(), before);
  controller.SetPeekVisible(false, false);
  controller.FocusOmnibox();
  Settle();
  EXPECT_EQ(LastEvent(kUiToolbar, "focusOmnibox"), (json{{"url", "https://page.test/"}}));
}

}  // namespace
