// Browsers on a real Chromium: loading a page, the DevTools pass-through and
// its observers, a page's source, page dialogs, pages Chromium's own window
// would close, a page asking to capture the screen, a page asking dialog
// after dialog.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "engine/browser_impl.h"
#include "engine/cef_browser_view.h"
#include "engine/cef_request_context.h"
#include "engine/closure_task.h"
#include "engine/context_host.h"
#include "engine/devtools_connection.h"
#include "support/browser_marks.h"
#include "support/engine_test_env.h"
#include "support/loopback_http_server.h"

namespace {

using test_support::RecordingClient;
using test_support::RunUntil;

class RecordingObserver : public CefDevToolsMessageObserver {
 public:
  void OnDevToolsMethodResult(CefRefPtr<CefBrowser> browser, int message_id, bool success, const void* result,
                              size_t result_size) override {
    results[message_id] = {success, std::string(static_cast<const char*>(result), result_size)};
  }
  void OnDevToolsEvent(CefRefPtr<CefBrowser> browser, const CefString& method, const void* params,
                       size_t params_size) override {
    events.push_back(method);
  }
  bool Saw(const std::string& method) const {
    for (const auto& e : events) {
      if (e == method) return true;
    }
    return false;
  }
  std::map<int, std::pair<bool, std::string>> results;
  std::vector<std::string> events;
  IMPLEMENT_REFCOUNTING(RecordingObserver);
};

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<test_support::LoopbackHttpServer>(
        [](const test_support::HttpRequest& request, test_support::HttpConnection& connection) {
          connection.Respond(200,
                             "<html><head><title>Loopback page</title></head><body><p id=x>hello</p>"
                             "<script>window.answer = 6 * 7;</script></body></html>",
                             "text/html");
        });
  }

  // A browser in the shared context showing `url`, loaded once.
  CefRefPtr<CefBrowser> OpenBrowser(CefRefPtr<RecordingClient> client, const std::string& url) {
    view_ = CefBrowserView::CreateBrowserView(client, url, CefBrowserSettings(), nullptr, nullptr, nullptr);
    EXPECT_TRUE(view_);
    EXPECT_TRUE(RunUntil([&] { return client->loads >= 1; }, 30000)) << "the page did not load";
    return client->browser;
  }

  void CloseBrowser(CefRefPtr<RecordingClient> client) {
    if (!client->browser) return;
    client->browser->GetHost()->CloseBrowser(true);
    EXPECT_TRUE(RunUntil([&] { return client->closed; }));
    view_ = nullptr;
  }

  std::unique_ptr<test_support::LoopbackHttpServer> server_;
  CefRefPtr<CefBrowserView> view_;
};

TEST_F(BrowserTest, EvaluateReturnsThePageValueAndObserverSeesLoadEvent) {
  CefRefPtr<RecordingClient> client = new RecordingClient();
  CefRefPtr<CefBrowser> browser = OpenBrowser(client, server_->Url("/page"));
  ASSERT_TRUE(browser);
  EXPECT_EQ(client->last_status, 200);
  EXPECT_EQ(browser->GetMainFrame()->GetURL().ToString(), server_->Url("/page"));
  EXPECT_TRUE(RunUntil([&] { return client->title == "Loopback page"; }));

  CefRefPtr<RecordingObserver> observer = new RecordingObserver();
  CefRefPtr<CefRegistration> registration = browser->GetHost()->AddDevToolsMessageObserver(observer);
  CefRefPtr<CefDictionaryValue> params = CefDictionaryValue::Create();
  params->SetString("expression", "document.getElementById('x').textContent + ':' + window.answer");
  params->SetBool("returnByValue", true);
  const int id = browser->GetHost()->ExecuteDevToolsMethod(1000, "Runtime.evaluate", params);
  EXPECT_EQ(id, 1000);
  ASSERT_TRUE(RunUntil([&] { return observer->results.count(1000) > 0; }));
  EXPECT_TRUE(observer->results[1000].first);
  EXPECT_NE(observer->results[1000].second.find("\"value\":\"hello:42\""), std::string::npos)
      << observer->results[1000].second;

  // A protocol error comes back as the error object, with the caller's id.
  const int bad = browser->GetHost()->ExecuteDevToolsMethod(0, "No.suchMethod", nullptr);
  ASSERT_NE(bad, 0);
  ASSERT_TRUE(RunUntil([&] { return observer->results.count(bad) > 0; }));
  EXPECT_FALSE(observer->results[bad].first);

  browser->GetHost()->ExecuteDevToolsMethod(1001, "Page.enable", nullptr);
  ASSERT_TRUE(RunUntil([&] { return observer->results.count(1001) > 0; }));
  browser->Reload();
  EXPECT_TRUE(RunUntil([&] { return observer->Saw("Page.loadEventFired"); }));

  // Released registration: no more messages.
  registration = nullptr;
  const size_t seen = observer->events.size();
  browser->GetHost()->ExecuteDevToolsMethod(1002, "Runtime.evaluate", params);
  test_support::RunFor(300);
  EXPECT_EQ(observer->results.count(1002), 0u);
  EXPECT_EQ(observer->events.size(), seen);
  CloseBrowser(client);
}

