// The UI pages' client: navigations and popups that leave "ombrix://ui/",
// the context-menu filter, forwarding to the controller and what happens
// without it, and the reload back-off after a render-process crash.
#include <gtest/gtest.h>

#include "browser/renderer_app.h"
#include "browser/ui_client.h"
#include "engine/cef_process_message.h"
#include "engine/cef_request.h"
#include "support/engine_test_env.h"
#include "ui_stubs.h"

namespace quorl {
namespace {

using test::StubBrowser;
using test::StubFrame;

// Records the client's calls as text with the page index, so order and index are compared
// together. The fixed results, true and a size of 1 by 44, differ from what a detached client
// gives, which lets a test tell a forwarded call from the fallback.
class RecordingViewsDelegate : public UiViewsDelegate {
 public:
  void OnUiBrowserCreated(int index, CefRefPtr<CefBrowser> browser) override { calls.push_back("created"); }
  bool OnUiDoClose(CefRefPtr<CefBrowser> browser) override { return true; }
  void OnUiBeforeClose(CefRefPtr<CefBrowser> browser) override { calls.push_back("closed"); }
  void OnUiPageLoaded(int index, CefRefPtr<CefBrowser> browser) override {
    calls.push_back("loaded:" + std::to_string(index));
  }
  bool OnPreKeyEvent(const CefKeyEvent& event) override { return true; }
  void OnUiDraggableRegions(int index, const std::vector<CefDraggableRegion>& regions) override {}
  void OpenUrlFromUi(const std::string& url) override { opened.push_back(url); }
  CefSize UiPreferredSize(int index) override { return CefSize(1, 44); }
  void OnUiGotFocus(int index) override { calls.push_back("focus:" + std::to_string(index)); }

  std::vector<std::string> calls;
  std::vector<std::string> opened;
};

class UiClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test_support::StartEngine());
    router_ = CefMessageRouterBrowserSide::Create(UiRouterConfig());
    // The page index 1 given here is the number that comes back in "loaded:1" and "focus:1".
    client_ = new UiClient(1, &delegate_, router_);
  }
  void TearDown() override {
    // Cuts the client's pointer to delegate_ before the engine stops, so a late callback cannot
    // reach the delegate. One test has detached already by then, so a second call must be
    // harmless.
    client_->DetachDelegate();
    test_support::StopEngine();
  }

  // true when the navigation was cancelled.
  bool Browse(const std::string& url, bool gesture, bool main = true) {
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL(url);
    return client_->OnBeforeBrowse(browser_, new StubFrame(main, "ombrix://ui/toolbar.html"), request, gesture,
                                   false);
  }
  bool Popup(const std::string& url, bool gesture) {
    CefWindowInfo info;
    CefRefPtr<CefClient> client;
    CefBrowserSettings settings;
    CefRefPtr<CefDictionaryValue> extra;
    // A true result means that no popup window is created. The window info, client, settings and
    // extra values exist only because the CEF signature needs them.
    return client_->OnBeforePopup(browser_, nullptr, 1, url, "", CEF_WOD_NEW_FOREGROUND_TAB, gesture,
                                  CefPopupFeatures(), info, client, settings, extra, nullptr);
  }

  RecordingViewsDelegate delegate_;
  CefRefPtr<CefMessageRouterBrowserSide> router_;
  CefRefPtr<UiClient> client_;
  CefRefPtr<StubBrowser> browser_ = new StubBrowser(3);
};

