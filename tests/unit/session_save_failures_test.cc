// The session files on a data folder whose disk fills up (a small tmpfs):
// a save that failed is tried again at the next save tick until it lands,
// so the change reaches the disk once there is room, without waiting for
// another change, and a save that fails at exit says so. A file read at
// start that must be kept before it is written over (a spoiled one, an
// older layout) is kept once there is room, and only then written.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "browser/browser_controller.h"
#include "browser/file_util.h"
#include "browser/history_store.h"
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

  std::filesystem::path Data() const { return disk_.path() / "data"; }
  std::string Saved(const char* file) { return quorl::ReadFile(Data() / file).value_or("<none>"); }
  void Write(const char* file, const std::string& text) {
    std::filesystem::create_directories(Data());
    ASSERT_TRUE(quorl::WriteFileAtomic(Data() / file, text));
  }
  static void Visit(BrowserController& controller, const std::string& url) {
    quorl::HistoryStore::RecordVisit(controller.history, url, "Title", controller.model.active_space_id, 1000);
    controller.ScheduleHistorySave();
  }

  test_support::FullFileSystem disk_{4096};
};

// The history is saved every five seconds at most: the retry of a failed
// save comes at that pace too, with no visit after the failed one.
TEST_F(SessionSaveFailuresTest, FailedHistorySaveIsTriedAgainOnceThereIsRoom) {
  if (!disk_.Mounted()) GTEST_SKIP() << disk_.Problem();
  BrowserController& controller = StartController();
  ASSERT_TRUE(disk_.Fill());
  Visit(controller, "https://visited-on-a-full-disk.test/");
  ASSERT_TRUE(RunUntil([&] { return controller.historySaveFailing; }, 20000));
  EXPECT_EQ(Saved("history.json").find("visited-on-a-full-disk"), std::string::npos);

  disk_.Free();
  EXPECT_TRUE(RunUntil([&] { return Saved("history.json").find("visited-on-a-full-disk") != std::string::npos; },
                       20000));
  EXPECT_TRUE(RunUntil([&] { return !controller.historySaveFailing; }));
}

// Spoiled files met at a start on a full disk cannot be kept aside then:
// they are not written over, and once there is room they are kept and the
// session's changes saved, with no further change needed.
TEST_F(SessionSaveFailuresTest, SpoiledFilesMetOnAFullDiskAreKeptThenSaved) {
  if (!disk_.Mounted()) GTEST_SKIP() << disk_.Problem();
  const std::string workspace = "{\"version\": 5, \"spaces\": {\"id\": \"s\", \"name\": \"Mine\"}}";
  const std::string history = "{\"entries\": [{\"u\": \"https://a.test/\", \"v\": 5}, oops]}";
  Write("workspace.json", workspace);
  Write("history.json", history);
  ASSERT_TRUE(disk_.Fill());

  testing::internal::CaptureStderr();
  BrowserController& controller = StartController();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("could not be kept aside; it is not saved over until it can be kept"), std::string::npos) << log;
  controller.model.spaces.front().name = "Renamed on a full disk";
  controller.ScheduleSave();
  Visit(controller, "https://visited-on-a-full-disk.test/");
  ASSERT_TRUE(RunUntil([&] { return controller.workspaceSaveFailing && controller.historySaveFailing; }, 20000));
  EXPECT_EQ(Saved("workspace.json"), workspace);
  EXPECT_EQ(Saved("history.json"), history);

  disk_.Free();
  EXPECT_TRUE(RunUntil([&] { return SavedName() == "Renamed on a full disk"; }));
  EXPECT_EQ(Saved("workspace.corrupt.json"), workspace);
  EXPECT_TRUE(RunUntil([&] { return Saved("history.json").find("visited-on-a-full-disk") != std::string::npos; },
                       20000));
  EXPECT_EQ(Saved("history.corrupt.json"), history);
}

// A workspace.json this start rewrites (an older layout) is copied to
// workspace.previous.json first; on a full disk the save waits for that
// copy instead of going over the only one.
TEST_F(SessionSaveFailuresTest, OlderWorkspaceIsNotSavedOverBeforeItsCopyIsKept) {
  if (!disk_.Mounted()) GTEST_SKIP() << disk_.Problem();
  const std::string older =
      R"({"version": 4, "active_space_id": "s", "spaces": [{"id": "s", "name": "Older"}], "folders": [], )"
      R"("tabs": [{"id": "t", "space_id": "s", "url": "https://kept.test/"}]})";
  Write("workspace.json", older);
  ASSERT_TRUE(disk_.Fill());
  BrowserController& controller = StartController();
  ASSERT_EQ(controller.model.spaces.front().name, "Older");
  controller.model.spaces.front().name = "Renamed on a full disk";
  controller.ScheduleSave();
  ASSERT_TRUE(RunUntil([&] { return controller.workspaceSaveFailing; }));

  disk_.Free();
  EXPECT_TRUE(RunUntil([&] { return SavedName() == "Renamed on a full disk"; }));
  EXPECT_EQ(Saved("workspace.previous.json"), older);
}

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