// A page's source keeps its "view-source:" address (the tab is stored and
// reopened as the source, not the page), through a reload too; a
// navigation to the page itself drops it.
TEST_F(BrowserTest, APagesSourceKeepsItsViewSourceAddress) {
  CefRefPtr<RecordingClient> client = new RecordingClient();
  const std::string page = server_->Url("/page");
  CefRefPtr<CefBrowser> browser = OpenBrowser(client, "view-source:" + page);
  ASSERT_TRUE(browser);
  EXPECT_EQ(browser->GetMainFrame()->GetURL().ToString(), "view-source:" + page);
  ASSERT_FALSE(client->addresses.empty());
  EXPECT_EQ(client->addresses.back(), "view-source:" + page);

  browser->Reload();
  ASSERT_TRUE(RunUntil([&] { return client->loads >= 2; }, 30000));
  EXPECT_EQ(client->addresses.back(), "view-source:" + page);

  browser->GetMainFrame()->LoadURL(page);
  ASSERT_TRUE(RunUntil([&] { return client->loads >= 3; }, 30000));
  EXPECT_EQ(client->addresses.back(), page);
  EXPECT_EQ(browser->GetMainFrame()->GetURL().ToString(), page);
  CloseBrowser(client);
}

TEST_F(BrowserTest, PageDialogsReachTheHandlerOrAreAnswered) {
  CefRefPtr<RecordingClient> client = new RecordingClient();
  CefRefPtr<CefBrowser> browser = OpenBrowser(client, server_->Url("/dialogs"));
  ASSERT_TRUE(browser);
  auto evaluate = [&](const std::string& expression) {
    CefRefPtr<RecordingObserver> observer = new RecordingObserver();
    CefRefPtr<CefRegistration> registration = browser->GetHost()->AddDevToolsMessageObserver(observer);
    CefRefPtr<CefDictionaryValue> params = CefDictionaryValue::Create();
    params->SetString("expression", expression);
    params->SetBool("returnByValue", true);
    const int id = browser->GetHost()->ExecuteDevToolsMethod(0, "Runtime.evaluate", params);
    EXPECT_TRUE(RunUntil([&] { return observer->results.count(id) > 0; }));
    return observer->results[id].second;
  };
  // Without a dialog handler: confirm is cancelled, nothing waits.
  EXPECT_NE(evaluate("confirm('sure?')").find("\"value\":false"), std::string::npos);
  // With one: it sees the text and its answer reaches the page.
  client->dialogs = true;
  client->dialog_answer = true;
  EXPECT_NE(evaluate("confirm('really?')").find("\"value\":true"), std::string::npos);
  client->dialog_input = "typed";
  EXPECT_NE(evaluate("prompt('name?', 'x')").find("\"value\":\"typed\""), std::string::npos);
  ASSERT_EQ(client->dialog_messages.size(), 2u);
  EXPECT_EQ(client->dialog_messages[0], "really?");
  CloseBrowser(client);
}

// A page's window.close() and beforeunload: the client decides.
class ClosingClient : public RecordingClient {
 public:
  bool DoClose(CefRefPtr<CefBrowser> browser) override {
    ++do_close;
    return keep_open;
  }
  bool OnBeforeUnloadDialog(CefRefPtr<CefBrowser> browser, const CefString& message_text, bool is_reload,
                            CefRefPtr<CefJSDialogCallback> callback) override {
    ++unload_dialogs;
    callback->Continue(leave, "");
    return true;
  }
  void OnStatusMessage(CefRefPtr<CefBrowser> browser, const CefString& value) override { status = value; }
  int do_close = 0;
  bool keep_open = true;
  int unload_dialogs = 0;
  bool leave = false;
  std::string status;
};

