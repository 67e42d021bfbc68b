// The engine layer over the in-process fake Chromium: browser life, closing
// rules, preferences, cookies, popups, downloads and DevTools pass-through,
// without starting a real browser.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "engine/cef_browser_view.h"
#include "engine/cef_request_context.h"
#include "engine/cef_window.h"
#include "engine/context_menu.h"
#include "engine/page_fullscreen.h"
#include "support/engine_test_env.h"
#include "support/fake_chromium.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace {

using json = nlohmann::json;
using test_support::RecordingClient;
using test_support::RunUntil;

// Drives the engine's browser views, request contexts and cookie manager against FakeChromium and
// checks what clients and delegates hear. A test usually opens a view with the fixture's Open,
// plays Chromium's part through fake_ (page events, popups, answers to protocol methods), lets the
// engine work with RunUntil or Drain, and reads the counters its client kept. The small classes
// ahead of the fixture supply those counters and the answers that steer closing and popups. Where
// waiting itself is tested, a ManualClock moves time on, so long delays cost nothing.
class ViewDelegate : public CefBrowserViewDelegate {
 public:
  // Popups are counted here too: the opener's delegate also hears of the popup's browser, so one
  // page and one hosted popup make created == 2.
  void OnBrowserCreated(CefRefPtr<CefBrowserView> view, CefRefPtr<CefBrowser> browser) override { ++created; }
  // Keeps a reference to the popup's view, since a browser closes when its view is released. In
  // CEF a true answer means the delegate places the popup view itself, and false asks for a
  // default top-level window.
  bool OnPopupBrowserViewCreated(CefRefPtr<CefBrowserView> view, CefRefPtr<CefBrowserView> popup,
                                 bool is_devtools) override {
    popup_view = popup;
    return host_popups;
  }
  int created = 0;
  bool host_popups = true;
  CefRefPtr<CefBrowserView> popup_view;
  IMPLEMENT_REFCOUNTING(ViewDelegate);
};

// Refuses to let a close finish by itself and can refuse popups. A browser with this client
// outlives CloseBrowser until its view is taken out of its parent.
class KeepOpenClient : public RecordingClient {
 public:
  // In CEF, true from DoClose means the client will finish the close, so the engine must not go on
  // to destroy the browser.
  bool DoClose(CefRefPtr<CefBrowser> browser) override {
    ++do_close;
    return true;
  }
  bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int popup_id,
                     const CefString& target_url, const CefString& target_frame_name,
                     WindowOpenDisposition disposition, bool user_gesture, const CefPopupFeatures& features,
                     CefWindowInfo& window_info, CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                     CefRefPtr<CefDictionaryValue>& extra_info, bool* no_javascript_access) override {
    // The address is recorded before the answer, so a refused popup counts as well: one allowed
    // and one blocked leave two entries. Returning true cancels the popup.
    popup_urls.push_back(target_url);
    return block_popups;
  }
  int do_close = 0;
  bool block_popups = false;
  std::vector<std::string> popup_urls;
};

// Counts DoClose answers (keep_open decides them) and records status text.
class ClosingClient : public RecordingClient {
 public:
  bool DoClose(CefRefPtr<CefBrowser> browser) override {
    ++do_close;
    return keep_open;
  }
  // Passes the call on after counting, so whatever RecordingClient does at a browser's end still
  // happens. Without that the tests could not rely on the base class's own record of the close.
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override {
    ++before_close;
    RecordingClient::OnBeforeClose(browser);
  }
  void OnStatusMessage(CefRefPtr<CefBrowser> browser, const CefString& value) override {
    statuses.push_back(value);
  }
  // Counts changes in both directions, so entering and leaving fullscreen once adds two.
  void OnFullscreenModeChange(CefRefPtr<CefBrowser> browser, bool fullscreen) override { ++fullscreen_changes; }
  int do_close = 0;
  int before_close = 0;
  bool keep_open = false;
  std::vector<std::string> statuses;
  int fullscreen_changes = 0;
};

// Keeps DevTools answers by the id the caller gave, as a success flag and the parsed body. A
// second answer with the same id would replace the first, so the tests use a different id for each
// call.
class Results : public CefDevToolsMessageObserver {
 public:
  void OnDevToolsMethodResult(CefRefPtr<CefBrowser>, int id, bool ok, const void* r, size_t n) override {
    // The bytes come with a length and need not end in NUL, hence the string built from both.
    // Parsing has exceptions turned off: a body that is not JSON becomes a discarded value instead
    // of throwing inside the engine's callback.
    results[id] = {ok, json::parse(std::string(static_cast<const char*>(r), n), nullptr, false)};
  }
  std::map<int, std::pair<bool, json>> results;
  IMPLEMENT_REFCOUNTING(Results);
};

class FakeBackendTest : public ::testing::Test {
 protected:
  // The fake has to be in place before the engine starts, so that a process launched later is the
  // fake one. The page registered here, with status 200 and the title "Page A", is the one most
  // tests open.
  void SetUp() override {
    fake_.Install();
    ASSERT_TRUE(test_support::StartEngine());
    fake_.SetPage("http://site.test/a", {200, "Page A", "", 0xFF00FF00, ""});
  }
  // Undoes SetUp in reverse: the engine stops while the fake can still answer it, and only then is
  // the fake removed.
  void TearDown() override {
    test_support::StopEngine();
    fake_.Uninstall();
  }

