#include "browser/proxy_singbox_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "browser/file_util.h"
#include "browser/proxy_node_check.h"
#include "support/temp_dir.h"

namespace quorl {
namespace {

ProxyNode Node(const std::string& id, const std::string& type, const std::string& server = "h.test") {
  ProxyNode n;
  n.id = id;
  n.type = type;
  n.server = server;
  n.port = 443;
  return n;
}

// The golden outbound of every node type (and of the TLS, transport and
// port-hopping parts), compact JSON with sorted keys.
TEST(NodeOutboundJson, GoldenPerType) {
  struct Row { const char* what; ProxyNode node; std::string golden; };
  std::vector<Row> rows;
  {
    ProxyNode n = Node("a", "socks5");
    rows.push_back({"socks5 bare", n, R"({"server":"h.test","server_port":443,"tag":"node-a","type":"socks","version":"5"})"});
    n.username = "u";
    n.password = "p";
    rows.push_back({"socks5 auth", n,
                    R"({"password":"p","server":"h.test","server_port":443,"tag":"node-a","type":"socks","username":"u","version":"5"})"});
  }
  {
    ProxyNode n = Node("a", "http");
    n.password = "p";
    rows.push_back({"http", n, R"({"password":"p","server":"h.test","server_port":443,"tag":"node-a","type":"http"})"});
    n.type = "https";
    rows.push_back({"https always-on tls", n,
                    R"({"password":"p","server":"h.test","server_port":443,"tag":"node-a","tls":{"enabled":true,"server_name":"h.test"},"type":"http"})"});
  }
  {
    ProxyNode n = Node("a", "ss");
    n.password = "p";
    rows.push_back({"ss default method", n,
                    R"({"method":"aes-256-gcm","password":"p","server":"h.test","server_port":443,"tag":"node-a","type":"shadowsocks"})"});
    n.cipher = "2022-blake3-aes-128-gcm";
    n.plugin = "obfs-local";
    n.plugin_opts = "obfs=http";
    rows.push_back({"ss plugin", n,
                    R"({"method":"2022-blake3-aes-128-gcm","password":"p","plugin":"obfs-local","plugin_opts":"obfs=http","server":"h.test","server_port":443,"tag":"node-a","type":"shadowsocks"})"});
  }
  {
    ProxyNode n = Node("a", "vmess");
    n.uuid = "u";
    rows.push_back({"vmess without tls", n,
                    R"({"alter_id":0,"security":"auto","server":"h.test","server_port":443,"tag":"node-a","type":"vmess","uuid":"u"})"});
    n.tls = true;
    n.ws_host = "w.test";
    n.network = "WebSocket";
    n.alpn = " h2 ,, http/1.1\r\n,";
    n.insecure = true;
    rows.push_back({"vmess ws tls", n,
                    R"({"alter_id":0,"security":"auto","server":"h.test","server_port":443,"tag":"node-a","tls":{"alpn":["h2","http/1.1"],"enabled":true,"insecure":true,"server_name":"w.test"},"transport":{"headers":{"Host":"w.test"},"path":"/","type":"ws"},"type":"vmess","uuid":"u"})"});
  }
  {
    ProxyNode n = Node("a", "vless");
    n.uuid = "u";
    n.flow = "xtls-rprx-vision";
    n.reality_public_key = "K";
    n.network = "grpc";
    n.ws_path = "fallback";
    rows.push_back({"vless reality only", n,
                    R"({"flow":"xtls-rprx-vision","server":"h.test","server_port":443,"tag":"node-a","tls":{"enabled":true,"reality":{"enabled":true,"public_key":"K","short_id":""},"server_name":"h.test","utls":{"enabled":true,"fingerprint":"chrome"}},"transport":{"service_name":"fallback","type":"grpc"},"type":"vless","uuid":"u"})"});
  }
  {
    ProxyNode n = Node("a", "trojan");
    n.password = "p";
    rows.push_back({"trojan with security=none: plain, behind a TLS-ending front", n,
                    R"({"password":"p","server":"h.test","server_port":443,"tag":"node-a","type":"trojan"})"});
    n.tls = true;  // as every reader and the editor set it by default
    n.sni = "s.test";
    n.ws_host = "w.test";
    n.fingerprint = "firefox";
    n.network = "h2";
    rows.push_back({"trojan h2", n,
                    R"({"password":"p","server":"h.test","server_port":443,"tag":"node-a","tls":{"enabled":true,"server_name":"s.test","utls":{"enabled":true,"fingerprint":"firefox"}},"transport":{"host":["w.test"],"path":"/","type":"http"},"type":"trojan"})"});
    n.sni = "";
    n.ws_host = "w.test, x.test";  // a vmess link's h2 host list
    rows.push_back({"trojan h2, two hosts: the TLS name is the first", n,
                    R"({"password":"p","server":"h.test","server_port":443,"tag":"node-a","tls":{"enabled":true,"server_name":"w.test","utls":{"enabled":true,"fingerprint":"firefox"}},"transport":{"host":["w.test","x.test"],"path":"/","type":"http"},"type":"trojan"})"});
    n.ws_host = "w.test";
    n.network = "httpupgrade";
    n.ws_path = "/up";
    n.fingerprint = "";
    rows.push_back({"trojan httpupgrade, server name from ws_host", n,
                    R"({"password":"p","server":"h.test","server_port":443,"tag":"node-a","tls":{"enabled":true,"server_name":"w.test"},"transport":{"host":"w.test","path":"/up","type":"httpupgrade"},"type":"trojan"})"});
  }
  {
    ProxyNode n = Node("a", "hysteria2");
    n.password = "p";
    rows.push_back({"hysteria2 bare", n,
                    R"({"password":"p","server":"h.test","server_port":443,"tag":"node-a","tls":{"enabled":true,"server_name":"h.test"},"type":"hysteria2"})"});
    n.up_mbps = 10;
    n.down_mbps = 20;
    n.obfs_password = "o";
    n.server_ports = "1000:2000, 3000:3000,";
    rows.push_back({"hysteria2 full", n,
                    R"({"down_mbps":20,"obfs":{"password":"o","type":"salamander"},"password":"p","server":"h.test","server_port":443,"server_ports":["1000:2000"," 3000:3000"],"tag":"node-a","tls":{"enabled":true,"server_name":"h.test"},"type":"hysteria2","up_mbps":10})"});
  }
  {
    ProxyNode n = Node("a", "hysteria");
    rows.push_back({"hysteria defaults", n,
                    R"({"down_mbps":200,"server":"h.test","server_port":443,"tag":"node-a","tls":{"enabled":true,"server_name":"h.test"},"type":"hysteria","up_mbps":50})"});
    n.password = "a";
    n.obfs_password = "x";
    n.up_mbps = 5;
    rows.push_back({"hysteria", n,
                    R"({"auth_str":"a","down_mbps":200,"obfs":"x","server":"h.test","server_port":443,"tag":"node-a","tls":{"enabled":true,"server_name":"h.test"},"type":"hysteria","up_mbps":5})"});
  }
  {
    ProxyNode n = Node("a", "anytls");
    n.password = "p";
    rows.push_back({"anytls", n,
                    R"({"password":"p","server":"h.test","server_port":443,"tag":"node-a","tls":{"enabled":true,"server_name":"h.test"},"type":"anytls"})"});
  }
  {
    ProxyNode n = Node("a", "tuic");
    n.uuid = "u";
    n.password = "p";
    n.udp_relay_mode = "native";
    rows.push_back({"tuic", n,
                    R"({"congestion_control":"bbr","password":"p","server":"h.test","server_port":443,"tag":"node-a","tls":{"enabled":true,"server_name":"h.test"},"type":"tuic","udp_relay_mode":"native","uuid":"u"})"});
  }
  rows.push_back({"unknown type", Node("a", "snell"), R"({"server":"h.test","server_port":443,"tag":"node-a"})"});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(NodeOutboundJson(row.node).dump(), row.golden);
  }
}

TEST(BuildSingBoxConfig, EmptyStore) {
  EXPECT_EQ(BuildSingBoxConfig({}, {}, 21800, {}).dump(),
            R"({"experimental":{"clash_api":{"external_controller":"127.0.0.1:21800"}},"inbounds":[],"log":{"level":"warn"},)"
            R"("outbounds":[{"tag":"direct","type":"direct"}],"route":{"final":"direct","rules":[]}})");
  EXPECT_FALSE(BuildSingBoxConfig({}, {}, 0, {}).contains("experimental"));
  EXPECT_EQ(BuildSingBoxConfig({}, {}, 21800, {}, "s3cret")["experimental"].dump(),
            R"({"clash_api":{"external_controller":"127.0.0.1:21800","secret":"s3cret"}})");
}

TEST(BuildSingBoxConfig, ListenersRulesAndSkippedNodes) {
  std::vector<ProxyNode> nodes = {Node("a", "socks5"), Node("b", "socks5"), Node("c", "socks5", ""),
                                  Node("d", "socks5")};
  nodes[3].port = 0;
  const json config = BuildSingBoxConfig(nodes, {{"a", 21801}, {"b", 0}, {"c", 21803}, {"d", 21804}}, 0, {});
  EXPECT_EQ(config["inbounds"].dump(),
            R"([{"listen":"127.0.0.1","listen_port":21801,"tag":"in-a","type":"mixed"}])");
  EXPECT_EQ(config["route"]["rules"].dump(), R"([{"inbound":["in-a"],"outbound":"node-a"}])");
  ASSERT_EQ(config["outbounds"].size(), 3u);  // direct, a, b (no port entry: outbound only)
  EXPECT_EQ(config["outbounds"][2]["tag"], "node-b");
}

// Values the core refuses leave their node out of the document, and only it:
// one bad node must not stop the core for all.
TEST(BuildSingBoxConfig, NodesTheCoreRefusesAreLeftOut) {
  struct Row { const char* what; ProxyNode node; };
  std::vector<Row> rows;
  auto add = [&rows](const char* what, const std::string& type, const std::function<void(ProxyNode&)>& edit) {
    ProxyNode n = Node("bad", type);
    n.tls = true;
    edit(n);
    rows.push_back({what, n});
  };
  add("hysteria2 obfs type", "hysteria2", [](ProxyNode& n) { n.obfs = "salamander # note"; n.obfs_password = "o"; });
  add("vless flow", "vless", [](ProxyNode& n) { n.uuid = "u"; n.flow = "xtls-rprx-direct"; });
  add("ss cipher", "ss", [](ProxyNode& n) { n.password = "p"; n.cipher = "aes-256-cfb8"; });
  add("vmess security", "vmess", [](ProxyNode& n) { n.uuid = "u"; n.cipher = "rc4"; });
  add("transport", "vless", [](ProxyNode& n) { n.uuid = "u"; n.network = "kcp"; });
  add("socks5 over TLS", "socks5", [](ProxyNode&) {});
  add("tuic congestion control", "tuic", [](ProxyNode& n) { n.uuid = "u"; n.congestion_control = "reno"; });
  add("TLS fingerprint", "trojan", [](ProxyNode& n) { n.password = "p"; n.fingerprint = "chrome_120"; });
  add("REALITY short id", "vless", [](ProxyNode& n) { n.uuid = "u"; n.reality_public_key = "k"; n.reality_short_id = "xyz"; });
  add("type", "wireguard", [](ProxyNode&) {});
  add("sealed credentials", "trojan", [](ProxyNode& n) { n.password = "enc:v1:AAAA"; });
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_NE(NodeCoreRefusal(row.node), "");
    const std::vector<ProxyNode> nodes = {Node("good", "socks5"), row.node};
    const json config = BuildSingBoxConfig(nodes, {{"good", 21801}, {"bad", 21802}}, 0, {});
    ASSERT_EQ(config["outbounds"].size(), 2u);  // direct and the good node
    EXPECT_EQ(config["outbounds"][1]["tag"], "node-good");
    ASSERT_EQ(config["inbounds"].size(), 1u);
    EXPECT_EQ(config["inbounds"][0]["tag"], "in-good");
  }
  // Values the core takes are no refusal of a value: what is left is only
  // that no proxy engine here speaks REALITY and the vision flow.
  ProxyNode fine = Node("ok", "vless");
  fine.uuid = "u";
  fine.flow = "xtls-rprx-vision";
  fine.network = "WS";
  fine.tls = true;
  fine.fingerprint = "chrome";
  fine.reality_public_key = "k";
  fine.reality_short_id = "0123abcd";
  EXPECT_STREQ(NodeProblemCode(fine), kNodeNoEngineCode);
  EXPECT_EQ(NodeCoreRefusal(fine), NodeEngineGap(fine));
}