TEST_F(BrowserTest, PageCloseAndUnloadLeaveTheDecisionToTheClient) {
  test_support::LoopbackHttpServer pages([](const test_support::HttpRequest&, test_support::HttpConnection& c) {
    c.Respond(200,
              "<body><a id=link href='/next' style='display:block;width:100px;height:100px'>next</a>"
              "<script>addEventListener('beforeunload', e => { e.preventDefault(); e.returnValue = 'x'; });"
              "</script></body>",
              "text/html");
  });
  CefRefPtr<ClosingClient> client = new ClosingClient();
  client->dialogs = true;
  CefRefPtr<CefBrowser> browser = OpenBrowser(client, pages.Url("/guarded"));
  ASSERT_TRUE(browser);
  auto run = [&](const std::string& expression) {
    CefRefPtr<CefDictionaryValue> params = CefDictionaryValue::Create();
    params->SetString("expression", expression);
    params->SetBool("userGesture", true);
    browser->GetHost()->ExecuteDevToolsMethod(0, "Runtime.evaluate", params);
  };
  // window.close() asks DoClose; true keeps the page.
  run("window.close()");
  ASSERT_TRUE(RunUntil([&] { return client->do_close == 1; }));
  test_support::RunFor(200);
  EXPECT_FALSE(client->closed);

  // The hovered link is the status text.
  CefRefPtr<CefDictionaryValue> move = CefDictionaryValue::Create();
  move->SetString("type", "mouseMoved");
  move->SetInt("x", 20);
  move->SetInt("y", 20);
  browser->GetHost()->ExecuteDevToolsMethod(0, "Input.dispatchMouseEvent", move);
  EXPECT_TRUE(RunUntil([&] { return client->status == pages.Url("/next"); }));

  // A normal close runs beforeunload: "stay" keeps the page, "leave" closes it.
  browser->GetHost()->CloseBrowser(false);
  ASSERT_TRUE(RunUntil([&] { return client->unload_dialogs == 1; }));
  test_support::RunFor(300);
  EXPECT_FALSE(client->closed);
  client->leave = true;
  client->keep_open = false;
  browser->GetHost()->CloseBrowser(false);
  EXPECT_TRUE(RunUntil([&] { return client->closed; }));
  EXPECT_EQ(client->unload_dialogs, 2);
  view_ = nullptr;
}

// A close asked right after the page's unload question was answered "stay"
// (before Chromium has said the page stays) is a close of its own: the
// question is asked again, and "leave" then closes the page.
TEST_F(BrowserTest, ACloseRightAfterStayIsHeard) {
  class HeldUnloadClient : public RecordingClient {
   public:
    bool OnBeforeUnloadDialog(CefRefPtr<CefBrowser>, const CefString&, bool,
                              CefRefPtr<CefJSDialogCallback> callback) override {
      held.push_back(callback);
      return true;
    }
    std::vector<CefRefPtr<CefJSDialogCallback>> held;
  };
  test_support::LoopbackHttpServer pages([](const test_support::HttpRequest&, test_support::HttpConnection& c) {
    c.Respond(200,
              "<body><script>addEventListener('beforeunload', e => { e.preventDefault(); e.returnValue = 'x'; });"
              "</script></body>",
              "text/html");
  });
  CefRefPtr<HeldUnloadClient> client = new HeldUnloadClient();
  client->dialogs = true;
  CefRefPtr<CefBrowser> browser = OpenBrowser(client, pages.Url("/guarded"));
  ASSERT_TRUE(browser);
  // Chromium asks a page's unload question only after a gesture in it.
  test_support::ClickInPage(browser, 5, 5);
  test_support::RunFor(300);

  browser->GetHost()->CloseBrowser(false);
  ASSERT_TRUE(RunUntil([&] { return client->held.size() == 1; }));
  // "Stay", and the close asked again as the program does on its next turn.
  client->held[0]->Continue(false, "");
  cef_engine::PostUi([browser] { browser->GetHost()->CloseBrowser(false); });
  ASSERT_TRUE(RunUntil([&] { return client->held.size() == 2; })) << "the second close asks again";
  EXPECT_FALSE(client->closed);
  client->held[1]->Continue(true, "");
  EXPECT_TRUE(RunUntil([&] { return client->closed; }));
  client->held.clear();
  view_ = nullptr;
}

