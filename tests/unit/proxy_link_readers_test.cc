#include "browser/proxy_link_readers.h"

#include <gtest/gtest.h>

#include "browser/proxy_import_values.h"
#include "browser/text_util.h"

// Expected nodes are written with designated initializers naming only the
// fields a row sets; the others keep their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quorl {
namespace {

// Compares a read node with the expected one; the fresh id (and, when the
// row does not name one, the detected region) are taken from the read node.
void ExpectNode(const std::optional<ProxyNode>& read, ProxyNode expected) {
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(IsValidId(read->id));
  expected.id = read->id;
  if (expected.region.empty()) expected.region = read->region;
  EXPECT_EQ(*read, expected);
}

std::string VmessLink(const std::string& json_text) { return "vmess://" + Base64Encode(json_text); }

TEST(ParseShareLink, ValidLinksTable) {
  struct Row { std::string link; ProxyNode expected; };
  const Row rows[] = {
      // Plain host:port:user:password gives socks5 named after its first two fields.
      {"  192.0.2.1:01080:u:p  ",
       {.name = "192.0.2.1:01080", .type = "socks5", .server = "192.0.2.1", .port = 1080, .username = "u",
        .password = "p"}},
      {"h:1080::p",  // an empty user between colons counts
       {.name = "h:1080", .type = "socks5", .server = "h", .port = 1080, .password = "p"}},
      {"SOCKS5://us%2Ber:p+w@h.test:1080#S%20ocks",
       {.name = "S ocks", .type = "socks5", .server = "h.test", .port = 1080, .username = "us+er",
        .password = "p+w"}},
      {"socks://" + Base64Encode("user:pa%41ss") + "@h:1",  // base64 user part taken as decoded
       {.name = "h:1", .type = "socks5", .server = "h", .port = 1, .username = "user", .password = "pa%41ss"}},
      {"socks5h://justuser@h:1",
       {.name = "h:1", .type = "socks5", .server = "h", .port = 1, .username = "justuser"}},
      {"https://u:p@h:8443/",
       {.name = "h:8443", .type = "https", .server = "h", .port = 8443, .username = "u", .password = "p",
        .tls = true}},
      {"http://h:3128",
       {.name = "h:3128", .type = "http", .server = "h", .port = 3128}},
      {"vless://u%2B1@h:443?type=WS&security=tls&servername=s&flow=f&fp=chrome&alpn=h2&allowInsecure=1&host=w"
       "&path=%2Fp&serviceName=g#V",
       {.name = "V", .type = "vless", .server = "h", .port = 443, .uuid = "u+1", .flow = "f", .network = "ws",
        .ws_host = "w", .ws_path = "/p", .grpc_service_name = "g", .tls = true, .sni = "s", .alpn = "h2",
        .fingerprint = "chrome", .insecure = true}},
      {"vless://u@h:443?pbk=K&sid=1",  // a key alone means REALITY
       {.name = "h:443", .type = "vless", .server = "h", .port = 443, .uuid = "u", .tls = true,
        .reality_public_key = "K", .reality_short_id = "1"}},
      {"vless://u@h:443?security=xtls&insecure=true",
       {.name = "h:443", .type = "vless", .server = "h", .port = 443, .uuid = "u", .tls = true, .insecure = true}},
      {"trojan://pw@[2001:db8::1]:443",  // no fragment: named address:port
       {.name = "2001:db8::1:443", .type = "trojan", .server = "2001:db8::1", .port = 443, .password = "pw",
        .tls = true}},
      {"trojan://p%2Bw@h:443?security=none&type=grpc&peer=pe&fp=f&alpn=h2&insecure=1&host=w&path=%2F&servicename=g",
       {.name = "h:443", .type = "trojan", .server = "h", .port = 443, .password = "p+w", .network = "grpc",
        .ws_host = "w", .ws_path = "/", .grpc_service_name = "g", .sni = "pe", .alpn = "h2", .fingerprint = "f",
        .insecure = true}},
      {"hy2://@h:443?mport=1000-2000&up=100&down=1%20Gbps&obfs=salamander&obfs-password=o+p&sni=s&alpn=h3&fp=f"
       "&allowInsecure=1",
       {.name = "h:443", .type = "hysteria2", .server = "h", .port = 443, .tls = true, .sni = "s", .alpn = "h3",
        .fingerprint = "f", .insecure = true, .server_ports = "1000:2000", .obfs = "salamander",
        .obfs_password = "o+p", .up_mbps = 100, .down_mbps = 1000}},
      {"hysteria2://pw@h:443?mport=2000-1000",  // backwards range: no ports
       {.name = "h:443", .type = "hysteria2", .server = "h", .port = 443, .password = "pw", .tls = true}},
      {"hysteria://h:443?auth=a&peer=p&up=5&downmbps=50&obfs=plain&mport=443",
       {.name = "h:443", .type = "hysteria", .server = "h", .port = 443, .password = "a", .tls = true, .sni = "p",
        .server_ports = "443:443", .obfs_password = "plain", .up_mbps = 5, .down_mbps = 50}},
      {"hysteria://user@h:443?protocol=UDP&obfs=xplus",  // xplus names the kind, not the string
       {.name = "h:443", .type = "hysteria", .server = "h", .port = 443, .password = "user", .tls = true}},
      {"anytls://pw@h:443/?peer=p&insecure=1&fp=f&alpn=h2",
       {.name = "h:443", .type = "anytls", .server = "h", .port = 443, .password = "pw", .tls = true, .sni = "p",
        .alpn = "h2", .fingerprint = "f", .insecure = true}},
      {"tuic://u:p%3Aq@h:443?sni=s&alpn=h3&congestion_control=cubic&udp_relay_mode=quic&allow_insecure=1",
       {.name = "h:443", .type = "tuic", .server = "h", .port = 443, .password = "p:q", .uuid = "u", .tls = true,
        .sni = "s", .alpn = "h3", .insecure = true, .congestion_control = "cubic", .udp_relay_mode = "quic"}},
      {"tuic://u@h:443?password=p+q",
       {.name = "h:443", .type = "tuic", .server = "h", .port = 443, .password = "p+q", .uuid = "u", .tls = true}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.link);
    ExpectNode(ParseShareLink(row.link, ""), row.expected);
  }
}

TEST(ParseShareLink, Vmess) {
  ExpectNode(ParseShareLink(VmessLink(R"({"v":"2","ps":"V","add":"h","port":"443","id":"u","aid":"1",
      "scy":"aes-128-gcm","net":"WebSocket","host":"w","path":"/p","tls":"TLS","sni":"s","alpn":"h2","fp":"f"})"),
                            "sub"),
             {.name = "V", .type = "vmess", .server = "h", .port = 443, .uuid = "u", .alter_id = 1,
              .cipher = "aes-128-gcm", .network = "ws", .ws_host = "w", .ws_path = "/p", .tls = true, .sni = "s",
              .alpn = "h2", .fingerprint = "f", .subscription_id = "sub"});
  // gRPC takes its service name from "path"; a missing "scy" means auto.
  ExpectNode(ParseShareLink(VmessLink(R"({"add":"h","port":443,"id":"u","net":"grpc","path":"svc","tls":1})"), ""),
             {.name = "h:443", .type = "vmess", .server = "h", .port = 443, .uuid = "u", .cipher = "auto",
              .network = "grpc", .ws_path = "svc", .grpc_service_name = "svc"});
  // The vless layout under the vmess scheme.
  ExpectNode(ParseShareLink("vmess://u@h:443?security=tls&type=ws#X", ""),
             {.name = "X", .type = "vmess", .server = "h", .port = 443, .uuid = "u", .cipher = "auto",
              .network = "ws", .tls = true});
}

