/*
 * Feeds literal documents to ParseSubscription and checks what leaves one call: the nodes in
 * document order, the count of skipped entries and the list of refused nodes with their reasons.
 * The format is not passed in, so detection is tested through the result alone. Tests on nodes and
 * counts mostly go through Parse, while those on refusals call ParseSubscription directly, because
 * Parse does not pass a list for them. The last test joins reader and writer by parsing links that
 * BuildShareLink made. No test needs a network, a file or state left by another.
 */
#include "browser/proxy_subscription.h"

#include <gtest/gtest.h>

#include "browser/proxy_share_links.h"
#include "browser/text_util.h"

namespace quorl {
namespace {

// The nodes and the skip count of one call, held together so that a test can check both from a
// single parse.
struct Parsed {
  std::vector<ProxyNode> nodes;
  // Starts at a value no parse is expected to give, so a call that never writes the count fails
  // even where 0 is expected.
  int skipped = -1;
};

// The count goes in by pointer and is filled during the call, so the nodes and the count always
// belong to the same text. An empty sub is the default for tests that do not look at the
// subscription id.
Parsed Parse(const std::string& text, const std::string& sub = "") {
  Parsed p;
  p.nodes = ParseSubscription(text, sub, &p.skipped);
  return p;
}

// Keeps the order of the nodes, so comparing the result with a list checks the order as well as
// the set: {"B", "A"} would not pass for {"A", "B"}.
std::vector<std::string> Names(const Parsed& p) {
  std::vector<std::string> names;
  for (const ProxyNode& n : p.nodes) names.push_back(n.name);
  return names;
}

// Base64 text broken into lines of `width` characters.
std::string Wrapped(const std::string& text, size_t width, const std::string& newline = "\n") {
  // The last piece may be shorter than the width, as substr stops at the end of the text, and it
  // gets a newline too. The width must be above zero, or the loop would never advance.
  std::string out;
  for (size_t i = 0; i < text.size(); i += width) out += text.substr(i, width) + newline;
  return out;
}

// Eight lines that give three nodes, A, B and C, and a skip count of 2, so not every line without
// a node is counted. The vless line ends in CR LF while the others end in LF: its name must come
// out as "B" with no CR attached. The last line has no newline, which also tests the end of the
// text as a line end.
const char kLinks[] =
    "trojan://p@a.test:443#A\n"
    "\n"
    "# a comment\n"
    "ssr://counted\n"
    "naive+https://u:p@n.test:443\n"
    "vless://u@b.test:443?security=tls#B\r\n"
    "not a link\n"
    "hy2://p@c.test:443#C";

TEST(ParseSubscription, DetectionTable) {
  // Shared by three rows, plain, after a byte-order mark and inside base64, so that only the
  // wrapping differs and each must give the same node Y.
  const std::string clash =
      "proxies:\n  - {name: Y, type: ss, server: y.test, port: 1, cipher: c, password: p}\n";
  struct Row { const char* what; std::string text; std::vector<std::string> names; int skipped; };
  // The counts separate entries that are reported as skipped from those passed over in silence: a
  // wireguard outbound gives 1, but direct, selector and the stray 5 in the bare array give 0. In
  // the last row h1.test:1080:u:p becomes a node named "h1.test:1080", while h2.test:1080, which
  // has no user and password, gives neither a node nor a count.
  const Row rows[] = {
      {"blank", " \r\n\t\n ", {}, 0},
      {"share links, line by line", kLinks, {"A", "B", "C"}, 2},
      {"base64 blob of links", Base64Encode(kLinks), {"A", "B", "C"}, 2},
      {"base64 wrapped over lines, as encoders write it", Wrapped(Base64Encode(kLinks), 76), {"A", "B", "C"}, 2},
      {"base64 wrapped with CRLF", Wrapped(Base64Encode(kLinks), 64, "\r\n"), {"A", "B", "C"}, 2},
      {"byte-order mark before links", "\xEF\xBB\xBF" + std::string(kLinks), {"A", "B", "C"}, 2},
      {"byte-order mark before base64", "\xEF\xBB\xBF" + Base64Encode(kLinks), {"A", "B", "C"}, 2},
      {"byte-order mark inside base64", Base64Encode("\xEF\xBB\xBF" + std::string(kLinks)), {"A", "B", "C"}, 2},
      {"byte-order mark before JSON", "\xEF\xBB\xBF" R"({"type":"http","tag":"O","server":"o.test","server_port":80})",
       {"O"}, 0},
      {"byte-order mark before Clash", "\xEF\xBB\xBF" + clash, {"Y"}, 0},
      {"base64 blob of a Clash document", Base64Encode(clash), {"Y"}, 0},
      {"Clash", clash, {"Y"}, 0},
      {"sing-box configuration",
       R"({"outbounds":[{"type":"direct","tag":"direct"},{"type":"trojan","tag":"J","server":"j.test","server_port":1,"password":"p"}]})",
       {"J"}, 0},
      {"bare outbound array", R"([{"type":"socks","tag":"K","server":"k.test","server_port":1}, 5])", {"K"}, 0},
      {"nodes array", R"({"nodes":[{"type":"http","name":"M","server":"m.test","port":8080}]})", {"M"}, 0},
      {"one outbound", R"({"type":"http","tag":"O","server":"o.test","server_port":80})", {"O"}, 0},
      {"only a counted outbound: returns at once", R"({"outbounds":[{"type":"wireguard","server":"w","server_port":1}]})",
       {}, 1},
      {"only outbounds of other kinds: later steps find nothing",
       R"({"outbounds":[{"type":"direct"},{"type":"selector"}]})", {}, 0},
      {"JSON that is not a document", "[1, 2, 3]", {}, 0},
      {"text starting with a brace but not JSON, then links", "{oops\ntrojan://p@a.test:443#A", {"A"}, 0},
      {"plain socks lines", "h1.test:1080:u:p\nh2.test:1080\n", {"h1.test:1080"}, 0},
  };
  // The checks in this loop are EXPECTs, so a row that fails does not keep the later ones from
  // running, and the trace names the row in the failure message.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Parsed p = Parse(row.text);
    EXPECT_EQ(Names(p), row.names);
    EXPECT_EQ(p.skipped, row.skipped);
  }
}

TEST(ParseSubscription, ClashWithOnlySkippedEntriesStopsThere) {
  // The wireguard entry is counted, so the share-link step never runs on the text.
  const Parsed p = Parse("proxies:\n  - {name: W, type: wireguard, server: w, port: 1}\n# trojan://p@a.test:443#A\n");
  EXPECT_TRUE(p.nodes.empty());
  EXPECT_EQ(p.skipped, 1);
}

TEST(ParseSubscription, NodesAreFinishedForTheSubscription) {
  // The newline between the copies is needed because kLinks ends without one; otherwise the first
  // link of the second copy would run into the name "C". Two copies give 3 + 3 nodes and 2 + 2
  // skips.
  const Parsed p = Parse(std::string(kLinks) + "\n" + kLinks, "sub-1");
  // Stops the test on a wrong count, since nodes[0] and nodes[3] are read below.
  ASSERT_EQ(p.nodes.size(), 6u);  // duplicates are kept
  EXPECT_EQ(p.skipped, 4);
  for (const ProxyNode& n : p.nodes) {
    EXPECT_TRUE(IsValidId(n.id));
    EXPECT_EQ(n.subscription_id, "sub-1");
    // None of the three links names a transport, so the parser has to fill this in itself.
    EXPECT_FALSE(n.network.empty());
  }
  // Indexes 0 and 3 are the same link A from the first and the second copy. Their ids must still
  // differ, so an id cannot be derived from the link's content alone.
  EXPECT_NE(p.nodes[0].id, p.nodes[3].id);
}

// A node's server reaches the core, its resolver and its DNS queries as it
// is: whatever the format, one that is no host name or IP address is left
// out, named, with why; the nodes beside it are kept.
TEST(ParseSubscription, ServersThatAreNoHostNameAreRefusedByName) {
  struct Row { const char* format; std::string text; };
  // Each format carries a different kind of bad server: line breaks, a space, and an exclamation
  // mark. In the Clash row the doubled backslashes leave the escapes \r and \n in the document,
  // and the YAML reader turns them into real CR and LF bytes inside the quoted string.
  const Row rows[] = {
      {"clash",
       "proxies:\n"
       "  - {name: Bad, type: trojan, server: \"x\\r\\nSET pwned 1\\r\\nQUIT\\r\\n.example\", port: 443, password: p}\n"
       "  - {name: Good, type: trojan, server: good.test, port: 443, password: p}\n"},
      {"sing-box",
       R"([{"type":"trojan","tag":"Bad","server":"a b.test","server_port":443,"password":"p"},)"
       R"({"type":"trojan","tag":"Good","server":"good.test","server_port":443,"password":"p"}])"},
      {"links", "trojan://p@bad!host.test:443#Bad\ntrojan://p@good.test:443#Good\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.format);
    std::vector<RefusedNode> refused;
    const std::vector<ProxyNode> nodes = ParseSubscription(row.text, "", nullptr, nullptr, &refused);
    // Has to stop the test when it fails, because the next line reads nodes[0]; the same holds for
    // the refused list below.
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].name, "Good");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].name, "Bad");
    EXPECT_NE(refused[0].why.find("no host name or IP address"), std::string::npos) << refused[0].why;
    EXPECT_NE(RefusedNodesText(refused).find("\"Bad\" was not imported"), std::string::npos);
  }
}

