/*
 * Checks how Clash YAML text becomes ProxyNode values, at two levels: ParseClashProxyMap flattens
 * one item to dotted lower-case keys, and ParseClashYaml turns a document into nodes. Read wraps
 * the second: it clears the shared skip counter, parses under the subscription id "sub" and can
 * hand back the count. The suites named NodeFromClashProxy also go through Read, with a document
 * that is a list of one item. Full-node tables take id and region from the result, so those two
 * fields are not checked there. Later tests cover section ends, nesting, damaged text and the DNS
 * section.
 */
#include "browser/proxy_clash.h"

#include <gtest/gtest.h>

#include "browser/proxy_import_values.h"

// Expected nodes are written with designated initializers naming only the
// fields a row sets; the others keep their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quorl {
namespace {

// The skip counter lives outside the parse call, so it is cleared first and read straight after;
// without the reset, a row would also see the skips of rows before it. Pass `counted` only where
// the count matters; null leaves it unread.
std::vector<ProxyNode> Read(const std::string& text, int* counted = nullptr) {
  ResetImportSkipCount();
  std::vector<ProxyNode> nodes = ParseClashYaml(text, "sub");
  if (counted) *counted = ImportSkipCount();
  return nodes;
}

TEST(ParseClashProxyMap, FlattensNestedMapsAndLists) {
  // The item mixes what a split on commas or colons would get wrong: a quoted comma, a quoted
  // colon, a map two levels deep and a list. Key case is folded (Name to name, Host to host) while
  // values keep theirs.
  const ClashProxyMap m = ParseClashProxyMap(
      "{ Name: 'a, b', server: \"x:y\", ws-opts: {path: /p, headers: {Host: h}}, alpn: [h2, 'http/1.1'],"
      " empty: , groups: [{a: 1}] }");
  EXPECT_EQ(m.at("name"), "a, b");
  EXPECT_EQ(m.at("server"), "x:y");
  EXPECT_EQ(m.at("ws-opts.path"), "/p");
  EXPECT_EQ(m.at("ws-opts.headers.host"), "h");
  // List elements lose their quotes and are joined by a comma without a space, the form the node's
  // alpn field takes too.
  EXPECT_EQ(m.at("alpn"), "h2,http/1.1");
  // A key without a value is still present, with an empty string, and so is told apart from a key
  // that was not written.
  EXPECT_EQ(m.at("empty"), "");
  EXPECT_EQ(m.at("groups"), "");  // a list of maps holds no value of an entry
  EXPECT_TRUE(ParseClashProxyMap("{}").empty());
  EXPECT_TRUE(ParseClashProxyMap("{a: '1}").empty());  // not YAML
}

// One flow item per row: each Clash key family and where it lands.
TEST(NodeFromClashProxy, KeysTable) {
  // `item` is the flow map without its list dash, which the loop adds. `expected` leaves out id,
  // region and subscription_id, which are filled in before the compare.
  struct Row { std::string item; ProxyNode expected; };
  const Row rows[] = {
      {"{name: s, type: Shadowsocks, server: h, port: '8388', cipher: aes-128-gcm, password: 'p+w'}",
       {.name = "s", .type = "ss", .server = "h", .port = 8388, .password = "p+w", .cipher = "aes-128-gcm"}},
      {"{name: v, type: vmess, server: h, port: 443, uuid: u, alterId: 2, cipher: auto, network: WS, tls: true,"
       " Servername: s, skip-cert-verify: yes, client-fingerprint: chrome, alpn: [h2, http/1.1],"
       " ws-opts: {path: /p, headers: {Host: w}}}",
       {.name = "v", .type = "vmess", .server = "h", .port = 443, .uuid = "u", .alter_id = 2, .cipher = "auto",
        .network = "ws", .ws_host = "w", .ws_path = "/p", .tls = true, .sni = "s", .alpn = "h2,http/1.1",
        .fingerprint = "chrome", .insecure = true}},
      {"{name: l, type: vless, server: h, port: 443, uuid: u, flow: xtls-rprx-vision, network: grpc, sni: s,"
       " grpc-opts: {grpc-service-name: g}, reality-opts: {public-key: K, short-id: '01'}}",
       {.name = "l", .type = "vless", .server = "h", .port = 443, .uuid = "u", .flow = "xtls-rprx-vision",
        .network = "grpc", .grpc_service_name = "g", .tls = true, .sni = "s", .reality_public_key = "K",
        .reality_short_id = "01"}},
      {"{name: t, type: trojan, server: h, port: 443, password: p, peer: pe, fingerprint-client: f}",
       {.name = "t", .type = "trojan", .server = "h", .port = 443, .password = "p", .tls = true, .sni = "pe",
        .fingerprint = "f"}},
      {"{name: y, type: hy2, server: h, port: 443, password: p, obfs: salamander, obfs-password: o,"
       " ports: '1000-2000,3000', up: 1 Gbps, down: 500 kbps}",
       {.name = "y", .type = "hysteria2", .server = "h", .port = 443, .password = "p", .tls = true,
        .server_ports = "1000:2000,3000:3000", .obfs = "salamander", .obfs_password = "o", .up_mbps = 1000,
        .down_mbps = 1}},
      {"{name: hy, type: hysteria, server: h, port: 443, auth_str: a, password: ignored, obfs: xs, protocol: udp,"
       " up: 30, down: 100}",
       {.name = "hy", .type = "hysteria", .server = "h", .port = 443, .password = "a", .tls = true,
        .obfs_password = "xs", .up_mbps = 30, .down_mbps = 100}},
      {"{name: tu, type: tuic, server: h, port: 443, uuid: u, password: p, congestion-controller: bbr,"
       " udp-relay-mode: native}",
       {.name = "tu", .type = "tuic", .server = "h", .port = 443, .password = "p", .uuid = "u", .tls = true,
        .congestion_control = "bbr", .udp_relay_mode = "native"}},
      {"{name: a, type: anytls, server: h, port: 443, password: p}",
       {.name = "a", .type = "anytls", .server = "h", .port = 443, .password = "p", .tls = true}},
      {"{name: so, type: socks, server: h, port: 1080, username: u, password: p}",
       {.name = "so", .type = "socks5", .server = "h", .port = 1080, .username = "u", .password = "p"}},
      {"{name: ht, type: http, server: h, port: 8080, tls: 1}",
       {.name = "ht", .type = "http", .server = "h", .port = 8080, .tls = true}},
      {"{name: ob, type: ss, server: h, port: 1, cipher: c, password: p, plugin: obfs,"
       " plugin-opts: {mode: tls, host: ho}}",
       {.name = "ob", .type = "ss", .server = "h", .port = 1, .password = "p", .cipher = "c",
        .plugin = "obfs-local", .plugin_opts = "obfs=tls;obfs-host=ho"}},
      {"{name: v2, type: ss, server: h, port: 1, cipher: c, password: p, plugin: v2ray-plugin,"
       " plugin-opts: {tls: true, host: ho, path: /x, skip-cert-verify: true, mux: true}}",
       {.name = "v2", .type = "ss", .server = "h", .port = 1, .password = "p", .cipher = "c",
        .plugin = "v2ray-plugin", .plugin_opts = "mode=websocket;tls;host=ho;path=/x;skip-cert-verify"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.item);
    const std::vector<ProxyNode> nodes = Read("- " + row.item);
    // ASSERT, since nodes[0] is read next; it leaves the whole test, so rows after a failing one
    // do not run.
    ASSERT_EQ(nodes.size(), 1u);
    ProxyNode expected = row.expected;
    // The rows give no id or region, so both are copied from the result to keep them out of the
    // compare. The subscription id is written out instead, which does check that "sub" reached the
    // node.
    expected.id = nodes[0].id;
    expected.region = nodes[0].region;
    expected.subscription_id = "sub";
    EXPECT_EQ(nodes[0], expected);
  }
}

// None of these items gives a node; what differs is whether the user is to hear of it through the
// skip count. An entry that asks for something not carried (wireguard, hysteria over faketcp, tuic
// with a token, the kcptun plugin) counts 1. One that is incomplete, such as a missing type,
// server or password or a port of 0, counts 0. Hysteria with protocol udp is kept, as the table
// above shows.
TEST(NodeFromClashProxy, SkippedAndDropped) {
  struct Row { std::string item; int counted; };
  const Row rows[] = {
      {"{name: w, type: wireguard, server: h, port: 1}", 1},
      {"{name: sel, type: select, proxies: [a, b]}", 0},    // a group: no server, not counted
      {"{name: x, server: h, port: 1}", 0},                 // no type
      {"{name: hy, type: hysteria, server: h, port: 1, protocol: faketcp}", 1},
      {"{name: tu, type: tuic, server: h, port: 1, token: t}", 1},
      {"{name: ss, type: ss, server: h, port: 1, plugin: kcptun}", 1},
      {"{name: a, type: anytls, server: h, port: 1}", 0},   // no password
      {"{name: p, type: ss, server: h, port: 0}", 0},
      {"{name: p, type: ss, server: h}", 0},
      {"{name: p, type: ss, port: 1}", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.item);
    // No row expects -1, so a count that was not written cannot pass for a 0.
    int counted = -1;
    // Read fills `counted` while this line is evaluated, so the compare has to come after it.
    EXPECT_TRUE(Read("- " + row.item, &counted).empty());
    EXPECT_EQ(counted, row.counted);
  }
}

TEST(ParseClashYaml, BlockItemsStopAtTheNextSection) {
  // The text mixes block and flow items, and LF and CRLF line ends: the blank line and item C use
  // CRLF. The entry under proxy-groups has a type, server and port like a proxy's, yet must not
  // become a fourth node; the top-level port belongs to no node either.
  const std::string text =
      "port: 7890\n"
      "proxies:\n"
      "  - name: \"A\"\n"
      "    type: ss\n"
      "    server: a.test\n"
      "    port: 1\n"
      "    cipher: aes-128-gcm\n"
      "    password: p\n"
      "  - {name: B, type: trojan, server: b.test, port: 2, password: p}\n"
      "  # a comment\n"
      "\r\n"
      "  - name: C\r\n"
      "    type: vless\r\n"
      "    server: c.test\r\n"
      "    port: 3\r\n"
      "    uuid: u\r\n"
      "proxy-groups:\n"
      "  - name: G\n"
      "    type: ss\n"
      "    server: g.test\n"
      "    port: 4\n";
  const std::vector<ProxyNode> nodes = Read(text);
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0].name, "A");
  EXPECT_EQ(nodes[1].name, "B");
  EXPECT_EQ(nodes[2].name, "C");
  // The line in the text ends in CRLF, so this also shows that no carriage return stays on the
  // value.
  EXPECT_EQ(nodes[2].uuid, "u");
}