// A client that keeps each question's callback, answers it when the test
// says, and counts the questions that closed.
class HoldingDialogClient : public RecordingClient {
 public:
  HoldingDialogClient() { dialogs = true; }
  bool OnJSDialog(CefRefPtr<CefBrowser>, const CefString&, JSDialogType, const CefString& message_text,
                  const CefString&, CefRefPtr<CefJSDialogCallback> callback, bool&) override {
    dialog_messages.push_back(message_text);
    if (hold) {
      held.push_back(callback);
    } else {
      callback->Continue(dialog_answer, "");
    }
    return true;
  }
  void OnDialogClosed(CefRefPtr<CefBrowser>) override { ++closed_dialogs; }
  bool hold = true;
  std::vector<CefRefPtr<CefJSDialogCallback>> held;
  int closed_dialogs = 0;
};

// Pages whose questions meet a navigation the program asks for, and the
// requests each path got.
class AskingPagesTest : public BrowserTest {
 protected:
  void SetUp() override {
    BrowserTest::SetUp();
    pages_ = std::make_unique<test_support::LoopbackHttpServer>(
        [this](const test_support::HttpRequest& request, test_support::HttpConnection& c) {
          const std::string path = request.Path();
          {
            std::lock_guard<std::mutex> lock(mutex_);
            ++requests_[path];
          }
          if (path == "/slow") std::this_thread::sleep_for(std::chrono::seconds(2));
          if (path == "/draft") {
            c.Respond(200,
                      "<title>Draft</title><script>setTimeout(() => {"
                      " window.answer = confirm('Delete this draft?'); }, 300);</script>",
                      "text/html");
            return;
          }
          c.Respond(200,
                    "<title>" + path.substr(1) +
                        "</title><body><script>window.mark = 'kept';"
                        "window.ask = () => setTimeout(() => { window.first = confirm('first?');"
                        " window.second = confirm('second?'); }, 300);</script></body>",
                    "text/html");
        });
  }
  int Requests(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_[path];
  }
  std::string TargetOf(CefRefPtr<CefBrowser> browser) {
    CefRefPtr<cef_engine::BrowserImpl> impl = cef_engine::FindBrowserById(browser->GetIdentifier());
    return impl ? impl->target_id() : "";
  }

  std::unique_ptr<test_support::LoopbackHttpServer> pages_;
  std::mutex mutex_;
  std::map<std::string, int> requests_;
};

// A page that asks once while the program sends it elsewhere keeps its
// place: after a move to one of its own anchors its questions are its own,
// and a question during a slow navigation is asked and answered while the
// navigation goes on in the same page (one request, its history and
// session storage kept).
TEST_F(AskingPagesTest, AHealthyPageThatAsksDuringANavigationKeepsItsPlace) {
  CefRefPtr<HoldingDialogClient> client = new HoldingDialogClient();
  client->hold = false;
  CefRefPtr<CefBrowser> browser = OpenBrowser(client, pages_->Url("/start"));
  ASSERT_TRUE(browser);
  const std::string target = TargetOf(browser);

  browser->GetMainFrame()->LoadURL(pages_->Url("/start#b"));
  ASSERT_TRUE(RunUntil([&] { return browser->GetMainFrame()->GetURL().ToString() == pages_->Url("/start#b"); }));
  client->dialog_answer = true;
  test_support::EvaluateInPage(browser, "window.ask(); true");
  EXPECT_TRUE(RunUntil([&] { return test_support::EvaluateInPage(browser, "window.second") == true; }, 20000))
      << "both questions reach the client and its answers the page";
  EXPECT_EQ(client->dialog_messages, (std::vector<std::string>{"first?", "second?"}));
  EXPECT_EQ(TargetOf(browser), target) << "the page is the same";
  EXPECT_EQ(test_support::EvaluateInPage(browser, "window.mark"), "kept");

  test_support::EvaluateInPage(browser, "sessionStorage.kept = 'yes'; setTimeout(() => alert('one'), 700); true");
  browser->GetMainFrame()->LoadURL(pages_->Url("/slow"));
  ASSERT_TRUE(RunUntil([&] { return client->last_load_url == pages_->Url("/slow"); }, 30000));
  EXPECT_EQ(client->dialog_messages.size(), 3u) << "the question was asked";
  EXPECT_EQ(Requests("/slow"), 1) << "the navigation was not made again";
  EXPECT_EQ(TargetOf(browser), target);
  EXPECT_TRUE(RunUntil([&] { return browser->CanGoBack(); })) << "the history is kept";
  EXPECT_EQ(test_support::EvaluateInPage(browser, "sessionStorage.kept"), "yes");
  CloseBrowser(client);
}