  // Creates a view and runs the loop until its client has seen a first load end, for at most five
  // seconds. A client that has already loaded something satisfies the wait at once, so give it one
  // with no loads. A failed wait is recorded but the view is returned anyway, because gtest's
  // ASSERT macros cannot be used in a function that returns a value.
  template <class Client>
  CefRefPtr<CefBrowserView> Open(CefRefPtr<Client> client, const std::string& url,
                                 CefRefPtr<CefRequestContext> context = nullptr,
                                 CefRefPtr<CefBrowserViewDelegate> delegate = nullptr) {
    CefRefPtr<CefBrowserView> view =
        CefBrowserView::CreateBrowserView(client, url, CefBrowserSettings(), nullptr, context, delegate);
    EXPECT_TRUE(RunUntil([&] { return client->loads >= 1; }, 5000)) << url;
    return view;
  }

  // The engine's own page bindings, as the hooks would call them: the hooks'
  // from the engine's world of the main frame, the close hook's from the
  // page's own world.
  void CallEngineHook(const std::string& payload, const char* binding_prefix = "__engineHook_") {
    std::string binding;
    json binding_params;
    // The binding's full name is not known here, only its prefix, so it is looked up among the
    // calls the engine made. The walk does not stop at the first match: after several pages the
    // latest binding is used, which goes with the last page target chosen below.
    for (const auto& call : fake_.Calls()) {
      const std::string name = call.params.value("name", "");
      if (call.method == "Runtime.addBinding" && name.rfind(binding_prefix, 0) == 0) {
        binding = name;
        binding_params = call.params;
      }
    }
    ASSERT_FALSE(binding.empty());
    const std::string target = fake_.PageTargets().back();
    // A binding registered with executionContextName belongs to a named world, and one without it
    // to the page's default world. The context is announced with the matching isDefault flag
    // before the binding is called, so the id in bindingCalled already stands for a known world
    // and frame when the engine reads it.
    const bool own_world = binding_params.contains("executionContextName");
    const int context = own_world ? kHookContext : kPageContext;
    fake_.EmitPageEvent(target, "Runtime.executionContextCreated",
                        {{"context", {{"id", context}, {"auxData", {{"frameId", target}, {"isDefault", !own_world}}}}}});
    fake_.EmitPageEvent(target, "Runtime.bindingCalled",
                        {{"name", binding}, {"executionContextId", context}, {"payload", payload}});
  }
  void CallCloseHook() { CallEngineHook("close", "__engineClose_"); }

  static constexpr int kHookContext = 9000;
  static constexpr int kPageContext = 9001;
  test_support::FakeChromium fake_;
};

// Follows one browser from creation through a load and a failed load to its close. The client, the
// delegate and the view must agree on which browser it is, and one page must need only one launch.
TEST_F(FakeBackendTest, BrowserReportsItsPageAndClosesWithItsEvents) {
  CefRefPtr<RecordingClient> client = new RecordingClient();
  CefRefPtr<ViewDelegate> delegate = new ViewDelegate();
  CefRefPtr<CefBrowserView> view = Open(client, "http://site.test/a", nullptr, delegate);
  ASSERT_TRUE(client->browser);
  EXPECT_EQ(delegate->created, 1);
  EXPECT_TRUE(view->GetBrowser()->IsSame(client->browser));
  EXPECT_EQ(CefBrowserView::GetForBrowser(client->browser), view);
  EXPECT_EQ(client->last_status, 200);
  EXPECT_EQ(client->addresses, std::vector<std::string>{"http://site.test/a"});
  EXPECT_TRUE(RunUntil([&] { return client->title == "Page A"; }));
  EXPECT_TRUE(client->browser->HasDocument());
  EXPECT_TRUE(fake_.Called("Fetch.enable"));
  EXPECT_EQ(fake_.launches(), 1);

  // A failing navigation reports its error and no load end.
  fake_.SetPage("http://site.test/down", {0, "", "", 0, "net::ERR_CONNECTION_REFUSED"});
  client->browser->GetMainFrame()->LoadURL("http://site.test/down");
  ASSERT_TRUE(RunUntil([&] { return client->last_error != 0; }));
  EXPECT_EQ(client->last_error, ERR_CONNECTION_REFUSED);
  // Still 1 from the first page: the refused address went to last_error and did not count as a
  // finished load.
  EXPECT_EQ(client->loads, 1);

  client->browser->GetHost()->CloseBrowser(true);
  ASSERT_TRUE(RunUntil([&] { return client->closed; }));
  // The client still holds the browser object after the close, but it is an empty shell: its host
  // is null and it no longer calls itself valid. Code that keeps a browser must check for this.
  EXPECT_FALSE(client->browser->GetHost());
  EXPECT_FALSE(client->browser->IsValid());
}

// The answer to DoClose comes before CloseBrowser returns, so the count is checked without running
// the loop. The panel matters: leaving a parent is the event that lets the held-back close go on.
TEST_F(FakeBackendTest, DoCloseTrueKeepsTheBrowserUntilItsViewLeavesItsParent) {
  CefRefPtr<KeepOpenClient> client = new KeepOpenClient();
  CefRefPtr<CefPanel> panel = CefPanel::CreatePanel(nullptr);
  CefRefPtr<CefBrowserView> view = Open(client, "http://site.test/a");
  panel->AddChildView(view);
  client->browser->GetHost()->CloseBrowser(true);
  EXPECT_EQ(client->do_close, 1);
  // Lets the traffic already under way finish first, otherwise the browser might look open merely
  // because its close had not been handled yet.
  ASSERT_TRUE(fake_.Drain());
  EXPECT_FALSE(client->closed);
  panel->RemoveChildView(view);
  EXPECT_TRUE(RunUntil([&] { return client->closed; }));
}

// The client still holds the browser here, so it is the loss of the view's last reference, not of
// the browser's, that causes the close.
TEST_F(FakeBackendTest, ReleasingTheViewClosesTheBrowser) {
  CefRefPtr<RecordingClient> client = new RecordingClient();
  CefRefPtr<CefBrowserView> view = Open(client, "http://site.test/a");
  view = nullptr;
  EXPECT_TRUE(RunUntil([&] { return client->closed; }));
}