// Every field that goes on the wire as a host name (the TLS server name, a
// WebSocket or HTTP/2 Host, the obfs host) or as a path is checked like the
// server: CR and LF there would reach the server, which may be a service on
// this machine, as lines of their own. Each row's node aims at such a
// service; the clean node beside it is kept.
TEST(ParseSubscription, HostFieldsAndPathsThatWouldEndALineAreRefusedByName) {
  const std::string line = "x\r\nSET pwned 1\r\n.test";
  // The doubled backslashes put the two-character escapes into the document instead of raw line
  // breaks. YAML decodes them only between double quotes, which is why the rows that use this text
  // put it in quotes.
  const std::string yaml_line = "x\\r\\nSET pwned 1\\r\\n.test";
  const std::string json_line = "x\\r\\nSET pwned 1\\r\\n.test";
  const char kUuid[] = "b831381d-6324-4d53-ad4f-8cda48b30811";
  // Appended to each Clash document after the bad entry, to show that a refusal does not end the
  // reading of the list.
  const std::string good = "  - {name: Good, type: trojan, server: good.test, port: 443, password: p}\n";
  struct Row {
    const char* what;
    std::string text;
    const char* why;  // a part of the reason
  };
  const Row rows[] = {
      {"clash sni",
       "proxies:\n  - {name: Bad, type: trojan, server: 127.0.0.1, port: 6379, password: p, sni: \"" + yaml_line +
           "\"}\n" + good,
       "the TLS server name holds the byte 0x0D"},
      {"clash ws Host",
       "proxies:\n  - {name: Bad, type: vmess, server: 127.0.0.1, port: 6379, uuid: " + std::string(kUuid) +
           ", network: ws, ws-opts: {path: /, headers: {Host: \"" + yaml_line + "\"}}}\n" + good,
       "the transport's host holds the byte 0x0D"},
      {"clash ws path",
       "proxies:\n  - {name: Bad, type: vmess, server: 127.0.0.1, port: 6379, uuid: " + std::string(kUuid) +
           ", network: ws, ws-opts: {path: \"/\\r\\nSET pwned 1\"}}\n" + good,
       "the transport's path holds the byte 0x0D"},
      {"clash h2 host",
       "proxies:\n  - {name: Bad, type: vmess, server: 127.0.0.1, port: 6379, uuid: " + std::string(kUuid) +
           ", tls: true, network: h2, h2-opts: {path: /, host: [ok.test, \"" + yaml_line + "\"]}}\n" + good,
       "the transport's host holds the byte 0x0D"},
      {"clash grpc service name",
       "proxies:\n  - {name: Bad, type: vless, server: 127.0.0.1, port: 6379, uuid: " + std::string(kUuid) +
           ", tls: true, network: grpc, grpc-opts: {grpc-service-name: \"a\\r\\nSET pwned 1\"}}\n" + good,
       "the gRPC service name holds the byte 0x0D"},
      {"clash obfs http host",
       "proxies:\n  - {name: Bad, type: ss, server: 127.0.0.1, port: 6379, cipher: aes-128-gcm, password: p, "
       "plugin: obfs, plugin-opts: {mode: http, host: \"" + yaml_line + "\"}}\n" + good,
       "the plugin's option text holds the byte 0x0D"},
      {"clash obfs tls host",
       "proxies:\n  - {name: Bad, type: ss, server: 127.0.0.1, port: 6379, cipher: aes-128-gcm, password: p, "
       "plugin: obfs, plugin-opts: {mode: tls, host: \"a b.test\"}}\n" + good,
       "the plugin's host holds the byte 0x20"},
      {"sing-box server_name",
       R"([{"type":"trojan","tag":"Bad","server":"127.0.0.1","server_port":6379,"password":"p",)"
       R"("tls":{"enabled":true,"server_name":")" + json_line + R"("}},)"
       R"({"type":"trojan","tag":"Good","server":"good.test","server_port":443,"password":"p"}])",
       "the TLS server name"},
      {"sing-box ws Host",
       R"([{"type":"vmess","tag":"Bad","server":"127.0.0.1","server_port":6379,"uuid":")" + std::string(kUuid) +
           R"(","transport":{"type":"ws","path":"/","headers":{"Host":")" + json_line + R"("}}},)"
           R"({"type":"trojan","tag":"Good","server":"good.test","server_port":443,"password":"p"}])",
       "the transport's host"},
      {"trojan link sni", "trojan://p@127.0.0.1:6379?sni=x%0D%0ASET%20pwned%201%0D%0A.test#Bad\n"
                          "trojan://p@good.test:443#Good\n",
       "the TLS server name"},
      {"vless link ws host", "vless://" + std::string(kUuid) +
                                 "@127.0.0.1:6379?type=ws&host=x%0D%0ASET%20pwned%201%0D%0A.test&path=%2F#Bad\n"
                                 "trojan://p@good.test:443#Good\n",
       "the transport's host"},
      {"vmess link host",
       "vmess://" +
           Base64Encode(R"({"v":"2","ps":"Bad","add":"127.0.0.1","port":"6379","id":")" + std::string(kUuid) +
                        R"(","net":"ws","host":")" + json_line + R"(","path":"/"})") +
           "\ntrojan://p@good.test:443#Good\n",
       "the transport's host"},
      {"ss link obfs host",
       "ss://" + Base64Encode("aes-128-gcm:p") +
           "@127.0.0.1:6379/?plugin=obfs-local%3Bobfs%3Dhttp%3Bobfs-host%3Dx%0D%0ASET%20pwned%201#Bad\n"
           "trojan://p@good.test:443#Good\n",
       "the plugin's option text holds the byte 0x0D"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<RefusedNode> refused;
    const std::vector<ProxyNode> nodes = ParseSubscription(row.text, "", nullptr, nullptr, &refused);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].name, "Good");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].name, "Bad");
    EXPECT_NE(refused[0].why.find(row.why), std::string::npos) << refused[0].why;
    // The reason names the byte in hexadecimal and must not repeat it raw, or the message itself
    // would break into lines.
    EXPECT_EQ(refused[0].why.find('\r'), std::string::npos);
  }
}