// A reload of a page with a question open dismisses the question and
// reloads the page in place; the client hears that its question closed,
// and an answer it gives that question afterwards never reaches the
// question the new page asks.
TEST_F(AskingPagesTest, AQuestionEndsWithThePageThatAskedIt) {
  CefRefPtr<HoldingDialogClient> client = new HoldingDialogClient();
  CefRefPtr<CefBrowser> browser = OpenBrowser(client, pages_->Url("/draft"));
  ASSERT_TRUE(browser);
  const std::string target = TargetOf(browser);
  ASSERT_TRUE(RunUntil([&] { return client->held.size() == 1; }));

  browser->Reload();
  EXPECT_TRUE(RunUntil([&] { return client->closed_dialogs == 1; })) << "the client hears the question closed";
  ASSERT_TRUE(RunUntil([&] { return client->held.size() == 2; }, 30000)) << "the new page asks again";
  EXPECT_EQ(Requests("/draft"), 2);
  EXPECT_EQ(TargetOf(browser), target) << "reloaded in place, not replaced";

  // The first question's late answer is dropped; the second's own answer
  // reaches the page.
  client->held[0]->Continue(true, "");
  test_support::RunFor(500);
  client->held[1]->Continue(false, "");
  EXPECT_TRUE(RunUntil([&] { return test_support::EvaluateInPage(browser, "window.answer") == false; }));
  EXPECT_EQ(client->closed_dialogs, 2);
  client->held.clear();
  CloseBrowser(client);
}

// A page a page opened shares its renderer: closed while busy in a script
// that never yields, its script is stopped, and the page that opened it
// runs again.
TEST_F(BrowserTest, ClosingABusyPopupFreesThePageThatOpenedIt) {
  class OpenerClient : public RecordingClient {
   public:
    bool OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int, const CefString&, const CefString&,
                       WindowOpenDisposition, bool, const CefPopupFeatures&, CefWindowInfo&,
                       CefRefPtr<CefClient>& client, CefBrowserSettings&, CefRefPtr<CefDictionaryValue>&,
                       bool*) override {
      client = popup;
      return false;
    }
    CefRefPtr<RecordingClient> popup = new RecordingClient();
  };
  test_support::LoopbackHttpServer pages([](const test_support::HttpRequest& request, test_support::HttpConnection& c) {
    if (request.Path() == "/busy") {
      c.Respond(200, "<title>Busy</title><script>setTimeout(() => { for (;;) {} }, 300);</script>", "text/html");
      return;
    }
    c.Respond(200, "<title>Opener</title><body><script>addEventListener('click', () => window.open('/busy'));</script>",
              "text/html");
  });
  CefRefPtr<OpenerClient> client = new OpenerClient();
  CefRefPtr<CefBrowser> browser = OpenBrowser(client, pages.Url("/opener"));
  ASSERT_TRUE(browser);
  test_support::ClickInPage(browser, 20, 20);
  ASSERT_TRUE(RunUntil([&] { return client->popup->loads >= 1; }, 30000)) << "no popup";
  test_support::RunFor(1000);  // the popup's script runs

  client->popup->browser->GetHost()->CloseBrowser(false);
  ASSERT_TRUE(RunUntil([&] { return client->popup->closed; }, 20000));
  EXPECT_EQ(test_support::EvaluateInPage(browser, "6 * 7"), 42) << "the opener runs again";
  CloseBrowser(client);
}

// A title the page's script sets after the load reaches the client, as a
// page that counts unread messages in its title expects.
TEST_F(BrowserTest, ATitleSetByScriptAfterTheLoadIsReported) {
  CefRefPtr<RecordingClient> client = new RecordingClient();
  CefRefPtr<CefBrowser> browser = OpenBrowser(client, server_->Url("/page"));
  ASSERT_TRUE(browser);
  ASSERT_TRUE(RunUntil([&] { return client->title == "Loopback page"; }));
  test_support::EvaluateInPage(browser, "document.title = '(3) Loopback page'; true");
  EXPECT_TRUE(RunUntil([&] { return client->title == "(3) Loopback page"; })) << client->title;
  CloseBrowser(client);
}

}  // namespace

