/*
 * Checks the helpers that turn loosely written import text, such as port lists, bandwidths, host
 * and port pairs, query strings and base64, into values a ProxyNode can hold. Text goes in and a
 * normalized value comes out; unusable input gives an empty, zero, false or fallback result that
 * the tables pin next to the good rows. ApplyShadowsocksPlugin and FinalizeImportedNode instead
 * write into the node they are given. The skip count is kept between calls, separately for each
 * thread, so it has to be reset and read on the thread that does the counting.
 */
#include "browser/proxy_import_values.h"

#include <gtest/gtest.h>

#include <climits>
#include <thread>

#include "browser/text_util.h"

namespace quorl {
namespace {

// Every accepted entry comes out as first:last, so a single port turns into a range of itself: 443
// gives 443:443. Blank entries are dropped, but an invalid one is not, since that would quietly
// narrow the list.
TEST(ProxyImportValues, NormalizeServerPorts) {
  struct Row { std::string input; std::string expected; };
  const Row rows[] = {
      {"1000-2000, 443", "1000:2000,443:443"},
      {"2000-1000", ""},                           // backwards
      {"0-10", ""},                                // zero
      {"443,70000", ""},                           // one bad entry empties all
      {"['1000:2000', \"443\"]", "1000:2000,443:443"},  // bracketed, quoted
      {"20000:30000", "20000:30000"},
      {"", ""},
      {" , ,", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    EXPECT_EQ(NormalizeServerPorts(row.input), row.expected);
  }
}

// Quotes come off only as a matching pair. A lone quote is both the first and the last character,
// so comparing the two ends is not enough without a length check.
TEST(ProxyImportValues, ListsQuotesAndBooleans) {
  EXPECT_EQ(UnquoteValue("  'a b'  "), "a b");
  EXPECT_EQ(UnquoteValue("\"x\""), "x");
  EXPECT_EQ(UnquoteValue("\"x'"), "\"x'");
  EXPECT_EQ(UnquoteValue("'"), "'");
  EXPECT_EQ(NormalizeListValue("[h2, 'http/1.1', , \"h3\"]"), "h2,http/1.1,h3");
  EXPECT_EQ(NormalizeListValue("h2"), "h2");
  for (const char* yes : {"1", "true", " YES ", "tls", "True"}) {
    SCOPED_TRACE(yes);
    EXPECT_TRUE(ParseLooseBool(yes));
  }
  for (const char* no : {"", "0", "false", "on", "y"}) {
    SCOPED_TRACE(no);
    EXPECT_FALSE(ParseLooseBool(no));
  }
}

// The result is in whole Mbps: 5000000 bps divided by 1000000 gives 5. 500 kbps is half a megabit
// and must not drop to 0, which is also the answer for unreadable text.
TEST(ProxyImportValues, ParseBandwidthMbps) {
  struct Row { std::string input; int expected; };
  const Row rows[] = {
      {"100", 100},
      {"100 Mbps", 100},
      {"100mbps", 100},
      {"1 Gbps", 1000},
      {"500 kbps", 1},
      {"2.5 Gbps", 2500},
      {"5000000 bps", 5},
      {"0", 0},
      {"fast", 0},
      {"-5", 0},
      {"1e400", INT_MAX},                          // saturates, no overflow
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    EXPECT_EQ(ParseBandwidthMbps(row.input), row.expected);
  }
}

TEST(ProxyImportValues, PercentDecodeAndQueryString) {
  EXPECT_EQ(PercentDecode("%41%4a+b"), "AJ b");
  EXPECT_EQ(PercentDecode("%41+b", PlusSign::kKeep), "A+b");
  EXPECT_EQ(PercentDecode("100%"), "100%");
  EXPECT_EQ(PercentDecode("%4"), "%4");
  EXPECT_EQ(PercentDecode("%zz"), "%zz");

  // Of the six pieces between the ampersands, the empty one is skipped and the second "a"
  // overwrites the first, which leaves four. Keys are lowercased, and a key without "=" reads as
  // "1", which ParseLooseBool takes as true.
  const auto q = ParseQueryString("a=1&B=2&c&&a=3&e=%20x+y");
  EXPECT_EQ(q.size(), 4u);
  EXPECT_EQ(q.at("a"), "3");  // a later key replaces an earlier one
  EXPECT_EQ(q.at("b"), "2");
  EXPECT_EQ(q.at("c"), "1");
  EXPECT_EQ(q.at("e"), " x y");
  EXPECT_EQ(ParseQueryString("p=a+b", PlusSign::kKeep).at("p"), "a+b");
}

TEST(ProxyImportValues, SplitHostPort) {
  struct Row { std::string input; bool ok; std::string server; int port; };
  const Row rows[] = {
      {"[2001:db8::1]:443", true, "2001:db8::1", 443},
      {"host:443/path", true, "host", 443},
      {" h:1 ", true, "h", 1},
      {"a:b:8080", true, "a:b", 8080},             // split at the last ':'
      {":443", false, "", 0},
      {"host:", false, "", 0},
      {"host:70000", false, "", 0},
      {"host", false, "", 0},
      {"[::1]", false, "", 0},
      {"[::1]:", false, "", 0},
      {"[]:443", false, "", 0},                    // an empty host is never a server
      {"", false, "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    // Values that no row expects, so a failed parse that still writes to either output is caught.
    std::string server = "untouched";
    int port = -7;
    EXPECT_EQ(SplitHostPort(row.input, server, port), row.ok);
    EXPECT_EQ(server, row.ok ? row.server : "untouched");
    EXPECT_EQ(port, row.ok ? row.port : -7);
  }
}

TEST(ProxyImportValues, LeadingIntegerAndJsonIntLoose) {
  EXPECT_EQ(LeadingInteger("  -42abc"), -42);
  EXPECT_EQ(LeadingInteger("+7"), 7);
  EXPECT_EQ(LeadingInteger("x1"), 0);
  EXPECT_EQ(LeadingInteger("99999999999999999999"), INT_MAX);
  EXPECT_EQ(LeadingInteger("-99999999999999999999"), INT_MIN);

  // Both large numbers lie outside int. Cut to 32 bits, "neg" would become 1, a valid port, and
  // "big" would become -1, the same as the fallback.
  const json j = json::parse(R"({"i": 443, "s": "443", "f": 443.0, "b": true, "big": 18446744073709551615,
                                  "neg": -9223372036854775807, "n": null})");
  EXPECT_EQ(JsonIntLoose(j, "i", -1), 443);
  EXPECT_EQ(JsonIntLoose(j, "s", -1), 443);
  EXPECT_EQ(JsonIntLoose(j, "f", -1), -1);     // floats are not read
  EXPECT_EQ(JsonIntLoose(j, "b", -1), -1);
  EXPECT_EQ(JsonIntLoose(j, "n", -1), -1);
  EXPECT_EQ(JsonIntLoose(j, "missing", -1), -1);
  EXPECT_EQ(JsonIntLoose(j, "big", -1), INT_MAX);  // saturates, never wraps to a valid port
  EXPECT_EQ(JsonIntLoose(j, "neg", -1), INT_MIN);
  EXPECT_EQ(JsonIntLoose(json::array(), "i", -1), -1);
}

TEST(ProxyImportValues, PluginsAndSkippedTypes) {
  EXPECT_EQ(NormalizePluginName(" Simple-Obfs "), "obfs-local");
  EXPECT_EQ(NormalizePluginName("obfs"), "obfs-local");
  EXPECT_EQ(NormalizePluginName("v2ray-plugin"), "v2ray-plugin");
  EXPECT_EQ(NormalizePluginName("kcptun"), "");

  // The text up to the first semicolon is the plugin name, and the rest is kept unchanged as its
  // options. A blank value succeeds with no plugin, while an unknown plugin returns false.
  ProxyNode node;
  EXPECT_TRUE(ApplyShadowsocksPlugin(node, "  "));
  EXPECT_EQ(node.plugin, "");
  EXPECT_TRUE(ApplyShadowsocksPlugin(node, "obfs-local;obfs=http;obfs-host=a.test"));
  EXPECT_EQ(node.plugin, "obfs-local");
  EXPECT_EQ(node.plugin_opts, "obfs=http;obfs-host=a.test");
  EXPECT_FALSE(ApplyShadowsocksPlugin(node, "kcptun;key=1"));

  for (const char* type : {"ssr", "snell", "wireguard", "naive+https", "tuic-v4", "sudoku"}) {
    SCOPED_TRACE(type);
    EXPECT_TRUE(IsSkippedProxyType(type));
  }
  // Matching is case-sensitive, so a caller must pass the type in lower case.
  for (const char* type : {"SSR", "ss", "shadowtls", "direct", ""}) {
    SCOPED_TRACE(type);
    EXPECT_FALSE(IsSkippedProxyType(type));
  }
}

TEST(ProxyImportValues, FinalizeImportedNode) {
  // An unusable id is replaced by a generated one of 12 characters, and a blank name falls back to
  // server:port. The second node shows that a valid id is kept.
  ProxyNode node;
  node.id = "Bad Id";
  node.server = "192.0.2.1";
  node.port = 8388;
  node.name = " \t ";
  node.network = "";
  FinalizeImportedNode(node, "sub-1");
  EXPECT_EQ(node.id.size(), 12u);
  EXPECT_TRUE(IsValidId(node.id));
  EXPECT_EQ(node.name, "192.0.2.1:8388");
  EXPECT_EQ(node.network, "tcp");
  EXPECT_EQ(node.subscription_id, "sub-1");

  ProxyNode named;
  named.id = "keep-me";
  named.name = "  Tokyo 01 ";
  named.server = "h";
  named.port = 1;
  named.subscription_id = "old";
  FinalizeImportedNode(named, "");
  EXPECT_EQ(named.id, "keep-me");
  EXPECT_EQ(named.name, "Tokyo 01");
  EXPECT_EQ(named.region, "JP");
  EXPECT_EQ(named.subscription_id, "old");  // an empty id keeps the node's own
}

TEST(ProxyImportValues, Base64DecodeLoose) {
  EXPECT_EQ(*Base64DecodeLoose("aGVs\nbG8=\r\n"), "hello");
  EXPECT_EQ(*Base64DecodeLoose("+/8="), *Base64DecodeLoose("-_8"));
  // Padding in the middle is dropped and does not end the data, so the text after it is decoded
  // too.
  EXPECT_EQ(*Base64DecodeLoose("aGVsbG8==ignored=="), *Base64DecodeLoose("aGVsbG8ignored"));
  EXPECT_FALSE(Base64DecodeLoose(" \n= ").has_value());
  EXPECT_FALSE(Base64DecodeLoose("not base64!").has_value());
}

// With one shared counter the worker's reset would wipe the two skips counted here, and the last
// check would read 1.
TEST(ProxyImportValues, SkipCountIsPerThread) {
  ResetImportSkipCount();
  CountImportSkip();
  CountImportSkip();
  int other = -1;
  std::thread worker([&other] {
    ResetImportSkipCount();
    CountImportSkip();
    other = ImportSkipCount();
  });
  // The join must come before "other" is read, because the worker writes it.
  worker.join();
  EXPECT_EQ(other, 1);
  EXPECT_EQ(ImportSkipCount(), 2);
}

}  // namespace
}  // namespace quorl
