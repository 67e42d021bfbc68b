/*
 * Feeds sing-box outbounds, written as JSON text, to NodeFromOutbound and checks the ProxyNode
 * that comes back, or that none does. Each test is a table of rows walked by one loop, with the
 * row's JSON put in the failure trace, so a new case is usually just a new row. The first table
 * compares whole nodes, the second only the transport fields, and the third covers refusals, where
 * a counter kept outside the call tells an unsupported proxy from an entry that is passed over
 * uncounted. That counter is shared between calls and has to be reset before each one.
 */
#include "browser/proxy_singbox_import.h"

#include <gtest/gtest.h>

#include "browser/proxy_import_values.h"

// Expected nodes are written with designated initializers naming only the
// fields a row sets; the others keep their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quorl {
namespace {

// One outbound per row: each sing-box outbound type and its keys.
TEST(NodeFromOutbound, TypesTable) {
  // Designated initializers must follow the order in which ProxyNode declares its fields, so a row
  // that names them in another order does not compile.
  struct Row { std::string outbound; ProxyNode expected; };
  // The rows also fix which key wins. In the first, tag "S" beats name and server_port 8388 beats
  // port 1; the second has neither tag nor server_port, so name and the string port "443" are
  // used; the last has no name at all and gets "h:8080". Entries that are not strings drop out of
  // lists: ["h2",3,"h3"] gives "h2,h3". The vmess row's tls object turns TLS on without an
  // "enabled" key, while the empty one in the anytls row leaves it off. With "enabled":false the
  // trojan row keeps sni and alpn but loses the reality key.
  const Row rows[] = {
      {R"({"type":"shadowsocks","tag":"S","name":"ignored","server":"h","server_port":8388,"port":1,
           "method":"aes-128-gcm","password":"p","plugin":"obfs-local","plugin_opts":"obfs=http"})",
       {.name = "S", .type = "ss", .server = "h", .port = 8388, .password = "p", .cipher = "aes-128-gcm",
        .plugin = "obfs-local", .plugin_opts = "obfs=http"}},
      {R"({"type":"shadowsocks","name":"N","server":"h","port":"443","method":"m","password":"p",
           "plugin":"v2ray-plugin"})",
       {.name = "N", .type = "ss", .server = "h", .port = 443, .password = "p", .cipher = "m",
        .plugin = "v2ray-plugin"}},
      {R"({"type":"vmess","tag":"V","server":"h","server_port":443,"uuid":"u","security":"auto","alter_id":"1",
           "transport":{"type":"GRPC","service_name":"g"},"tls":{"server_name":"s","alpn":["h2",3,"h3"]}})",
       {.name = "V", .type = "vmess", .server = "h", .port = 443, .uuid = "u", .alter_id = 1, .cipher = "auto",
        .network = "grpc", .grpc_service_name = "g", .tls = true, .sni = "s", .alpn = "h2,h3"}},
      {R"({"type":"vless","tag":"L","server":"h","server_port":443,"uuid":"u","flow":"f",
           "transport":{"type":"ws","path":"/p","headers":{"Host":"w"}},
           "tls":{"enabled":true,"server_name":"s","insecure":true,"utls":{"enabled":true,"fingerprint":"chrome"},
                  "reality":{"enabled":true,"public_key":"K","short_id":"ab"}}})",
       {.name = "L", .type = "vless", .server = "h", .port = 443, .uuid = "u", .flow = "f", .network = "ws",
        .ws_host = "w", .ws_path = "/p", .tls = true, .sni = "s", .fingerprint = "chrome", .insecure = true,
        .reality_public_key = "K", .reality_short_id = "ab"}},
      {R"({"type":"trojan","tag":"T","server":"h","server_port":443,"password":"p",
           "tls":{"enabled":false,"sni":"s","alpn":"h2","reality":{"enabled":false,"public_key":"K"}},
           "transport":{"path":"/x","headers":{"host":"lower"}}})",
       {.name = "T", .type = "trojan", .server = "h", .port = 443, .password = "p", .ws_host = "lower",
        .ws_path = "/x", .sni = "s", .alpn = "h2"}},
      {R"({"type":"hysteria2","tag":"Y","server":"h","server_port":443,"password":"p","up_mbps":10,
           "server_ports":["2000:3000",5],"obfs":{"type":"salamander","password":"o"}})",
       {.name = "Y", .type = "hysteria2", .server = "h", .port = 443, .password = "p", .server_ports = "2000:3000",
        .obfs = "salamander", .obfs_password = "o", .up_mbps = 10}},
      {R"({"type":"hysteria2","tag":"Y2","server":"h","server_port":443,"server_ports":"2000:3000"})",
       {.name = "Y2", .type = "hysteria2", .server = "h", .port = 443}},  // a string is not read
      // Port hopping without a port of its own: the first port of the ranges.
      {R"({"type":"hysteria2","tag":"Y3","server":"h","server_ports":["20000:30000","443"],"password":"p"})",
       {.name = "Y3", .type = "hysteria2", .server = "h", .port = 20000, .password = "p",
        .server_ports = "20000:30000,443:443"}},
      {R"({"type":"hysteria","tag":"H","server":"h","server_port":443,"auth_str":"a","obfs":"xs",
           "down_mbps":100})",
       {.name = "H", .type = "hysteria", .server = "h", .port = 443, .password = "a", .obfs_password = "xs",
        .down_mbps = 100}},
      {R"({"type":"tuic","tag":"U","server":"h","server_port":443,"uuid":"u","password":"p",
           "congestion_control":"cubic","udp_relay_mode":"quic"})",
       {.name = "U", .type = "tuic", .server = "h", .port = 443, .password = "p", .uuid = "u",
        .congestion_control = "cubic", .udp_relay_mode = "quic"}},
      {R"({"type":"anytls","tag":"A","server":"h","server_port":443,"password":"p","tls":{}})",
       {.name = "A", .type = "anytls", .server = "h", .port = 443, .password = "p"}},
      {R"({"type":"socks","tag":"K","server":"h","server_port":1080,"username":"u","password":"p","tls":true})",
       {.name = "K", .type = "socks5", .server = "h", .port = 1080, .username = "u", .password = "p",
        .tls = true}},
      {R"({"type":"HTTP","server":"h","port":8080,"cipher":"c","network":"TCP"})",  // proxy.json-style keys
       {.name = "h:8080", .type = "http", .server = "h", .port = 8080, .cipher = "c"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.outbound);
    const std::optional<ProxyNode> node = NodeFromOutbound(json::parse(row.outbound), "sub");
    // ASSERT rather than EXPECT, since the lines below dereference node. A failure ends the whole
    // test, so the rows after it are not run.
    ASSERT_TRUE(node.has_value());
    ProxyNode expected = row.expected;
    // Id and region are copied from the result, so this test does not check them. The rest is
    // compared as one node, which means a field the row leaves out is expected at its default.
    expected.id = node->id;
    expected.region = node->region;
    expected.subscription_id = "sub";
    EXPECT_EQ(*node, expected);
  }
}

