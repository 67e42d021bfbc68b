// The UI bridge's entry: who may ask (a UI browser's main frame under
// ombrix://ui/), what a request must be (a JSON object naming a known
// command), the three refusals, and how replies are written.
#include <gtest/gtest.h>

#include "browser/browser_controller.h"
#include "browser/ui_bridge.h"
#include "browser/ui_surface.h"
#include "engine/cef_task.h"
#include "ui_stubs.h"

namespace quorl {
namespace {

using test::RecordingCallback;
using test::StubBrowser;
using test::StubFrame;

// Each test gets a fresh controller and bridge. The controller lists sidebar_ and peek_ as UI
// browsers, and the bridge decides by that list who may ask.
class UiBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cef_engine::StartThreads());
    controller_ = std::make_unique<BrowserController>();
    controller_->uiBrowsers[kUiSidebar] = sidebar_;
    controller_->uiBrowsers[kUiPeek] = peek_;
    bridge_ = std::make_unique<UiBridge>(controller_.get());
  }
  void TearDown() override {
    // The bridge was built on a raw pointer to the controller, so it goes first. The engine
    // threads were started before both and stop last.
    bridge_.reset();
    controller_.reset();
    cef_engine::StopThreads();
  }

  // The one answer of a query.
  std::string Ask(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const std::string& request) {
    // Answers are read as soon as OnQuery returns, so this fits only commands that reply inside
    // the call. A refusal also counts as handled: OnQuery returns true and the callback receives a
    // text such as "403:forbidden".
    CefRefPtr<RecordingCallback> callback = new RecordingCallback();
    EXPECT_TRUE(bridge_->OnQuery(browser, frame, 1, request, false, callback));
    EXPECT_EQ(callback->answers.size(), 1u) << request;
    return callback->answers.empty() ? "" : callback->answers.front();
  }
  // Browser, main frame and URL all meet the entry check, so a request sent this way gets past the
  // 403 and its content decides the answer.
  std::string AskAsSidebar(const std::string& request) {
    return Ask(sidebar_, new StubFrame(true, "ombrix://ui/sidebar.html"), request);
  }

  std::unique_ptr<BrowserController> controller_;
  std::unique_ptr<UiBridge> bridge_;
  CefRefPtr<StubBrowser> sidebar_ = new StubBrowser(1);
  CefRefPtr<StubBrowser> peek_ = new StubBrowser(4);
  // Left out of the controller's uiBrowsers, so a query from it is refused even when its frame
  // shows a UI URL.
  CefRefPtr<StubBrowser> tab_ = new StubBrowser(9);
};

TEST_F(UiBridgeTest, OnlyMainFramesOfUiBrowsersUnderTheUiPrefixMayAsk) {
  struct Row {
    const char* what;
    StubBrowser* browser;
    bool has_frame;
    bool main;
    const char* url;
    bool accepted;
  };
  // Each refused row breaks one condition of the accepted sidebar row, so a failure points at the
  // check that changed. The prefix includes the final slash and is compared with its letter case.
  const Row rows[] = {
      {"sidebar page", sidebar_.get(), true, true, "ombrix://ui/sidebar.html", true},
      {"peek page", peek_.get(), true, true, "ombrix://ui/sidebar.html#peek", true},
      {"the bare prefix", sidebar_.get(), true, true, "ombrix://ui/", true},
      {"sub-frame", sidebar_.get(), true, false, "ombrix://ui/sidebar.html", false},
      {"no frame", sidebar_.get(), false, true, "", false},
      {"11 bytes, no slash", sidebar_.get(), true, true, "ombrix://ui", false},
      {"other host", sidebar_.get(), true, true, "ombrix://newtab/", false},
      {"upper-case host", sidebar_.get(), true, true, "ombrix://UI/sidebar.html", false},
      {"web page", sidebar_.get(), true, true, "https://example.test/", false},
      {"empty URL", sidebar_.get(), true, true, "", false},
      {"tab showing a UI URL", tab_.get(), true, true, "ombrix://ui/sidebar.html", false},
      {"no browser", nullptr, true, true, "ombrix://ui/sidebar.html", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CefRefPtr<CefFrame> frame = row.has_frame ? new StubFrame(row.main, row.url) : nullptr;
    // The command does not exist on purpose. A 404 proves that the caller passed the entry check
    // and the name was looked up, without running anything; a 403 proves that the request stopped
    // before that.
    const std::string answer = Ask(row.browser, frame, R"({"cmd":"no.such"})");
    if (row.accepted) {
      EXPECT_EQ(answer, "404:unknown command: no.such");
    } else {
      EXPECT_EQ(answer, "403:forbidden");
    }
  }
}

TEST_F(UiBridgeTest, RequestsThatAreNotObjectsAreBadRequests) {
  // The array, string, number, boolean and null are valid JSON but no objects. The others do not
  // parse: empty text, a missing brace, text after the object and a comment.
  for (const char* request : {"", "[]", "\"state.get\"", "42", "true", "null", "{\"cmd\":\"state.get\"", "{} x",
                              "/* c */ {\"cmd\":\"state.get\"}"}) {
    SCOPED_TRACE(request);
    EXPECT_EQ(AskAsSidebar(request), "400:bad request");
  }
}

TEST_F(UiBridgeTest, UnknownCommandsNameWhatWasSent) {
  struct Row {
    const char* request;
    const char* answer;
  };
  // A missing or non-string "cmd" is read as an empty name, so the answer ends after the colon and
  // space. Names must match exactly, including letter case and trailing blanks.
  const Row rows[] = {
      {"{}", "404:unknown command: "},
      {R"({"cmd":5})", "404:unknown command: "},
      {R"({"cmd":null})", "404:unknown command: "},
      {R"({"cmd":"State.get"})", "404:unknown command: State.get"},
      {R"({"cmd":"state.get "})", "404:unknown command: state.get "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.request);
    EXPECT_EQ(AskAsSidebar(row.request), row.answer);
  }
  // The correctly spelled name is registered, so the misses above come from the spelling alone.
  EXPECT_TRUE(bridge_->HasCommand("state.get"));
  EXPECT_TRUE(bridge_->HasCommand("localization.get"));
}

TEST_F(UiBridgeTest, StateReplyIsCompactSortedUtf8WithInvalidBytesReplaced) {
  Workspace& model = controller_->model;
  const std::string tab = model.AddTab(model.active_space_id, "https://a.test/", "", "");
  ASSERT_TRUE(model.SetActiveTab(tab));
  // The literal is split before "e" because that letter is a hex digit and would otherwise join
  // the escape \x9f. The bytes ff and fe can occur nowhere in valid UTF-8.
  const std::string title = "Gr\xc3\xbc\xc3\x9f" "e \xff\xfe end";
  ASSERT_TRUE(model.UpdateTab(tab, nullptr, &title, nullptr));

  const std::string answer = AskAsSidebar(R"({"cmd":"state.get","extra":[1,2]})");
  // Sorted keys put "active" ahead of "activeTabId", which makes this start of the answer
  // predictable.
  ASSERT_EQ(answer.rfind("ok:{\"active\":", 0), 0u) << answer;
  const std::string text = answer.substr(3);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.find("\": "), std::string::npos);
  // Each invalid byte becomes its own U+FFFD, written ef bf bd, so two bad bytes give two marks,
  // while the valid letters pass through unescaped.
  EXPECT_NE(text.find("Gr\xc3\xbc\xc3\x9f" "e \xef\xbf\xbd\xef\xbf\xbd end"), std::string::npos);
  EXPECT_EQ(text.find("\\u"), std::string::npos);
  std::optional<json> state = ParseJson(text);
  ASSERT_TRUE(state && state->is_object());
  EXPECT_EQ(JsonGetString(*state, "activeTabId", ""), tab);
}

