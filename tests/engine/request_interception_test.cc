// Which requests of a page reach the request handlers on a real Chromium:
// documents always, subresources only when they match a watched pattern
// (the rest load without a pause each). A page whose client decides no web
// navigation runs without Fetch, and still reports its status and its load
// errors; it turns Fetch on for a page the engine serves and for a proxy
// that may ask for credentials. And a context whose last browsers
// closed keeps its session: the next browser still has its session cookie;
// the blank page that keeps it may be closed by someone else meanwhile, and
// the next browser then opens a page of its own. Once a page has loaded, a
// blank window waits beside it, and the next browser takes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/browser_impl.h"
#include "engine/cef_browser_view.h"
#include "engine/cef_request_context.h"
#include "engine/cef_scheme.h"
#include "engine/cef_stream_resource_handler.h"
#include "engine/context_host.h"
#include "engine/request_interceptor.h"
#include "support/engine_test_env.h"
#include "support/loopback_http_server.h"
#include "support/loopback_listener.h"

namespace {

using test_support::RecordingClient;
using test_support::RunUntil;

// Records the URL of every request offered to GetResourceRequestHandler (IO
// thread).
class ResourceRecordingClient : public RecordingClient {
 public:
  CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                                                 CefRefPtr<CefRequest> request, bool, bool,
                                                                 const CefString&, bool&) override {
    std::lock_guard<std::mutex> lock(mutex);
    offered.push_back(request->GetURL().ToString());
    return nullptr;
  }
  bool Offered(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    return std::any_of(offered.begin(), offered.end(),
                       [&](const std::string& url) { return url.find(path) != std::string::npos; });
  }
  std::mutex mutex;
  std::vector<std::string> offered;
};

// A client like the program's tab client: its request handler decides no
// http(s) navigation.
class UnwatchedClient : public RecordingClient, public cef_engine::NavigationWatch {
 public:
  bool WatchesWebNavigations() override { return false; }
  void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, ErrorCode errorCode,
                   const CefString& errorText, const CefString& failedUrl) override {
    RecordingClient::OnLoadError(browser, frame, errorCode, errorText, failedUrl);
    if (frame->IsMain()) ++errors;
  }
  void OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool is_loading, bool can_go_back,
                            bool can_go_forward) override {
    // As the program does: a new load clears the last one's error.
    if (is_loading) {
      last_error = 0;
      ++starts;
    } else {
      stops.push_back({starts, last_error});
    }
  }
  int errors = 0;
  // Each stop, with the number of the load it ended and the error the
  // client knew of then.
  struct Stop {
    int load;
    int error;
  };
  int starts = 0;
  std::vector<Stop> stops;
};

// Serves "ombrix://served/page" as a page of its own.
class ServedPageFactory : public CefSchemeHandlerFactory {
 public:
  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString&,
                                       CefRefPtr<CefRequest>) override {
    const std::string body = "<html><body>served</body></html>";
    return new CefStreamResourceHandler(200, "OK", "text/html", {},
                                        CefStreamReader::CreateForData(body.data(), body.size()));
  }
  IMPLEMENT_REFCOUNTING(ServedPageFactory);
};

class RequestInterceptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<test_support::LoopbackHttpServer>(
        [](const test_support::HttpRequest& request, test_support::HttpConnection& connection) {
          const std::string path = request.Path();
          if (path == "/page") {
            connection.Respond(200,
                               "<html><body><img src=/plain.svg>"
                               "<script>window.done = Promise.all([fetch('/hooked/one'), fetch('/other')])"
                               ".then(() => 'fetched');</script></body></html>",
                               "text/html", {{"Cache-Control", "no-store"}});
          } else if (path == "/set") {
            connection.Respond(200, "<p>set</p>", "text/html", {{"Set-Cookie", "visit=1; Path=/"}});
          } else if (path == "/missing") {
            connection.Respond(404, "<p>missing</p>", "text/html");
          } else if (path == "/get") {
            connection.Respond(200, "<p>" + request.Header("cookie") + "</p>", "text/html");
          } else {
            connection.Respond(200, "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "image/svg+xml");
          }
        });
  }

  CefRefPtr<CefBrowserView> Open(CefRefPtr<RecordingClient> client, const std::string& url,
                                 CefRefPtr<CefRequestContext> context) {
    CefRefPtr<CefBrowserView> view =
        CefBrowserView::CreateBrowserView(client, url, CefBrowserSettings(), nullptr, context, nullptr);
    EXPECT_TRUE(RunUntil([&] { return client->loads >= 1; }, 30000)) << url;
    return view;
  }

  void Close(CefRefPtr<RecordingClient> client) {
    client->browser->GetHost()->CloseBrowser(true);
    EXPECT_TRUE(RunUntil([&] { return client->closed; }));
  }

  // The ids of the context process's page targets, as Chromium lists them.
  static std::vector<std::string> PageTargets(cef_engine::ContextHost* host) {
    std::optional<std::vector<std::string>> pages;
    host->connection()->Send("", "Target.getTargets", nlohmann::json::object(),
                             [&](bool ok, const nlohmann::json& result) {
                               pages.emplace();
                               if (!ok || !result.contains("targetInfos")) return;
                               for (const auto& info : result["targetInfos"]) {
                                 if (info.value("type", "") == "page") pages->push_back(info.value("targetId", ""));
                               }
                             });
    EXPECT_TRUE(RunUntil([&] { return pages.has_value(); }));
    return pages.value_or(std::vector<std::string>());
  }

  std::unique_ptr<test_support::LoopbackHttpServer> server_;
};

