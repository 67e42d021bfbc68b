// Find in page on the controller over the engine's in-process fake
// Chromium: the search text the controller keeps, what reaches the active
// tab's browser, and the "findResult" event the find sheet receives.
#include <gtest/gtest.h>

#include "browser/browser_controller.h"
#include "browser/ui_surface.h"
#include "browser/workspace_store.h"
#include "support/controller_test_base.h"
#include "support/workspace_fixture.h"

namespace quorl {
namespace {

using test_support::MakeSpace;
using test_support::MakeTab;
using test_support::RunUntil;

class FindTest : public test_support::ControllerTestBase {
 protected:
  BrowserController& Start() {
    Workspace model = test_support::MakeWorkspace({MakeSpace("s1")}, {}, {MakeTab("t1", "s1"), MakeTab("t2", "s1")});
    model.settings.onboarded = true;
    model.settings.startup = "restore";
    WriteWorkspace(WorkspaceToJson(model));
    StartController();
    controller_->ActivateTab("t1", false);
    EXPECT_TRUE(RunUntil([&] { return controller_->ActiveTabBrowser() != nullptr; }));
    return *controller_;
  }

  // The page scripts evaluated in the tab pages so far that hold `needle`.
  int Evaluations(const std::string& needle) {
    int count = 0;
    for (const auto& call : fake_.Calls()) {
      if (call.method == "Runtime.evaluate" &&
          call.params.value("expression", "").find(needle) != std::string::npos) {
        ++count;
      }
    }
    return count;
  }
};

TEST_F(FindTest, TheTextLivesUntilAnEmptySearchAStopOrATabSwitch) {
  BrowserController& controller = Start();
  controller.Find("needle", true, false);
  EXPECT_EQ(controller.findText, "needle");
  EXPECT_TRUE(RunUntil([&] { return Evaluations("needle") > 0; })) << "the search reaches the tab's page";

  controller.Find("", true, false);
  EXPECT_EQ(controller.findText, "");

  controller.Find("needle", false, true);
  controller.ActivateTab("t2", false);
  EXPECT_EQ(controller.findText, "") << "switching tabs ends the search";

  // A tab without a live browser yet: a search changes nothing, a stop
  // still forgets the text.
  controller.NewTab("s1", "https://fresh.test/", true);
  ASSERT_EQ(controller.ActiveTabBrowser(), nullptr);
  controller.findText = "kept";
  controller.Find("other", true, false);
  controller.Find("", true, false);
  EXPECT_EQ(controller.findText, "kept");
  controller.StopFinding();
  EXPECT_EQ(controller.findText, "");
}

TEST_F(FindTest, LeavingOrClosingTheFindSheetEndsTheSearch) {
  BrowserController& controller = Start();
  ASSERT_TRUE(RunUntil([&] { return controller.uiReady[kUiSheet] && controller.mainWindow; }));
  for (bool close : {false, true}) {
    controller.ShowSheet("find", json::object());
    controller.Find("needle", true, false);
    ASSERT_EQ(controller.findText, "needle");
    if (close) {
      controller.CloseSheet(false);
    } else {
      controller.ShowSheet("settings", json::object());
    }
    EXPECT_EQ(controller.findText, "") << (close ? "closed" : "left for another mode");
  }
}

TEST_F(FindTest, EveryResultGoesToTheSheetPageAsItArrives) {
  BrowserController& controller = Start();
  ASSERT_TRUE(RunUntil([&] { return controller.uiBrowsers[kUiSheet] != nullptr; }));
  controller.OnFindResult(controller.ActiveTabBrowser(), 3, 1, false);
  controller.OnFindResult(controller.ActiveTabBrowser(), 5, 2, true);
  EXPECT_TRUE(RunUntil([&] {
    return Evaluations(R"(quorl._event("findResult",{"active":1,"count":3,"final":false}))") == 1 &&
           Evaluations(R"(quorl._event("findResult",{"active":2,"count":5,"final":true}))") == 1;
  }));
}

}  // namespace
}  // namespace quorl