// Outbounds as the sing-box documentation writes them.
TEST(NodeFromOutbound, DocumentedTransportsAndNetwork) {
  struct Row { std::string outbound; std::string network; std::string host; std::string path; };
  // The host of an httpupgrade or http transport lands in ws_host, the same field a ws transport
  // uses. A host list loses its empty entry and is joined with commas, so ["", a, b] becomes
  // "a,b". The last two rows keep "network" apart from the transport: "udp" without a transport
  // still gives "tcp", and "tcp" beside a grpc transport gives "grpc".
  const Row rows[] = {
      {R"({"type":"vless","tag":"u","server":"h","server_port":443,"uuid":"u",
           "transport":{"type":"httpupgrade","host":"up.example.com","path":"/up"}})",
       "httpupgrade", "up.example.com", "/up"},
      {R"({"type":"vmess","tag":"h","server":"h","server_port":443,"uuid":"u",
           "transport":{"type":"http","host":["", "a.example.com","b.example.com"],"path":"/h2"}})",
       "http", "a.example.com,b.example.com", "/h2"},
      // "network" limits the outbound to tcp or udp; it is no transport.
      {R"({"type":"trojan","tag":"t","server":"h","server_port":443,"password":"p","network":"udp"})", "tcp", "", ""},
      {R"({"type":"vless","tag":"v","server":"h","server_port":443,"uuid":"u","network":"tcp",
           "transport":{"type":"grpc","service_name":"g"}})",
       "grpc", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.outbound);
    const std::optional<ProxyNode> node = NodeFromOutbound(*ParseJson(row.outbound), "");
    ASSERT_TRUE(node.has_value());
    EXPECT_EQ(node->network, row.network);
    EXPECT_EQ(node->ws_host, row.host);
    EXPECT_EQ(node->ws_path, row.path);
  }
}

TEST(NodeFromOutbound, SkippedAndDropped) {
  struct Row { std::string outbound; int counted; };
  // An unsupported type or plugin counts as 1, even for the ssh row, which has no server or port.
  // Groups, direct entries, unusable addresses and values that are not objects count as 0. The
  // port 443.0 is refused because it is a JSON float, although the first table accepts both 443
  // and "443"; 70000 is above the highest port, 65535.
  const Row rows[] = {
      {R"({"type":"wireguard","server":"h","server_port":1})", 1},
      {R"({"type":"shadowtls","server":"h","server_port":1})", 1},
      {R"({"type":"ssh"})", 1},
      {R"({"type":"shadowsocks","server":"h","server_port":1,"plugin":"kcptun"})", 1},
      {R"({"type":"direct","tag":"direct"})", 0},
      {R"({"type":"selector","outbounds":["a"]})", 0},
      {R"({"type":"vless","server":"h","server_port":443.0,"uuid":"u"})", 0},
      {R"({"type":"vless","server":"","server_port":443})", 0},
      {R"({"type":"vless","server":"h","server_port":70000})", 0},
      {R"([{"type":"vless"}])", 0},
      {R"("vless")", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.outbound);
    // The counter outlives a single call. Without the reset, the rows that expect 0 would still
    // see what the rows before them had added.
    ResetImportSkipCount();
    EXPECT_FALSE(NodeFromOutbound(json::parse(row.outbound), "").has_value());
    EXPECT_EQ(ImportSkipCount(), row.counted);
  }
}

}  // namespace
}  // namespace quorl
