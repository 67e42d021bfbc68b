// Latency tests over loopback listeners and the core's delay request, the
// probes underneath, and local proxy detection.
#include <unistd.h>

#include "browser/proxy_probes.h"
#include "platform/tcp_socket.h"
#include "support/loopback_http_server.h"
#include "support/loopback_listener.h"
#include "support/loopback_proxy.h"
#include "unit/proxy_manager_fixture.h"

namespace quorl {
namespace {

// A listening socket that is never served: connects succeed, nothing answers.
struct SilentListener {
  SilentListener() : fd(platform::ListenTcp(*platform::NumericAddress("127.0.0.1", 0), 128, nullptr)) {}
  ~SilentListener() { ::close(fd); }
  int port() const { return platform::LocalPort(fd); }
  int fd;
};

TEST(ProxyProbeTest, TcpProbe) {
  SilentListener listener;
  EXPECT_GE(TcpProbe("127.0.0.1", listener.port(), 1000), 1);
  EXPECT_GE(TcpProbe("localhost", listener.port(), 1000), 1);
  test_support::RefusingLoopbackPort closed;
  EXPECT_EQ(TcpProbe("127.0.0.1", closed.port(), 1000), 0);
  EXPECT_EQ(TcpProbe("127.0.0.1", 0, 1000), 0);
  EXPECT_EQ(TcpProbe("127.0.0.1", 65536, 1000), 0);
  EXPECT_EQ(TcpProbe("", listener.port(), 1000), 0);
}

TEST(ProxyProbeTest, DelayReplies) {
  struct Row {
    const char* reply;
    int delay;
  };
  const Row rows[] = {
      {"HTTP/1.1 200 OK\r\n\r\n{\"delay\":87}", 87},
      {"HTTP/1.1 200 OK\r\n\r\n{\"delay\":87.9}", 87},
      {"HTTP/1.1 200 OK\r\n\r\n{\"delay\":0}", 0},
      {"HTTP/1.1 504 Gateway\r\n\r\n{\"message\":\"timeout\"}", 0},
      {"HTTP/1.1 200 OK\r\n\r\n{\"delay\":\"87\"}", 0},
      {"HTTP/1.1 200 OK\r\n\r\n{\"delay\":1e300}", 0},
      {"HTTP/1.1 200 OK\r\n\r\n[87]", 0},
      {"HTTP/1.1 200 OK\r\n{\"delay\":87}", 0},  // no end of head
      {"", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reply);
    EXPECT_EQ(ParseCoreDelayReply(row.reply), row.delay);
  }
}

// A core that accepts the request and never answers must not hold a worker.
TEST(ProxyProbeTest, HungControlApiTimesOut) {
  SilentListener hung;
  EXPECT_EQ(CoreDelayTest(hung.port(), "node-a", 100, "https://check.test/generate_204", "s"), 0);
  EXPECT_EQ(CoreDelayTest(0, "node-a", 100, "https://check.test/generate_204", "s"), 0);
}

class ProxyLatencyTest : public ProxyManagerTest {};

TEST_F(ProxyLatencyTest, FortyNodesSomeUnreachable) {
  SilentListener up;
  test_support::RefusingLoopbackPort closed;
  const int down = closed.port();
  ProxyState state;
  for (int i = 0; i < 40; ++i) {
    const bool reachable = i % 4 != 3;
    state.nodes.push_back(MakeNode("n" + std::to_string(i), "socks5", "127.0.0.1", reachable ? up.port() : down));
  }
  state.nodes.push_back(MakeNode("hy", "hysteria2", "127.0.0.1", up.port()));  // core only, and none runs
  state.nodes.back().subscription_id = "other";
  SaveStore(state);
  ProxyManager& m = Make();
  ASSERT_FALSE(m.CoreRunning());

  auto calls = std::make_shared<int>(0);
  auto result = std::make_shared<json>();
  m.TestLatency("", [calls, result](const json& r) { ++*calls, *result = r; });
  EXPECT_TRUE(m.Testing());
  EXPECT_TRUE(m.StateJson()["testing"].get<bool>());
  // A second run of everything is refused while one runs; a single node may run.
  const json second = Await([&](ProxyManager::Callback cb) { m.TestLatency("", cb); });
  EXPECT_EQ(second, json({{"ok", true}, {"tested", 0}}));
  ASSERT_TRUE(RunUntil([&] { return *calls > 0; }, 30000));
  EXPECT_EQ(*result, json({{"ok", true}, {"tested", 41}}));
  EXPECT_FALSE(m.Testing());
  for (const ProxyNode& node : m.State().nodes) {
    SCOPED_TRACE(node.id);
    if (node.port == up.port() && node.type == "socks5") {
      EXPECT_GT(node.latency_ms, 0);
    } else {
      EXPECT_EQ(node.latency_ms, 0);
    }
    EXPECT_GT(node.tested_at, 0);
  }
  // The results were saved at the end of the run.
  const ProxyState tested = m.State();
  Make();
  EXPECT_EQ(manager->State(), tested);
}

TEST_F(ProxyLatencyTest, TargetsThatSelectNothing) {
  EXPECT_EQ(Await([&](ProxyManager::Callback cb) { Make().TestLatency("", cb); }),
            json({{"ok", true}, {"tested", 0}}));
  EXPECT_EQ(changes, 0);  // an empty store sets no flag
  ProxyState state;
  test_support::RefusingLoopbackPort closed;
  state.nodes = {MakeNode("a", "socks5", "127.0.0.1", closed.port())};
  state.nodes[0].subscription_id = "s";
  SaveStore(state);
  ProxyManager& m = Make();
  for (const char* target : {"sub:nobody", "sub:", "zz"}) {
    SCOPED_TRACE(target);
    changes = 0;
    EXPECT_EQ(Await([&](ProxyManager::Callback cb) { m.TestLatency(target, cb); }),
              json({{"ok", true}, {"tested", 0}}));
    EXPECT_EQ(changes, 2);
    EXPECT_FALSE(m.Testing());
  }
  EXPECT_EQ(Await([&](ProxyManager::Callback cb) { m.TestLatency("sub:s", cb); })["tested"], 1);
}

// While the core runs every node is measured through it, so that "auto"
// compares like with like: an HTTP node whose server accepts connections
// and carries nothing scores no time, not a connect's millisecond.
TEST_F(ProxyLatencyTest, CoreMeasuresEveryNodeWhileItRuns) {
  setenv("QUORL_PROXY_CORE_BIN", kProxyCoreBinary, 1);
  // The check host answers a ClientHello with a TLS record (an alert), as
  // far as the core's delay test looks.
  test_support::LoopbackListener check([](int fd) {
    char hello[5];
    if (platform::RecvExact(fd, hello, sizeof hello, 20000)) {
      platform::SendAll(fd, std::string("\x15\x03\x03\x00\x02\x02\x28", 7), 20000);
    }
  });
  // Opens every tunnel, and carries nothing through it.
  test_support::LoopbackListener closing([](int) {});
  test_support::LoopbackProxy upstream(test_support::LoopbackProxy::Kind::kSocks5);
  upstream.MapHost("check.test", check.port());
  test_support::LoopbackProxy noWayOut(test_support::LoopbackProxy::Kind::kHttp);
  noWayOut.MapHost("check.test", closing.port());
  SilentListener carriesNothing;
  ProxyState state;
  state.nodes = {MakeNode("viaCore", "socks5", "127.0.0.1", upstream.port()),
                 MakeNode("hy", "hysteria2", "127.0.0.1", upstream.port()),
                 MakeNode("silent", "http", "127.0.0.1", carriesNothing.port()),
                 MakeNode("noWayOut", "http", "127.0.0.1", noWayOut.port())};
  state.nodes[0].subscription_id = "dns";
  ProxySubscription sub;
  sub.id = "dns";
  sub.proxy_dns = {"udp://127.0.0.1"};
  state.subscriptions = {sub};
  SaveStore(state);
  ProxyManagerSettings settings;
  settings.connectivityCheckHost = "check.test";
  ProxyManager& m = Make(settings);
  ASSERT_TRUE(RunUntil([&] { return m.CoreReady(); }));
  EXPECT_EQ(Await([&](ProxyManager::Callback cb) { m.TestLatency("", cb); }, 30000)["tested"], 4);
  EXPECT_GT(m.State().nodes[0].latency_ms, 0);
  EXPECT_EQ(m.State().nodes[1].latency_ms, 0);  // the core cannot speak hysteria2
  EXPECT_EQ(m.State().nodes[2].latency_ms, 0);
  // Its tunnel opens at once, and no answer comes: "auto" must not take it
  // for the fastest node.
  EXPECT_EQ(m.State().nodes[3].latency_ms, 0);
  EXPECT_FALSE(noWayOut.destinations().empty());
  ProxyRoute route;
  route.rule = "auto";
  EXPECT_EQ(m.DescribeRoute(route)["node"].value("id", ""), m.State().nodes[0].id);
  EXPECT_FALSE(upstream.destinations().empty());
  unsetenv("QUORL_PROXY_CORE_BIN");
}

class ProxyDetectionTest : public ProxyManagerTest {};

TEST_F(ProxyDetectionTest, FindsAListenerOnAFreeWellKnownPort) {
  // Any of the nine that nothing else holds.
  const std::pair<int, const char*> known[] = {
      {7897, "Clash Verge (127.0.0.1:7897)"},     {7890, "Clash Mixed (127.0.0.1:7890)"},
      {7891, "Clash SOCKS5 (127.0.0.1:7891)"},    {10808, "v2rayN / Xray (127.0.0.1:10808)"},
      {10809, "v2rayN HTTP (127.0.0.1:10809)"},   {1080, "Local SOCKS5 (127.0.0.1:1080)"},
      {2080, "sing-box / NekoBox (127.0.0.1:2080)"}, {6153, "Surge SOCKS5 (127.0.0.1:6153)"},
      {6152, "Surge HTTP (127.0.0.1:6152)"},
  };
  int fd = -1, port = 0;
  std::string label;
  for (const auto& [candidate, name] : known) {
    if (TcpProbe("127.0.0.1", candidate, 80) > 0) continue;
    fd = platform::ListenTcp(*platform::NumericAddress("127.0.0.1", candidate), 16, nullptr);
    if (fd >= 0) {
      port = candidate;
      label = name;
      break;
    }
  }
  if (fd < 0) GTEST_SKIP() << "every well-known proxy port is taken";

  ProxyManager& m = Make();
  auto entryFor = [&](const json& result) {
    for (const json& entry : result["found"]) {
      if (entry["port"] == port) return entry;
    }
    return json();
  };
  const json reportOnly = Await([&](ProxyManager::Callback cb) { m.DetectLocalClients(false, cb); });
  EXPECT_EQ(reportOnly["added"], 0);
  EXPECT_EQ(entryFor(reportOnly)["name"], label);
  EXPECT_GE(entryFor(reportOnly)["latency"].get<int>(), 1);
  EXPECT_TRUE(m.State().nodes.empty());

  const json first = Await([&](ProxyManager::Callback cb) { m.DetectLocalClients(true, cb); });
  EXPECT_GE(first["added"].get<int>(), 1);
  const auto node = std::find_if(m.State().nodes.begin(), m.State().nodes.end(),
                                 [&](const ProxyNode& n) { return n.port == port; });
  ASSERT_NE(node, m.State().nodes.end());
  EXPECT_EQ(node->server, "127.0.0.1");
  EXPECT_EQ(node->name, label);
  EXPECT_EQ(node->type, entryFor(first)["type"]);
  EXPECT_GT(node->latency_ms, 0);
  const json again = Await([&](ProxyManager::Callback cb) { m.DetectLocalClients(true, cb); });
  EXPECT_EQ(again["added"], 0);
  EXPECT_FALSE(entryFor(again).is_null());
  ::close(fd);
}

}  // namespace
}  // namespace quorl
