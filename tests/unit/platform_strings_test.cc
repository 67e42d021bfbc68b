#include "platform/strings.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

TEST(PlatformStrings, CaseFoldingTouchesOnlyAsciiLetters) {
  EXPECT_EQ(ToLowerAscii("AbC-Z@[`\xc3\x84"), "abc-z@[`\xc3\x84");
  EXPECT_EQ(ToLowerAscii(""), "");
  struct Row { const char* a; const char* b; bool equal; };
  const Row rows[] = {
      {"Content-Type", "content-type", true},
      {"", "", true},
      {"abc", "abcd", false},           // a prefix is not equal
      {"@", "`", false},                // the bytes just outside A-Z and a-z
      {"[", "{", false},
      {"\xc3\x84", "\xc3\xa4", false},  // non-ASCII letters keep their case
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.a) + " / " + row.b);
    EXPECT_EQ(EqualsIgnoreCaseAscii(row.a, row.b), row.equal);
    EXPECT_EQ(EqualsIgnoreCaseAscii(row.b, row.a), row.equal);
  }
}

TEST(PlatformStrings, TrimBlanks) {
  struct Row { std::string in; std::string out; };
  const Row rows[] = {
      {" \t\r\nab c\n ", "ab c"},   // inner blanks stay
      {" \t\r\n", ""},
      {"", ""},
      {"x", "x"},
      {"\vx\f", "\vx\f"},           // only space, tab, CR and LF are blanks
      {"\xc2\xa0x", "\xc2\xa0x"},   // nor is a no-break space
      {std::string("\0x\0", 3), std::string("\0x\0", 3)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(TrimBlanks(row.in), row.out);
  }
}

TEST(PlatformStrings, PercentEncodeKeepsUnreservedAndFollowsTheSpaceRule) {
  struct Row { std::string in; std::string percent20; std::string plus; };
  const Row rows[] = {
      {"AZaz09-._~", "AZaz09-._~", "AZaz09-._~"},
      {"a b", "a%20b", "a+b"},
      {"+&=/?#%", "%2B%26%3D%2F%3F%23%25", "%2B%26%3D%2F%3F%23%25"},  // a literal '+' never reads as a space
      {"\xc3\xbc", "%C3%BC", "%C3%BC"},                               // upper-case hex, byte by byte
      {std::string("\0\x7f", 2), "%00%7F", "%00%7F"},
      {"", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(PercentEncode(row.in), row.percent20);
    EXPECT_EQ(PercentEncode(row.in, SpaceEncoding::kPlus), row.plus);
  }
}

TEST(PlatformStrings, HexEncodeIsLowerCaseTwoDigitsAByte) {
  EXPECT_EQ(HexEncode(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
  EXPECT_EQ(HexEncode(""), "");
}

}  // namespace
}  // namespace platform
