// The browser side of the message router without pages: which handler takes
// a query, one answer per query, persistent queries, and cancellation by
// navigation, close and the page.
#include <gtest/gtest.h>

#include "engine/cef_message_router.h"
#include "support/engine_test_env.h"
#include "ui_stubs.h"

namespace {

// A frame that records the page-side messages sent to it.
class RecordingFrame : public CefFrame {
 public:
  explicit RecordingFrame(bool main) : main_(main) {}
  bool IsValid() override { return true; }
  bool IsMain() override { return main_; }
  bool IsFocused() override { return main_; }
  CefString GetName() override { return ""; }
  // The identifier depends on the main flag alone, so two child frames would report the same one;
  // no test here uses more than one child.
  CefString GetIdentifier() override { return main_ ? "main" : "child"; }
  CefRefPtr<CefFrame> GetParent() override { return nullptr; }
  CefString GetURL() override { return "ombrix://ui/page.html"; }
  CefRefPtr<CefBrowser> GetBrowser() override { return nullptr; }
  void LoadURL(const CefString&) override {}
  void ExecuteJavaScript(const CefString&, const CefString&, int) override {}
  // Stores each reply as "id:ok:text" or "id:fail:text", taken from slots 1 to 3 of the argument
  // list. Request 2 answered with "p1" is kept as "2:ok:p1". Slot 0 is ignored.
  void SendProcessMessage(CefProcessId, CefRefPtr<CefProcessMessage> message) override {
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    replies.push_back(std::to_string(args->GetInt(1)) + (args->GetBool(2) ? ":ok:" : ":fail:") +
                      args->GetString(3).ToString());
  }
  void Undo() override {}
  void Redo() override {}
  void Cut() override {}
  void Copy() override {}
  void Paste() override {}
  void SelectAll() override {}
  std::vector<std::string> replies;

 private:
  bool main_;
  IMPLEMENT_REFCOUNTING(RecordingFrame);
};

using quorl::test::StubBrowser;

// Keeps every query's callback; answers only when asked to.
class HoldingHandler : public CefMessageRouterBrowserSide::Handler {
 public:
  // Returning false declines the query and leaves no callback behind. Returning true keeps it
  // pending until a test answers it through the stored callback.
  bool OnQuery(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int64_t id, const CefString& request, bool,
               CefRefPtr<Callback> callback) override {
    if (request.ToString() == "not-mine") return false;
    callbacks[id] = callback;
    return true;
  }
  // The callback stays in the map after a cancel, which is what lets a test answer a query that
  // has already ended.
  void OnQueryCanceled(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int64_t id) override { canceled.push_back(id); }
  std::map<int64_t, CefRefPtr<Callback>> callbacks;
  std::vector<int64_t> canceled;
};

// Builds the page's side of a query by hand: slot 1 carries the request id that comes back in the
// reply, slot 2 the text, slot 3 the persistent flag. The cancel message below repeats the first
// two slots to name a query.
CefRefPtr<CefProcessMessage> Query(int request_id, const std::string& request, bool persistent) {
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("quorlQuery.query");
  message->GetArgumentList()->SetInt(0, 7);
  message->GetArgumentList()->SetInt(1, request_id);
  message->GetArgumentList()->SetString(2, request);
  message->GetArgumentList()->SetBool(3, persistent);
  return message;
}

class MessageRouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion here skips the test body, so no test runs without the engine.
    ASSERT_TRUE(test_support::StartEngine());
    CefMessageRouterConfig config;
    // Messages from the page are named after this function: "quorlQuery.query" and
    // "quorlQuery.cancel" both start with it, so it must match the names the tests create.
    config.js_query_function = "quorlQuery";
    config.js_cancel_function = "quorlQueryCancel";
    router_ = CefMessageRouterBrowserSide::Create(config);
    router_->AddHandler(&handler_, false);
  }
  void TearDown() override { test_support::StopEngine(); }

  CefRefPtr<CefMessageRouterBrowserSide> router_;
  HoldingHandler handler_;
  CefRefPtr<StubBrowser> browser_ = new StubBrowser(41);
  CefRefPtr<RecordingFrame> main_ = new RecordingFrame(true);
};

