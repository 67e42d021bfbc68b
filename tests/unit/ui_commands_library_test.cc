// How the workspace, folder, history and settings commands of the UI pages
// read their requests: optional members that count only as strings, arrays
// with foreign elements, clamped limits, and "value" that must be present.
#include <gtest/gtest.h>

#include "browser/browser_controller.h"
#include "browser/ui_bridge.h"
#include "browser/ui_surface.h"
#include "engine/cef_task.h"
#include "support/workspace_fixture.h"
#include "ui_stubs.h"

namespace quorl {
namespace {

using test_support::MakeGroup;
using test_support::MakeSpace;
using test_support::MakeTab;

// Sends requests as the sidebar page to a model with one workspace, two groups and three tabs that
// start outside both groups.
class LibraryUiCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cef_engine::StartThreads());
    controller_ = std::make_unique<BrowserController>();
    controller_->uiBrowsers[kUiSidebar] = sidebar_;
    controller_->model = test_support::MakeWorkspace(
        {MakeSpace("s1")}, {MakeGroup("g", "s1"), MakeGroup("h", "s1")},
        {MakeTab("a", "s1"), MakeTab("b", "s1"), MakeTab("c", "s1")});
    bridge_ = std::make_unique<UiBridge>(controller_.get());
  }
  void TearDown() override {
    // The bridge works on a raw pointer to the controller and has to go before it.
    bridge_.reset();
    controller_.reset();
    cef_engine::StopThreads();
  }

  // Returns the value after "ok:". A refusal, or any count of answers other than one, is recorded
  // as a failure and gives null, so a comparison with nullptr may still hold although the test has
  // failed.
  json Ask(const json& request) {
    CefRefPtr<test::RecordingCallback> callback = new test::RecordingCallback();
    EXPECT_TRUE(bridge_->OnQuery(sidebar_, new test::StubFrame(true, "ombrix://ui/sidebar.html"), 1, request.dump(),
                                 false, callback));
    if (callback->answers.size() != 1 || callback->answers[0].rfind("ok:", 0) != 0) {
      ADD_FAILURE() << request.dump();
      return nullptr;
    }
    return json::parse(callback->answers[0].substr(3));
  }

  std::unique_ptr<BrowserController> controller_;
  std::unique_ptr<UiBridge> bridge_;
  CefRefPtr<test::StubBrowser> sidebar_ = new test::StubBrowser(1);
};

TEST_F(LibraryUiCommandsTest, OptionalMembersCountOnlyAsStrings) {
  Workspace& model = controller_->model;
  const std::string name = model.spaces[0].name;
  // A member of the wrong type is treated as absent and does not spoil the request: the name 5 is
  // skipped while the color beside it is stored.
  EXPECT_EQ(Ask({{"cmd", "space.update"}, {"id", "s1"}, {"name", 5}, {"color", "#3FB68B"}}), nullptr);
  EXPECT_EQ(model.spaces[0].name, name);
  EXPECT_EQ(model.spaces[0].color, "#3FB68B");

  // Only "proxy" present: no rename is tried; an empty name is tried and
  // refused by the model.
  Ask({{"cmd", "folder.update"}, {"id", "g"}, {"proxy", "direct"}, {"color", nullptr}});
  EXPECT_EQ(model.FindFolder("g")->name, "Group g");
  EXPECT_EQ(model.FindFolder("g")->proxy, "direct");
  Ask({{"cmd", "folder.update"}, {"id", "g"}, {"name", ""}});
  EXPECT_EQ(model.FindFolder("g")->name, "Group g");

  // "tabIds" keeps its strings; a group opens no tab.
  const json id = Ask({{"cmd", "folder.create"},
                       {"spaceId", "s1"},
                       {"name", "Read"},
                       {"tabIds", json::array({"a", 7, nullptr, "b"})},
                       {"openUrl", "https://x.test/"}});
  ASSERT_TRUE(id.is_string());
  // The number and the null in "tabIds" are dropped, and the two strings around them still move
  // their tabs. The tab that was not named stays outside.
  EXPECT_EQ(model.FindTab("a")->folder_id, id);
  EXPECT_EQ(model.FindTab("b")->folder_id, id);
  EXPECT_EQ(model.FindTab("c")->folder_id, "");
  // Still the three tabs of the fixture, so "openUrl" added none.
  EXPECT_EQ(model.tabs.size(), 3u);

  // An absent parent follows the anchor; "" asks for the top level.
  Ask({{"cmd", "folder.move"}, {"id", id}, {"spaceId", "s1"}, {"beforeId", ""}, {"parentId", "h"}});
  // Both moves send the same workspace and the same empty anchor, so the parent alone explains the
  // different results.
  EXPECT_EQ(model.FindFolder(id.get<std::string>())->parent_id, "h");
  Ask({{"cmd", "folder.move"}, {"id", id}, {"spaceId", "s1"}, {"beforeId", ""}, {"parentId", ""}});
  EXPECT_EQ(model.FindFolder(id.get<std::string>())->parent_id, "");
}

TEST_F(LibraryUiCommandsTest, HistorySearchClampsItsLimit) {
  for (int i = 0; i < 1200; ++i) {
    // The loop index is also the visit time, so site1199 is the newest entry. With 1200 hosts
    // there are more entries than the largest limit lets through.
    HistoryStore::RecordVisit(controller_->history, "https://www.site" + std::to_string(i) + ".test/", "", "s1", i);
  }
  struct Row {
    json limit;
    size_t rows;
  };
  // The limit is held between 1 and 1000 and is 100 when absent or not a number. A fraction is
  // cut, so 2.9 gives 2 rows; 0 and -4 are raised to 1, and 5000 is lowered to 1000.
  const Row rows[] = {{nullptr, 100}, {0, 1}, {-4, 1}, {2.9, 2}, {"20", 100}, {5000, 1000}};
  for (const Row& row : rows) {
    json request = {{"cmd", "history.search"}};
    // A null in the table means that the member is left out of the request, not that a JSON null
    // is sent.
    if (!row.limit.is_null()) request["limit"] = row.limit;
    EXPECT_EQ(Ask(request).size(), row.rows) << row.limit.dump();
  }
  const json newest = Ask({{"cmd", "history.search"}, {"limit", 1}})[0];
  EXPECT_EQ(newest, (json{{"host", "site1199.test"},
                          {"spaceId", "s1"},
                          {"time", 1199},
                          {"title", ""},
                          {"url", "https://www.site1199.test/"},
                          {"visits", 1}}));
}

TEST_F(LibraryUiCommandsTest, SettingsNeedAValueAndAnswerWhetherItWasStored) {
  EXPECT_EQ(Ask({{"cmd", "settings.set"}, {"key", "theme"}}), false);
  EXPECT_EQ(Ask({{"cmd", "settings.set"}, {"key", "theme"}, {"value", nullptr}}), false);
  // The number 1 is not taken for a boolean, so the setting is refused.
  EXPECT_EQ(Ask({{"cmd", "settings.set"}, {"key", "spaceTint"}, {"value", 1}}), false);
  // The answer tells whether the value was stored, not what it is: storing false answers true.
  EXPECT_EQ(Ask({{"cmd", "settings.set"}, {"key", "spaceTint"}, {"value", false}}), true);
  EXPECT_FALSE(controller_->model.settings.space_tint);
  controller_->model.settings.site_sessions["news.test"] = "s1";
  Ask({{"cmd", "site.forget"}, {"host", "news.test"}});
  EXPECT_TRUE(controller_->model.settings.site_sessions.empty());
}

}  // namespace
}  // namespace quorl
