// Custom schemes and the message router on a real Chromium: ombrix:// pages
// served by a registered factory, the page's query function reaching the
// browser-side handler, replies and refusals reaching the page, and an https
// pseudo-host answering a POST with its body.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include <nlohmann/json.hpp>

#include "engine/cef_browser_view.h"
#include "engine/cef_message_router.h"
#include "engine/cef_render_process_handler.h"
#include "engine/cef_request_context.h"
#include "engine/cef_stream_resource_handler.h"
#include "support/engine_test_env.h"
#include "support/loopback_http_server.h"

namespace {

using test_support::RecordingClient;
using test_support::RunUntil;

// Runs while the page is parsed, so quorlQuery has to be on window by then; if it is not, no query
// is sent and results stays an empty array. The entry says which way the answer came: 'ping'
// answered with "pong:ping" gives "ok:pong:ping", a refusal gives "fail:403:forbidden".
constexpr char kPageScript[] =
    "<script>window.results = [];"
    "if (window.quorlQuery) quorlQuery({request: 'ping', onSuccess: r => results.push('ok:' + r),"
    " onFailure: (c, m) => results.push('fail:' + c + ':' + m)});</script>";

// Both halves of the router are created from this one configuration, and js_query_function has to
// stay the name kPageScript calls.
CefMessageRouterConfig RouterConfig() {
  CefMessageRouterConfig config;
  config.js_query_function = "quorlQuery";
  config.js_cancel_function = "quorlQueryCancel";
  return config;
}

// The page side: the router goes into the main frame of every page.
class RendererApp : public CefApp, public CefRenderProcessHandler {
 public:
  RendererApp() : router_(CefMessageRouterRendererSide::Create(RouterConfig())) {}
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }
  // Set: every browser is announced to the router as it is made.
  bool announce_browsers = false;
  void OnBrowserCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDictionaryValue> extra_info) override {
    if (announce_browsers) router_->OnBrowserCreated(browser);
  }
  void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefV8Context> context) override {
    // A subframe gets no query function, which is why the page script tests for it before calling.
    if (frame->IsMain()) router_->OnContextCreated(browser, frame, context);
  }
  void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                         CefRefPtr<CefV8Context> context) override {
    // Passed on for subframes too, although OnContextCreated skipped them, so the router has to
    // cope with contexts it was never given.
    router_->OnContextReleased(browser, frame, context);
  }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override {
    return router_->OnProcessMessageReceived(browser, frame, source, message);
  }

 private:
  CefRefPtr<CefMessageRouterRendererSide> router_;
  IMPLEMENT_REFCOUNTING(RendererApp);
};

// Accepts queries from main frames under ombrix://ui/ only.
class UiHandler : public CefMessageRouterBrowserSide::Handler {
 public:
  // Answers through the callback before it returns. Both paths return true, which tells the router
  // the query is taken; a refusal is an answer too, so the page's onFailure runs with this code
  // and text.
  bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64_t query_id, const CefString& request,
               bool persistent, CefRefPtr<Callback> callback) override {
    const std::string url = frame ? frame->GetURL().ToString() : "";
    if (!frame || !frame->IsMain() || url.rfind("ombrix://ui/", 0) != 0) {
      callback->Failure(403, "forbidden");
      return true;
    }
    ++accepted;
    callback->Success("pong:" + request.ToString());
    return true;
  }
  // Counts answered queries, not refused ones, so 0 shows that a refusal happened before any work
  // was done.
  int accepted = 0;
};

