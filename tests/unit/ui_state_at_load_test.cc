// What a UI page is sent when it loads: the state document once. A page asks
// for the state itself as its script starts ("state.get"); when that answer,
// given during the load, is the current document, the load sends nothing
// more. A state that changed since the answer is pushed at the load.
#include <gtest/gtest.h>

#include "browser/ui_bridge.h"
#include "chrome_fixture.h"
#include "ui_stubs.h"

namespace {

using quorl::kUiSidebar;

class UiStateAtLoadTest : public test_support::ChromeTest {
 protected:
  // The sidebar's page loads again (as after a crash): it asks for the state
  // while loading when `asks`, then its load ends. Returns the state pushes
  // its load sent.
  int ReloadSidebar(bool asks, const std::function<void()>& betweenAnswerAndLoad = {}) {
    quorl::BrowserController& controller = *controller_;
    controller.uiReady[kUiSidebar] = false;
    if (asks) {
      CefRefPtr<quorl::test::RecordingCallback> callback = new quorl::test::RecordingCallback();
      controller.uiBridge->OnQuery(controller.uiBrowsers[kUiSidebar],
                                   new quorl::test::StubFrame(true, "ombrix://ui/sidebar.html"), 1,
                                   R"({"cmd":"state.get"})", false, callback);
      EXPECT_EQ(callback->answers.size(), 1u);
      EXPECT_EQ(callback->answers[0].rfind("ok:{", 0), 0u);
    }
    if (betweenAnswerAndLoad) betweenAnswerAndLoad();
    Settle();
    const size_t before = fake_.Calls().size();
    controller.OnUiPageLoaded(kUiSidebar, controller.uiBrowsers[kUiSidebar]);
    Settle();
    int pushes = 0;
    const std::vector<test_support::FakeChromium::Call> calls = fake_.Calls();
    for (size_t i = before; i < calls.size(); ++i) {
      pushes += calls[i].method == "Runtime.evaluate" && calls[i].target_id == TargetOf(kUiSidebar) &&
                calls[i].params.value("expression", "").rfind("window.quorl&&quorl._state(", 0) == 0;
    }
    return pushes;
  }
};

TEST_F(UiStateAtLoadTest, ALoadAfterTheSameAnswerSendsNothingAndAChangeOrNoQuestionIsPushed) {
  StartChrome();
  EXPECT_EQ(ReloadSidebar(true), 0);
  // Asked, then a tab opened before the load ended: the page must hear of it.
  EXPECT_EQ(ReloadSidebar(true, [&] { controller_->NewTab(controller_->model.active_space_id, "https://x.test/", false); }), 1);
  // The question came after the load (or not at all): the load sends it.
  EXPECT_EQ(ReloadSidebar(false), 1);
  // An answer to a page already loaded leaves the next load's push alone.
  CefRefPtr<quorl::test::RecordingCallback> callback = new quorl::test::RecordingCallback();
  controller_->uiBridge->OnQuery(controller_->uiBrowsers[kUiSidebar],
                                 new quorl::test::StubFrame(true, "ombrix://ui/sidebar.html"), 1,
                                 R"({"cmd":"state.get"})", false, callback);
  EXPECT_EQ(ReloadSidebar(false), 1);
}

}  // namespace