// The list is the document's root here, as when someone pastes bare items. B shows that socks5
// needs no user name or password, and G, a group without a server, is left out.
TEST(ParseClashYaml, FlowItemsWithoutProxiesKey) {
  const std::vector<ProxyNode> nodes = Read(
      "- {name: A, type: ss, server: a, port: 1, cipher: c, password: p}\n"
      "- {name: B, type: socks5, server: b, port: 2}\n"
      "- {name: G, type: select}\n");
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[1].type, "socks5");
}

TEST(ParseClashYaml, NestedBlockMapsAndLists) {
  // Rows append their body to this item, so each body is indented by four spaces to go on with the
  // same map. No network key is given: the ws options are read all the same.
  const std::string item_head =
      "proxies:\n"
      "  - name: N\n"
      "    type: vmess\n"
      "    server: h\n"
      "    port: 443\n"
      "    uuid: u\n";
  struct Row { const char* what; std::string body; std::string ws_path; std::string ws_host; std::string alpn; };
  // The second row guards the way back out of a nested map: after headers ends, path must be filed
  // as ws-opts.path, not ws-opts.headers.path. Rows without an alpn key expect it empty.
  const Row rows[] = {
      {"block ws-opts with block headers",
       "    ws-opts:\n      path: /p\n      headers:\n        Host: w\n    alpn:\n      - h2\n      - 'http/1.1'\n",
       "/p", "w", "h2,http/1.1"},
      {"headers before path: the path still belongs to ws-opts",
       "    ws-opts:\n      headers:\n        Host: w\n      path: /p\n    alpn: [h2]\n", "/p", "w", "h2"},
      {"flow ws-opts on the key line", "    ws-opts: {path: /p, headers: {Host: w}}\n", "/p", "w", ""},
      {"block ws-opts with flow headers", "    ws-opts:\n      path: /p\n      headers: {Host: w}\n", "/p", "w", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::vector<ProxyNode> nodes = Read(item_head + row.body);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].ws_path, row.ws_path);
    EXPECT_EQ(nodes[0].ws_host, row.ws_host);
    EXPECT_EQ(nodes[0].alpn, row.alpn);
  }
}