class UiFactory : public CefSchemeHandlerFactory {
 public:
  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                       const CefString& scheme_name, CefRefPtr<CefRequest> request) override {
    const std::string url = request->GetURL().ToString();
    {
      // Requests come in on another thread than the one the test reads urls from, so both sides
      // take the mutex.
      std::lock_guard<std::mutex> lock(mutex);
      // Recorded before the address is checked, so that a request this factory turns down still
      // shows up in urls; the missing.js check depends on it.
      urls.push_back(url);
    }
    // The whole URL is compared, so even the same page with a query string is turned down. The
    // page sees a null handler as a failed load.
    if (url != "ombrix://ui/page.html") return nullptr;
    CefResponse::HeaderMap headers = {{"Cache-Control", "no-store"}};
    const std::string body = std::string("<html><body>ui page") + kPageScript + "</body></html>";
    return new CefStreamResourceHandler(200, "OK", "text/html", headers,
                                        CefStreamReader::CreateForData(body.data(), body.size()));
  }
  std::mutex mutex;
  std::vector<std::string> urls;
  IMPLEMENT_REFCOUNTING(UiFactory);
};

// An https pseudo-host that echoes POST bodies.
class EchoFactory : public CefSchemeHandlerFactory {
 public:
  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                       const CefString& scheme_name, CefRefPtr<CefRequest> request) override {
    std::string body;
    // Without post data, as in a GET, body stays empty and the reply is just "echo:".
    if (CefRefPtr<CefPostData> post = request->GetPostData()) body = post->Flatten();
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Holds the last request alone: method, URL, body and first party, parted by spaces. A later
      // request overwrites it.
      seen = request->GetMethod().ToString() + " " + request->GetURL().ToString() + " " + body + " " +
             request->GetFirstPartyForCookies().ToString();
    }
    // The page's origin differs from the pseudo-host's, so its fetch is cross-origin; without this
    // header the page could not read the reply.
    CefResponse::HeaderMap headers = {{"Access-Control-Allow-Origin", "*"}};
    const std::string reply = "echo:" + body;
    return new CefStreamResourceHandler(200, "OK", "text/plain", headers,
                                        CefStreamReader::CreateForData(reply.data(), reply.size()));
  }
  std::mutex mutex;
  std::string seen;
  IMPLEMENT_REFCOUNTING(EchoFactory);
};

class RouterClient : public RecordingClient {
 public:
  // The lambda holds its own reference to the router, which keeps the router alive as long as the
  // client can still receive messages. on_message carries no source process, so the renderer is
  // filled in here.
  explicit RouterClient(CefRefPtr<CefMessageRouterBrowserSide> router) {
    on_message = [router](CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                          CefRefPtr<CefProcessMessage> message) {
      return router->OnProcessMessageReceived(browser, frame, PID_RENDERER, message);
    };
  }
};

// Evaluates in the page and returns the JSON value.
nlohmann::json Evaluate(CefRefPtr<CefBrowser> browser, const std::string& expression) {
  // Takes the first method result that arrives and ignores its id, so no other DevTools method of
  // this browser may finish while Evaluate waits.
  struct Observer : public CefDevToolsMessageObserver {
    void OnDevToolsMethodResult(CefRefPtr<CefBrowser>, int, bool ok, const void* r, size_t n) override {
      // With exceptions turned off, malformed text becomes a discarded value instead of a throw,
      // and the is_object test turns that into null.
      auto parsed = nlohmann::json::parse(std::string(static_cast<const char*>(r), n), nullptr, false);
      // The value sits one level down: {"result":{"type":"string","value":"served"}} yields
      // "served". An expression without a JSON value, such as undefined, yields null, and so does
      // an answer without "result".
      value = parsed.is_object() && parsed.contains("result") ? parsed["result"].value("value", nlohmann::json())
                                                              : nlohmann::json();
      done = true;
    }
    nlohmann::json value;
    bool done = false;
    IMPLEMENT_REFCOUNTING(Observer);
  };
  CefRefPtr<Observer> observer = new Observer();
  // The observer stays registered as long as this object lives, so it has to be held until the
  // wait below is over.
  CefRefPtr<CefRegistration> registration = browser->GetHost()->AddDevToolsMessageObserver(observer);
  CefRefPtr<CefDictionaryValue> params = CefDictionaryValue::Create();
  params->SetString("expression", expression);
  // Arrays and objects come back as JSON; otherwise the answer would carry a remote object
  // reference without the contents.
  params->SetBool("returnByValue", true);
  // Lets a fetch chain be passed as the expression: the answer is what the promise resolves to.
  params->SetBool("awaitPromise", true);
  browser->GetHost()->ExecuteDevToolsMethod(0, "Runtime.evaluate", params);
  // A timeout marks the test as failed but does not stop it; the caller then gets null.
  EXPECT_TRUE(RunUntil([&] { return observer->done; }));
  return observer->value;
}

class SchemeRouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    renderer_ = new RendererApp();
    // Set before any browser is opened, so the first page already meets this test's renderer side.
    cef_engine::SetRendererApp(renderer_);
    router_ = CefMessageRouterBrowserSide::Create(RouterConfig());
    // The router gets a plain pointer to a fixture member, so TearDown has to take it out again
    // before the fixture is destroyed.
    router_->AddHandler(&handler_, false);
    // One context (one Chromium) for the suite.
    static CefRefPtr<CefRequestContext>* shared = new CefRefPtr<CefRequestContext>();
    // Created by the first test and reused by the later ones. The pointer is never deleted, so no
    // destructor lets go of the context at program exit.
    if (!*shared) *shared = CefRequestContext::CreateContext(CefRequestContextSettings(), nullptr);
    context_ = *shared;
    // The shared context still has the previous test's factories, such as the https pseudo-host,
    // whose objects belong to that test.
    context_->ClearSchemeHandlerFactories();
    // A new factory for each test starts with an empty urls list, which the count of page requests
    // relies on.
    factory_ = new UiFactory();
    ASSERT_TRUE(context_->RegisterSchemeHandlerFactory("ombrix", "ui", factory_));
  }
  void TearDown() override {
    router_->RemoveHandler(&handler_);
    cef_engine::SetRendererApp(nullptr);
  }

  // Hands the view back through the parameter for the test to hold. If the load times out the
  // client is returned all the same, so callers check client->browser before they use it.
  CefRefPtr<RouterClient> Open(const std::string& url, CefRefPtr<CefBrowserView>& view) {
    CefRefPtr<RouterClient> client = new RouterClient(router_);
    view = CefBrowserView::CreateBrowserView(client, url, CefBrowserSettings(), nullptr, context_, nullptr);
    EXPECT_TRUE(RunUntil([&] { return client->loads >= 1; }, 30000)) << url;
    return client;
  }

  CefRefPtr<RendererApp> renderer_;
  CefRefPtr<CefMessageRouterBrowserSide> router_;
  UiHandler handler_;
  CefRefPtr<CefRequestContext> context_;
  CefRefPtr<UiFactory> factory_;
};