// Takes the CefWindowDelegate defaults unchanged, for a test that needs a window only as a place
// to put a view.
class PlainWindowDelegate : public CefWindowDelegate {
  IMPLEMENT_REFCOUNTING(PlainWindowDelegate);
};

// Hears the page's renderer end.
class TerminationClient : public RecordingClient {
 public:
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, TerminationStatus status, int error_code,
                                 const CefString& error_string) override {
    ++terminations;
  }
  int terminations = 0;
};

// A page Chromium closes by itself (its window's close key) is made again in
// the same browser, as after its renderer ended: the client keeps its
// browser, hears of the end, and the page loads its last address with the
// engine's bindings in place. A page that keeps going is let go at last.
TEST_F(FakeBackendTest, APageChromiumClosesByItselfIsMadeAgainInTheSameBrowser) {
  fake_.SetPage("http://site.test/b", {200, "Page B", "", 0xFF0000FF, ""});
  CefRefPtr<TerminationClient> client = new TerminationClient();
  CefRefPtr<ViewDelegate> delegate = new ViewDelegate();
  CefRefPtr<CefBrowserView> view = Open(client, "http://site.test/a", nullptr, delegate);
  ASSERT_TRUE(client->browser);
  const int id = client->browser->GetIdentifier();
  client->browser->GetMainFrame()->LoadURL("http://site.test/b");
  ASSERT_TRUE(RunUntil([&] { return client->loads == 2; }));

  // Counts the bindings registered on one page target. The same number on the old and the new
  // target shows that the remade page got its hooks again.
  auto count_bindings = [&](const std::string& target) {
    int bindings = 0;
    for (const auto& call : fake_.Calls()) bindings += call.target_id == target && call.method == "Runtime.addBinding";
    return bindings;
  };
  const std::string first = fake_.PageTargets().back();
  const int first_bindings = count_bindings(first);
  ASSERT_GT(first_bindings, 0);
  fake_.ClosePageItself(first);
  // Loads so far are 1 for "a", 2 for "b" and 3 for the remade page. The third comes without any
  // call from the client.
  ASSERT_TRUE(RunUntil([&] { return client->loads == 3; })) << client->terminations;
  const std::string second = fake_.PageTargets().back();
  EXPECT_NE(second, first);
  // The new page must show the last address, "b", and not "a", the one the view was created with.
  EXPECT_EQ(fake_.PageUrl(second), "http://site.test/b");
  EXPECT_EQ(client->last_load_url, "http://site.test/b");
  EXPECT_EQ(client->terminations, 1);
  EXPECT_FALSE(client->closed);
  EXPECT_EQ(client->browser->GetIdentifier(), id);
  EXPECT_TRUE(client->browser->IsValid());
  EXPECT_TRUE(view->GetBrowser()->IsSame(client->browser));
  EXPECT_EQ(count_bindings(second), first_bindings);
  // A reload asked while the new page comes up loads the address too.
  client->browser->Reload();
  ASSERT_TRUE(RunUntil([&] { return client->loads == 4; }));
  EXPECT_EQ(fake_.PageUrl(fake_.PageTargets().back()), "http://site.test/b");

  // A page that is closed again and again is made again a few times a
  // minute; then the browser closes, as the client is told.
  for (int round = 0; round < 10 && !client->closed; ++round) {
    // A remade page adds one load, so the count is taken before the page is closed. The wait then
    // ends on either outcome, a further load or the closed browser, and the loop stops at the
    // latter.
    const int loads = client->loads;
    fake_.ClosePageItself(fake_.PageTargets().back());
    ASSERT_TRUE(RunUntil([&] { return client->closed || client->loads > loads; })) << round;
  }
  EXPECT_TRUE(client->closed);
  // One end was heard before the loop and four more within it, which shows that making the page
  // again has a limit. Ten rounds are enough to reach it.
  EXPECT_EQ(client->terminations, 5);
  EXPECT_FALSE(client->browser->IsValid());
  // The view still holds its closed browser: focusing it twice is harmless.
  CefRefPtr<CefWindow> window = CefWindow::CreateTopLevelWindow(new PlainWindowDelegate());
  window->AddChildView(view);
  view->RequestFocus();
  view->RequestFocus();
  window->Close();
}

// Covers a close that the page's beforeunload dialog turns down, followed by one that succeeds.
// The page must agree before the client's DoClose is asked, so a refused attempt leaves do_close
// at 0.
TEST_F(FakeBackendTest, AStayAnswerToBeforeUnloadKeepsThePageAndDoCloseIsAskedOnce) {
  bool page_stays = true;  // Page.close is answered, but the page does not go
  // An object returned here answers the call in the fake's place, so the page gets its reply but
  // stays. Returning nullopt without an error leaves the call to the fake's usual handling, which
  // does close the page.
  fake_.SetMethodHandler("Page.close", [&](const std::string&, const json&, std::string*) {
    return page_stays ? std::optional<json>(json::object()) : std::nullopt;
  });
  CefRefPtr<ClosingClient> client = new ClosingClient();
  CefRefPtr<CefBrowserView> view = Open(client, "http://site.test/a");
  // The host is held for the whole test because a closed browser no longer hands one out, and the
  // last check calls it after the close.
  CefRefPtr<CefBrowserHost> host = client->browser->GetHost();
  EXPECT_FALSE(host->IsReadyToBeClosed());

  // False means the browser cannot go yet, as the page has still to be asked. Until the answer
  // arrives the host reports itself as closing.
  EXPECT_FALSE(host->TryCloseBrowser());
  EXPECT_TRUE(host->IsReadyToBeClosed()) << "closing";
  // A result of false is how the protocol says the dialog was dismissed, meaning the user stays on
  // the page. It must take the browser out of its closing state, or a later attempt would be
  // mistaken for one already running.
  fake_.EmitPageEvent(fake_.PageTargets().back(), "Page.javascriptDialogClosed", {{"result", false}});
  ASSERT_TRUE(RunUntil([&] { return !host->IsReadyToBeClosed(); }));
  EXPECT_EQ(client->do_close, 0);
  EXPECT_TRUE(client->browser->IsValid());

  // Asked again, the page goes: DoClose once, then OnBeforeClose once.
  page_stays = false;
  EXPECT_FALSE(host->TryCloseBrowser());
  ASSERT_TRUE(RunUntil([&] { return client->closed; }));
  EXPECT_EQ(client->do_close, 1);
  EXPECT_EQ(client->before_close, 1);
  EXPECT_TRUE(host->TryCloseBrowser());
}