TEST(ParseClashYaml, BlockPluginOptionsAndReality) {
  // The dashes stand in the same column as the proxies key, which YAML allows, so indentation
  // alone cannot mark where the list ends.
  const std::vector<ProxyNode> nodes = Read(
      "proxies:\n"
      "- name: S\n"
      "  type: ss\n"
      "  server: h\n"
      "  port: 1\n"
      "  cipher: c\n"
      "  password: p\n"
      "  plugin: v2ray-plugin\n"
      "  plugin-opts:\n"
      "    mode: websocket\n"
      "    tls: true\n"
      "    mux: false\n"
      "- name: R\n"
      "  type: vless\n"
      "  server: h\n"
      "  port: 2\n"
      "  uuid: u\n"
      "  reality-opts:\n"
      "    public-key: K\n"
      "    short-id: ab\n");
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].plugin, "v2ray-plugin");
  // A true tls is written as a bare word and a false mux as mux=0. With mux true, as in the v2ray
  // row of the keys table, nothing is written for it; that row also gets mode=websocket without
  // naming a mode.
  EXPECT_EQ(nodes[0].plugin_opts, "mode=websocket;tls;mux=0");
  EXPECT_EQ(nodes[1].reality_public_key, "K");
  EXPECT_EQ(nodes[1].reality_short_id, "ab");
  // R has no tls key; the reality options switch it on. A plain vless node stays without TLS, as
  // the grpc row of the next table shows.
  EXPECT_TRUE(nodes[1].tls);
}

