#include "browser/proxy_subscription.h"

#include <gtest/gtest.h>

#include "browser/proxy_share_links.h"
#include "browser/text_util.h"

namespace quorl {
namespace {

struct Parsed {
  std::vector<ProxyNode> nodes;
  int skipped = -1;
};

Parsed Parse(const std::string& text, const std::string& sub = "") {
  Parsed p;
  p.nodes = ParseSubscription(text, sub, &p.skipped);
  return p;
}

std::vector<std::string> Names(const Parsed& p) {
  std::vector<std::string> names;
  for (const ProxyNode& n : p.nodes) names.push_back(n.name);
  return names;
}

// Base64 text broken into lines of `width` characters.
std::string Wrapped(const std::string& text, size_t width, const std::string& newline = "\n") {
  std::string out;
  for (size_t i = 0; i < text.size(); i += width) out += text.substr(i, width) + newline;
  return out;
}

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
  const std::string clash =
      "proxies:\n  - {name: Y, type: ss, server: y.test, port: 1, cipher: c, password: p}\n";
  struct Row { const char* what; std::string text; std::vector<std::string> names; int skipped; };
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
  const Parsed p = Parse(std::string(kLinks) + "\n" + kLinks, "sub-1");
  ASSERT_EQ(p.nodes.size(), 6u);  // duplicates are kept
  EXPECT_EQ(p.skipped, 4);
  for (const ProxyNode& n : p.nodes) {
    EXPECT_TRUE(IsValidId(n.id));
    EXPECT_EQ(n.subscription_id, "sub-1");
    EXPECT_FALSE(n.network.empty());
  }
  EXPECT_NE(p.nodes[0].id, p.nodes[3].id);
}

// A node's server reaches the core, its resolver and its DNS queries as it
// is: whatever the format, one that is no host name or IP address is left
// out, named, with why; the nodes beside it are kept.
TEST(ParseSubscription, ServersThatAreNoHostNameAreRefusedByName) {
  struct Row { const char* format; std::string text; };
  const Row rows[] = {
      {"clash",
       "proxies:\n"
       "  - {name: Bad, type: trojan, server: \"x\\r\\nSET pwned 1\\r\\nQUIT\\r\\n.example\", port: 443, password: p}\n"
       "  - {name: Good, type: trojan, server: good.test, port: 443, password: p}\n"},
      {"sing-box",
       R"([{"type":"trojan","tag":"Bad","server":"a b.test","server_port":443,"password":"p"},)"
       R"({"type":"trojan","tag":"Good","server":"good.test","server_port":443,"password":"p"}])"},
      {"links", "trojan://p@bad_host.test:443#Bad\ntrojan://p@good.test:443#Good\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.format);
    std::vector<RefusedNode> refused;
    const std::vector<ProxyNode> nodes = ParseSubscription(row.text, "", nullptr, nullptr, &refused);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].name, "Good");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].name, "Bad");
    EXPECT_NE(refused[0].why.find("no host name or IP address"), std::string::npos) << refused[0].why;
    EXPECT_NE(RefusedNodesText(refused).find("\"Bad\" was not imported"), std::string::npos);
  }
}

TEST(ParseSubscription, CountIsPerCallAndNullIsAccepted) {
  EXPECT_EQ(ParseSubscription(kLinks, "", nullptr).size(), 3u);
  EXPECT_EQ(Parse("trojan://p@a.test:443").skipped, 0);  // the previous call's skips are gone
}

TEST(ParseSubscription, ReadsWhatTheWriterWrites) {
  std::string text;
  for (const char* type : {"ss", "vmess", "vless", "trojan", "hysteria2", "hysteria", "tuic", "anytls", "socks5",
                           "http", "https"}) {
    ProxyNode n;
    n.type = type;
    n.name = std::string("node ") + type;
    n.server = "2001:db8::9";
    n.port = 1234;
    n.password = "pw";
    n.uuid = "id";
    text += BuildShareLink(n) + "\n";
  }
  const Parsed p = Parse(Base64Encode(text));
  ASSERT_EQ(p.nodes.size(), 11u);
  EXPECT_EQ(p.skipped, 0);
  for (const ProxyNode& n : p.nodes) {
    EXPECT_EQ(n.name, "node " + n.type);
    EXPECT_EQ(n.server, "2001:db8::9");
    EXPECT_EQ(n.port, 1234);
  }
}

}  // namespace
}  // namespace quorl