TEST(ParseShareLink, Shadowsocks) {
  const ProxyNode expected{.name = "My Node", .type = "ss", .server = "h", .port = 8388, .password = "p+a%41ss",
                           .cipher = "chacha20-ietf-poly1305"};
  // SIP002 with base64url user information: the password is taken as decoded.
  std::string userinfo = Base64Encode("chacha20-ietf-poly1305:p+a%41ss");
  for (char& c : userinfo) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  ExpectNode(ParseShareLink("ss://" + userinfo + "@h:8388#My%20Node", ""), expected);
  // The older form: the whole body is base64.
  ExpectNode(ParseShareLink("ss://" + Base64Encode("chacha20-ietf-poly1305:p+a%41ss@h:8388") + "#My+Node", ""),
             expected);
  // Plain user information is percent-decoded, '+' kept.
  ExpectNode(ParseShareLink("ss://aes-128-gcm:p%2Fw+x@h:8388/", ""),
             {.name = "h:8388", .type = "ss", .server = "h", .port = 8388, .password = "p/w+x",
              .cipher = "aes-128-gcm"});
  ExpectNode(ParseShareLink("ss://" + Base64Encode("aes-256-gcm:pw") + "@h:1/?plugin=obfs-local%3Bobfs%3Dhttp#P", ""),
             {.name = "P", .type = "ss", .server = "h", .port = 1, .password = "pw", .cipher = "aes-256-gcm",
              .plugin = "obfs-local", .plugin_opts = "obfs=http"});
}

