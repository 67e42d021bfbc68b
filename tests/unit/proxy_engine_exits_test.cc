// Subscription nodes leave through Debian's proxy engines: nodes imported
// from share links (vmess over WebSocket, vless, trojan over TLS with
// skip-verify, shadowsocks with two ciphers) carry requests to a loopback
// origin, arriving from the real server that speaks their protocol; the
// delay test answers through them; a wrong uuid or password fails that node
// and never goes direct; an engine that dies blocks its routes until the
// manager has started the core again. Nodes no engine speaks say so.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "browser/proxy_node_check.h"
#include "browser/proxy_routes.h"
#include "browser/proxy_singbox_config.h"
#include "platform/tcp_socket.h"
#include "support/proxy_engine_servers.h"
#include "support/proxy_import_wait.h"
#include "support/socks5_fetch.h"
#include "unit/proxy_manager_fixture.h"

namespace quorl {
namespace {

pid_t ParentOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  char state;
  int parent = 0;
  return std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2 ? parent : 0;
}

// The v2ray the core we started runs: a grandchild of this process.
pid_t OurEngine() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string command;
    std::getline(comm, command);
    const pid_t pid = std::stoi(name);
    if (command == "v2ray" && ParentOf(ParentOf(pid)) == getpid()) return pid;
  }
  return 0;
}

class ProxyEngineExitsTest : public ProxyManagerTest {
 protected:
  void SetUp() override {
    ProxyManagerTest::SetUp();
    ASSERT_TRUE(servers.ok()) << servers.error();
    servers.SetCoreEnvironment(kProxyCoreBinary);
  }
  void TearDown() override {
    ProxyManagerTest::TearDown();
    test_support::ProxyEngineServers::ClearCoreEnvironment();
  }

  // A manager with the links imported and its core ready.
  ProxyManager& ImportAndStart(const std::string& links) {
    ProxyManagerSettings settings;
    settings.connectivityCheckHost = "check.test";
    ProxyManager& m = Make(std::move(settings));
    const json imported = test_support::ImportAndWait(m, links, "");
    EXPECT_EQ(imported["ok"], true) << imported.dump();
    EXPECT_TRUE(RunUntil([&] { return m.CoreReady(); }, 40000)) << "the core did not get ready";
    return m;
  }

  const ProxyNode* NodeNamed(const ProxyManager& m, const std::string& name) {
    for (const ProxyNode& node : m.State().nodes) {
      if (node.name == name) return &node;
    }
    ADD_FAILURE() << "no node " << name;
    return nullptr;
  }

  test_support::ProxyEngineServers servers;
};

TEST_F(ProxyEngineExitsTest, ImportedNodesLeaveThroughTheirServersAndWrongCredentialsFailThatNode) {
  ProxyManager& m = ImportAndStart(servers.AllLinks());
  ASSERT_EQ(m.State().nodes.size(), servers.links().size());
  for (const auto& link : servers.links()) {
    SCOPED_TRACE(link.name);
    const ProxyNode* node = NodeNamed(m, link.name);
    ASSERT_NE(node, nullptr);
    EXPECT_STREQ(NodeProblemCode(*node), "");
    const int port = m.LocalPorts().at(node->id);
    const std::string path = "/" + link.name;
    // A refusing server may hold the connection open: a short wait for those.
    const std::string reply = test_support::FetchThroughSocks5(port, path, link.good ? 20000 : 3000);
    if (link.good) {
      EXPECT_NE(reply.find("<body>" + path + "</body>"), std::string::npos) << reply;
      EXPECT_EQ(servers.ArrivedFrom(path), servers.server_pid(link.server)) << "arrived from another process";
    } else {
      EXPECT_EQ(reply.find("<body>"), std::string::npos) << reply;
      EXPECT_EQ(servers.ArrivedFrom(path), -1) << "a refused node's request reached the origin";
    }
  }

  const json result = Await([&](ProxyManager::Callback done) { m.TestLatency("", done); }, 60000);
  EXPECT_EQ(result["tested"], servers.links().size());
  for (const auto& link : servers.links()) {
    SCOPED_TRACE(link.name);
    const ProxyNode* node = NodeNamed(m, link.name);
    ASSERT_NE(node, nullptr);
    if (link.good) {
      EXPECT_GT(node->latency_ms, 0) << "the delay test did not answer through the node";
    } else {
      EXPECT_EQ(node->latency_ms, 0) << "a wrong uuid or password measured as reachable";
    }
  }
}

