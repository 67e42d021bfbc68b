#include "browser/proxy_share_links.h"

#include <gtest/gtest.h>

#include "browser/json_util.h"
#include "browser/proxy_import_values.h"
#include "browser/proxy_link_readers.h"
#include "browser/text_util.h"

namespace quorl {
namespace {

ProxyNode Node(const std::string& type, const std::string& server = "h.test", int port = 443) {
  ProxyNode n;
  n.id = "n1";
  n.type = type;
  n.server = server;
  n.port = port;
  return n;
}

TEST(PercentEncode, UnreservedStayEverythingElseEscaped) {
  EXPECT_EQ(PercentEncode("aZ09-._~"), "aZ09-._~");
  EXPECT_EQ(PercentEncode("a b+c/@:;=%"), "a%20b%2Bc%2F%40%3A%3B%3D%25");
  EXPECT_EQ(PercentEncode("香"), "%E9%A6%99");
  EXPECT_EQ(PercentEncode("\xff"), "%FF");
  std::string q;
  AppendQueryParam(q, "a=1");
  AppendQueryParam(q, "b=2");
  EXPECT_EQ(q, "a=1&b=2");
}

TEST(FormatHostPort, BracketsIpv6Only) {
  EXPECT_EQ(FormatHostPort("h.test", 80), "h.test:80");
  EXPECT_EQ(FormatHostPort("192.0.2.1", 1080), "192.0.2.1:1080");
  EXPECT_EQ(FormatHostPort("2001:db8::1", 1080), "[2001:db8::1]:1080");
}

TEST(BuildShareLink, UriFormsTable) {
  struct Row { const char* what; ProxyNode node; std::string expected; };
  std::vector<Row> rows;
  {
    ProxyNode n = Node("ss", "2001:db8::1", 8388);
    n.password = "p@ss:/+";
    n.name = "My Node 香";
    rows.push_back({"ss default cipher, ipv6, raw password in base64", n,
                    "ss://" + Base64Encode("aes-256-gcm:p@ss:/+") + "@[2001:db8::1]:8388#My%20Node%20%E9%A6%99"});
  }
  {
    ProxyNode n = Node("ss");
    n.cipher = "chacha20-ietf-poly1305";
    n.password = "pw";
    n.plugin = "obfs-local";
    n.plugin_opts = "obfs=http;obfs-host=a.test";
    rows.push_back({"ss plugin", n,
                    "ss://" + Base64Encode("chacha20-ietf-poly1305:pw") +
                        "@h.test:443/?plugin=obfs-local%3Bobfs%3Dhttp%3Bobfs-host%3Da.test"});
  }
  {
    ProxyNode n = Node("vless");
    n.uuid = "u-1";
    n.tls = false;
    n.reality_public_key = "K+/";
    n.reality_short_id = "ab";
    n.sni = "s.test";
    n.flow = "xtls-rprx-vision";
    n.fingerprint = "chrome";
    n.network = "grpc";
    n.grpc_service_name = "g s";
    rows.push_back({"vless reality even with tls off", n,
                    "vless://u-1@h.test:443?type=grpc&security=reality&pbk=K%2B%2F&sid=ab&sni=s.test"
                    "&flow=xtls-rprx-vision&fp=chrome&serviceName=g%20s"});
  }
  {
    ProxyNode n = Node("vless");
    n.uuid = "u";
    n.tls = true;
    n.network = "";
    n.ws_host = "w.test";
    n.ws_path = "/p";
    rows.push_back({"vless tls", n, "vless://u@h.test:443?type=tcp&security=tls&host=w.test&path=%2Fp"});
  }
  {
    ProxyNode n = Node("vless");
    n.uuid = "u";
    rows.push_back({"vless none", n, "vless://u@h.test:443?type=tcp&security=none"});
  }
  {
    ProxyNode n = Node("trojan");
    n.password = "a@b:c/d";
    n.network = "ws";
    n.sni = "s";
    n.ws_host = "w";
    n.ws_path = "/x";
    n.insecure = true;
    n.fingerprint = "firefox";
    n.tls = true;
    n.name = "T";
    rows.push_back({"trojan", n,
                    "trojan://a%40b%3Ac%2Fd@h.test:443?type=ws&security=tls&sni=s&fp=firefox&allowInsecure=1&host=w"
                    "&path=%2Fx#T"});
    n.tls = false;
    rows.push_back({"trojan without TLS says so", n,
                    "trojan://a%40b%3Ac%2Fd@h.test:443?type=ws&security=none&sni=s&fp=firefox&allowInsecure=1&host=w"
                    "&path=%2Fx#T"});
  }
  {
    ProxyNode n = Node("hysteria2");
    n.password = "pw";
    rows.push_back({"hysteria2 bare: no '?'", n, "hysteria2://pw@h.test:443"});
  }
  {
    ProxyNode n = Node("hysteria2");
    n.obfs_password = "op";
    rows.push_back({"hysteria2 obfs password first keeps its '&'", n, "hysteria2://@h.test:443?&obfs-password=op"});
  }
  {
    ProxyNode n = Node("hysteria2");
    n.password = "pw";
    n.sni = "s";
    n.insecure = true;
    n.obfs = "salamander";
    n.obfs_password = "op";
    n.server_ports = "1000:2000";
    rows.push_back({"hysteria2 full", n,
                    "hysteria2://pw@h.test:443?sni=s&insecure=1&obfs=salamander&obfs-password=op&mport=1000%3A2000"});
  }
  {
    ProxyNode n = Node("hysteria");
    n.password = "auth";
    n.sni = "p";
    n.insecure = true;
    n.up_mbps = 10;
    n.down_mbps = 50;
    n.alpn = "h3";
    n.obfs_password = "xp";
    n.server_ports = "1:2";
    rows.push_back({"hysteria", n,
                    "hysteria://h.test:443?protocol=udp&auth=auth&peer=p&insecure=1&upmbps=10&downmbps=50&alpn=h3"
                    "&obfs=xplus&obfsParam=xp&mport=1%3A2"});
  }
  {
    ProxyNode n = Node("hysteria");
    rows.push_back({"hysteria bare", n, "hysteria://h.test:443?protocol=udp"});
  }
  {
    ProxyNode n = Node("anytls");
    n.password = "pw";
    rows.push_back({"anytls bare keeps the '/'", n, "anytls://pw@h.test:443/"});
  }
  {
    ProxyNode n = Node("anytls");
    n.password = "pw";
    n.insecure = true;
    n.fingerprint = "firefox";
    n.alpn = "h2,http/1.1";
    rows.push_back({"anytls", n, "anytls://pw@h.test:443/?insecure=1&fp=firefox&alpn=h2%2Chttp%2F1.1"});
  }
  {
    ProxyNode n = Node("tuic");
    n.uuid = "u";
    n.password = "p";
    n.sni = "s";
    n.congestion_control = "bbr";
    n.udp_relay_mode = "quic";
    rows.push_back({"tuic", n, "tuic://u:p@h.test:443?sni=s&congestion_control=bbr&udp_relay_mode=quic"});
  }
  {
    ProxyNode n = Node("tuic");
    n.uuid = "u";
    rows.push_back({"tuic bare", n, "tuic://u:@h.test:443"});
  }
  {
    ProxyNode n = Node("socks5", "127.0.0.1", 1080);
    rows.push_back({"socks5 no user part", n, "socks5://127.0.0.1:1080"});
  }
  {
    ProxyNode n = Node("https");
    n.username = "u s";
    n.password = "p:w";
    rows.push_back({"https user part", n, "https://u%20s:p%3Aw@h.test:443"});
  }
  {
    ProxyNode n = Node("http");
    n.password = "only";
    rows.push_back({"http password only", n, "http://:only@h.test:443"});
  }
  {
    ProxyNode n = Node("wireguard");
    n.name = "x";
    rows.push_back({"unknown type links as socks5", n, "socks5://h.test:443#x"});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(BuildShareLink(row.node), row.expected);
  }
}

TEST(BuildShareLink, VmessJson) {
  ProxyNode n = Node("vmess", "2001:db8::1", 443);
  n.name = "名 \xff";
  n.uuid = "u";
  n.cipher = "";
  n.network = "";
  const std::string link = BuildShareLink(n);
  ASSERT_EQ(link.rfind("vmess://", 0), 0u);
  EXPECT_EQ(link.find('#'), std::string::npos);
  const std::string text = *Base64Decode(link.substr(8));
  EXPECT_EQ(text,
            "{\"add\":\"2001:db8::1\",\"aid\":0,\"alpn\":\"\",\"fp\":\"\",\"host\":\"\",\"id\":\"u\",\"net\":\"tcp\","
            "\"path\":\"\",\"port\":443,\"ps\":\"名 \xef\xbf\xbd\",\"scy\":\"auto\",\"sni\":\"\",\"tls\":\"\","
            "\"type\":\"none\",\"v\":\"2\"}");

  n.network = "grpc";
  n.grpc_service_name = "svc";
  n.ws_path = "/not-used";
  n.tls = true;
  const json j = *ParseJson(*Base64Decode(BuildShareLink(n).substr(8)));
  EXPECT_EQ(j["path"], "svc");
  EXPECT_EQ(j["tls"], "tls");
  EXPECT_EQ(j["net"], "grpc");
}

// Every form read back gives the fields it carries. The lossy ones by design:
// vless drops alpn and insecure; trojan drops fingerprint and alpn (and the
// gRPC service name); tuic drops udp_relay_mode, alpn and insecure; hysteria2
// drops alpn and fingerprint; ss, http, https and socks5 carry no TLS options;
// vmess drops flow and the REALITY pair; no form carries id, region, latency
// or subscription.
TEST(ShareLinkRoundTrip, LinkNodeLink) {
  struct Row { std::string type; std::vector<std::string> lossy; };
  const Row rows[] = {
      {"vmess", {"flow", "reality"}},
      {"ss", {}},
      {"vless", {}},
      {"trojan", {}},
      {"hysteria2", {}},
      {"hysteria", {}},
      {"anytls", {}},
      {"tuic", {}},
      {"socks5", {}},
      {"http", {}},
      {"https", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    ProxyNode n = Node(row.type, "2001:db8::7", 8443);
    n.name = "Node + 名 #1";
    n.password = "a+b c%41@:/?#&=";
    n.uuid = "0d2f0c1e-+/";
    n.username = row.type == "socks5" || row.type == "http" || row.type == "https" ? "us+er" : "";
    const std::string link = BuildShareLink(n);
    const std::optional<ProxyNode> read = ParseShareLink(link, "sub");
    ASSERT_TRUE(read.has_value()) << link;
    EXPECT_EQ(read->server, n.server);
    EXPECT_EQ(read->port, n.port);
    EXPECT_EQ(read->name, n.name);
    EXPECT_EQ(read->type, n.type);
    EXPECT_EQ(read->subscription_id, "sub");
    EXPECT_EQ(BuildShareLink(*read), link) << "link -> node -> link";
  }
}

// What the reader reads, the writer writes: for every form a node with every
// field the form carries comes back equal (its id and region aside).
TEST(ShareLinkRoundTrip, EveryFieldTheReaderReads) {
  auto node = [](const std::string& type) {
    ProxyNode n = Node(type, "2001:db8::7", 8443);
    n.name = "Node + 名";
    return n;
  };
  std::vector<ProxyNode> nodes;
  ProxyNode v = node("vless");
  v.uuid = "u+1";
  v.network = "grpc";
  v.tls = true;
  v.sni = "s";
  v.flow = "xtls-rprx-vision";
  v.fingerprint = "chrome";
  v.alpn = "h2,http/1.1";
  v.insecure = true;
  v.ws_host = "w";
  v.ws_path = "/p+q";
  v.grpc_service_name = "g";
  v.reality_public_key = "k";
  v.reality_short_id = "ab";
  nodes.push_back(v);
  ProxyNode vless_plain = node("vless");
  vless_plain.uuid = "u";
  nodes.push_back(vless_plain);  // security=none

  ProxyNode t = node("trojan");
  t.password = "p@ss:/?#";
  t.network = "grpc";
  t.tls = true;
  t.sni = "s";
  t.fingerprint = "firefox";
  t.alpn = "h2";
  t.insecure = true;
  t.ws_host = "w";
  t.ws_path = "/p";
  t.grpc_service_name = "g";
  nodes.push_back(t);
  ProxyNode t_reality = t;
  t_reality.network = "tcp";
  t_reality.grpc_service_name.clear();
  t_reality.reality_public_key = "k";
  t_reality.reality_short_id = "01";
  nodes.push_back(t_reality);
  ProxyNode t_plain = node("trojan");
  t_plain.password = "p";
  t_plain.network = "ws";
  t_plain.tls = false;  // security=none, behind a TLS-ending front
  nodes.push_back(t_plain);

  ProxyNode h2 = node("hysteria2");
  h2.password = "p";
  h2.tls = true;
  h2.sni = "s";
  h2.insecure = true;
  h2.obfs = "salamander";
  h2.obfs_password = "o+p";
  h2.alpn = "h3";
  h2.fingerprint = "chrome";
  h2.server_ports = "2000:3000,4000:4000";
  h2.up_mbps = 50;
  h2.down_mbps = 200;
  nodes.push_back(h2);

  ProxyNode hy = node("hysteria");
  hy.password = "a+b";
  hy.tls = true;
  hy.sni = "s";
  hy.insecure = true;
  hy.up_mbps = 10;
  hy.down_mbps = 20;
  hy.alpn = "h3";
  hy.obfs_password = "o+p";
  hy.server_ports = "1000:2000,443:443";
  nodes.push_back(hy);

  ProxyNode a = node("anytls");
  a.password = "p";
  a.tls = true;
  a.sni = "s";
  a.insecure = true;
  a.fingerprint = "safari";
  a.alpn = "h2";
  nodes.push_back(a);

  ProxyNode tu = node("tuic");
  tu.uuid = "u";
  tu.password = "p";
  tu.tls = true;
  tu.sni = "s";
  tu.alpn = "h3";
  tu.congestion_control = "bbr";
  tu.udp_relay_mode = "quic";
  tu.insecure = true;
  nodes.push_back(tu);

  ProxyNode vm = node("vmess");
  vm.uuid = "u";
  vm.alter_id = 2;
  vm.cipher = "aes-128-gcm";
  vm.network = "ws";
  vm.ws_host = "w";
  vm.ws_path = "/p";
  vm.tls = true;
  vm.sni = "s";
  vm.alpn = "h2";
  vm.fingerprint = "chrome";
  vm.insecure = true;
  nodes.push_back(vm);

  ProxyNode ss = node("ss");
  ss.cipher = "aes-128-gcm";
  ss.password = "p:w@x";
  ss.plugin = "obfs-local";
  ss.plugin_opts = "obfs=http;obfs-host=h";
  nodes.push_back(ss);

  for (const char* type : {"socks5", "http", "https"}) {
    ProxyNode d = node(type);
    d.username = "u:1";
    d.password = "p@2";
    d.tls = std::string(type) == "https";
    nodes.push_back(d);
  }
  ProxyNode socks_tls = node("socks5");
  socks_tls.tls = true;
  nodes.push_back(socks_tls);

  for (const ProxyNode& n : nodes) {
    const std::string link = BuildShareLink(n);
    SCOPED_TRACE(link);
    std::optional<ProxyNode> read = ParseShareLink(link, "");
    ASSERT_TRUE(read.has_value());
    read->id = n.id;
    read->region = n.region;
    EXPECT_EQ(*read, n);
  }
}

// An http node with TLS is an HTTPS proxy: its link must not say http.
TEST(BuildShareLink, HttpWithTlsIsHttps) {
  ProxyNode n = Node("http", "h.test", 8443);
  n.tls = true;
  EXPECT_EQ(BuildShareLink(n), "https://h.test:8443");
  const std::optional<ProxyNode> read = ParseShareLink(BuildShareLink(n), "");
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->tls);
}

}  // namespace
}  // namespace quorl