TEST(ParseShareLink, SkippedAndRejected) {
  struct Row { std::string link; int counted; };
  const Row rows[] = {
      {"ssr://abc", 1},
      {"naive+https://u:p@h:443", 1},
      {"WireGuard://x", 1},
      {"hysteria://h:443?protocol=faketcp", 1},
      {"ss://" + Base64Encode("aes-256-gcm:pw") + "@h:1/?plugin=kcptun", 1},
      // Dropped without counting:
      {"", 0},
      {"   ", 0},
      {"# comment", 0},
      {"h:1080", 0},                               // two fields only
      {"h:1080:u:p:x", 0},                         // five fields
      {"h:1080:u:", 0},                            // nothing after a final colon is no field
      {"h h:1080:u:p", 0},                         // blank in host
      {"h:0:u:p", 0},
      {"unknown://u@h:1", 0},
      {"vless://@h:443", 0},                       // no user id
      {"trojan://h:443", 0},                       // no password
      {"anytls://@h:443", 0},
      {"vless://u@h", 0},                          // no port
      {"vless://u@h:99999", 0},
      {"vless://u@[::1", 0},
      {"vmess://" + Base64Encode(R"({"add":"h","port":443})"), 0},      // no id, no second attempt
      {"vmess://" + Base64Encode(R"({"add":"h","port":443.0,"id":"u"})"), 0},
      {"vmess://!!!", 0},
      {"ss://bm90LWJhc2U2NA", 0},                  // decodes, but no '@'
      {"ss://nocolon@h:1", 0},
      {"ss://a:b@h", 0},
      {"ss://@@@", 0},
      {"://", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.link);
    ResetImportSkipCount();
    EXPECT_FALSE(ParseShareLink(row.link, "").has_value());
    EXPECT_EQ(ImportSkipCount(), row.counted);
  }
}

