#include "browser/proxy_dns.h"

#include <gtest/gtest.h>

namespace quorl {
namespace {

TEST(DnsServerJson, UrlsTable) {
  struct Row { std::string url; std::string expected; };  // compact JSON, "null" when unusable
  const Row rows[] = {
      {"tls://192.0.2.1:853", R"({"server":"192.0.2.1","server_port":853,"type":"tls"})"},
      {"doh://[2001:db8::1]/custom", R"({"path":"/custom","server":"2001:db8::1","type":"https"})"},
      {"https://dns.example.test/dns-query", R"({"server":"dns.example.test","type":"https"})"},
      {"h3://dns.example.test:8443/q#frag/x", R"({"path":"/q","server":"dns.example.test","server_port":8443,"type":"h3"})"},
      {"TLS://Dns.Example.Test", R"({"server":"Dns.Example.Test","type":"tls"})"},
      {"quic://d.test", R"({"server":"d.test","type":"quic"})"},
      {"doq://d.test", R"({"server":"d.test","type":"quic"})"},
      {"dot://d.test", R"({"server":"d.test","type":"tls"})"},
      {"tcp://1.1.1.1:53/ignored", R"({"server":"1.1.1.1","server_port":53,"type":"tcp"})"},
      {" 8.8.8.8 ", R"({"server":"8.8.8.8","type":"udp"})"},
      {"udp://dns.test", R"({"server":"dns.test","type":"udp"})"},
      {"[2001:db8::2]", R"({"server":"2001:db8::2","type":"udp"})"},
      // A bare IPv6 address has no port: the last group is part of it.
      {"2400:3200::1", R"({"server":"2400:3200::1","type":"udp"})"},
      {"tls://2001:db8::53", R"({"server":"2001:db8::53","type":"tls"})"},
      {"[2400:3200::1]:5353", R"({"server":"2400:3200::1","server_port":5353,"type":"udp"})"},
      {"8.8.8.8 #comment", "null"},                 // the blank stays in the host
      {"dns.example.test", "null"},                 // a host name needs a scheme
      {"dhcp://auto", "null"},
      {"https://", "null"},
      {"https:///path", "null"},
      {"", "null"},
      {"#only", "null"},
      {"tcp://x\r\nSET pwned 1\r\n.example", "null"},  // a host that is no host name
      {"udp://a b.test:53", "null"},
      {"tls://fe80::1%eth0", "null"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(DnsServerJson(row.url).dump(), row.expected);
  }
}

// A DNS server on this machine is taken only at its kind's own port: at any
// other, what the core sends is a request to another service.
TEST(DnsServerRefusal, ThisMachineAtAnotherPort) {
  struct Row { const char* url; bool refused; };
  const Row rows[] = {
      {"tcp://127.0.0.1:6379", true},
      {"udp://127.0.0.1:5353", true},
      {"udp://localhost:8080", true},
      {"tcp://[::1]:6379", true},
      {"udp://0.0.0.0:6379", true},
      {"tls://127.0.0.1:53", true},   // DNS over TLS has its own port
      {"https://localhost:8443/dns-query", true},
      {"tcp://127.1:6379", true},     // the resolver's short form of 127.0.0.1
      {"tcp://127.0.0.1:53", false},
      {"udp://127.0.0.53", false},    // a local resolver at DNS's port
      {"127.0.0.1", false},
      {"tls://127.0.0.1:853", false},
      {"quic://[::1]", false},
      {"https://localhost/dns-query", false},
      {"tcp://192.0.2.1:6379", false},  // another machine's port is its own business
      {"udp://dns.provider.test:5353", false},
      {"dhcp://127.0.0.1:67", false},   // not a DNS server at all
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    const std::string why = DnsServerRefusal(row.url);
    EXPECT_EQ(!why.empty(), row.refused) << why;
    if (row.refused) EXPECT_NE(why.find(row.url), std::string::npos) << why;
  }
}

TEST(ParseClashDns, ServersOnThisMachineAreLeftOutWithANote) {
  const ClashDnsSection dns = ParseClashDns(
      "dns:\n"
      "  default-nameserver: [127.0.0.1:6380, 192.0.2.53]\n"
      "  proxy-server-nameserver: [tcp://127.0.0.1:6379, udp://192.0.2.54]\n");
  EXPECT_EQ(dns.proxy_dns, std::vector<std::string>{"udp://192.0.2.54"});
  EXPECT_EQ(dns.bootstrap_dns, "192.0.2.53");
  ASSERT_EQ(dns.notes.size(), 2u);
  EXPECT_NE(dns.notes[0].find("tcp://127.0.0.1:6379"), std::string::npos) << dns.notes[0];
  EXPECT_NE(dns.notes[1].find("127.0.0.1:6380"), std::string::npos) << dns.notes[1];
}

TEST(IsIpLiteral, Table) {
  for (const char* yes : {"1.1.1.1", "999.1.1.1", "::1", "fe80::1%eth0", "host:53"}) {
    SCOPED_TRACE(yes);
    EXPECT_TRUE(IsIpLiteral(yes));
  }
  for (const char* no : {"", "1.2.3", "1.1.1.1 ", "a.b.c.d", "1.2.3.4.5", "dns.test"}) {
    SCOPED_TRACE(no);
    EXPECT_FALSE(IsIpLiteral(no));
  }
}

TEST(ParseClashDns, SectionLists) {
  const std::string text =
      "proxies:\n"
      "  - {name: a, type: ss}\n"
      "dns:\n"
      "  enable: true\n"
      "  default-nameserver: [ 'tls://1.0.0.1', 223.5.5.5 ]\n"
      "  nameserver:\n"
      "    - https://not-read.test/dns-query\n"
      "  proxy-server-nameserver:\r\n"
      "    - https://doh.example.test/dns-query\r\n"
      "    # comment\n"
      "    - dhcp://skipped\n"
      "    - 'tls://dot.example.test'\n"
      "    - plain.host.test\n"
      "rules:\n"
      "  - proxy-server-nameserver: tls://outside.test\n";
  const ClashDnsSection dns = ParseClashDns(text);
  EXPECT_EQ(dns.proxy_dns, (std::vector<std::string>{"https://doh.example.test/dns-query", "tls://dot.example.test"}));
  EXPECT_EQ(dns.bootstrap_dns, "223.5.5.5");
}

// As people write it: comments after the entries, a bare IPv6 server.
TEST(ParseClashDns, CommentsAndIpv6) {
  const ClashDnsSection dns = ParseClashDns(
      "dns: # resolvers\n"
      "  default-nameserver:\n"
      "    - 223.5.5.5 # ali\n"
      "  proxy-server-nameserver:\n"
      "    - 2400:3200::1  # ali over IPv6\n"
      "    - https://doh.example.test/dns-query#frag\n");
  EXPECT_EQ(dns.proxy_dns, (std::vector<std::string>{"2400:3200::1", "https://doh.example.test/dns-query#frag"}));
  EXPECT_EQ(dns.bootstrap_dns, "223.5.5.5");
  EXPECT_EQ(DnsServerJson(dns.proxy_dns[0]).dump(), R"({"server":"2400:3200::1","type":"udp"})");
}

TEST(ParseClashDns, InlineValuesAndAbsence) {
  const ClashDnsSection inline_list =
      ParseClashDns("dns:\n  proxy-server-nameserver: [tls://a.test, \"https://b.test\"]\n  default-nameserver: 1.1.1.1\n");
  EXPECT_EQ(inline_list.proxy_dns, (std::vector<std::string>{"tls://a.test", "https://b.test"}));
  EXPECT_EQ(inline_list.bootstrap_dns, "1.1.1.1");

  const ClashDnsSection none = ParseClashDns("dns:\n  default-nameserver:\n    - 1.1.1.1\n");
  EXPECT_TRUE(none.proxy_dns.empty());
  EXPECT_EQ(none.bootstrap_dns, "");

  // The bootstrap must be plain UDP to an address.
  const ClashDnsSection no_boot =
      ParseClashDns("dns:\n  proxy-server-nameserver: tls://a.test\n  default-nameserver: [tls://1.1.1.1, udp://d.test]\n");
  EXPECT_EQ(no_boot.bootstrap_dns, "");
}

}  // namespace
}  // namespace quorl