TEST_F(SchemeRouterTest, UiPageIsServedAndItsQueryIsAnswered) {
  CefRefPtr<CefBrowserView> view;
  CefRefPtr<RouterClient> client = Open("ombrix://ui/page.html", view);
  ASSERT_TRUE(client->browser);
  EXPECT_EQ(client->browser->GetMainFrame()->GetURL().ToString(), "ombrix://ui/page.html");
  ASSERT_FALSE(client->addresses.empty());
  EXPECT_EQ(client->addresses.back(), "ombrix://ui/page.html");
  // The page reaches the handler and gets its reply.
  ASSERT_TRUE(RunUntil([&] {
    // The reply reaches the page asynchronously and may come after the load has ended, so the page
    // is asked repeatedly. The fallback to [] covers a document where the script has not run yet.
    nlohmann::json results = Evaluate(client->browser, "window.results || []");
    return results.is_array() && !results.empty();
  }));
  EXPECT_EQ(Evaluate(client->browser, "window.results"), nlohmann::json::array({"ok:pong:ping"}));
  EXPECT_EQ(handler_.accepted, 1);
  EXPECT_EQ(Evaluate(client->browser, "location.protocol + String(isSecureContext)"), "https:true");

  // A resource the factory does not serve fails in the page.
  EXPECT_EQ(Evaluate(client->browser, "fetch('missing.js').then(() => 'loaded', () => 'failed')"), "failed");
  {
    std::lock_guard<std::mutex> lock(factory_->mutex);
    EXPECT_EQ(factory_->urls.back(), "ombrix://ui/missing.js");
  }

  // An https pseudo-host with a factory gets the POST body.
  CefRefPtr<EchoFactory> echo = new EchoFactory();
  // Registered while the page is already open; the factory has to work for it without a reload.
  ASSERT_TRUE(context_->RegisterSchemeHandlerFactory("https", "bridge.test.invalid", echo));
  EXPECT_EQ(Evaluate(client->browser,
                     "fetch('https://bridge.test.invalid/tabs.query', {method: 'POST', body: 'hello'})"
                     ".then(r => r.text(), e => 'error:' + e)"),
            "echo:hello");
  {
    std::lock_guard<std::mutex> lock(echo->mutex);
    EXPECT_EQ(echo->seen, "POST https://bridge.test.invalid/tabs.query hello ombrix://ui/");
  }
  client->browser->GetHost()->CloseBrowser(true);
  // Waits for the browser to be gone, since the router and handler it talks to end with the test.
  EXPECT_TRUE(RunUntil([&] { return client->closed; }));
}

TEST_F(SchemeRouterTest, PageOfAnAnnouncedBrowserLoadsOnceWithItsQueryFunction) {
  // Without the announcement the first page loads a second time to get the
  // functions; with it, the page is asked for once and its query still works.
  renderer_->announce_browsers = true;
  CefRefPtr<CefBrowserView> view;
  CefRefPtr<RouterClient> client = Open("ombrix://ui/page.html", view);
  ASSERT_TRUE(client->browser);
  ASSERT_TRUE(RunUntil([&] {
    nlohmann::json results = Evaluate(client->browser, "window.results || []");
    return results.is_array() && !results.empty();
  }));
  EXPECT_EQ(Evaluate(client->browser, "window.results"), nlohmann::json::array({"ok:pong:ping"}));
  {
    std::lock_guard<std::mutex> lock(factory_->mutex);
    // Counts requests at the factory, so a second load would show as 2 even if the page looked the
    // same afterwards.
    EXPECT_EQ(std::count(factory_->urls.begin(), factory_->urls.end(), "ombrix://ui/page.html"), 1);
  }
  EXPECT_EQ(client->loads, 1);
  client->browser->GetHost()->CloseBrowser(true);
  EXPECT_TRUE(RunUntil([&] { return client->closed; }));
}

TEST_F(SchemeRouterTest, QueryFromAPageTheHandlerRefusesFails) {
  test_support::LoopbackHttpServer server([](const test_support::HttpRequest&, test_support::HttpConnection& c) {
    // Serves the same script from an http address. The query function is there as well, so the
    // refusal has to come from OnQuery, not from a missing function.
    c.Respond(200, std::string("<html><body>web page") + kPageScript + "</body></html>", "text/html");
  });
  CefRefPtr<CefBrowserView> view;
  CefRefPtr<RouterClient> client = Open(server.Url("/web"), view);
  ASSERT_TRUE(client->browser);
  ASSERT_TRUE(RunUntil([&] {
    nlohmann::json results = Evaluate(client->browser, "window.results || []");
    return results.is_array() && !results.empty();
  }));
  EXPECT_EQ(Evaluate(client->browser, "window.results"), nlohmann::json::array({"fail:403:forbidden"}));
  EXPECT_EQ(handler_.accepted, 0);
  client->browser->GetHost()->CloseBrowser(true);
  EXPECT_TRUE(RunUntil([&] { return client->closed; }));
}

}  // namespace
