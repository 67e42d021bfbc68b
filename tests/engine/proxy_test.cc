// The "proxy" preference of a running context on a real Chromium: a page
// goes through a loopback HTTP proxy that asks for credentials (the client
// gives them), then direct again.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/cef_browser_view.h"
#include "engine/cef_request_context.h"
#include "support/engine_test_env.h"
#include "support/loopback_http_server.h"
#include "support/loopback_proxy.h"

namespace {

using test_support::ProxyValue;
using test_support::RecordingClient;
using test_support::RunUntil;

TEST(ProxyTest, RunTimeProxyPreferenceRoutesPagesAndCredentialsComeFromTheClient) {
  test_support::LoopbackHttpServer origin([](const test_support::HttpRequest& request,
                                             test_support::HttpConnection& connection) {
    // No icon: every request for the origin is a page's own document.
    connection.Respond(200, "<link rel=\"icon\" href=\"data:,\"><body>page " + request.Path() + "</body>", "text/html",
                       {{"Cache-Control", "no-store"}});
  });
  test_support::LoopbackProxy proxy(test_support::LoopbackProxy::Kind::kHttp, "proxyuser", "proxypass");
  proxy.MapHost("origin.test", origin.port());
  const std::string base = "http://origin.test:" + std::to_string(origin.port());

  CefRefPtr<CefRequestContext> context = CefRequestContext::CreateContext(CefRequestContextSettings(), nullptr);
  EXPECT_TRUE(context->HasPreference("proxy"));
  CefString error;
  EXPECT_FALSE(context->SetPreference("proxy", ProxyValue("fixed_servers"), error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(context->SetPreference("no.such.preference", ProxyValue("direct"), error));

  CefRefPtr<RecordingClient> client = new RecordingClient();
  client->proxy_user = "proxyuser";
  client->proxy_password = "proxypass";
  CefRefPtr<CefBrowserView> view =
      CefBrowserView::CreateBrowserView(client, base + "/direct-1", CefBrowserSettings(), nullptr, context, nullptr);
  ASSERT_TRUE(RunUntil([&] { return client->loads >= 1; }, 30000));
  EXPECT_TRUE(proxy.destinations().empty());

  // Set while the process runs: the next page goes through the proxy.
  ASSERT_TRUE(context->SetPreference("proxy", ProxyValue("fixed_servers", proxy.Url()), error)) << error.ToString();
  client->browser->GetMainFrame()->LoadURL(base + "/proxied");
  ASSERT_TRUE(RunUntil([&] { return client->loads >= 2; }, 30000));
  EXPECT_EQ(client->last_status, 200);
  EXPECT_EQ(client->browser->GetMainFrame()->GetURL().ToString(), base + "/proxied");
  // Chromium's own background requests may take the proxy too.
  const auto through_proxy = proxy.destinations();
  EXPECT_NE(std::find(through_proxy.begin(), through_proxy.end(), "origin.test:" + std::to_string(origin.port())),
            through_proxy.end());
  EXPECT_GE(client->auth_requests, 1);

  // Back to direct: the next page does not go through the proxy.
  ASSERT_TRUE(context->SetPreference("proxy", ProxyValue("direct"), error));
  const size_t before = proxy.destinations().size();
  const int served = origin.request_count();
  client->browser->GetMainFrame()->LoadURL(base + "/direct-2");
  ASSERT_TRUE(RunUntil([&] { return client->loads >= 3; }, 30000));
  EXPECT_EQ(client->last_status, 200);
  // Chromium's own background requests may still take the proxy they saw
  // last; the page's may not.
  const auto after = proxy.destinations();
  const std::vector<std::string> added(after.begin() + static_cast<std::ptrdiff_t>(std::min(before, after.size())),
                                       after.end());
  EXPECT_EQ(std::find(added.begin(), added.end(), "origin.test:" + std::to_string(origin.port())), added.end())
      << "through the proxy after direct: " << testing::PrintToString(added);
  EXPECT_GT(origin.request_count(), served);

  client->browser->GetHost()->CloseBrowser(true);
  EXPECT_TRUE(RunUntil([&] { return client->closed; }));
}

}  // namespace
