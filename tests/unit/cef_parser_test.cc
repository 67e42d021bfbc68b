// URL splitting and canonicalisation, URI unescaping, base64 and the MIME
// table of the engine layer.
#include "engine/cef_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CefParserTest, ParseUrlSplitsAndCanonicalises) {
  struct Row {
    const char* url;
    const char* canonical;
    const char* scheme;
    const char* host;
    // Empty when the URL names no port, ends in a bare colon, or names the default port of its
    // scheme; otherwise without leading zeros, so ":09090" gives "9090".
    const char* port;
    // In a URL with a host the path is at least "/". For data: and about: it is the text after the
    // colon, as in "blank".
    const char* path;
    const char* query;
    const char* fragment;
    // Scheme, host and any port that is not the default, closed by a slash. User name and password
    // stay out of it, and a URL without a host has an empty origin.
    const char* origin;
  };
  const Row rows[] = {
      {"https://Example.COM:443/a/b?x=1#top", "https://example.com/a/b?x=1#top", "https", "example.com", "",
       "/a/b", "x=1", "top", "https://example.com/"},
      {"HTTP://h:8080", "http://h:8080/", "http", "h", "8080", "/", "", "", "http://h:8080/"},
      {"ombrix://ui/sidebar.html#peek", "ombrix://ui/sidebar.html#peek", "ombrix", "ui", "", "/sidebar.html", "",
       "peek", "ombrix://ui/"},
      {"ombrix://ui", "ombrix://ui/", "ombrix", "ui", "", "/", "", "", "ombrix://ui/"},
      {"ombrix://newtab/data.js?v=2", "ombrix://newtab/data.js?v=2", "ombrix", "newtab", "", "/data.js", "v=2", "",
       "ombrix://newtab/"},
      {"https://bridge.invalid/tabs/update", "https://bridge.invalid/tabs/update", "https", "bridge.invalid", "",
       "/tabs/update", "", "", "https://bridge.invalid/"},
      // Dot segments resolve, also escaped ones and backslashes in http.
      {"http://h/a/../../b/./c", "http://h/b/c", "http", "h", "", "/b/c", "", "", "http://h/"},
      {"http://h/a/%2e%2E/b", "http://h/b", "http", "h", "", "/b", "", "", "http://h/"},
      {"http://h/a/b/..", "http://h/a/", "http", "h", "", "/a/", "", "", "http://h/"},
      {"http:\\\\h\\x\\..\\y", "http://h/y", "http", "h", "", "/y", "", "", "http://h/"},
      {"ombrix://ui/shared/../../etc/passwd", "ombrix://ui/etc/passwd", "ombrix", "ui", "", "/etc/passwd", "", "",
       "ombrix://ui/"},
      // Escaping of what may not stand in a URL.
      {"http://h/a b\"<>?q r#f g", "http://h/a%20b%22%3C%3E?q%20r#f%20g", "http", "h", "", "/a%20b%22%3C%3E",
       "q%20r", "f%20g", "http://h/"},
      {"http://h/\xc3\xa9", "http://h/%C3%A9", "http", "h", "", "/%C3%A9", "", "", "http://h/"},
      {"  http://h/x\t\n  ", "http://h/x", "http", "h", "", "/x", "", "", "http://h/"},
      // Addresses and ports.
      {"http://[0:0::1]:80/", "http://[::1]/", "http", "[::1]", "", "/", "", "", "http://[::1]/"},
      {"http://127.0.0.1:09090/", "http://127.0.0.1:9090/", "http", "127.0.0.1", "9090", "/", "", "",
       "http://127.0.0.1:9090/"},
      {"http://user:pw@h/", "http://user:pw@h/", "http", "h", "", "/", "", "", "http://h/"},
      {"http://h:/", "http://h/", "http", "h", "", "/", "", "", "http://h/"},
      // URLs without a host.
      {"file:///tmp/a.txt", "file:///tmp/a.txt", "file", "", "", "/tmp/a.txt", "", "", ""},
      {"data:text/plain,hi", "data:text/plain,hi", "data", "", "", "text/plain,hi", "", "", ""},
      {"about:blank", "about:blank", "about", "", "", "blank", "", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    CefURLParts parts;
    // A failed parse leaves nothing worth comparing, so the test ends here instead of going on
    // with the fields.
    ASSERT_TRUE(CefParseURL(row.url, parts));
    EXPECT_EQ(parts.canonical.ToString(), row.canonical);
    EXPECT_EQ(parts.scheme.ToString(), row.scheme);
    EXPECT_EQ(parts.host.ToString(), row.host);
    EXPECT_EQ(parts.port.ToString(), row.port);
    EXPECT_EQ(parts.path.ToString(), row.path);
    EXPECT_EQ(parts.query.ToString(), row.query);
    EXPECT_EQ(parts.fragment.ToString(), row.fragment);
    EXPECT_EQ(parts.origin.ToString(), row.origin);
  }
  // The table has no columns for user name and password, so they are checked apart. They stay in
  // the canonical form but appear neither in the host nor in the origin.
  CefURLParts parts;
  ASSERT_TRUE(CefParseURL("http://user:pw@h/", parts));
  EXPECT_EQ(parts.username.ToString(), "user");
  EXPECT_EQ(parts.password.ToString(), "pw");
}