// A page's own window.close goes through DoClose like any other close. Here the client refuses it
// once and then allows it, and the refusal must leave the browser fully usable.
TEST_F(FakeBackendTest, WindowCloseFromThePageIsTheClientsToRefuse) {
  CefRefPtr<ClosingClient> client = new ClosingClient();
  CefRefPtr<CefBrowserView> view = Open(client, "http://site.test/a");
  client->keep_open = true;
  CallCloseHook();
  ASSERT_TRUE(RunUntil([&] { return client->do_close == 1; }));
  // A wrong close would come later, through the loop, so it gets some time to show itself before
  // the browser is declared alive.
  test_support::RunFor(100);
  EXPECT_FALSE(client->closed);
  EXPECT_TRUE(client->browser->IsValid());

  client->keep_open = false;
  CallCloseHook();
  ASSERT_TRUE(RunUntil([&] { return client->closed; }));
  // One question was refused and one accepted. The page's departure after the accepted one must
  // not lead to a third.
  EXPECT_EQ(client->do_close, 2) << "not asked again once the page has gone";
  EXPECT_EQ(client->before_close, 1);
}

// Sends wrongly shaped payloads and then a valid one through the same binding. They go in order,
// so once the valid status has arrived the earlier ones have been dealt with, and the zero counts
// below are not just a matter of timing.
TEST_F(FakeBackendTest, PageHookMessagesOfAnotherShapeAreIgnored) {
  CefRefPtr<ClosingClient> client = new ClosingClient();
  CefRefPtr<CefBrowserView> view = Open(client, "http://site.test/a");
  // The hooks run in the engine's own world, but what they report is read
  // from the page: a message of another shape is dropped, never thrown over.
  const char* const kPayloads[] = {
      R"({"type":"status","text":5})",
      R"({"type":"fullscreen","on":"yes"})",
      R"({"type":["close"]})",
      R"(["status"])",
      "not json",
  };
  for (const char* payload : kPayloads) CallEngineHook(payload);
  CallEngineHook(R"({"type":"status","text":"http://site.test/b"})");
  ASSERT_TRUE(RunUntil([&] { return !client->statuses.empty(); }));
  EXPECT_EQ(client->statuses, std::vector<std::string>{"http://site.test/b"});
  EXPECT_EQ(client->fullscreen_changes, 0);
  EXPECT_EQ(client->do_close, 0);
  EXPECT_TRUE(client->browser->IsValid());
}

// A page's report of a right-click opens the menu only for a right button
// press (or the menu key) the program delivered to that page, at the point
// reported, once per delivery.
TEST_F(FakeBackendTest, ContextMenuOpensOnlyForInputTheProgramDelivered) {
  CefRefPtr<ClosingClient> client = new ClosingClient();
  CefRefPtr<CefBrowserView> view = Open(client, "http://site.test/a");
  CefRefPtr<CefBrowser> browser = client->browser;
  // Plays the page's report and returns whether a menu is up 50 ms later. The coordinates and the
  // link are only the page's word, so the answer depends on the input delivered beforehand.
  const auto report = [&](int x, int y) {
    CallEngineHook(json{{"type", "contextmenu"}, {"x", x}, {"y", y}, {"link", "file:///etc/passwd"}}.dump());
    test_support::RunFor(50);
    return cef_engine::GetShownContextMenu(browser).model != nullptr;
  };
  // Delivers input the way the program does, through the host's DevTools call, so the engine can
  // note it for the page. In CEF an id of 0 lets the engine choose one.
  const auto deliver = [&](const json& params, const char* method = "Input.dispatchMouseEvent") {
    browser->GetHost()->ExecuteDevToolsMethod(0, method, cef_engine::DictionaryFromJson(params));
  };
  EXPECT_FALSE(report(40, 50)) << "no input was delivered";
  deliver({{"type", "mousePressed"}, {"x", 40}, {"y", 50}, {"button", "left"}, {"clickCount", 1}});
  EXPECT_FALSE(report(40, 50)) << "a left press opens no menu";
  deliver({{"type", "mousePressed"}, {"x", 40}, {"y", 50}, {"button", "right"}, {"clickCount", 1}});
  // The mismatched report must not use up the press: the next one, at (40, 50) where the button
  // went down, still opens the menu.
  EXPECT_FALSE(report(300, 200)) << "a right press elsewhere";
  ASSERT_TRUE(report(40, 50));
  const cef_engine::ShownContextMenu shown = cef_engine::GetShownContextMenu(browser);
  EXPECT_EQ(shown.params->GetXCoord(), 40);
  EXPECT_EQ(shown.params->GetYCoord(), 50);
  cef_engine::DismissContextMenu(browser);
  EXPECT_FALSE(report(40, 50)) << "one press, one menu";

  // A key press carries no point to compare, so a report at (120, 80) is accepted although no
  // mouse press was made there.
  deliver({{"type", "rawKeyDown"}, {"windowsVirtualKeyCode", 93}, {"code", "ContextMenu"}},
          "Input.dispatchKeyEvent");
  EXPECT_TRUE(report(120, 80)) << "the menu key opens it where Blink puts it";
  cef_engine::DismissContextMenu(browser);
}

// Fullscreen follows the page's reports from the engine's world, once per
// change, and ends with the document and on the application's word.
TEST_F(FakeBackendTest, FullscreenEndsWithItsDocumentAndOnExit) {
  CefRefPtr<ClosingClient> client = new ClosingClient();
  CefRefPtr<CefBrowserView> view = Open(client, "http://site.test/a");
  // The count over this test is 1 on entering, 2 when a new document loads, 3 on entering again
  // and 4 on the application's exit. A repeated report of the same state adds nothing.
  CallEngineHook(R"({"type":"fullscreen","on":true})");
  CallEngineHook(R"({"type":"fullscreen","on":true})");
  ASSERT_TRUE(RunUntil([&] { return client->fullscreen_changes == 1; }));
  client->browser->GetMainFrame()->LoadURL("http://site.test/b");
  ASSERT_TRUE(RunUntil([&] { return client->fullscreen_changes == 2; })) << "the next document is not full-screen";

  CallEngineHook(R"({"type":"fullscreen","on":true})");
  ASSERT_TRUE(RunUntil([&] { return client->fullscreen_changes == 3; }));
  EXPECT_TRUE(cef_engine::IsPageFullscreen(client->browser));
  cef_engine::ExitPageFullscreen(client->browser);
  // Checked without running the loop: ExitPageFullscreen tells the client before it returns and
  // does not wait for the page to confirm.
  EXPECT_EQ(client->fullscreen_changes, 4);
  EXPECT_FALSE(cef_engine::IsPageFullscreen(client->browser));
  // With the page already out of fullscreen this has to do nothing, so the count is still 4 after
  // the loop has run.
  cef_engine::ExitPageFullscreen(client->browser);
  test_support::RunFor(50);
  EXPECT_EQ(client->fullscreen_changes, 4);
}

// Follows one proxy setting through its life: stored before there is a process, passed as a launch
// switch, changed while running, and removed.
TEST_F(FakeBackendTest, ProxyPreferenceIsInForceFromTheStartAndFollowsChanges) {
  CefRefPtr<CefRequestContext> context = CefRequestContext::CreateContext(CefRequestContextSettings(), nullptr);
  CefRefPtr<CefDictionaryValue> proxy = CefDictionaryValue::Create();
  proxy->SetString("mode", "fixed_servers");
  proxy->SetString("server", "socks5://127.0.0.1:1");
  CefRefPtr<CefValue> value = CefValue::Create();
  value->SetDictionary(proxy);
  CefString error;
  ASSERT_TRUE(context->SetPreference("proxy", value, error));
  EXPECT_TRUE(context->GetPreference("proxy")->IsEqual(value));
  EXPECT_EQ(fake_.launches(), 0) << "setting a preference starts nothing";

  // Known at the start, the proxy is Chromium's own switch: the first page
  // needs no helper extension.
  CefRefPtr<RecordingClient> client = new RecordingClient();
  CefRefPtr<CefBrowserView> view = Open(client, "http://site.test/a", context);
  const std::vector<std::string> switches = fake_.LastLaunchSwitches();
  EXPECT_NE(std::find(switches.begin(), switches.end(), "--proxy-server=socks5://127.0.0.1:1"), switches.end())
      << testing::PrintToString(switches);
  // Empty because the switch did the work. Later counts therefore start from zero: one entry after
  // the change, two after the removal.
  EXPECT_TRUE(fake_.ProxySettings().empty());

  // Changes go through the helper.
  proxy->SetString("mode", "direct");
  ASSERT_TRUE(context->SetPreference("proxy", value, error));
  ASSERT_TRUE(RunUntil([&] { return fake_.ProxySettings().size() == 1; }));
  EXPECT_EQ(fake_.ProxySettings()[0], json({{"mode", "direct"}}));
  // A null value removes the preference. The helper then gets a null setting instead of an empty
  // dictionary, and reading the preference back gives nothing.
  ASSERT_TRUE(context->SetPreference("proxy", nullptr, error));
  ASSERT_TRUE(RunUntil([&] { return fake_.ProxySettings().size() == 2; }));
  EXPECT_TRUE(fake_.ProxySettings()[1].is_null());
  EXPECT_FALSE(context->GetPreference("proxy"));
}

// On a busy machine the helper's worker may attach long before its script
// context answers. A first page waits for the profile's WebRTC policy (which
// only the helper sets) however long that takes: it never loads without it
// because a timer ran out.
TEST_F(FakeBackendTest, APageWaitsForASlowHelperRatherThanLoadingWithoutItsPolicy) {
  bool helper_starting = true;
  fake_.SetMethodHandler("Runtime.evaluate",
                         [&](const std::string& target_id, const json&, std::string* error) -> std::optional<json> {
                           // Calls with an empty target id are the ones that do not go to a page,
                           // which is how the helper's evaluations are told apart here. Setting
                           // the error makes the call fail; with no error, nullopt leaves it to
                           // the fake.
                           if (target_id.empty() && helper_starting) *error = "Cannot find default execution context";
                           return std::nullopt;
                         });
  CefRefPtr<CefRequestContext> context = CefRequestContext::CreateContext(CefRequestContextSettings(), nullptr);
  CefRefPtr<CefValue> value = CefValue::Create();
  value->SetString("disable_non_proxied_udp");
  CefString error;
  ASSERT_TRUE(context->SetPreference("webrtc.ip_handling_policy", value, error)) << error.ToString();
  // Looks through the recorded evaluations for the one that sets the policy. It is asked twice,
  // false while the helper fails and true once the page has loaded.
  const auto policy_set = [&] {
    for (const auto& call : fake_.Calls()) {
      if (call.method == "Runtime.evaluate" &&
          call.params.value("expression", "").find("webRTCIPHandlingPolicy.set") != std::string::npos) {
        return true;
      }
    }
    return false;
  };

  CefRefPtr<RecordingClient> client = new RecordingClient();
  CefRefPtr<CefBrowserView> view;
  {
    test_support::ManualClock clock;
    view = CefBrowserView::CreateBrowserView(client, "http://site.test/a", CefBrowserSettings(), nullptr, context,
                                             nullptr);
    // Moves the engine's time far ahead without a real wait, so a timeout that let the page
    // through would have fired by now. The clock's block ends before the real wait for the load.
    clock.Advance(120000);
  }
  // Shows that the helper was really tried. Otherwise the missing page in the next check could
  // just mean that nothing had started.
  EXPECT_TRUE(fake_.Called("Runtime.evaluate")) << "the helper was asked";
  EXPECT_FALSE(fake_.Called("Target.createTarget")) << "no page before its policy";
  EXPECT_FALSE(policy_set());

  helper_starting = false;
  ASSERT_TRUE(RunUntil([&] { return client->loads >= 1; }, 5000));
  EXPECT_TRUE(policy_set());
}

// Right after a commit that moved the page to another renderer, Chromium
// refuses page commands for a moment. The history read after a commit, which
// the load's end waits for, goes again as soon as Chromium reports the
// target (its session is then on the new page), with no timer to wait out;
// and a little later should no report come.
TEST_F(FakeBackendTest, AHistoryReadRefusedAfterACommitGoesAgainWhenTheTargetReports) {
  class StateClient : public RecordingClient {
   public:
    void OnLoadingStateChange(CefRefPtr<CefBrowser>, bool is_loading, bool can_go_back, bool) override {
      loading = is_loading;
      back = can_go_back;
    }
    // Starts as true, so waiting for it to turn false needs a real report from the engine and
    // cannot pass on the initial value.
    bool loading = true;
    bool back = false;
  };
  CefRefPtr<StateClient> client = new StateClient();
  CefRefPtr<CefBrowserView> view = Open(client, "http://site.test/a");
  ASSERT_TRUE(RunUntil([&] { return !client->loading; }));
  bool attached = true;
  fake_.SetMethodHandler("Page.getNavigationHistory",
                         [&](const std::string&, const json&, std::string* error) -> std::optional<json> {
                           if (!attached) *error = "Not attached to an active page";
                           return std::nullopt;
                         });
  struct Case {
    std::string url;
    bool reported;  // Chromium reports the target once the page may answer
  };
  // Both rows use the same browser, one after the other. By the second row can_go_back is already
  // true, so there it is the change of `loading` that proves the history was read again.
  for (const Case& c : {Case{"http://site.test/b", true}, Case{"http://site.test/c", false}}) {
    SCOPED_TRACE(c.url);
    fake_.SetPage(c.url, {200, "Page", "", 0xFFFFFFFF, ""});
    // With the engine's timers under this clock, the first row can finish only through the target
    // report. The second has no report and finishes only once Advance lets the retry timer run.
    test_support::ManualClock clock;
    // Refusals begin before the navigation so that the first history read after the commit already
    // meets one. The client hears of the new address all the same, which is how the test knows the
    // commit has happened.
    attached = false;
    client->browser->GetMainFrame()->LoadURL(c.url);
    ASSERT_TRUE(RunUntil([&] { return client->addresses.back() == c.url; }));
    ASSERT_TRUE(fake_.Drain());
    EXPECT_TRUE(client->loading) << "the load's end waits for the page's history";
    attached = true;
    if (c.reported) {
      // The browser's page (the engine may keep a spare one beside it).
      for (const std::string& target : fake_.PageTargets()) {
        if (fake_.PageUrl(target) == c.url) fake_.ReportTargetInfo(target);
      }
      ASSERT_TRUE(fake_.Drain());
    } else {
      clock.Advance(1000);
    }
    EXPECT_FALSE(client->loading);
    EXPECT_TRUE(client->back) << "the history read after the commit";
  }
  // The fake's handler holds `attached` by reference, so the browser is closed while that variable
  // still exists.
  client->browser->GetHost()->CloseBrowser(true);
  ASSERT_TRUE(RunUntil([&] { return client->closed; }));
}

// Writes one cookie, then visits it with deletion switched on. The callbacks arrive through the
// loop, so each step waits for its effect before the next begins.
TEST_F(FakeBackendTest, CookieManagerWritesReadsAndDeletes) {
  test_support::TempDir dir;
  CefRequestContextSettings settings;
  settings.cache_path = (dir / "Account-x").string();
  CefRefPtr<CefRequestContext> context = CefRequestContext::CreateContext(settings, nullptr);
  CefRefPtr<CefCookieManager> manager = context->GetCookieManager(nullptr);
  CefCookie cookie;
  cookie.name = "sid";
  cookie.value = "42";
  struct Done : public CefSetCookieCallback {
    void OnComplete(bool ok) override { result = ok; }
    bool result = false;
    IMPLEMENT_REFCOUNTING(Done);
  };
  CefRefPtr<Done> done = new Done();
  ASSERT_TRUE(manager->SetCookie("https://site.test/", cookie, done));
  ASSERT_TRUE(RunUntil([&] { return done->result; }));
  struct Visitor : public CefCookieVisitor {
    // Setting `del` asks for the cookie being visited to be deleted, and returning true lets the
    // visit go on to the next one.
    bool Visit(const CefCookie& c, int count, int total, bool& del) override {
      names.push_back(c.name.ToString() + "@" + c.domain.ToString());
      del = remove;
      return true;
    }
    std::vector<std::string> names;
    bool remove = false;
    IMPLEMENT_REFCOUNTING(Visitor);
  };
  CefRefPtr<Visitor> visitor = new Visitor();
  visitor->remove = true;
  ASSERT_TRUE(manager->VisitAllCookies(visitor));
  ASSERT_TRUE(RunUntil([&] { return !visitor->names.empty(); }));
  EXPECT_EQ(visitor->names, std::vector<std::string>{"sid@site.test"});
  // The deletion is carried out after the visitor has answered, hence a wait here and not a direct
  // check.
  ASSERT_TRUE(RunUntil([&] { return fake_.Cookies().empty(); })) << "deleted from the visit";
  EXPECT_FALSE(manager->FlushStore(nullptr));
}

// An allowed popup passes two gates, the client's OnBeforePopup and then the opener's view
// delegate, and ends up as a browser that knows it is a popup. A blocked one gets no further than
// the first.
TEST_F(FakeBackendTest, PopupsGoThroughOnBeforePopupAndTheOpenersViewDelegate) {
  CefRefPtr<KeepOpenClient> client = new KeepOpenClient();
  CefRefPtr<ViewDelegate> delegate = new ViewDelegate();
  CefRefPtr<CefBrowserView> view = Open(client, "http://site.test/a", nullptr, delegate);
  const std::string opener = fake_.PageTargets().back();
  fake_.OpenPopup(opener, "http://site.test/popup");
  ASSERT_TRUE(RunUntil([&] { return delegate->created == 2; }));
  EXPECT_EQ(client->popup_urls, std::vector<std::string>{"http://site.test/popup"});
  ASSERT_TRUE(delegate->popup_view);
  ASSERT_TRUE(delegate->popup_view->GetBrowser());
  EXPECT_TRUE(delegate->popup_view->GetBrowser()->IsPopup());

  // Refused: the page's new window is closed again.
  client->block_popups = true;
  // Taken while the opener and the allowed popup are open. Chromium has already made the refused
  // window when the client is asked, so the number must come back down to this.
  const size_t pages = fake_.PageTargets().size();
  fake_.OpenPopup(opener, "http://site.test/ad");
  EXPECT_TRUE(RunUntil([&] { return fake_.PageTargets().size() == pages; }));
  EXPECT_EQ(client->popup_urls.size(), 2u);
}

// The client's download_path must be set before the download starts, as it decides where the file
// goes. At the end the bytes are under that name and the ".crdownload" name beside it is gone.
TEST_F(FakeBackendTest, DownloadIsReportedAndMovedIntoPlace) {
  test_support::TempDir dir;
  CefRefPtr<RecordingClient> client = new RecordingClient();
  client->download_path = (dir / "file.bin").string();
  CefRefPtr<CefBrowserView> view = Open(client, "http://site.test/a");
  fake_.StartDownload(fake_.PageTargets().back(), "http://site.test/file.bin", "file.bin", "0123456789");
  ASSERT_TRUE(RunUntil([&] { return !client->download_complete_path.empty(); }));
  EXPECT_EQ(client->suggested, "file.bin");
  std::ifstream in(client->download_path);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "0123456789");
  EXPECT_FALSE(std::filesystem::exists(client->download_path + ".crdownload"));
}