// Real servers: an underscore in a label (common in providers' lists) and an
// internationalised name are taken in every form, the latter in its "xn--"
// form, which is what a resolver and a TLS server name want.
TEST(ParseSubscription, UnderscoresAndInternationalNamesAreServers) {
  const char kUuid[] = "b831381d-6324-4d53-ad4f-8cda48b30811";
  struct Server {
    std::string written;
    std::string stored;
  };
  // The literals are split after the hex escapes because such an escape takes in all hex digits
  // that follow: without the split, the "c" of "cher" would be read as part of \xBC.
  const Server servers[] = {
      {"hk_01.example.com", "hk_01.example.com"},
      {"b\xC3\xBC" "cher.example", "xn--bcher-kva.example"},
      {"B\xC3\x9C" "CHER.example", "xn--bcher-kva.example"},  // folded as a browser folds it
      {"\xE4\xBE\x8B\xE5\xAD\x90.\xE6\xB5\x8B\xE8\xAF\x95", "xn--fsqu00a.xn--0zwm56d"},
  };
  for (const Server& server : servers) {
    const std::string& s = server.written;
    // One link for each of six schemes, all with the same server. In five of them the name stands
    // in plain text, while vmess carries it inside base64-encoded JSON, so the conversion must
    // work on the decoded field too.
    const std::string links = "trojan://p@" + s + ":443#trojan\n" + "socks5://" + s + ":1080#socks5\n" +
                              "http://" + s + ":8080#http\n" + "vless://" + std::string(kUuid) + "@" + s +
                              ":443?security=tls#vless\n" + "ss://" + Base64Encode("aes-128-gcm:p") + "@" + s +
                              ":8388#ss\n" + "vmess://" +
                              Base64Encode(R"({"v":"2","ps":"vmess","add":")" + s + R"(","port":"443","id":")" +
                                           std::string(kUuid) + R"(","net":"tcp"})") +
                              "\n";
    struct Form {
      const char* what;
      std::string text;
      size_t nodes;
    };
    // The counts are six links, or two entries in the structured formats. The first Clash entry
    // also sets sni to the written name, so its TLS server name has to be converted along with the
    // server.
    const Form forms[] = {
        {"links", links, 6},
        {"base64 of links", Base64Encode(links), 6},
        {"clash", "proxies:\n  - {name: a, type: trojan, server: " + s + ", port: 443, password: p, sni: " + s +
                      "}\n  - {name: b, type: socks5, server: \"" + s + "\", port: 1080}\n",
         2},
        {"sing-box", R"([{"type":"trojan","tag":"a","server":")" + s + R"(","server_port":443,"password":"p"},)" +
                         R"({"type":"socks","tag":"b","server":")" + s + R"(","server_port":1080}])",
         2},
    };
    for (const Form& form : forms) {
      SCOPED_TRACE(std::string(form.what) + " " + s);
      std::vector<RefusedNode> refused;
      const std::vector<ProxyNode> nodes = ParseSubscription(form.text, "", nullptr, nullptr, &refused);
      EXPECT_TRUE(refused.empty()) << (refused.empty() ? "" : refused[0].why);
      ASSERT_EQ(nodes.size(), form.nodes);
      for (const ProxyNode& node : nodes) {
        EXPECT_EQ(node.server, server.stored) << node.name;
        // An empty sni is allowed here, as not every entry sets one; where there is one, it must
        // have the same stored form as the server.
        if (!node.sni.empty()) {
          EXPECT_EQ(node.sni, server.stored);
        }
      }
    }
  }
}