TEST_F(MessageRouterTest, EachQueryIsAnsweredOnceAndPersistentOnesUntilTheyFail) {
  EXPECT_TRUE(router_->OnProcessMessageReceived(browser_, main_, PID_RENDERER, Query(1, "a", false)));
  EXPECT_TRUE(router_->OnProcessMessageReceived(browser_, main_, PID_RENDERER, Query(2, "b", true)));
  ASSERT_EQ(handler_.callbacks.size(), 2u);
  // The map is sorted by query id, so the first entry is query "a" and the last is "b" as long as
  // later queries get larger ids.
  auto once = handler_.callbacks.begin()->second;
  auto persistent = handler_.callbacks.rbegin()->second;
  once->Success("one");
  once->Success("two");  // dropped: the query has ended
  persistent->Success("p1");
  persistent->Success("p2");
  // A failure ends even a persistent query. The code 500 does not show up in the recorded reply,
  // which keeps only the text.
  persistent->Failure(500, "over");
  persistent->Success("p3");  // dropped
  EXPECT_EQ(main_->replies, (std::vector<std::string>{"1:ok:one", "2:ok:p1", "2:ok:p2", "2:fail:over"}));
  // A null handler counts the queries of all handlers, so zero means both queries have ended.
  EXPECT_EQ(router_->GetPendingCount(browser_, nullptr), 0);

  // A query no handler takes fails at once.
  router_->OnProcessMessageReceived(browser_, main_, PID_RENDERER, Query(3, "not-mine", false));
  // rfind with position 0 tests for a prefix; the router's own failure text is left open.
  EXPECT_EQ(main_->replies.back().rfind("3:fail:", 0), 0u);
  // Other messages are not the router's.
  EXPECT_FALSE(router_->OnProcessMessageReceived(browser_, main_, PID_RENDERER,
                                                 CefProcessMessage::Create("something.else")));
}

TEST_F(MessageRouterTest, NavigationCloseAndThePageCancelPendingQueries) {
  CefRefPtr<RecordingFrame> child = new RecordingFrame(false);
  router_->OnProcessMessageReceived(browser_, main_, PID_RENDERER, Query(1, "a", false));
  router_->OnProcessMessageReceived(browser_, child, PID_RENDERER, Query(2, "b", false));
  router_->OnProcessMessageReceived(browser_, main_, PID_RENDERER, Query(3, "c", true));
  // Persistent and ordinary queries from both frames count alike.
  EXPECT_EQ(router_->GetPendingCount(browser_, &handler_), 3);

  // A sub-frame navigation ends that frame's queries only.
  router_->OnBeforeBrowse(browser_, child);
  EXPECT_EQ(handler_.canceled.size(), 1u);
  // The page cancels its persistent query.
  CefRefPtr<CefProcessMessage> cancel = CefProcessMessage::Create("quorlQuery.cancel");
  cancel->GetArgumentList()->SetInt(0, 7);
  // Request 3 is the persistent query "c" sent from the main frame above.
  cancel->GetArgumentList()->SetInt(1, 3);
  router_->OnProcessMessageReceived(browser_, main_, PID_RENDERER, cancel);
  EXPECT_EQ(handler_.canceled.size(), 2u);
  // A main-frame navigation ends the rest; late answers are dropped.
  router_->OnBeforeBrowse(browser_, main_);
  EXPECT_EQ(handler_.canceled.size(), 3u);
  // All three callbacks are still held here although their queries were cancelled. Neither frame
  // may get a reply, from these calls or from the cancellations before them.
  for (auto& [id, callback] : handler_.callbacks) callback->Success("late");
  EXPECT_TRUE(main_->replies.empty());
  EXPECT_TRUE(child->replies.empty());

  router_->OnProcessMessageReceived(browser_, main_, PID_RENDERER, Query(4, "d", false));
  router_->OnBeforeClose(browser_);
  EXPECT_EQ(handler_.canceled.size(), 4u);
  // The router still takes a query after the close, so this one is pending when its handler is
  // removed, and the removal cancels it as the fifth.
  router_->OnProcessMessageReceived(browser_, main_, PID_RENDERER, Query(5, "e", false));
  EXPECT_TRUE(router_->RemoveHandler(&handler_));
  EXPECT_EQ(handler_.canceled.size(), 5u);
  // The handler is no longer registered, so a second removal reports false.
  EXPECT_FALSE(router_->RemoveHandler(&handler_));
}

}  // namespace