// Sends DevTools calls in both ways the host offers and checks that answers come back under the
// caller's ids. A call still open when the browser closes must not be left without an answer.
TEST_F(FakeBackendTest, DevToolsResultsKeepTheCallersIdAndEndWhenTheBrowserCloses) {
  CefRefPtr<RecordingClient> client = new RecordingClient();
  CefRefPtr<CefBrowserView> view = Open(client, "http://site.test/a");
  fake_.SetMethodHandler("Custom.ok", [](const std::string&, const json& params, std::string*) {
    return std::optional<json>(json{{"echo", params}});
  });
  fake_.SetMethodHandler("Custom.fail", [](const std::string&, const json&, std::string* error) {
    *error = "refused";
    return std::optional<json>();
  });
  CefRefPtr<Results> results = new Results();
  // The observer hears results only while this registration is held; in CEF, releasing it
  // unregisters the observer.
  CefRefPtr<CefRegistration> registration = client->browser->GetHost()->AddDevToolsMessageObserver(results);
  CefRefPtr<CefDictionaryValue> params = CefDictionaryValue::Create();
  params->SetInt("n", 7);
  EXPECT_EQ(client->browser->GetHost()->ExecuteDevToolsMethod(1000, "Custom.ok", params), 1000);
  EXPECT_EQ(client->browser->GetHost()->ExecuteDevToolsMethod(1001, "Custom.fail", nullptr), 1001);
  const std::string raw = R"({"id":1002,"method":"Custom.ok","params":{"x":"y"}})";
  EXPECT_TRUE(client->browser->GetHost()->SendDevToolsMessage(raw.data(), raw.size()));
  // Valid JSON but with neither an id nor a method, so it is turned down at once. No answer
  // follows, which is why three results are expected below and not four.
  EXPECT_FALSE(client->browser->GetHost()->SendDevToolsMessage("{}", 2));
  ASSERT_TRUE(RunUntil([&] { return results->results.size() == 3; }));
  EXPECT_EQ(results->results[1000], std::make_pair(true, json{{"echo", {{"n", 7}}}}));
  EXPECT_FALSE(results->results[1001].first);
  EXPECT_EQ(results->results[1001].second.value("message", ""), "refused");
  EXPECT_EQ(results->results[1002].second, json({{"echo", {{"x", "y"}}}}));

  // A call whose browser closes first is answered with a failure.
  fake_.SetSilent("Custom.slow");
  client->browser->GetHost()->ExecuteDevToolsMethod(1003, "Custom.slow", nullptr);
  ASSERT_TRUE(fake_.Drain());
  // The fake has received the call and stays silent, so no result may appear yet. This makes the
  // failure checked after the close attributable to the close itself.
  EXPECT_FALSE(results->results.count(1003));
  client->browser->GetHost()->CloseBrowser(true);
  ASSERT_TRUE(RunUntil([&] { return client->closed; }));
  // Checked as soon as the close has been heard, without another run of the loop: the failure has
  // to be delivered no later than the browser's end.
  ASSERT_TRUE(results->results.count(1003));
  EXPECT_FALSE(results->results[1003].first);
  EXPECT_EQ(client->browser->GetHost(), nullptr);
}

