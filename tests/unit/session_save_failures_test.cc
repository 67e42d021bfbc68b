// The session files on a data folder whose disk fills up (a small tmpfs):
// a workspace save that failed is tried again at the next save tick until
// it lands, so the change reaches the disk once there is room, without
// waiting for another change, and a save that fails at exit says so.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "browser/browser_controller.h"
#include "browser/file_util.h"
#include "browser/workspace_store.h"
#include "support/controller_test_base.h"
#include "support/full_file_system.h"

namespace {

using quorl::BrowserController;
using test_support::RunUntil;

class SessionSaveFailuresTest : public test_support::ControllerTestBase {
 protected:
  void SetUp() override {
    ControllerTestBase::SetUp();
    env_.Set("QUORL_USER_DATA_DIR", (disk_.path() / "data").string());
    quorl::InitAppPaths();
  }

  // The name of the first workspace as workspace.json holds it.
  std::string SavedName() {
    const std::optional<std::string> text = quorl::ReadFile(disk_.path() / "data" / "workspace.json");
    std::optional<quorl::WorkspaceDocument> saved = quorl::WorkspaceFromJson(text.value_or(""));
    return saved && !saved->spaces.empty() ? saved->spaces.front().name : "<none>";
  }

  test_support::FullFileSystem disk_{4096};
};

TEST_F(SessionSaveFailuresTest, FailedWorkspaceSaveIsTriedAgainOnceThereIsRoom) {
  if (!disk_.Mounted()) GTEST_SKIP() << disk_.Problem();
  BrowserController& controller = StartController();
  ASSERT_TRUE(RunUntil([&] { return SavedName() != "<none>"; }));
  ASSERT_TRUE(disk_.Fill());

  controller.model.spaces.front().name = "Renamed on a full disk";
  controller.ScheduleSave();
  ASSERT_TRUE(RunUntil([&] { return controller.workspaceSaveFailing; }));
  EXPECT_NE(SavedName(), "Renamed on a full disk");

  // No change after this one: the next tick writes it all the same.
  disk_.Free();
  EXPECT_TRUE(RunUntil([&] { return SavedName() == "Renamed on a full disk"; }));
  EXPECT_TRUE(RunUntil([&] { return !controller.workspaceSaveFailing; }));
}

TEST_F(SessionSaveFailuresTest, SaveThatFailsAtExitIsLogged) {
  if (!disk_.Mounted()) GTEST_SKIP() << disk_.Problem();
  BrowserController& controller = StartController();
  ASSERT_TRUE(RunUntil([&] { return SavedName() != "<none>"; }));
  ASSERT_TRUE(disk_.Fill());
  controller.model.spaces.front().name = "Renamed before the exit";

  testing::internal::CaptureStderr();
  controller_.reset();  // the exit writes both files at once
  const std::string log = testing::internal::GetCapturedStderr();
  for (const char* file : {"workspace.json", "history.json"}) {
    const std::string path = (disk_.path() / "data" / file).string();
    EXPECT_NE(log.find("failed to save \"" + path + "\" at exit"), std::string::npos) << log;
  }
  EXPECT_NE(SavedName(), "Renamed before the exit");
}

}  // namespace