// Links as the formats' own documentation writes them.
TEST(ParseShareLink, DocumentedFormsTable) {
  struct Row { std::string link; ProxyNode expected; };
  const Row rows[] = {
      // hysteria2 and anytls: the port may be left out; it is 443.
      {"hysteria2://letmein@example.com/?insecure=1&obfs=salamander&obfs-password=gawrgura&sni=real.example.com",
       {.name = "example.com:443", .type = "hysteria2", .server = "example.com", .port = 443, .password = "letmein",
        .tls = true, .sni = "real.example.com", .insecure = true, .obfs = "salamander", .obfs_password = "gawrgura"}},
      {"hy2://pw@[2001:db8::1]#six",
       {.name = "six", .type = "hysteria2", .server = "2001:db8::1", .port = 443, .password = "pw", .tls = true}},
      {"anytls://pw@example.com/?sni=s",
       {.name = "example.com:443", .type = "anytls", .server = "example.com", .port = 443, .password = "pw",
        .tls = true, .sni = "s"}},
      // hysteria2 port hopping in the authority: every entry is a hop port.
      {"hysteria2://pw@example.com:123,5000-6000/?sni=s",
       {.name = "example.com:123", .type = "hysteria2", .server = "example.com", .port = 123, .password = "pw",
        .tls = true, .sni = "s", .server_ports = "123:123,5000:6000"}},
      // vmess in the URI form: "encryption" is the vmess security.
      {"vmess://u@h:443?type=ws&security=tls&encryption=chacha20-poly1305&path=%2Fws#V",
       {.name = "V", .type = "vmess", .server = "h", .port = 443, .uuid = "u", .cipher = "chacha20-poly1305",
        .network = "ws", .ws_path = "/ws", .tls = true}},
      // trojan over REALITY.
      {"trojan://pw@h:443?security=reality&pbk=K-ey_&sid=6ba8&sni=www.example.com&fp=chrome&type=tcp#R",
       {.name = "R", .type = "trojan", .server = "h", .port = 443, .password = "pw", .tls = true,
        .sni = "www.example.com", .fingerprint = "chrome", .reality_public_key = "K-ey_", .reality_short_id = "6ba8"}},
      // xray's "raw" is tcp.
      {"vless://u@h:443?type=raw&security=tls",
       {.name = "h:443", .type = "vless", .server = "h", .port = 443, .uuid = "u", .tls = true}},
      // SOCKS5 over TLS keeps its TLS (the core check then refuses it).
      {"socks5://u:p@h:1080?security=tls",
       {.name = "h:1080", .type = "socks5", .server = "h", .port = 1080, .username = "u", .password = "p",
        .tls = true}},
      // SIP002 with its '=' padding percent-encoded, and the older whole-base64 form likewise.
      {"ss://YWVzLTI1Ni1nY206cGFzc3dvcmQ%3D@h:8388#pad",
       {.name = "pad", .type = "ss", .server = "h", .port = 8388, .password = "password", .cipher = "aes-256-gcm"}},
      {"ss://YWVzLTI1Ni1nY206cHdAaDo4Mzg4%3D%3D",
       {.name = "h:8388", .type = "ss", .server = "h", .port = 8388, .password = "pw", .cipher = "aes-256-gcm"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.link);
    ExpectNode(ParseShareLink(row.link, ""), row.expected);
  }
  // vmess JSON: "allowInsecure" as some programs write it.
  const std::optional<ProxyNode> vmess =
      ParseShareLink(VmessLink(R"({"add":"h","port":443,"id":"u","tls":"tls","allowInsecure":true})"), "");
  ASSERT_TRUE(vmess.has_value());
  EXPECT_TRUE(vmess->insecure);
}

// Transports the core does not speak are counted as not imported, never read
// as plain TCP.
TEST(ParseShareLink, UnspokenTransportsAreCounted) {
  const std::string links[] = {
      "vless://u@h:443?type=kcp&headerType=none&seed=s",
      "vless://u@h:443?type=xhttp&path=%2Fx&mode=auto",
      "vless://u@h:443?type=splithttp",
      "trojan://p@h:443?type=kcp",
      "vmess://" + Base64Encode(R"({"add":"h","port":443,"id":"u","net":"kcp"})"),
  };
  for (const std::string& link : links) {
    SCOPED_TRACE(link);
    ResetImportSkipCount();
    EXPECT_FALSE(ParseShareLink(link, "").has_value());
    EXPECT_EQ(ImportSkipCount(), 1);
  }
}

TEST(ParseShareLink, EveryPrefixOfAValidLinkFailsCleanly) {
  const std::string links[] = {
      "vless://u@[2001:db8::1]:443?type=ws&security=reality&pbk=K&sid=1&path=%2Fp#N%20ame",
      "ss://" + Base64Encode("aes-256-gcm:pw") + "@h:8388/?plugin=obfs-local%3Bobfs%3Dhttp#P",
      VmessLink(R"({"add":"h","port":443,"id":"u","ps":"n"})"),
      "tuic://u:p@h:443?sni=s",
  };
  for (const std::string& link : links) {
    for (size_t n = 0; n <= link.size(); ++n) {
      const std::optional<ProxyNode> node = ParseShareLink(link.substr(0, n), "");
      if (node) {
        EXPECT_FALSE(node->server.empty());
        EXPECT_GE(node->port, 1);
        EXPECT_LE(node->port, 65535);
      }
    }
  }
}

}  // namespace
}  // namespace quorl