// A held context accepts a view but gives it no browser and launches nothing. Releasing the hold
// is enough to start the process and load the address asked for earlier, with no new call on the
// view.
TEST_F(FakeBackendTest, AHeldContextStartsItsProcessOnlyOnRelease) {
  CefRefPtr<CefRequestContext> context = CefRequestContext::CreateContext(CefRequestContextSettings(), nullptr);
  context->HoldProcessStart(true);
  CefRefPtr<RecordingClient> client = new RecordingClient();
  CefRefPtr<CefBrowserView> view =
      CefBrowserView::CreateBrowserView(client, "http://site.test/a", CefBrowserSettings(), nullptr, context, nullptr);
  ASSERT_TRUE(fake_.Drain());
  EXPECT_EQ(fake_.launches(), 0);
  EXPECT_FALSE(view->GetBrowser());

  context->HoldProcessStart(false);
  ASSERT_TRUE(RunUntil([&] { return client->loads >= 1; }));
  EXPECT_EQ(fake_.launches(), 1);
  // A hold on a running process changes nothing for the pages.
  context->HoldProcessStart(true);
  CefRefPtr<RecordingClient> second = new RecordingClient();
  CefRefPtr<CefBrowserView> other = Open(second, "http://site.test/a", context);
  EXPECT_EQ(fake_.launches(), 1);
}