// What a page, the page it opens and its worker see of the browser: a
// desktop Chrome of the engine's major version, never "HeadlessChrome", and
// no automation (navigator.webdriver false; a worker has none at all, as in
// any desktop Chrome), as sign-in pages and bot checks look for both.
TEST_F(BrowserTest, PagesPopupsAndWorkersSeeADesktopBrowser) {
  class OpenerClient : public RecordingClient {
   public:
    bool OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int, const CefString&, const CefString&,
                       WindowOpenDisposition, bool, const CefPopupFeatures&, CefWindowInfo&,
                       CefRefPtr<CefClient>& client, CefBrowserSettings&, CefRefPtr<CefDictionaryValue>&,
                       bool*) override {
      client = popup;
      return false;
    }
    CefRefPtr<RecordingClient> popup = new RecordingClient();
  };
  test_support::LoopbackHttpServer pages([](const test_support::HttpRequest&, test_support::HttpConnection& c) {
    c.Respond(200, "<title>Seen</title><body><script>addEventListener('click', () => window.open('/popup'));</script>",
              "text/html");
  });
  CefRefPtr<OpenerClient> client = new OpenerClient();
  CefRefPtr<CefBrowser> browser = OpenBrowser(client, pages.Url("/page"));
  ASSERT_TRUE(browser);
  const std::string seen = test_support::kBrowserMarksExpression;
  const nlohmann::json page = test_support::EvaluateInPage(browser, seen);
  const nlohmann::json worker = test_support::EvaluateInPage(
      browser, "new Promise(done => { const w = new Worker(URL.createObjectURL(new Blob(['postMessage(" + seen +
                   ")'], {type: 'text/javascript'}))); w.onmessage = e => done(e.data); })");
  test_support::ClickInPage(browser, 20, 20);
  ASSERT_TRUE(RunUntil([&] { return client->popup->loads >= 1; }, 30000)) << "no popup";
  const nlohmann::json popup = test_support::EvaluateInPage(client->popup->browser, seen);

  EXPECT_TRUE(test_support::IsDesktopBrowser(page)) << "page";
  EXPECT_TRUE(test_support::IsDesktopBrowser(worker)) << "worker";
  EXPECT_TRUE(test_support::IsDesktopBrowser(popup)) << "popup";
  client->popup->browser->GetHost()->CloseBrowser(true);
  EXPECT_TRUE(RunUntil([&] { return client->popup->closed; }));
  CloseBrowser(client);
}

// Chromium's own window must not act on a page behind the client's back. A
// chord it would act on (Ctrl+W closes the tab) reaches the page's scripts
// alone; a page Chromium closes all the same is made again in the same
// browser, at its address, and the client keeps its browser.
TEST_F(BrowserTest, ChromiumNeverClosesAPageBehindTheClientsBack) {
  test_support::LoopbackHttpServer pages([](const test_support::HttpRequest&, test_support::HttpConnection& c) {
    c.Respond(200,
              "<title>Kept page</title><body><script>window.chords = [];"
              "addEventListener('keydown', e => { if (e.ctrlKey) window.chords.push(e.key); });</script></body>",
              "text/html");
  });
  CefRefPtr<RecordingClient> client = new RecordingClient();
  CefRefPtr<CefBrowser> browser = OpenBrowser(client, pages.Url("/kept"));
  ASSERT_TRUE(browser);
  CefRefPtr<cef_engine::BrowserImpl> impl = cef_engine::FindBrowserById(browser->GetIdentifier());
  ASSERT_TRUE(impl);
  const std::string first_target = impl->target_id();

  for (const int code : {'W', 'T', 'N'}) {
    CefKeyEvent key;
    key.type = KEYEVENT_RAWKEYDOWN;
    key.windows_key_code = code;
    key.modifiers = EVENTFLAG_CONTROL_DOWN;
    browser->GetHost()->SendKeyEvent(key);
    key.type = KEYEVENT_KEYUP;
    browser->GetHost()->SendKeyEvent(key);
  }
  ASSERT_TRUE(RunUntil([&] { return test_support::EvaluateInPage(browser, "window.chords.join()") == "w,t,n"; }));
  test_support::RunFor(500);
  EXPECT_EQ(impl->target_id(), first_target);
  EXPECT_EQ(client->loads, 1);

  // Chromium closes the page by itself.
  impl->host()->connection()->Send("", "Target.closeTarget", {{"targetId", first_target}});
  ASSERT_TRUE(RunUntil([&] { return client->loads == 2; }, 30000));
  EXPECT_NE(impl->target_id(), first_target);
  EXPECT_FALSE(client->closed);
  EXPECT_TRUE(browser->IsValid());
  EXPECT_EQ(client->last_load_url, pages.Url("/kept"));
  EXPECT_EQ(test_support::EvaluateInPage(browser, "document.title"), "Kept page");
  CloseBrowser(client);
}

