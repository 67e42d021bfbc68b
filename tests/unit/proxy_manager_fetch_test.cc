// Subscription downloads and the exit-IP check over the engine's real URL
// requests: a loopback provider, and a geo-IP service reached through a
// node's route, the core and an upstream SOCKS5 proxy with credentials.
#include "engine/proxy_preference.h"
#include "support/loopback_http_server.h"
#include "support/loopback_proxy.h"
#include "unit/proxy_manager_fixture.h"

namespace quorl {
namespace {

using test_support::HttpConnection;
using test_support::HttpRequest;
using test_support::LoopbackHttpServer;
using test_support::LoopbackProxy;

class ProxyFetchTest : public ProxyManagerTest {
 protected:
  // The lookup is cleared first, while the engine's threads still run, because the base TearDown
  // stops them. QUORL_PROXY_CORE_BIN needs no reset here, since the fixture's SetUp unsets it
  // before the next test.
  void TearDown() override {
    cef_engine::SetRequestContextProxyLookup(nullptr);
    unsetenv("QUORL_PROXY_CORE_TEST_LOOPBACK_ONLY");
    ProxyManagerTest::TearDown();
  }
};

TEST_F(ProxyFetchTest, SubscriptionDownloads) {
  // One byte over the limit by itself. The /big reply also puts a valid node line ahead of it, so
  // a download cut at the limit and then parsed would add a node and fail the comparison of nodes
  // below.
  const std::string big(kMaxProxyFetchBody + 1, '#');
  LoopbackHttpServer provider([&](const HttpRequest& request, HttpConnection& c) {
    if (request.Path() == "/good") {
      c.Respond(200, "socks5://198.51.100.1:1080#A\n", "text/plain",
                {{"SubScription-UserInfo", "upload=1; download=2"}});
    } else if (request.Path() == "/big") {
      c.Respond(200, "socks5://198.51.100.1:1080#A\n" + big);
    } else {
      c.Respond(404, "no");
    }
  });
  ProxyManager& m = Make();
  const json added = Await([&](ProxyManager::Callback cb) { m.AddSubscription(provider.Url("/good"), "", nullptr, cb); });
  EXPECT_EQ(added["code"], "proxy.subUpdated");
  ASSERT_EQ(provider.requests().size(), 1u);
  EXPECT_EQ(provider.requests()[0].Header("user-agent"), "clash.meta/v1.18.0 OmbrixBrowser/0.3.8");
  // This reference points into the subscription list, which the loop below makes longer, so it
  // must not be read after that.
  const ProxySubscription& sub = m.State().subscriptions[0];
  // The name was passed empty, so it comes from the URL's host and port.
  EXPECT_EQ(sub.name, "127.0.0.1:" + std::to_string(provider.port()));
  EXPECT_EQ(sub.upload_bytes, 1);
  EXPECT_EQ(sub.download_bytes, 2);
  // A copy, so that the loop compares against the nodes as they were after the good download.
  const std::vector<ProxyNode> nodes = m.State().nodes;

  struct Row {
    const char* path;
    const char* lastError;
  };
  for (const Row& row : {Row{"/missing", "HTTP 404"}, Row{"/big", "Response too large"}}) {
    SCOPED_TRACE(row.path);
    const json added2 = Await([&](ProxyManager::Callback cb) { m.AddSubscription(provider.Url(row.path), "", nullptr, cb); });
    EXPECT_EQ(added2, json({{"code", "proxy.subFetchFailed"}, {"ok", false}}));
    // A failed first download still leaves its subscription in the list, as the last one, with the
    // reason.
    EXPECT_EQ(m.State().subscriptions.back().last_error, row.lastError);
    EXPECT_EQ(m.State().nodes, nodes);
  }
}

TEST_F(ProxyFetchTest, ExitIpThroughANodeRoute) {
  setenv("QUORL_PROXY_CORE_BIN", kProxyCoreBinary, 1);
  setenv("QUORL_PROXY_CORE_TEST_LOOPBACK_ONLY", "1", 1);
  std::vector<std::string> answers = {
      R"({"ip": ""})",  // refused: the next service is asked
      R"({"ip": "203.0.113.5", "country_code": "NL", "country": "Netherlands", "city": "Amsterdam",
          "connection": {"isp": "Conn ISP"}})",
  };
  LoopbackHttpServer geo([&](const HttpRequest& request, HttpConnection& c) {
    // Both mapped names reach this one server, so only the Host header tells them apart.
    const size_t index = request.Header("host") == "geo1.test" ? 0 : 1;
    c.Respond(200, answers[index], "application/json");
  });
  LoopbackProxy upstream(LoopbackProxy::Kind::kSocks5, "user", "pass");
  upstream.MapHost("geo1.test", geo.port());
  upstream.MapHost("geo2.test", geo.port());
  ProxyState state;
  state.nodes = {MakeNode("exit", "socks5", "127.0.0.1", upstream.port())};
  state.nodes[0].username = "user";
  state.nodes[0].password = "pass";
  SaveStore(state);
  ProxyManagerSettings settings;
  settings.exitIpOrigins = {"http://geo1.test", "http://geo2.test", "http://geo3.test"};
  ProxyManager& m = Make(settings);
  ASSERT_TRUE(RunUntil([&] { return m.CoreReady(); }));
  const std::string route = m.ResolveRoute({"exit", "space", "", "", false}).url;
  // The route is captured by value and given for every context, including the null one CheckExitIp
  // gets below.
  cef_engine::SetRequestContextProxyLookup(
      [route](CefRequestContext*) { return cef_engine::ProxyPreference::FixedServers(route); });
  const json answer = Await([&](ProxyManager::Callback cb) { m.CheckExitIp(nullptr, cb); });
  EXPECT_EQ(answer["ip"], "203.0.113.5");
  EXPECT_EQ(answer["location"], "Netherlands \u00B7 Amsterdam");
  EXPECT_EQ(answer["isp"], "Conn ISP");
  // The empty address from geo1 moves the check on to geo2, whose answer ends it: geo3 would have
  // made a third request.
  EXPECT_EQ(geo.request_count(), 2);
  EXPECT_EQ(upstream.destinations().size(), 2u);  // both went through the node
  EXPECT_EQ(upstream.auth_failures(), 0);
}

}  // namespace
}  // namespace quorl