TEST_F(RequestInterceptionTest, DocumentsAndWatchedRequestsReachTheHandlersOthersFlow) {
  cef_engine::WatchResourceRequests(server_->Url("/hooked/") + "*");
  CefRefPtr<ResourceRecordingClient> client = new ResourceRecordingClient();
  CefRefPtr<CefBrowserView> view = Open(client, server_->Url("/page"), nullptr);
  ASSERT_TRUE(client->browser);
  EXPECT_EQ(test_support::EvaluateInPage(client->browser, "window.done"), "fetched");
  EXPECT_TRUE(client->Offered("/page")) << "the navigation";
  EXPECT_TRUE(client->Offered("/hooked/one")) << "a watched subresource";
  EXPECT_FALSE(client->Offered("/plain.svg"));
  EXPECT_FALSE(client->Offered("/other"));
  Close(client);
}

TEST_F(RequestInterceptionTest, APlainPageRunsUnwatchedAndStillReportsItsStatusAndErrors) {
  CefRefPtr<CefRequestContext> context = CefRequestContext::CreateContext(CefRequestContextSettings(), nullptr);
  ASSERT_TRUE(context->RegisterSchemeHandlerFactory("ombrix", "served", new ServedPageFactory()));
  CefRefPtr<UnwatchedClient> client = new UnwatchedClient();
  CefRefPtr<CefBrowserView> view = Open(client, server_->Url("/set"), context);
  ASSERT_TRUE(client->browser);
  auto* browser = static_cast<cef_engine::BrowserImpl*>(client->browser.get());
  EXPECT_FALSE(browser->requests_watched());
  EXPECT_EQ(client->last_status, 200);

  auto load = [&](const std::string& url) {
    const int loads = client->loads;
    const int errors = client->errors;
    client->browser->GetMainFrame()->LoadURL(url);
    return RunUntil([&] { return client->loads > loads || client->errors > errors; }, 30000);
  };
  // The status comes from the document itself.
  ASSERT_TRUE(load(server_->Url("/missing")));
  EXPECT_EQ(client->last_status, 404);

  // A page the engine serves needs Fetch, a plain page again does not.
  ASSERT_TRUE(load("ombrix://served/page"));
  EXPECT_EQ(test_support::EvaluateInPage(client->browser, "document.body.textContent"), "served");
  EXPECT_TRUE(browser->requests_watched());
  ASSERT_TRUE(load(server_->Url("/get")));
  EXPECT_EQ(test_support::EvaluateInPage(client->browser, "document.body.textContent"), "visit=1");
  EXPECT_FALSE(browser->requests_watched());

  // Load errors: a navigation the program starts, and one the page starts
  // itself (read from the error page), each reported before the load ends.
  const test_support::RefusingLoopbackPort closed;
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed.port()) + "/";
  struct Case {
    const char* how;
    std::function<void()> start;
  };
  const Case cases[] = {
      {"program", [&] { client->browser->GetMainFrame()->LoadURL(refused); }},
      {"page", [&] { client->browser->GetMainFrame()->ExecuteJavaScript("location.href = '" + refused + "'", "", 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    ASSERT_TRUE(load(server_->Url("/get")));
    const int errors = client->errors;
    // The last page's stop may still be on its way (its OnLoadEnd goes first,
    // its stop waits for the page's history): the stop asserted is the one
    // of a load that started after this one was asked for.
    const int starts = client->starts;
    c.start();
    ASSERT_TRUE(RunUntil([&] { return !client->stops.empty() && client->stops.back().load > starts; }, 30000));
    EXPECT_GT(client->errors, errors);
    EXPECT_EQ(client->last_error, ERR_CONNECTION_REFUSED);
    EXPECT_EQ(client->stops.back().error, ERR_CONNECTION_REFUSED);
  }

  // A proxy that may ask for credentials is heard only through Fetch.
  CefString error;
  ASSERT_TRUE(context->SetPreference("proxy", test_support::ProxyValue("fixed_servers", "127.0.0.1:9"), error));
  EXPECT_TRUE(RunUntil([&] { return browser->requests_watched(); }));
  Close(client);
}

TEST_F(RequestInterceptionTest, AContextKeepsItsSessionWhenItsLastBrowsersClose) {
  // The last browser closing alone, and the last two closing together (each
  // sees the other still closing).
  for (int together : {1, 2}) {
    SCOPED_TRACE(together);
    CefRefPtr<CefRequestContext> context = CefRequestContext::CreateContext(CefRequestContextSettings(), nullptr);
    std::vector<CefRefPtr<RecordingClient>> clients;
    std::vector<CefRefPtr<CefBrowserView>> views;
    for (int i = 0; i < together; ++i) {
      clients.push_back(new RecordingClient());
      views.push_back(Open(clients.back(), server_->Url(i == 0 ? "/set" : "/get"), context));
      ASSERT_TRUE(clients.back()->browser);
    }
    for (auto& client : clients) client->browser->GetHost()->CloseBrowser(true);
    EXPECT_TRUE(RunUntil([&] {
      return std::all_of(clients.begin(), clients.end(), [](const auto& client) { return client->closed; });
    }));
    CefRefPtr<RecordingClient> next = new RecordingClient();
    CefRefPtr<CefBrowserView> next_view = Open(next, server_->Url("/get"), context);
    ASSERT_TRUE(next->browser);
    EXPECT_EQ(test_support::EvaluateInPage(next->browser, "document.body.textContent"), "visit=1");
    // The page kept for the session is the next browser's, shown as its own.
    EXPECT_EQ(test_support::EvaluateInPage(next->browser, "document.visibilityState"), "visible");
    Close(next);
  }
}

TEST_F(RequestInterceptionTest, ABrowserOpensAPageWhenTheSpareBlankPageWasClosed) {
  CefRefPtr<CefRequestContext> context = CefRequestContext::CreateContext(CefRequestContextSettings(), nullptr);
  std::shared_ptr<cef_engine::ContextHost> host = context->EnsureHost();
  bool started = false;
  host->WhenStarted([&](bool ok) { started = ok; });
  ASSERT_TRUE(RunUntil([&] { return started; }, 30000));
  // Chromium's start page is the context's spare page until a browser
  // takes it; someone closes it (and any other page) first.
  std::vector<std::string> pages;
  ASSERT_TRUE(RunUntil([&] { return !(pages = PageTargets(host.get())).empty(); }, 30000));
  for (const std::string& page : pages) host->connection()->Send("", "Target.closeTarget", {{"targetId", page}});
  // The list answers after Chromium has reported the page gone.
  ASSERT_TRUE(RunUntil([&] { return PageTargets(host.get()).empty(); }, 30000));

  CefRefPtr<RecordingClient> client = new RecordingClient();
  CefRefPtr<CefBrowserView> view = Open(client, server_->Url("/set"), context);
  ASSERT_TRUE(client->browser);
  EXPECT_EQ(test_support::EvaluateInPage(client->browser, "document.body.textContent"), "set");
  // Its blank first page is no step back (the history was asked before the
  // page answered); the history's answer may arrive after the load.
  EXPECT_TRUE(RunUntil([&] { return !client->browser->CanGoBack(); }, 10000));
  Close(client);
}

TEST_F(RequestInterceptionTest, AfterALoadTheNextBrowserTakesTheBlankWindowThatWaits) {
  CefRefPtr<CefRequestContext> context = CefRequestContext::CreateContext(CefRequestContextSettings(), nullptr);
  CefRefPtr<RecordingClient> first = new RecordingClient();
  CefRefPtr<CefBrowserView> first_view = Open(first, server_->Url("/set"), context);
  ASSERT_TRUE(first->browser);
  std::shared_ptr<cef_engine::ContextHost> host = context->EnsureHost();
  // A page of the process that no browser uses.
  std::string waiting;
  for (int attempt = 0; attempt < 100 && waiting.empty(); ++attempt) {
    for (const std::string& page : PageTargets(host.get())) {
      if (!host->FindBrowserByTarget(page)) waiting = page;
    }
    if (waiting.empty()) test_support::RunFor(100);
  }
  ASSERT_FALSE(waiting.empty()) << "no blank window waits beside the loaded page";

  CefRefPtr<RecordingClient> second = new RecordingClient();
  CefRefPtr<CefBrowserView> second_view = Open(second, server_->Url("/get"), context);
  ASSERT_TRUE(second->browser);
  CefRefPtr<cef_engine::BrowserImpl> taker = host->FindBrowserByTarget(waiting);
  ASSERT_TRUE(taker);
  EXPECT_EQ(taker->GetIdentifier(), second->browser->GetIdentifier());
  EXPECT_EQ(test_support::EvaluateInPage(second->browser, "document.body.textContent"), "visit=1");
  // A window of its own: both pages are shown at once, in windows of one
  // size (the waiting window is kept small until it is taken).
  EXPECT_EQ(test_support::EvaluateInPage(second->browser, "document.visibilityState"), "visible");
  EXPECT_EQ(test_support::EvaluateInPage(first->browser, "document.visibilityState"), "visible");
  const std::string window_size = "[outerWidth, outerHeight].join('x')";
  EXPECT_EQ(test_support::EvaluateInPage(second->browser, window_size),
            test_support::EvaluateInPage(first->browser, window_size));
  // The blank page it was is no step back.
  EXPECT_FALSE(second->browser->CanGoBack());
  Close(second);
  Close(first);
}

}  // namespace