// A page asking to capture the screen, from a click or without one, is
// refused at once (no source picker opens that nobody would see), and the
// page keeps taking clicks and keys afterwards.
TEST_F(BrowserTest, ScreenCaptureIsRefusedAtOnceAndThePageKeepsItsInput) {
  test_support::LoopbackHttpServer pages([](const test_support::HttpRequest&, test_support::HttpConnection& c) {
    c.Respond(200,
              "<body style='margin:0'><button id=share style='display:block;width:200px;height:40px'>share</button>"
              "<input id=field style='display:block;width:200px;height:40px'><script>"
              "window.outcomes = []; window.presses = 0;"
              "addEventListener('mousedown', () => window.presses++);"
              "window.capture = () => navigator.mediaDevices.getDisplayMedia({video: true})"
              "  .then(() => 'granted', e => e.name).then(r => { window.outcomes.push(r); return r; });"
              "share.onclick = () => window.capture();"
              "</script></body>",
              "text/html");
  });
  CefRefPtr<RecordingClient> client = new RecordingClient();
  CefRefPtr<CefBrowser> browser = OpenBrowser(client, pages.Url("/share"));
  ASSERT_TRUE(browser);

  EXPECT_EQ(test_support::EvaluateInPage(browser, "window.capture()"), "NotAllowedError");
  test_support::ClickInPage(browser, 100, 20);
  ASSERT_TRUE(RunUntil([&] { return test_support::EvaluateInPage(browser, "window.outcomes.length") == 2; }))
      << "a capture asked for from a click never settled";
  EXPECT_EQ(test_support::EvaluateInPage(browser, "window.outcomes[1]"), "NotAllowedError");

  test_support::ClickInPage(browser, 100, 60);
  CefKeyEvent key;
  key.type = KEYEVENT_CHAR;
  key.windows_key_code = key.character = u'k';
  browser->GetHost()->SendKeyEvent(key);
  EXPECT_TRUE(RunUntil([&] { return test_support::EvaluateInPage(browser, "field.value") == "k"; }))
      << "the page took no key after the capture request";
  EXPECT_EQ(test_support::EvaluateInPage(browser, "window.presses"), 2);
  CloseBrowser(client);
}

// A page asking alert, confirm or prompt in an endless loop closes when the
// client asks it to, as a tab does, and is not made again behind the
// client's back.
TEST_F(BrowserTest, APageAskingInALoopClosesWhenAsked) {
  test_support::LoopbackHttpServer pages([](const test_support::HttpRequest& request, test_support::HttpConnection& c) {
    c.Respond(200,
              "<title>Asking</title><body><script>setTimeout(() => { for (;;) " + request.Path().substr(1) +
                  "('again?'); }, 200);</script></body>",
              "text/html");
  });
  for (const char* dialog : {"alert", "confirm", "prompt"}) {
    SCOPED_TRACE(dialog);
    CefRefPtr<RecordingClient> client = new RecordingClient();
    CefRefPtr<CefBrowser> browser = OpenBrowser(client, pages.Url(std::string("/") + dialog));
    ASSERT_TRUE(browser);
    test_support::RunFor(500);  // the loop runs
    browser->GetHost()->CloseBrowser(false);
    EXPECT_TRUE(RunUntil([&] { return client->closed; }, 20000)) << "the page closes";
    test_support::RunFor(500);
    EXPECT_EQ(client->loads, 1) << "and is not made again";
    view_ = nullptr;
  }
}