TEST_F(ProxyEngineExitsTest, AnEngineThatDiesBlocksItsRoutesUntilTheCoreIsBack) {
  ProxyManager& m = ImportAndStart(servers.links()[0].link);  // vmess over WebSocket
  ASSERT_EQ(m.State().nodes.size(), 1u);
  const std::string id = m.State().nodes[0].id;
  const ProxyRoute route{id, "space", "s", "S", false};
  const std::string before = m.ResolveRoute(route).url;
  ASSERT_EQ(before, "socks5://127.0.0.1:" + std::to_string(m.LocalPorts().at(id)));
  ASSERT_NE(test_support::FetchThroughSocks5(m.LocalPorts().at(id), "/before", 20000).find("/before"), std::string::npos);

  const pid_t engine = OurEngine();
  ASSERT_GT(engine, 0) << "no v2ray under the core";
  const int changesBefore = changes;
  ASSERT_EQ(::kill(engine, SIGKILL), 0);
  // The core ends with its engine; the route fails closed under the kill
  // switch, and the change is published so it is applied at once.
  ASSERT_TRUE(RunUntil([&] { return changes > changesBefore && !m.CoreReady(); }, 20000));
  EXPECT_EQ(m.ResolveRoute(route).url, kKillSwitchProxyUrl);
  EXPECT_EQ(test_support::FetchThroughSocks5(m.LocalPorts().at(id), "/while-down", 2000), "");
  EXPECT_EQ(servers.ArrivedFrom("/while-down"), -1);

  ASSERT_TRUE(RunUntil([&] { return m.CoreReady(); }, 60000)) << "the core was not started again";
  const std::string after = m.ResolveRoute(route).url;
  ASSERT_EQ(after, "socks5://127.0.0.1:" + std::to_string(m.LocalPorts().at(id)));
  EXPECT_NE(test_support::FetchThroughSocks5(m.LocalPorts().at(id), "/after", 20000).find("/after"), std::string::npos);
  EXPECT_EQ(servers.ArrivedFrom("/after"), servers.server_pid("v2ray"));
}

// What no engine here speaks is kept and shown, and left out of the core;
// what one speaks is not.
TEST(NodeEngineGapTest, UnspokenNodesAreShownAndLeftOut) {
  struct Row {
    const char* what;
    const char* type;
    std::function<void(ProxyNode&)> edit;
    bool carried;
  };
  const std::vector<Row> rows = {
      {"hysteria2", "hysteria2", [](ProxyNode&) {}, false},
      {"hysteria", "hysteria", [](ProxyNode&) {}, false},
      {"tuic", "tuic", [](ProxyNode& n) { n.uuid = "u"; }, false},
      {"anytls", "anytls", [](ProxyNode&) {}, false},
      {"REALITY", "vless", [](ProxyNode& n) { n.tls = true; n.reality_public_key = "k"; }, false},
      {"vless vision flow", "vless", [](ProxyNode& n) { n.flow = "xtls-rprx-vision"; }, false},
      {"gRPC", "vmess", [](ProxyNode& n) { n.network = "grpc"; }, false},
      {"HTTPUpgrade", "trojan", [](ProxyNode& n) { n.tls = true; n.network = "httpupgrade"; }, false},
      {"HTTP/2 without TLS", "vmess", [](ProxyNode& n) { n.network = "h2"; }, false},
      {"2022 cipher", "ss", [](ProxyNode& n) { n.cipher = "2022-blake3-aes-128-gcm"; }, false},
      {"vmess over WebSocket and TLS", "vmess", [](ProxyNode& n) { n.network = "ws"; n.tls = true; n.fingerprint = "chrome"; }, true},
      {"vless over HTTP/2 and TLS", "vless", [](ProxyNode& n) { n.network = "h2"; n.tls = true; }, true},
      {"trojan over QUIC", "trojan", [](ProxyNode& n) { n.tls = true; n.network = "quic"; }, true},
      {"shadowsocks for ss-local", "ss", [](ProxyNode& n) { n.cipher = "xchacha20-ietf-poly1305"; }, true},
      {"https", "https", [](ProxyNode&) {}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ProxyNode node = MakeNode("n", row.type, "h.test", 443);
    node.password = "p";
    node.uuid = node.uuid.empty() ? "b831381d-6324-4d53-ad4f-8cda48b30811" : node.uuid;
    row.edit(node);
    const json config = BuildSingBoxConfig({node}, {{"n", 21801}}, 0, {});
    if (row.carried) {
      EXPECT_EQ(NodeEngineGap(node), "");
      EXPECT_STREQ(NodeProblemCode(node), "");
      EXPECT_EQ(config["outbounds"].size(), 2u);
    } else {
      EXPECT_NE(NodeEngineGap(node).find("no proxy engine on this system"), std::string::npos);
      EXPECT_STREQ(NodeProblemCode(node), kNodeNoEngineCode);
      EXPECT_EQ(config["outbounds"].size(), 1u) << "left in the core's configuration";
      EXPECT_TRUE(config["inbounds"].empty());
    }
  }
}

}  // namespace
}  // namespace quorl