TEST(BuildSingBoxConfig, SubscriptionDns) {
  auto sub = [](const std::string& id, std::vector<std::string> dns, const std::string& boot) {
    ProxySubscription s;
    s.id = id;
    s.proxy_dns = std::move(dns);
    s.bootstrap_dns = boot;
    return s;
  };
  auto node = [](const std::string& id, const std::string& server, const std::string& sub_id) {
    ProxyNode n = Node(id, "trojan", server);
    n.subscription_id = sub_id;
    return n;
  };
  const std::vector<ProxyNode> nodes = {
      node("n1", "a.example.test", "doh"),  node("n2", "192.0.2.1", "doh"), node("n3", "b.example.test", "boot"),
      node("n4", "c.example.test", "hostboot"), node("n5", "192.0.2.2", "iponly"),
      node("n6", "d.example.test", "bad"),  node("n7", "e.example.test", "ipdns")};
  const std::vector<ProxySubscription> subs = {
      sub("doh", {"https://dns.example.test/dns-query"}, ""),
      sub("boot", {"tls://dot.example.test"}, "192.0.2.53"),
      sub("hostboot", {"tls://dot2.example.test"}, "udp://boot.example.test"),
      sub("iponly", {"tls://1.1.1.1"}, ""),           // its nodes all use addresses
      sub("nonodes", {"tls://1.1.1.1"}, ""),
      sub("bad", {"dhcp://x", "tls://1.1.1.1"}, ""),  // only the first entry is tried
      sub("ipdns", {"tls://1.1.1.1:853"}, "8.8.8.8"),  // an address needs no resolver
  };
  const json config = BuildSingBoxConfig(nodes, {}, 0, subs);
  EXPECT_EQ(config["dns"].dump(),
            R"({"final":"dns-local","servers":[{"tag":"dns-local","type":"local"},)"
            R"({"domain_resolver":"dns-local","server":"dns.example.test","tag":"dns-sub-doh","type":"https"},)"
            R"({"server":"192.0.2.53","tag":"dns-sub-boot-boot","type":"udp"},)"
            R"({"domain_resolver":"dns-sub-boot-boot","server":"dot.example.test","tag":"dns-sub-boot","type":"tls"},)"
            R"({"domain_resolver":"dns-local","server":"dot2.example.test","tag":"dns-sub-hostboot","type":"tls"},)"
            R"({"server":"1.1.1.1","server_port":853,"tag":"dns-sub-ipdns","type":"tls"}]})");
  EXPECT_EQ(config["route"]["default_domain_resolver"], "dns-local");
  const json& outbounds = config["outbounds"];
  EXPECT_EQ(outbounds[1]["domain_resolver"], "dns-sub-doh");
  EXPECT_FALSE(outbounds[2].contains("domain_resolver"));  // an address is not resolved
  EXPECT_EQ(outbounds[3]["domain_resolver"], "dns-sub-boot");
  EXPECT_FALSE(outbounds[6].contains("domain_resolver"));  // its subscription got no server

  const json plain = BuildSingBoxConfig({node("x", "h.test", "none")}, {}, 0, {sub("none", {}, "")});
  EXPECT_FALSE(plain.contains("dns"));
  EXPECT_FALSE(plain["route"].contains("default_domain_resolver"));
}

TEST(SingBoxConfigFile, OwnerOnlyIndentedUtf8) {
  test_support::TempDir dir;
  const auto path = dir / kProxyRuntimeFileName;
  ProxyNode n = Node("a", "trojan");
  n.password = "pässwörd\xff";
  ASSERT_TRUE(WriteSingBoxConfigFile(path, BuildSingBoxConfig({n}, {{"a", 21801}}, 21800, {})));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = *ReadFile(path);
  EXPECT_EQ(text.rfind("{\n  \"experimental\": {\n    \"clash_api\"", 0), 0u);
  EXPECT_NE(text.find("pässwörd\xef\xbf\xbd"), std::string::npos);
}

}  // namespace
}  // namespace quorl