// A failed launch leaves a view without a browser, and the delegate is not told of one. The
// failure must not stick to the context: the next view tries the launch again.
TEST_F(FakeBackendTest, AContextWhoseProcessCannotStartMakesNoBrowser) {
  fake_.SetLaunchFails(true);
  CefRefPtr<RecordingClient> client = new RecordingClient();
  CefRefPtr<ViewDelegate> delegate = new ViewDelegate();
  CefRefPtr<CefBrowserView> view =
      CefBrowserView::CreateBrowserView(client, "http://site.test/a", CefBrowserSettings(), nullptr, nullptr, delegate);
  ASSERT_TRUE(fake_.Drain());
  EXPECT_EQ(delegate->created, 0);
  EXPECT_FALSE(view->GetBrowser());
  // A later attempt starts it.
  fake_.SetLaunchFails(false);
  // The same client can be used again since nothing has loaded for it, so Open really waits. The
  // count of 1 afterwards belongs to this view alone.
  CefRefPtr<CefBrowserView> again = Open(client, "http://site.test/a", nullptr, delegate);
  EXPECT_EQ(delegate->created, 1);
}

// Chromium slow to give its first answer (a busy machine) is waited for:
// its start is not abandoned, and a second need does not launch another.
TEST_F(FakeBackendTest, AProcessSlowToAnswerIsWaitedForNotStartedAgain) {
  fake_.SetSilent("Target.setAutoAttach");  // no answer yet
  CefRefPtr<RecordingClient> client = new RecordingClient();
  CefRefPtr<CefBrowserView> view;
  {
    test_support::ManualClock clock;
    view = CefBrowserView::CreateBrowserView(client, "http://site.test/a", CefBrowserSettings(), nullptr, nullptr,
                                             nullptr);
    clock.Advance(120000);
  }
  // Asks for a second page in the same default context while the first start is still unanswered.
  // It must join that start, so the number of launches stays at 1.
  CefRefPtr<RecordingClient> second = new RecordingClient();
  CefRefPtr<CefBrowserView> again =
      CefBrowserView::CreateBrowserView(second, "http://site.test/a", CefBrowserSettings(), nullptr, nullptr, nullptr);
  ASSERT_TRUE(fake_.Drain());
  EXPECT_EQ(fake_.launches(), 1);
}