// A refusal has two halves: the call returns false, and the caller's structure keeps what it held
// before.
TEST(CefParserTest, ParseUrlRefusesWhatIsNoAbsoluteUrl) {
  const char* rows[] = {
      "",
      "no scheme here",
      "/relative/path",
      "1http://h/",       // a scheme starts with a letter
      "ht tp://h/",
      "http://",          // no host
      "http://h:65536/",  // port out of range
      "http://h:8o/",
      "http://[::1/",     // unclosed IPv6
      "http://[zz::1]/",
      "http://a b/",      // forbidden host characters
      "http://a%2Fb/",
      "http://h\xc3\xa9.com/",
  };
  for (const char* url : rows) {
    SCOPED_TRACE(url);
    CefURLParts parts;
    // The mark is set before the call, so a parser that cleared or filled the path before finding
    // the error would fail the second check.
    parts.path = "untouched";
    EXPECT_FALSE(CefParseURL(url, parts));
    EXPECT_EQ(parts.path.ToString(), "untouched");
  }
}

TEST(CefParserTest, UriDecodeFollowsItsRules) {
  // The rules are bits that add up. This pair decodes spaces and characters such as ":" but not
  // slashes, so "x%2Fy%20z%3A" becomes "x%2Fy z:" with its %2F kept.
  const int web_store = UU_SPACES | UU_URL_SPECIAL_CHARS_EXCEPT_PATH_SEPARATORS;
  struct Row {
    const char* text;
    int rules;
    // When true, a result that is not valid UTF-8 gives the whole text back as it came. In
    // "%C3%28" the byte C3 needs a continuation byte and 28 is none; with false the two bytes are
    // returned.
    bool utf8;
    const char* decoded;
  };
  const Row rows[] = {
      {"a%41%7e", UU_NORMAL, true, "aA~"},
      {"a%20b", UU_NORMAL, true, "a%20b"},
      {"a%20b", UU_SPACES, true, "a b"},
      {"%2F%5c", UU_NORMAL, true, "%2F%5c"},
      {"%2F%5c", UU_PATH_SEPARATORS, true, "/\\"},
      {"%23%26%3D%3F%40%25", UU_NORMAL, true, "%23%26%3D%3F%40%25"},
      {"%23%26%3D%3F%40%25", web_store, true, "#&=?@%"},
      {"x%2Fy%20z%3A", web_store, true, "x%2Fy z:"},
      {"%00%0A%1f%7F", 0xff, true, "%00%0A%1f%7F"},  // control characters never
      {"a+b", UU_REPLACE_PLUS_WITH_SPACE, true, "a b"},
      {"a+b", UU_NORMAL, true, "a+b"},
      {"%C3%A9t%C3%A9", UU_NORMAL, true, "\xc3\xa9t\xc3\xa9"},
      {"%C3%28", UU_NORMAL, true, "%C3%28"},         // not UTF-8: given back undecoded
      {"%C3%28", UU_NORMAL, false, "\xc3("},
      {"%4", UU_NORMAL, true, "%4"},
      {"%zz%", UU_NORMAL, true, "%zz%"},
      {"a%41", UU_NONE, true, "a%41"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(CefURIDecode(row.text, row.utf8, row.rules).ToString(), row.decoded);
  }
}

// The data grows by one byte a pass, from 0 to 69 bytes, which covers each remainder modulo three
// and so outputs with no, one and two padding characters.
TEST(CefParserTest, Base64RoundTripsEveryLength) {
  std::string data;
  for (int i = 0; i < 70; ++i) {
    const CefString encoded = CefBase64Encode(data.data(), data.size());
    EXPECT_EQ(encoded.length() % 4, 0u);
    CefRefPtr<CefBinaryValue> decoded = CefBase64Decode(encoded);
    // Null stands for empty input as well as for malformed text, so a caller cannot tell the two
    // apart by the result.
    if (data.empty()) {
      EXPECT_FALSE(decoded);  // empty input decodes to nothing
    } else {
      ASSERT_TRUE(decoded);
      EXPECT_EQ(decoded->bytes(), data);
    }
    // Appended after the checks, so pass i works on i bytes. The values start at 200, 237 and then
    // 274, which the cast wraps to 18, mixing bytes above and below 127.
    data += static_cast<char>(i * 37 + 200);
  }
  // A round trip would also pass if encoder and decoder shared the same wrong alphabet; fixed
  // texts rule that out. Six bytes fill two groups exactly, two bytes leave one "=".
  EXPECT_EQ(CefBase64Encode("foobar", 6).ToString(), "Zm9vYmFy");
  EXPECT_EQ(CefBase64Encode("fo", 2).ToString(), "Zm8=");
}

TEST(CefParserTest, Base64DecodeIsStrict) {
  const char* rows[] = {
      "Zm8",        // padding missing
      "Zm8=Zm8=",   // padding inside
      "Zm9v YmFy",  // white space
      "Zm9v-_Fy",   // URL-safe alphabet
      "Z===",
      "====",
  };
  for (const char* text : rows) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(CefBase64Decode(text));
  }
  // Eight characters stand for six bytes, less two for the padding: 00 01 02 FF.
  CefRefPtr<CefBinaryValue> value = CefBase64Decode("AAEC/w==");
  ASSERT_TRUE(value);
  unsigned char bytes[8] = {0};
  EXPECT_EQ(value->GetSize(), 4u);
  // Reading from offset 1 leaves three of the four bytes, so the count is 3 although the buffer
  // has room for eight.
  EXPECT_EQ(value->GetData(bytes, sizeof bytes, 1), 3u);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[2], 0xff);
  // An offset equal to the size is the end of the data and copies nothing.
  EXPECT_EQ(value->GetData(bytes, sizeof bytes, 4), 0u);
}

// The lookup ignores case, and an empty or unknown extension gives an empty string rather than a
// fallback type.
TEST(CefParserTest, MimeTypesByExtension) {
  struct Row {
    const char* extension;
    const char* mime;
  };
  const Row rows[] = {
      {"html", "text/html"},       {"JSON", "application/json"}, {"woff2", "font/woff2"},
      {"js", "text/javascript"},   {"Png", "image/png"},          {"crx", "application/x-chrome-extension"},
      {"svg", "image/svg+xml"},    {"", ""},                      {"no-such-extension-here", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.extension);
    EXPECT_EQ(CefGetMimeType(row.extension).ToString(), row.mime);
  }
}

}  // namespace