// Documents as people write them, after the Clash and mihomo documentation:
// each row is one document and the node fields it must give.
TEST(ParseClashYaml, RealWorldDocumentsTable) {
  struct Row { const char* what; std::string text; ProxyNode expected; };
  const Row rows[] = {
      {"inline comments end before the value",
       "proxies: # the list\n"
       "  - name: hy2   # a node\n"
       "    type: hysteria2\n"
       "    server: h.test\n"
       "    port: 443\n"
       "    password: 'p#1'  # quoted '#' stays\n"
       "    obfs: salamander # only salamander exists\n"
       "    obfs-password: o\n",
       {.name = "hy2", .type = "hysteria2", .server = "h.test", .port = 443, .password = "p#1", .tls = true,
        .obfs = "salamander", .obfs_password = "o"}},
      {"a comment after the plugin keeps the node",
       "proxies:\n"
       "- {name: ob, type: ss, server: h, port: 1, cipher: aes-128-gcm, password: p, plugin: obfs, # simple-obfs\n"
       "   plugin-opts: {mode: tls, host: bing.com}}\n",
       {.name = "ob", .type = "ss", .server = "h", .port = 1, .password = "p", .cipher = "aes-128-gcm",
        .plugin = "obfs-local", .plugin_opts = "obfs=tls;obfs-host=bing.com"}},
      {"a plain value with an apostrophe",
       "proxies:\n  - name: Bob's node\n    type: trojan\n    server: h\n    port: 443\n    password: it's\n",
       {.name = "Bob's node", .type = "trojan", .server = "h", .port = 443, .password = "it's", .tls = true}},
      {"double-quoted escapes",
       "proxies:\n  - {name: \"A\\u00e9\\tB\", type: trojan, server: h, port: 443, password: \"q\\\"x\"}\n",
       {.name = "A\xC3\xA9\tB", .type = "trojan", .server = "h", .port = 443, .password = "q\"x", .tls = true}},
      {"anchors and merge keys",
       "base: &base {type: vmess, port: 443, uuid: u, cipher: auto, tls: true}\n"
       "proxies:\n"
       "  - <<: *base\n"
       "    name: m\n"
       "    server: h\n"
       "    port: 8443\n",
       {.name = "m", .type = "vmess", .server = "h", .port = 8443, .uuid = "u", .cipher = "auto", .tls = true}},
      {"a dash on its own line",
       "proxies:\n  -\n    name: d\n    type: socks5\n    server: h\n    port: 1080\n",
       {.name = "d", .type = "socks5", .server = "h", .port = 1080}},
      {"a flow map over several lines",
       "proxies:\n  - {name: f, type: vless, server: h, port: 443,\n     uuid: u, network: grpc,\n"
       "     grpc-opts: {grpc-service-name: g}}\n",
       {.name = "f", .type = "vless", .server = "h", .port = 443, .uuid = "u", .network = "grpc",
        .grpc_service_name = "g"}},
      {"h2-opts: host list and path",
       "proxies:\n  - name: h2\n    type: vmess\n    server: h\n    port: 443\n    uuid: u\n    network: h2\n"
       "    tls: true\n    h2-opts:\n      host: [a.test, b.test]\n      path: /x\n",
       {.name = "h2", .type = "vmess", .server = "h", .port = 443, .uuid = "u", .network = "h2",
        .ws_host = "a.test,b.test", .ws_path = "/x", .tls = true}},
      {"mihomo's HTTP upgrade switch",
       "proxies:\n  - {name: u, type: vless, server: h, port: 80, uuid: u,  network: ws,\n"
       "     ws-opts: {path: /up, headers: {Host: w}, v2ray-http-upgrade: true}}\n",
       {.name = "u", .type = "vless", .server = "h", .port = 80, .uuid = "u", .network = "httpupgrade",
        .ws_host = "w", .ws_path = "/up"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::vector<ProxyNode> nodes = Read(row.text);
    ASSERT_EQ(nodes.size(), 1u);
    ProxyNode expected = row.expected;
    // As in the keys table, id and region come from the result and are not checked here.
    expected.id = nodes[0].id;
    expected.region = nodes[0].region;
    expected.subscription_id = "sub";
    EXPECT_EQ(nodes[0], expected);
  }
}

// A document the YAML parser rejects as a whole must still give the proxies that can be read from
// it, and hostile input must end in a result, not a crash or a hang.
TEST(ParseClashYaml, DamagedDocumentsStillGiveTheirProxies) {
  // A rules section that is not YAML does not cost the proxies above it.
  EXPECT_EQ(Read("proxies:\n  - {name: a, type: socks5, server: h, port: 1}\nrules:\n  - [unclosed\n").size(), 1u);
  // Pasted flow lines among other text.
  EXPECT_EQ(Read("some words: [\n- {name: a, type: socks5, server: h, port: 1}\n").size(), 1u);
  // Merges of merges: a short text naming one map 10^9 times is walked within
  // a budget, and the entry's own keys still count.
  std::string bomb = "a: &a {k: v}\n";
  char prev = 'a';
  // `prev` trails `c` by one letter, so b merges a ten times, c merges b ten times, and so on up
  // to j. That is nine levels of ten, hence 10^9 visits to a if every alias were followed.
  for (char c = 'b'; c <= 'j'; ++c, ++prev) {
    bomb += std::string(1, c) + ": &" + c + " {<<: [";
    for (int i = 0; i < 10; ++i) bomb += std::string(i ? ", " : "") + "*" + prev;
    bomb += "]}\n";
  }
  // The merge stands before the entry's own keys, so spending the budget on it must not stop name,
  // type, server and port from being read.
  bomb += "proxies:\n  - {<<: *j, name: n, type: socks5, server: h, port: 1}\n";
  EXPECT_EQ(Read(bomb).size(), 1u);
  // Nesting this deep would cost a reader that recurses without a limit one call per bracket; the
  // text is given up with no nodes.
  EXPECT_TRUE(Read(std::string(100000, '[')).empty());
  // A byte that is not UTF-8 in a name costs only that character.
  const std::vector<ProxyNode> latin1 = Read("proxies:\n  - {name: \"Caf\xe9\", type: socks5, server: h, port: 1}\n");
  ASSERT_EQ(latin1.size(), 1u);
  // The lone byte E9 is é in Latin-1 but incomplete as UTF-8. It is replaced by U+FFFD, whose
  // bytes are EF BF BD, and the node is kept.
  EXPECT_EQ(latin1[0].name, "Caf\xEF\xBF\xBD");
}

// One parse gives the nodes and the DNS section alike.
TEST(ParseClashYaml, DnsSectionFromTheSameParse) {
  ClashDnsSection dns;
  // Called directly, as Read passes no DNS section to fill.
  const std::vector<ProxyNode> nodes = ParseClashYaml(
      "dns:\n  default-nameserver: [223.5.5.5]\n  proxy-server-nameserver:\n    - https://doh.example/dns-query # c\n"
      "proxies:\n  - {name: a, type: socks5, server: h, port: 1}\n",
      "sub", &dns);
  ASSERT_EQ(nodes.size(), 1u);
  // The nameserver's trailing comment is cut off, while the colon and slashes inside the URL stay
  // part of the value.
  EXPECT_EQ(dns.proxy_dns, std::vector<std::string>{"https://doh.example/dns-query"});
  // default-nameserver is a list in the text but lands in a single string, unlike proxy_dns.
  EXPECT_EQ(dns.bootstrap_dns, "223.5.5.5");
}

}  // namespace
}  // namespace quorl
