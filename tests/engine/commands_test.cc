// Shortcuts and find in page on a real Chromium: a key sent to a tab runs
// its shortcut's command and never reaches the page, while an unbound key
// does; a search in a loopback page counts the rendered matches (across
// inline elements, not across blocks or into hidden text) and steps through
// them, wrapping both ways.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "browser/browser_controller.h"
#include "browser/shortcut_keys.h"
#include "support/engine_test_env.h"
#include "support/loopback_http_server.h"
#include "support/single_tab_page.h"
#include "support/temp_dir.h"

namespace quorl {
namespace {

using test_support::EvaluateInPage;
using test_support::RunUntil;

constexpr char kPage[] =
    "<script>window.keys = []; addEventListener('keydown', (e) => keys.push('down ' + e.keyCode));"
    "addEventListener('keypress', (e) => keys.push('press ' + e.charCode));</script>"
    "<body><p>One needle, two NEEDLE.</p><div>nee<b>dle</b> split</div>"
    "<div style='display:none'>needle hidden</div><p>nee</p><p>dle</p></body>";

struct FindReport {
  int count;
  int active;
  bool final;
};

// Records the find results the tab reports instead of sending them to a
// find sheet.
class RecordingController : public BrowserController {
 public:
  void OnFindResult(CefRefPtr<CefBrowser> browser, int count, int active_match, bool final_update) override {
    reports.push_back({count, active_match, final_update});
  }
  std::vector<FindReport> reports;
};

class CommandsEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<test_support::LoopbackHttpServer>(
        [](const test_support::HttpRequest&, test_support::HttpConnection& connection) {
          connection.Respond(200, kPage, "text/html");
        });
    controller_.dataDir = data_.path();
    page_.emplace(controller_, server_->Url("/"));
    controller_.ApplyShortcuts(false);
    // The page's own script has run: the loopback page, not the blank one
    // before it, is in the tab.
    ASSERT_TRUE(RunUntil([&] { return browser() && EvaluateInPage(browser(), "typeof keys") == "object"; }, 30000));
  }

  void TearDown() override { page_.reset(); }

  CefRefPtr<CefBrowser> browser() { return page_->browser(); }

  void SendKeyDown(uint32_t flags, int keyCode) {
    CefKeyEvent event;
    event.type = KEYEVENT_RAWKEYDOWN;
    event.modifiers = flags;
    event.windows_key_code = keyCode;
    browser()->GetHost()->SendKeyEvent(event);
  }

  void SendCharacter(uint32_t flags, char16_t character) {
    CefKeyEvent event;
    event.type = KEYEVENT_CHAR;
    event.modifiers = flags;
    event.windows_key_code = character;
    event.character = character;
    browser()->GetHost()->SendKeyEvent(event);
  }

  // Runs one search and waits for its report.
  FindReport FindOnce(const std::string& text, bool forward, bool next) {
    const size_t before = controller_.reports.size();
    controller_.Find(text, forward, next);
    EXPECT_TRUE(RunUntil([&] { return controller_.reports.size() > before; }, 30000)) << text;
    return controller_.reports.empty() ? FindReport{-1, -1, false} : controller_.reports.back();
  }

  test_support::TempDir data_;
  std::unique_ptr<test_support::LoopbackHttpServer> server_;
  RecordingController controller_;
  std::optional<test_support::SingleTabPage> page_;
};

TEST_F(CommandsEngineTest, ABoundKeyRunsItsCommandAndAnUnboundOneReachesThePage) {
  SendKeyDown(EVENTFLAG_CONTROL_DOWN, 'D');  // bookmark.add
  SendCharacter(EVENTFLAG_CONTROL_DOWN, 'd');
  EXPECT_TRUE(controller_.model.FindBookmarkByUrl(server_->Url("/")));
  SendKeyDown(0, 'X');
  SendCharacter(0, 'x');
  // The page sees only X: the bound chord and its character went no further.
  const std::string expected = R"(["down 88","press 120"])";
  EXPECT_TRUE(RunUntil([&] { return EvaluateInPage(browser(), "JSON.stringify(keys)") == expected; }, 30000))
      << EvaluateInPage(browser(), "JSON.stringify(keys)");
}

TEST_F(CommandsEngineTest, FindCountsRenderedMatchesAndStepsThroughThem) {
  FindReport first = FindOnce("Needle", true, false);
  EXPECT_EQ(first.count, 3);
  EXPECT_EQ(first.active, 1);
  EXPECT_TRUE(first.final);
  EXPECT_EQ(controller_.findText, "Needle");

  EXPECT_EQ(FindOnce("Needle", true, true).active, 2);
  EXPECT_EQ(FindOnce("Needle", true, true).active, 3);
  EXPECT_EQ(FindOnce("Needle", true, true).active, 1);   // wraps forwards
  EXPECT_EQ(FindOnce("Needle", false, true).active, 3);  // and backwards
  // A new text starts over; white space matches as the page reads.
  FindReport spaced = FindOnce("one   NEEDLE", true, false);
  EXPECT_EQ(spaced.count, 1);
  EXPECT_EQ(spaced.active, 1);
  EXPECT_EQ(FindOnce("absent", true, false).count, 0);

  // The matches are painted while the search runs and cleared by a stop.
  FindOnce("needle", true, false);
  EXPECT_EQ(EvaluateInPage(browser(), "CSS.highlights.get('engine-find').size"), 3);
  controller_.StopFinding();
  EXPECT_TRUE(RunUntil([&] { return EvaluateInPage(browser(), "CSS.highlights.has('engine-find')") == false; },
                       30000));
  EXPECT_EQ(controller_.findText, "");
}

}  // namespace
}  // namespace quorl