TEST(ParseSubscription, CountIsPerCallAndNullIsAccepted) {
  EXPECT_EQ(ParseSubscription(kLinks, "", nullptr).size(), 3u);
  // Parse hands in a count of -1, so 0 shows that the parser sets the count and does not add to
  // what it finds there.
  EXPECT_EQ(Parse("trojan://p@a.test:443").skipped, 0);  // the previous call's skips are gone
}

TEST(ParseSubscription, ReadsWhatTheWriterWrites) {
  std::string text;
  for (const char* type : {"ss", "vmess", "vless", "trojan", "hysteria2", "hysteria", "tuic", "anytls", "socks5",
                           "http", "https"}) {
    ProxyNode n;
    n.type = type;
    n.name = std::string("node ") + type;
    // An IPv6 address has colons of its own, so the link must keep them apart from the port, and
    // the reader must give the address back without brackets.
    n.server = "2001:db8::9";
    n.port = 1234;
    // Both credentials are set for all types, so one loop body serves links that carry a password
    // and links that carry an id.
    n.password = "pw";
    n.uuid = "id";
    text += BuildShareLink(n) + "\n";
  }
  const Parsed p = Parse(Base64Encode(text));
  ASSERT_EQ(p.nodes.size(), 11u);
  EXPECT_EQ(p.skipped, 0);
  for (const ProxyNode& n : p.nodes) {
    // The name was built from the type, so this also proves that the type survived: a node written
    // as https but read back as http would fail. The space in the name tests its encoding in the
    // link.
    EXPECT_EQ(n.name, "node " + n.type);
    EXPECT_EQ(n.server, "2001:db8::9");
    EXPECT_EQ(n.port, 1234);
  }
}

}  // namespace
}  // namespace quorl