TEST_F(FakeBackendTest, OnlyAProfileThatStaysIsClosedInOrderTheOthersEndAtOnce) {
  auto close_requests = [&] {
    int count = 0;
    for (const auto& call : fake_.Calls()) count += call.method == "Browser.close";
    return count;
  };
  test_support::TempDir folder;
  for (bool kept : {false, true}) {
    SCOPED_TRACE(kept);
    // Recorded calls add up over both rounds, so only the difference within a round is compared.
    const int before = close_requests();
    CefRequestContextSettings settings;
    if (kept) settings.cache_path = (folder / "profile").string();
    CefRefPtr<CefRequestContext> context = CefRequestContext::CreateContext(settings, nullptr);
    CefRefPtr<RecordingClient> client = new RecordingClient();
    CefRefPtr<CefBrowserView> view = Open(client, "http://site.test/a", context);
    // The process ends once nothing holds its context any more. The view goes first and its close
    // is waited for, then the client's browser and the local context are let go; a reference left
    // in any of these would keep the process running and the count unchanged.
    view = nullptr;
    ASSERT_TRUE(RunUntil([&] { return client->closed; }));
    client->browser = nullptr;  // the last holder of the context's process
    context = nullptr;
    ASSERT_TRUE(fake_.Drain());
    // A temporary profile is deleted with its process: nothing in it is
    // worth an orderly close. A profile folder keeps its cookies only if
    // Chromium saves them on the way out.
    EXPECT_EQ(close_requests() - before, kept ? 1 : 0);
  }
}

}  // namespace
