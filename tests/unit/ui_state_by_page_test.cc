// Which state document each UI page gets: the settings sheet the whole one,
// every other page (the suggestion popup of the sheet's own page among
// them) the same document without the proxy manager's member. A page's
// "state.get" answers what its pushes carry.
#include <gtest/gtest.h>

#include <map>

#include "browser/ui_bridge.h"
#include "browser/ui_surface.h"
#include "chrome_fixture.h"
#include "ui_stubs.h"

namespace {

using quorl::kUiSheet;
using quorl::kUiSurfaceCount;

class UiStateByPageTest : public test_support::ChromeTest {
 protected:
  // The document of the last state push to each page since `from` calls.
  std::map<int, std::string> PushedSince(size_t from) {
    const std::string prefix = "window.quorl&&quorl._state(";
    std::map<int, std::string> pushed;
    const std::vector<test_support::FakeChromium::Call> calls = fake_.Calls();
    for (int page = 0; page < kUiSurfaceCount; ++page) {
      for (size_t i = from; i < calls.size(); ++i) {
        const std::string expression = calls[i].params.value("expression", "");
        if (calls[i].method != "Runtime.evaluate" || calls[i].target_id != TargetOf(page) ||
            expression.rfind(prefix, 0) != 0) {
          continue;
        }
        pushed[page] = expression.substr(prefix.size(), expression.size() - prefix.size() - 2);
      }
    }
    return pushed;
  }

  // The text page `page` is answered to "state.get".
  std::string Asked(int page) {
    CefRefPtr<quorl::test::RecordingCallback> callback = new quorl::test::RecordingCallback();
    controller_->uiBridge->OnQuery(controller_->uiBrowsers[page],
                                   new quorl::test::StubFrame(true, quorl::UiPageUrl(page)), 1,
                                   R"({"cmd":"state.get"})", false, callback);
    EXPECT_EQ(callback->answers.size(), 1u);
    return callback->answers.empty() ? "" : callback->answers[0];
  }
};

TEST_F(UiStateByPageTest, OnlyTheSheetGetsTheProxyMemberAndStateGetAnswersWhatThePushCarries) {
  StartChrome();
  const size_t before = fake_.Calls().size();
  controller_->FlushState(true);
  Settle();
  const std::map<int, std::string> pushed = PushedSince(before);
  ASSERT_EQ(pushed.size(), static_cast<size_t>(kUiSurfaceCount));

  json sheet = json::parse(pushed.at(kUiSheet));
  ASSERT_TRUE(sheet.contains("proxy"));
  EXPECT_TRUE(sheet["proxy"].contains("nodes")) << sheet["proxy"].dump();
  EXPECT_EQ(pushed.at(kUiSheet), controller_->uiBridge->BuildStateJson());
  sheet.erase("proxy");
  for (int page = 0; page < kUiSurfaceCount; ++page) {
    if (page != kUiSheet) {
      EXPECT_EQ(json::parse(pushed.at(page)), sheet) << quorl::UiPageUrl(page);
    }
    EXPECT_EQ(Asked(page), "ok:" + pushed.at(page)) << quorl::UiPageUrl(page);
  }
}

// A page's digest is of its own document: a sheet that opens after a push
// that reached it is not sent the document again, while a change since is.
TEST_F(UiStateByPageTest, TheSheetOpensWithoutAPushOfWhatItHasAndWithOneAfterAChange) {
  StartChrome(/*sidebarOpen=*/true, 240, /*desktop=*/false);
  controller_->FlushState(true);
  Settle();
  const auto sheetPushes = [&](size_t from) {
    const std::map<int, std::string> pushed = PushedSince(from);
    return pushed.count(kUiSheet);
  };
  size_t before = fake_.Calls().size();
  controller_->ShowSheet("settings", json::object());
  Settle();
  EXPECT_EQ(sheetPushes(before), 0u);
  controller_->CloseSheet(false);
  Settle();
  controller_->model.settings.show_shortcuts = !controller_->model.settings.show_shortcuts;
  before = fake_.Calls().size();
  controller_->ShowSheet("settings", json::object());
  Settle();
  EXPECT_EQ(sheetPushes(before), 1u);
}

}  // namespace