TEST_F(UiBridgeTest, WrappedHandlersReplyOnceWithTheirValueOrNull) {
  std::vector<json> replies;
  UiBridge::Reply reply = [&](json value) { replies.push_back(std::move(value)); };
  const json request = {{"cmd", "x"}, {"n", 2}};
  int actions = 0;
  // The wrappers are called directly, without a query. The action handler returns nothing, so its
  // wrapper replies null; the value handler's result is passed on as the reply. With n = 2 the
  // action runs once and leaves actions at 2.
  UiBridge::WrapActionHandler([&](const json& r) { actions += JsonGetInt(r, "n", 0); })(request, nullptr, reply);
  UiBridge::WrapValueHandler([](const json& r) { return json(JsonGetString(r, "cmd", "") + "!"); })(request, nullptr,
                                                                                                  reply);
  EXPECT_EQ(actions, 2);
  EXPECT_EQ(replies, (std::vector<json>{nullptr, "x!"}));
}

TEST_F(UiBridgeTest, TabCommandsReachTheModelAndIgnoreIdsThatNameNothing) {
  const std::string space = controller_->model.active_space_id;
  const std::string answer = AskAsSidebar(R"({"cmd":"tab.new","input":"example.test/a","foreground":false})");
  ASSERT_EQ(answer.rfind("ok:", 0), 0u) << answer;
  const std::optional<json> id = ParseJson(answer.substr(3));
  ASSERT_TRUE(id && id->is_string() && !id->get<std::string>().empty()) << answer;
  const Tab* tab = controller_->model.FindTab(id->get<std::string>());
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(tab->space_id, space);
  EXPECT_EQ(tab->url, "https://example.test/a");

  // The command has no value to return, so its effect has to be read from the model.
  EXPECT_EQ(AskAsSidebar(R"({"cmd":"tab.pin","id":")" + tab->id + R"(","value":true})"), "ok:null");
  EXPECT_TRUE(controller_->model.FindTab(id->get<std::string>())->pinned);
  // An unknown id, a number as id and absent ids all end in a null answer, not an error. The tab
  // made above must survive, so tab.close may not fall back to another tab.
  for (const char* request : {R"({"cmd":"tab.close","id":"nope"})", R"({"cmd":"tab.activate","id":7})",
                              R"({"cmd":"nav.back"})", R"({"cmd":"tab.navigate","input":"x"})"}) {
    EXPECT_EQ(AskAsSidebar(request), "ok:null") << request;
  }
  EXPECT_NE(controller_->model.FindTab(id->get<std::string>()), nullptr);
}

TEST_F(UiBridgeTest, SpaceActivateSwitchesToAKnownWorkspaceAndGivesAnEmptyOneATab) {
  const std::string first = controller_->model.active_space_id;
  const std::string second = controller_->model.AddSpace("Work", "", "", "");
  ASSERT_FALSE(second.empty());
  // An id that names no workspace leaves the active one as it was.
  EXPECT_EQ(AskAsSidebar(R"({"cmd":"space.activate","id":"no-such"})"), "ok:null");
  EXPECT_EQ(controller_->model.active_space_id, first);
  EXPECT_EQ(AskAsSidebar(R"({"cmd":"space.activate","id":")" + second + R"("})"), "ok:null");
  EXPECT_EQ(controller_->model.active_space_id, second);
  EXPECT_EQ(controller_->model.TabsInSpaceOrder(second).size(), 1u);
}

}  // namespace
}  // namespace quorl
