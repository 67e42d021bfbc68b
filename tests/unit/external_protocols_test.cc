/*
 * Checks how links to other programs are classified and how the choice to open them without asking
 * is remembered. A URL is reduced to a lower-cased scheme and the asking page to its origin;
 * together they form one key in a set. That set is loaded from app-links.json once, extended in
 * memory and written back as a sorted JSON array. The caller owns both the set and its loaded flag
 * and passes the same pair to every call.
 */
#include "browser/external_protocols.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "browser/file_util.h"
#include "support/temp_dir.h"

namespace quorl {
namespace {

TEST(ExternalProtocols, Classification) {
  struct Row {
    const char* url;
    const char* scheme;
    bool external;
    bool blocked;
  };
  // External and blocked are separate answers, so a caller needs both: smb is external and
  // blocked, javascript is blocked without being external, and mailto is external and allowed.
  // Text without a valid scheme gives an empty one and is neither.
  const Row rows[] = {
      {"mailto:a@b.test", "mailto", true, false},
      {"MAILTO:a@b.test", "mailto", true, false},  // schemes are lower-cased
      {"zoommtg://join?x=1", "zoommtg", true, false},
      {"web+app.v-2:x", "web+app.v-2", true, false},
      {"1x:y", "1x", true, false},                  // a leading digit is allowed
      {"ms-msdt:/id", "ms-msdt", true, true},
      {"search-ms:query=x", "search-ms", true, true},
      {"vbscript:x", "vbscript", true, true},
      {"javascript:alert(1)", "javascript", false, true},
      {"file:///etc/passwd", "file", false, true},
      {"data:text/html,x", "data", false, true},
      {"HTTPS://a.test/", "https", false, false},
      {"ombrix://newtab/", "ombrix", false, false},
      {"quorl://x", "quorl", false, false},
      {"chrome-extension://id/x", "chrome-extension", false, false},
      {"view-source:https://a.test/", "view-source", false, true},
      {"about:blank", "about", false, false},
      {"", "", false, false},
      {"no colon", "", false, false},
      {":x", "", false, false},                     // colon first
      {"a b:c", "", false, false},                  // a blank before the colon
      {"ma_il:x", "", false, false},
      {"caf\xC3\xA9:x", "", false, false},          // non-ASCII before the colon
      {"C:\\Windows\\x", "c", true, false},
      {"smb://server/share/run.desktop", "smb", true, true},   // desktop handlers that mount or run
      {"sftp://host/home/x", "sftp", true, true},
      {"ghelp:///usr/share/help/x", "ghelp", true, true},
      {"apt:some-package", "apt", true, true},
      {"mailto:a@b.test", "mailto", true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(UrlScheme(row.url), row.scheme);
    EXPECT_EQ(IsExternalProtocolUrl(row.url), row.external);
    EXPECT_EQ(IsBlockedExternalScheme(UrlScheme(row.url)), row.blocked);
  }
  // An empty scheme counts as handled by the browser, which is why text such as "no colon" is not
  // reported as external.
  EXPECT_TRUE(IsBrowserHandledScheme(""));
  EXPECT_FALSE(IsBrowserHandledScheme("HTTP"));  // exact comparison of a lower-cased scheme
  EXPECT_FALSE(IsBlockedExternalScheme("MS-MSDT"));
}

TEST(ExternalProtocols, SplitUrlOrigin) {
  struct Row {
    const char* url;
    const char* origin;
  };
  // The origin ends at the first slash, question mark or hash after the "://", and user name, port
  // and letter case are kept. A URL without "://" has no origin and gives an empty text.
  const Row rows[] = {
      {"https://a.test/path?q#f", "https://a.test"},
      {"https://User:pw@A.Test:8443?x", "https://User:pw@A.Test:8443"},
      {"https://a.test#f/x", "https://a.test"},
      {"https://a.test", "https://a.test"},
      {"://", "://"},              // more than two characters: kept whole
      {"about:blank", ""},
      {"", ""},
      {"a:", ""},
      {"file:///tmp/x", "file://"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(SplitUrlOrigin(row.url), row.origin);
  }
}

TEST(ExternalProtocols, AppLinksJson) {
  struct Row {
    const char* text;
    AppLinks expected;
  };
  // Entries that are not strings are skipped one by one, but a text that is not a plain JSON
  // array, including one with a comment in it, gives an empty set.
  const Row rows[] = {
      {R"(["zoommtg https://a.test", 5, null, {"x":1}, "b x"])", {"b x", "zoommtg https://a.test"}},
      {R"({"zoommtg https://a.test": true})", {}},
      {"not json", {}},
      {"", {}},
      {R"(["a" // comment
          ])", {}},
      {"[]", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(AppLinksFromJson(row.text), row.expected);
  }
  // Keys are sorted by byte value, so the capital Z comes before the lower-case m, and non-ASCII
  // text is written as it is, without escapes.
  EXPECT_EQ(AppLinksToJson({"zoommtg https://b.test", "msteams https://a.test", "Z \xC3\xA9"}),
            "[\n \"Z \xC3\xA9\",\n \"msteams https://a.test\",\n \"zoommtg https://b.test\"\n]");
  EXPECT_EQ(AppLinksToJson({}), "[]");
}

TEST(ExternalProtocols, HasAppLink) {
  // A key is the scheme, one blank and the origin. The second key has an empty origin, to show
  // that even a stored one does not let a page without an origin through.
  const AppLinks links = {"zoommtg https://a.test", "zoommtg "};
  EXPECT_TRUE(HasAppLink(links, "zoommtg", "https://a.test"));
  EXPECT_FALSE(HasAppLink(links, "zoommtg", "https://b.test"));  // another origin still asks
  EXPECT_FALSE(HasAppLink(links, "msteams", "https://a.test"));
  EXPECT_FALSE(HasAppLink(links, "zoommtg", ""));  // a page without an origin always asks
}

TEST(ExternalProtocols, RememberAndLoad) {
  test_support::TempDir dir;
  const std::filesystem::path file = dir / "app-links.json";
  {
    std::ofstream(file) << R"(["msteams https://x.test", 3])";
  }
  AppLinks links;
  bool loaded = false;
  // The file is loaded before the new key is added; otherwise saving would drop the msteams entry
  // already on disk. The scheme is lower-cased and the page URL cut to its origin, while the stray
  // 3 disappears from the rewritten file.
  EXPECT_TRUE(RememberAppLink(dir.path(), links, loaded, "ZoomMtg://join?id=1", "https://a.test/page?x"));
  EXPECT_TRUE(loaded);
  EXPECT_EQ(links, (AppLinks{"msteams https://x.test", "zoommtg https://a.test"}));
  EXPECT_EQ(ReadFile(file), std::optional<std::string>("[\n \"msteams https://x.test\",\n \"zoommtg https://a.test\"\n]"));

  // Refused: browser-handled, blocked or no scheme, and origins that have no origin.
  EXPECT_FALSE(RememberAppLink(dir.path(), links, loaded, "https://a.test/", "https://a.test"));
  EXPECT_FALSE(RememberAppLink(dir.path(), links, loaded, "ms-msdt:x", "https://a.test"));
  EXPECT_FALSE(RememberAppLink(dir.path(), links, loaded, "nocolon", "https://a.test"));
  EXPECT_FALSE(RememberAppLink(dir.path(), links, loaded, "zoommtg:x", ""));
  // about:blank is refused for the same reason as the empty text above: it reduces to an empty
  // origin.
  EXPECT_FALSE(RememberAppLink(dir.path(), links, loaded, "zoommtg:x", "about:blank"));
  EXPECT_EQ(links.size(), 2u);

  // A new process reads the file once; later changes on disk are not seen.
  AppLinks next;
  bool next_loaded = false;
  LoadAppLinks(dir.path(), next, next_loaded);
  EXPECT_EQ(next, links);
  { std::ofstream(file, std::ios::trunc) << R"(["other https://o.test"])"; }
  // next_loaded is already true, so this call leaves the set as it was.
  LoadAppLinks(dir.path(), next, next_loaded);
  EXPECT_EQ(next, links);

  // A missing or broken file gives an empty set, and the next choice replaces it.
  test_support::TempDir empty;
  AppLinks none;
  bool none_loaded = false;
  LoadAppLinks(empty.path(), none, none_loaded);
  EXPECT_TRUE(none.empty());
  { std::ofstream(empty / "app-links.json") << "{garbage"; }
  AppLinks fresh;
  bool fresh_loaded = false;
  EXPECT_TRUE(RememberAppLink(empty.path(), fresh, fresh_loaded, "x-app:1", "https://b.test"));
  EXPECT_EQ(ReadFile(empty / "app-links.json"), std::optional<std::string>("[\n \"x-app https://b.test\"\n]"));

  // A failed write keeps the key in memory and reports false.
  AppLinks lost;
  bool lost_loaded = false;
  { std::ofstream(dir / "plain-file") << "x"; }
  // A plain file stands where the folder should be, so app-links.json cannot be created below it.
  // The choice still holds for as long as the caller keeps the set.
  EXPECT_FALSE(RememberAppLink(dir / "plain-file", lost, lost_loaded, "x-app:1", "https://b.test"));
  EXPECT_EQ(lost, AppLinks{"x-app https://b.test"});
}

}  // namespace
}  // namespace quorl
