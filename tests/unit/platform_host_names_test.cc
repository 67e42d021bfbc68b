#include "platform/host_names.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

TEST(PlatformHostNames, ServersAreHostNamesOrAddresses) {
  const std::string longest_label(63, 'a');
  // 4 labels of 63 bytes and dots: 255 bytes, over the 253 a name may have.
  const std::string too_long = longest_label + "." + longest_label + "." + longest_label + "." + longest_label;
  const char* const valid[] = {
      "node.provider.test",
      "node.provider.test.",  // fully qualified
      "a",
      "xn--bcher-kva.example",  // an international name in its ASCII form
      "n-1.Provider.TEST",
      "192.0.2.1",
      "2001:db8::1",
      "[2001:db8::1]",
      "999.1.1.1",  // all-digit labels are a name
      "hk_01.provider.test",  // underscores, as resolvers and providers' lists take them
      "_service.provider.test",
  };
  for (const char* host : valid) {
    SCOPED_TRACE(host);
    EXPECT_EQ(ServerHostRefusal(host), "");
  }
  struct Row {
    std::string host;
    const char* why;  // a part of the reason
  };
  const Row invalid[] = {
      {"x\r\nSET pwned 1\r\nQUIT\r\n.example", "the byte 0x0D"},
      {"a b.test", "the byte 0x20"},
      {"node\".test", "'\"'"},
      {"bücher.example", "the byte 0xC3"},  // Unicode form of an international name
      {std::string("a\0b.test", 8), "the byte 0x00"},
      {"", "empty"},
      {"  ", "empty"},
      {"a..test", "label"},
      {".test", "label"},
      {"-a.test", "label"},
      {"a-.test", "label"},
      {std::string(64, 'a') + ".test", "label"},
      {too_long, "longer"},
      {"fe80::1%eth0", "':'"},
      {"host:53", "':'"},
  };
  for (const Row& row : invalid) {
    SCOPED_TRACE(row.host);
    EXPECT_FALSE(IsDnsHostName(row.host));
    EXPECT_NE(ServerHostRefusal(row.host).find(row.why), std::string::npos) << ServerHostRefusal(row.host);
  }
  EXPECT_TRUE(IsDnsHostName(longest_label + ".test"));
}

// A Unicode name becomes its ASCII form as a browser maps it; ASCII text and
// text that is no name come back as they were, for the refusal to name.
TEST(PlatformHostNames, InternationalNamesTakeTheirAsciiForm) {
  struct Row {
    std::string host;
    std::string ascii;
  };
  const Row rows[] = {
      {"b\xC3\xBC" "cher.example", "xn--bcher-kva.example"},
      {"B\xC3\x9C" "CHER.Example", "xn--bcher-kva.example"},
      {"\xE4\xBE\x8B\xE5\xAD\x90.\xE6\xB5\x8B\xE8\xAF\x95", "xn--fsqu00a.xn--0zwm56d"},
      {"Node_1.Provider.test", "Node_1.Provider.test"},  // ASCII: as it is
      {"b\xC3\xBC" "cher\r\n.example", "b\xC3\xBC" "cher\r\n.example"},
      {"fa\xC3", "fa\xC3"},  // not UTF-8
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.host);
    EXPECT_EQ(AsciiHostName(row.host), row.ascii);
  }
  EXPECT_EQ(ControlByteRefusal("the path", "/a b?c=\xC3\xBC"), "");
  EXPECT_NE(ControlByteRefusal("the path", "/a\r\nb").find("the path holds the byte 0x0D"), std::string::npos);
  EXPECT_NE(ControlByteRefusal("the path", std::string("/\0", 2)).find("0x00"), std::string::npos);
  EXPECT_NE(HostRefusal("the TLS server name", "a\nb").find("the TLS server name holds the byte 0x0A"),
            std::string::npos);
}

TEST(PlatformHostNames, NamesThisMachine) {
  for (const char* host : {"localhost", "LocalHost.", "api.localhost", "127.0.0.1", "127.9.9.9", "127.1", "2130706433",
                           "0.0.0.0", "0", "::1", "[::1]", "::", "::ffff:127.0.0.1", "::ffff:0.0.0.0"}) {
    SCOPED_TRACE(host);
    EXPECT_TRUE(NamesThisMachine(host));
  }
  for (const char* host : {"192.0.2.1", "10.0.0.1", "2001:db8::1", "localhost.example", "notlocalhost", "dns.test",
                           "128.0.0.1", ""}) {
    SCOPED_TRACE(host);
    EXPECT_FALSE(NamesThisMachine(host));
  }
}

}  // namespace
}  // namespace platform