TEST_F(UiClientTest, OnlyUiPagesLoadAndGestureNavigationsGoToTheController) {
  struct Row {
    const char* url;
    bool gesture;
    bool cancelled;
    bool opened;
  };
  // The URL decides first and the gesture second. Anything under the exact prefix loads with or
  // without a gesture; anything else is cancelled, and only a gesture also hands it to the
  // delegate. The upper-case scheme does not match the prefix.
  const Row rows[] = {
      {"ombrix://ui/sheet.html", false, false, false},
      {"ombrix://ui/", true, false, false},
      {"ombrix://ui", true, true, true},  // 11 bytes: not a UI page
      {"ombrix://newtab/", false, true, false},
      {"https://example.test/", false, true, false},  // a script: nothing opens
      {"https://example.test/", true, true, true},    // a click: opened as a tab
      {"OMBRIX://ui/sheet.html", false, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.url) + (row.gesture ? " with gesture" : ""));
    // The delegate keeps what earlier rows opened, so the list has to start empty for each row.
    delegate_.opened.clear();
    EXPECT_EQ(Browse(row.url, row.gesture), row.cancelled);
    EXPECT_EQ(delegate_.opened, row.opened ? std::vector<std::string>{row.url} : std::vector<std::string>{});
  }
  // Every popup is cancelled and handed over, with or without a gesture.
  delegate_.opened.clear();
  EXPECT_TRUE(Popup("https://a.test/", false));
  EXPECT_TRUE(Popup("ombrix://ui/sheet.html", true));
  EXPECT_EQ(delegate_.opened, (std::vector<std::string>{"https://a.test/", "ombrix://ui/sheet.html"}));
}

// Keeps every query unanswered.
class HoldingHandler : public CefMessageRouterBrowserSide::Handler {
 public:
  // Returning true claims the query, and the stored reference keeps its callback alive and
  // unanswered, so the router goes on counting it as pending.
  bool OnQuery(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int64_t, const CefString&, bool,
               CefRefPtr<Callback> callback) override {
    held.push_back(callback);
    return true;
  }
  std::vector<CefRefPtr<Callback>> held;
};

TEST_F(UiClientTest, OnlyANavigationThatProceedsEndsThePagesPendingQueries) {
  HoldingHandler handler;
  router_->AddHandler(&handler, false);
  // Builds by hand the message a page's query arrives as: two integers, the request text and a
  // boolean, each at the position the router reads it from.
  CefRefPtr<CefProcessMessage> query = CefProcessMessage::Create("quorlQuery.query");
  query->GetArgumentList()->SetInt(0, 1);
  query->GetArgumentList()->SetInt(1, 1);
  query->GetArgumentList()->SetString(2, "{}");
  query->GetArgumentList()->SetBool(3, false);
  ASSERT_TRUE(client_->OnProcessMessageReceived(browser_, new StubFrame(true, "ombrix://ui/toolbar.html"),
                                                PID_RENDERER, query));
  ASSERT_EQ(router_->GetPendingCount(browser_, nullptr), 1);
  // A cancelled navigation leaves the page in place, still waiting for its answer, so the count
  // stays at 1. The next one proceeds and replaces the page, and the count drops to 0.
  EXPECT_TRUE(Browse("https://example.test/", true));
  EXPECT_EQ(router_->GetPendingCount(browser_, nullptr), 1);
  EXPECT_FALSE(Browse("ombrix://ui/sheet.html", false));
  EXPECT_EQ(router_->GetPendingCount(browser_, nullptr), 0);
  // The router holds a plain pointer to the handler on this stack, so it must be removed before
  // the function returns.
  router_->RemoveHandler(&handler);
}

TEST_F(UiClientTest, ContextMenuOnlyOnSelectedOrEditableText) {
  struct Row {
    int flags;
    bool kept;
  };
  // The selection bit or the editable bit is enough to keep the menu, whatever other bits are set.
  // A link alone is not.
  const Row rows[] = {
      {CM_TYPEFLAG_PAGE, false},
      {CM_TYPEFLAG_PAGE | CM_TYPEFLAG_LINK, false},
      {CM_TYPEFLAG_NONE, false},
      {CM_TYPEFLAG_PAGE | CM_TYPEFLAG_SELECTION, true},
      {CM_TYPEFLAG_EDITABLE, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.flags);
    CefRefPtr<CefContextMenuParams> params = CefContextMenuParams::Create();
    params->type_flags = row.flags;
    CefRefPtr<CefMenuModel> model = CefMenuModel::CreateMenuModel(nullptr);
    // With one item to begin with, a count of 0 shows that the client cleared the menu and 1 that
    // it left it alone.
    model->AddItem(1, "Copy");
    client_->OnBeforeContextMenu(browser_, nullptr, params, model);
    EXPECT_EQ(model->GetCount(), row.kept ? 1u : 0u);
  }
}

