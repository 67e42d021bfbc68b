/*
 * Checks the text helpers with fixed inputs and exact expected outputs: new ids and the rule for
 * valid ones, trimming and ASCII lowering, the choice between opening typed text and searching for
 * it, query encoding, host keys and Base64. The tests share no state and call the functions
 * directly, so they can run in any order. Where many inputs fall under one rule, a local table is
 * looped over and SCOPED_TRACE names the row that failed.
 */
#include "browser/text_util.h"

#include <gtest/gtest.h>

#include <set>

namespace quorl {
namespace {

TEST(Ids, NewIdIsTwelveHexDigitsAndValid) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = NewId();
    ASSERT_EQ(id.size(), 12u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_TRUE(IsValidId(id));
    seen.insert(id);
  }
  // The set drops duplicates, so 200 entries prove that no id came twice.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Ids, Validity) {
  struct Row { std::string id; bool valid; };
  // The rows pin the length to 1 through 32: 33 letters fail, one character and 32 underscores
  // pass.
  const Row rows[] = {
      {"", false},
      {std::string(33, 'a'), false},
      {"Abc", false},           // upper case
      {"a.b", false},
      {"../x", false},
      {"a", true},
      {"-", true},
      {std::string(32, '_'), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    EXPECT_EQ(IsValidId(row.id), row.valid);
  }
}

TEST(TextHelpers, TrimLowerAndIPv4) {
  EXPECT_EQ(TrimWhitespace(" \t\r\nab c\n "), "ab c");
  EXPECT_EQ(TrimWhitespace(" \t\r\n"), "");
  // The two bytes c3 84 are an upper-case letter in UTF-8, yet stay as they are: only A to Z
  // change.
  EXPECT_EQ(ToLowerAscii("AbC\xc3\x84"), "abc\xc3\x84");
  // Only the shape counts, four dotted groups of one to three digits; 999 passes though it exceeds
  // 255.
  EXPECT_TRUE(IsIPv4("999.999.999.999"));
  EXPECT_TRUE(IsIPv4("1.2.3.4"));
  for (const char* bad : {"", "1.2.3", "1.2.3.4.", "1.2.3.4.5", "1..3.4", "1234.1.1.1", "a.1.1.1"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(IsIPv4(bad));
  }
}

TEST(NormalizeUrlInput, Table) {
  const std::string tpl = "https://search.test/?q=%s";
  struct Row { const char* input; std::string expected; };
  // Loopback names, IPv4 and bracketed IPv6 addresses get http, other host-like input https. The
  // endings of foo.c and foo.123 do not count as host names, so both are searched.
  const Row rows[] = {
      {"news.test", "https://news.test"},
      {"localhost:3000", "http://localhost:3000"},
      {"192.168.1.1/admin", "http://192.168.1.1/admin"},
      {"[::1]:8080", "http://[::1]:8080"},
      {"dev.localhost", "http://dev.localhost"},
      {"mailto:someone", "mailto:someone"},
      {"HTTPS://X.test", "HTTPS://X.test"},
      {"foo", "https://search.test/?q=foo"},
      {"foo.c", "https://search.test/?q=foo.c"},
      {"foo.123", "https://search.test/?q=foo.123"},
      {"what is x", "https://search.test/?q=what+is+x"},
      {"about:blank x", "https://search.test/?q=about%3Ablank+x"},
      {"C:\\folder", "https://search.test/?q=C%3A%5Cfolder"},
      {"xn--p1ai.xn--p1ai", "https://xn--p1ai.xn--p1ai"},
      {"user@mail.test", "https://user@mail.test"},
      {"   ", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    EXPECT_EQ(NormalizeUrlInput(row.input, tpl), row.expected);
  }
}

TEST(SearchUrls, EncodingAndTemplates) {
  EXPECT_EQ(PercentEncodeQuery("a b&c~"), "a+b%26c~");
  EXPECT_EQ(PercentEncodeQuery("\xc3\xbc"), "%C3%BC");
  EXPECT_EQ(BuildSearchUrl("https://s.test/?q=", "x y"), "https://s.test/?q=x+y");
  // Only the first %s is replaced. A template without one, as above, gets the query appended.
  EXPECT_EQ(BuildSearchUrl("%s-%s", "q"), "q-%s");
}

TEST(HostKeyForMatch, Table) {
  struct Row { const char* url; const char* key; };
  const Row rows[] = {
      {"https://www.News.test:8443/path", "News.test"},
      {"about:blank", "about:blank"},
      {"file:///etc/hosts", ""},
      {"http://user:pw@www.a.test/", "a.test"},
      {"http://[::1]:80/", "[::1]"},
      {"https://WWW.a.test", "WWW.a.test"},  // case-sensitive prefix
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(HostKeyForMatch(row.url), row.key);
  }
}

TEST(Base64Encode, PaddingAndRoundTrip) {
  EXPECT_EQ(Base64Encode(""), "");
  EXPECT_EQ(Base64Encode("h"), "aA==");
  EXPECT_EQ(Base64Encode("he"), "aGU=");
  EXPECT_EQ(Base64Encode("hello"), "aGVsbG8=");
  // The bytes fb ff bf split into the six-bit values 62, 63, 62, 63, which covers both special
  // characters.
  EXPECT_EQ(Base64Encode(std::string("\xfb\xff\xbf", 3)), "+/+/");
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  EXPECT_EQ(*Base64Decode(Base64Encode(all)), all);
}

TEST(Base64Decode, AlphabetsPaddingAndErrors) {
  EXPECT_EQ(*Base64Decode("aGVsbG8="), "hello");
  EXPECT_EQ(*Base64Decode("aGVsbG8"), "hello");
  EXPECT_EQ(*Base64Decode("-_8="), *Base64Decode("+/8="));
  EXPECT_EQ(*Base64Decode("+/8"), std::string("\xfb\xff", 2));
  EXPECT_EQ(*Base64Decode(""), "");
  // Decoding ends at the first =, so the characters after it are not even checked.
  EXPECT_EQ(*Base64Decode("=garbage !"), "");
  EXPECT_EQ(*Base64Decode("aGVsbG8=ignored!"), "hello");
  EXPECT_EQ(*Base64Decode("Q"), "");  // a lone trailing character adds nothing
  EXPECT_FALSE(Base64Decode("aGVs bG8").has_value());
  EXPECT_FALSE(Base64Decode("aGVs\nbG8").has_value());
}

}  // namespace
}  // namespace quorl
