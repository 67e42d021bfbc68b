// Request contexts on a real Chromium: each cache path is its own profile,
// cookies stay apart and survive a restart of the engine; the cookie manager
// reads and writes the same store the pages use; clearing the HTTP cache
// makes cached responses come from the server again.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "engine/cef_browser_view.h"
#include "engine/cef_request_context.h"
#include "support/engine_test_env.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"

namespace {

using test_support::RecordingClient;
using test_support::RunUntil;

class CookieCollector : public CefCookieVisitor {
 public:
  bool Visit(const CefCookie& cookie, int count, int total, bool& deleteCookie) override {
    cookies.push_back(cookie);
    if (count + 1 == total) done = true;
    return true;
  }
  std::vector<CefCookie> cookies;
  bool done = false;
  IMPLEMENT_REFCOUNTING(CookieCollector);
};

class SetResult : public CefSetCookieCallback {
 public:
  void OnComplete(bool ok) override { result = ok ? 1 : 0; }
  int result = -1;
  IMPLEMENT_REFCOUNTING(SetResult);
};

class DeleteResult : public CefDeleteCookiesCallback {
 public:
  void OnComplete(int n) override { deleted = n; }
  int deleted = -1;
  IMPLEMENT_REFCOUNTING(DeleteResult);
};

CefRefPtr<CefRequestContext> ContextAt(const std::filesystem::path& path) {
  CefRequestContextSettings settings;
  settings.cache_path = path.string();
  settings.persist_session_cookies = 1;
  return CefRequestContext::CreateContext(settings, nullptr);
}

// Waits for a ClearHttpCache answer; 1 cleared, 0 failed (also when the
// callback is let go unanswered).
int ClearCache(CefRefPtr<CefRequestContext> context) {
  class Done : public CefCompletionCallback {
   public:
    explicit Done(int* result) : result_(result) {}
    ~Done() override {
      if (*result_ < 0) *result_ = 0;
    }
    void OnComplete() override { *result_ = 1; }

   private:
    int* result_;
    IMPLEMENT_REFCOUNTING(Done);
  };
  int result = -1;
  context->ClearHttpCache(new Done(&result));
  EXPECT_TRUE(RunUntil([&] { return result >= 0; }, 30000));
  return result;
}

// The names of the cookies of a context; waits for the store to answer.
std::vector<std::string> CookieNames(CefRefPtr<CefRequestContext> context) {
  CefRefPtr<CookieCollector> collector = new CookieCollector();
  EXPECT_TRUE(context->GetCookieManager(nullptr)->VisitAllCookies(collector));
  // An empty store never calls Visit: wait for the visitor to be let go.
  RunUntil([&] { return collector->done || collector->HasOneRef(); }, 20000);
  std::vector<std::string> names;
  for (const auto& cookie : collector->cookies) names.push_back(cookie.name.ToString() + "=" + cookie.value.ToString());
  std::sort(names.begin(), names.end());
  return names;
}

// Loads `url` in a browser of `context` and returns the page's text.
std::string LoadText(CefRefPtr<CefRequestContext> context, const std::string& url) {
  CefRefPtr<RecordingClient> client = new RecordingClient();
  CefRefPtr<CefBrowserView> view =
      CefBrowserView::CreateBrowserView(client, url, CefBrowserSettings(), nullptr, context, nullptr);
  EXPECT_TRUE(RunUntil([&] { return client->loads >= 1; }, 30000)) << url;
  std::string text;
  if (client->browser) {
    struct TextObserver : public CefDevToolsMessageObserver {
      void OnDevToolsMethodResult(CefRefPtr<CefBrowser>, int, bool ok, const void* r, size_t n) override {
        auto parsed = nlohmann::json::parse(std::string(static_cast<const char*>(r), n), nullptr, false);
        text = parsed.is_object() ? parsed["result"].value("value", "") : "";
        done = true;
      }
      std::string text;
      bool done = false;
      IMPLEMENT_REFCOUNTING(TextObserver);
    };
    CefRefPtr<TextObserver> observer = new TextObserver();
    CefRefPtr<CefRegistration> registration = client->browser->GetHost()->AddDevToolsMessageObserver(observer);
    CefRefPtr<CefDictionaryValue> params = CefDictionaryValue::Create();
    params->SetString("expression", "document.body.textContent");
    params->SetBool("returnByValue", true);
    client->browser->GetHost()->ExecuteDevToolsMethod(0, "Runtime.evaluate", params);
    EXPECT_TRUE(RunUntil([&] { return observer->done; }));
    text = observer->text;
    client->browser->GetHost()->CloseBrowser(true);
    EXPECT_TRUE(RunUntil([&] { return client->closed; }));
  }
  return text;
}

TEST(RequestContextTest, CookiesStayApartBetweenProfilesAndSurviveARestart) {
  test_support::TempDir dir;
  test_support::LoopbackHttpServer server([](const test_support::HttpRequest& request,
                                             test_support::HttpConnection& connection) {
    if (request.Path() == "/login") {
      connection.Respond(200, "<body>welcome</body>", "text/html",
                         {{"Set-Cookie", "token=abc; Max-Age=3600; Path=/"}, {"Set-Cookie", "visit=1; Path=/"}});
    } else {
      connection.Respond(200, "<body>cookies:" + request.Header("cookie") + "</body>", "text/html");
    }
  });
  {
    CefRefPtr<CefRequestContext> alpha = ContextAt(dir / "Account-alpha");
    CefRefPtr<CefRequestContext> beta = ContextAt(dir / "Account-beta");
    ASSERT_TRUE(alpha && beta);
    EXPECT_EQ(alpha->GetCachePath().ToString(), (dir / "Account-alpha").string());

    EXPECT_EQ(LoadText(alpha, server.Url("/login")), "welcome");
    EXPECT_EQ(LoadText(alpha, server.Url("/show")), "cookies:token=abc; visit=1");
    EXPECT_EQ(LoadText(beta, server.Url("/show")), "cookies:");
    EXPECT_EQ(CookieNames(alpha), (std::vector<std::string>{"token=abc", "visit=1"}));
    EXPECT_TRUE(CookieNames(beta).empty());

    // Written through the manager, read by the page of that profile only.
    CefCookie cookie;
    cookie.name = "pref";
    cookie.value = "dark";
    cookie.path = "/";
    cookie.has_expires = 1;
    cookie.expires = cef_engine::BaseTimeFromUnixSeconds(4102444800.0);  // 2100
    CefRefPtr<SetResult> set = new SetResult();
    ASSERT_TRUE(beta->GetCookieManager(nullptr)->SetCookie(server.Url("/"), cookie, set));
    ASSERT_TRUE(RunUntil([&] { return set->result >= 0; }));
    EXPECT_EQ(set->result, 1);
    EXPECT_EQ(LoadText(beta, server.Url("/show")), "cookies:pref=dark");
    EXPECT_FALSE(beta->GetCookieManager(nullptr)->SetCookie("ftp://example/", cookie, nullptr));
  }

  ASSERT_TRUE(test_support::RestartEngine());

  CefRefPtr<CefRequestContext> alpha = ContextAt(dir / "Account-alpha");
  CefRefPtr<CefRequestContext> beta = ContextAt(dir / "Account-beta");
  EXPECT_EQ(CookieNames(alpha), (std::vector<std::string>{"token=abc", "visit=1"}));
  EXPECT_EQ(CookieNames(beta), (std::vector<std::string>{"pref=dark"}));

  CefRefPtr<DeleteResult> deleted = new DeleteResult();
  ASSERT_TRUE(alpha->GetCookieManager(nullptr)->DeleteCookies(server.Url("/"), "token", deleted));
  ASSERT_TRUE(RunUntil([&] { return deleted->deleted >= 0; }));
  EXPECT_EQ(deleted->deleted, 1);
  EXPECT_EQ(CookieNames(alpha), (std::vector<std::string>{"visit=1"}));
}

// A profile's context let go as soon as its last page has closed: its
// Chromium is asked to close while it may still be tearing the page down,
// and what the page kept (cookies from the server and from the page, local
// storage) is there at the next start.
TEST(RequestContextTest, AProfileLetGoAsItsLastPageClosesKeepsItsCookiesAndStorage) {
  test_support::TempDir dir;
  test_support::LoopbackHttpServer server([](const test_support::HttpRequest& request,
                                             test_support::HttpConnection& connection) {
    std::vector<std::pair<std::string, std::string>> headers = {{"Cache-Control", "no-store"}};
    if (request.Path() == "/keep") headers.push_back({"Set-Cookie", "token=abc; Max-Age=3600; Path=/"});
    connection.Respond(200, "<body>page</body>", "text/html", headers);
  });
  const std::filesystem::path folder = dir / "Account-kept";
  auto open = [&](CefRefPtr<CefRequestContext> context, const std::string& path) {
    CefRefPtr<RecordingClient> client = new RecordingClient();
    CefRefPtr<CefBrowserView> view =
        CefBrowserView::CreateBrowserView(client, server.Url(path), CefBrowserSettings(), nullptr, context, nullptr);
    EXPECT_TRUE(RunUntil([&] { return client->loads >= 1; }, 30000)) << path;
    return std::make_pair(client, view);
  };
  {
    CefRefPtr<CefRequestContext> context = ContextAt(folder);
    auto [client, view] = open(context, "/keep");
    ASSERT_TRUE(client->browser);
    EXPECT_EQ(test_support::EvaluateInPage(
                  client->browser, "localStorage.setItem('kept', 'yes'); document.cookie = 'js=1; Max-Age=3600'; 'ok'"),
              "ok");
    client->browser->GetHost()->CloseBrowser(true);
    ASSERT_TRUE(RunUntil([&] { return client->closed; }, 30000));
    // Let go at once, as the program does with a workspace it closes.
  }
  ASSERT_TRUE(test_support::RestartEngine());

  CefRefPtr<CefRequestContext> context = ContextAt(folder);
  EXPECT_EQ(CookieNames(context), (std::vector<std::string>{"js=1", "token=abc"}));
  auto [client, view] = open(context, "/read");
  ASSERT_TRUE(client->browser);
  EXPECT_EQ(test_support::EvaluateInPage(client->browser, "localStorage.getItem('kept')"), "yes");
  client->browser->GetHost()->CloseBrowser(true);
  EXPECT_TRUE(RunUntil([&] { return client->closed; }, 30000));
}

// A session cookie written through the manager, with no page load after
// it, and its profile let go at once, as a normal stop lets go of every
// profile: Chromium forgets session cookies with its process, and the
// cookie is there at the next start all the same.
TEST(RequestContextTest, ASessionCookieSetJustBeforeTheProfileIsLetGoIsKept) {
  test_support::TempDir dir;
  const std::filesystem::path folder = dir / "Account-session";
  {
    CefRefPtr<CefRequestContext> context = ContextAt(folder);
    CefCookie cookie;
    cookie.name = "sid";
    cookie.value = "live";
    cookie.path = "/";  // no expiry: a session cookie
    CefRefPtr<SetResult> set = new SetResult();
    ASSERT_TRUE(context->GetCookieManager(nullptr)->SetCookie("http://session.test/", cookie, set));
    ASSERT_TRUE(RunUntil([&] { return set->result >= 0; }, 30000));
    ASSERT_EQ(set->result, 1);
    // Let go at once: no timer of the profile gets to run.
  }
  ASSERT_TRUE(test_support::RestartEngine());
  EXPECT_EQ(CookieNames(ContextAt(folder)), (std::vector<std::string>{"sid=live"}));
}

// A cached response is taken from the profile's HTTP cache until the cache
// is cleared, with no page of the profile open and with one open.
TEST(RequestContextTest, ClearingTheHttpCacheFetchesCachedResponsesAgain) {
  test_support::TempDir dir;
  std::atomic<int> fetches{0};
  test_support::LoopbackHttpServer server([&](const test_support::HttpRequest& request,
                                              test_support::HttpConnection& connection) {
    if (request.Path() == "/data.js") {
      ++fetches;
      connection.Respond(200, "window.loaded = 1;", "text/javascript", {{"Cache-Control", "max-age=3600"}});
    } else {
      connection.Respond(200, "<body><p>page</p><script src=\"/data.js\"></script></body>", "text/html",
                         {{"Cache-Control", "no-store"}});
    }
  });
  CefRefPtr<CefRequestContext> context = ContextAt(dir / "Account-cache");
  ASSERT_TRUE(context);
  ASSERT_EQ(LoadText(context, server.Url("/page")), "page");
  ASSERT_EQ(LoadText(context, server.Url("/page")), "page");
  ASSERT_EQ(fetches.load(), 1) << "the script's second load comes from the cache";

  EXPECT_EQ(ClearCache(context), 1);
  EXPECT_EQ(LoadText(context, server.Url("/page")), "page");
  EXPECT_EQ(fetches.load(), 2);

  // With a page of the profile open.
  CefRefPtr<RecordingClient> client = new RecordingClient();
  CefRefPtr<CefBrowserView> view = CefBrowserView::CreateBrowserView(client, server.Url("/page"),
                                                                     CefBrowserSettings(), nullptr, context, nullptr);
  ASSERT_TRUE(RunUntil([&] { return client->loads >= 1; }, 30000));
  EXPECT_EQ(fetches.load(), 2);
  EXPECT_EQ(ClearCache(context), 1);
  EXPECT_EQ(LoadText(context, server.Url("/page")), "page");
  EXPECT_EQ(fetches.load(), 3);
  client->browser->GetHost()->CloseBrowser(true);
  EXPECT_TRUE(RunUntil([&] { return client->closed; }));
}

}  // namespace