TEST_F(UiClientTest, ForwardsWithItsPageIndexUntilDetached) {
  client_->OnLoadEnd(browser_, new StubFrame(false, "ombrix://ui/toolbar.html"), 200);  // sub-frame: ignored
  client_->OnLoadEnd(browser_, new StubFrame(true, "ombrix://ui/toolbar.html"), 200);
  client_->OnGotFocus(browser_);
  // This result and the next two are the delegate's own values. None of these three calls is
  // recorded, so the list below holds just the main frame's load and the focus.
  EXPECT_TRUE(client_->DoClose(browser_));
  EXPECT_TRUE(client_->OnPreKeyEvent(browser_, CefKeyEvent(), nullptr, nullptr));
  EXPECT_EQ(client_->GetPreferredSize(nullptr).height, 44);
  EXPECT_EQ(delegate_.calls, (std::vector<std::string>{"loaded:1", "focus:1"}));

  client_->DetachDelegate();
  delegate_.calls.clear();
  client_->OnLoadEnd(browser_, new StubFrame(true, "ombrix://ui/toolbar.html"), 200);
  client_->OnBeforeClose(browser_);
  // Without a delegate the client answers for itself: it does not hold up the close, does not
  // consume the key and has no preferred size.
  EXPECT_FALSE(client_->DoClose(browser_));
  EXPECT_FALSE(client_->OnPreKeyEvent(browser_, CefKeyEvent(), nullptr, nullptr));
  EXPECT_EQ(client_->GetPreferredSize(nullptr).width, 0);
  // The prefix check is made by the client, so the page cannot leave even when nobody is there to
  // open the URL.
  EXPECT_TRUE(Browse("https://example.test/", true));  // still kept out
  EXPECT_TRUE(delegate_.calls.empty());
  EXPECT_TRUE(delegate_.opened.empty());
}

TEST_F(UiClientTest, CrashesInARowReloadOnceEach) {
  // Two reports of the same crash before the reload ran: one reload.
  client_->OnRenderProcessTerminated(browser_, TS_PROCESS_CRASHED, 1, "crashed");
  client_->OnRenderProcessTerminated(browser_, TS_PROCESS_CRASHED, 1, "crashed");
  // The reload is delayed, not run inside the callback, which is why the second report still finds
  // it waiting.
  EXPECT_EQ(browser_->reloads, 0);
  ASSERT_TRUE(test_support::RunUntil([&] { return browser_->reloads >= 1; }, 10000));
  // The loop runs on after the first reload, so a second one queued along with it would be
  // counted.
  test_support::RunFor(200);
  EXPECT_EQ(browser_->reloads, 1);
}

TEST(UiReloadBackoffTest, DoublesWhileThePageKeepsCrashingAndResetsOnceStable) {
  struct Step {
    int64_t crash_at;     // ms
    int64_t delay;        // expected wait before the reload
  };
  // Each reload runs at crash_at + delay; the next crash comes soon after,
  // until the page stays up for a minute.
  const Step steps[] = {
      {0, 1000},      {1100, 2000},   {3200, 4000},   {7300, 8000},    {15400, 16000},
      {31500, 32000}, {63600, 60000}, {123700, 60000}, {183700 + 60000, 1000}, {244800, 2000},
  };
  // The crash at 1100 comes 100 ms after the reload at 1000, so the wait doubles to 2000. After
  // 32000 it would be 64000 but stops at 60000. The crash at 243700 comes a full 60000 ms after
  // the reload at 183700, so the wait starts again at 1000, and the crash at 244800 doubles it to
  // 2000.
  UiReloadBackoff backoff;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.crash_at);
    const int64_t delay = backoff.NextDelay(step.crash_at);
    EXPECT_EQ(delay, step.delay);
    // Uptime counts from the reload, not from the crash before. The crash at 123700 is 60100 ms
    // after the previous crash but only 100 ms after the reload at 123600, so the wait stays at
    // 60000.
    backoff.Reloaded(step.crash_at + delay);
  }
}

}  // namespace
}  // namespace quorl
