// What an extension may see of a tab: Chrome's match patterns, the wildcard
// match under them, and the permissions a manifest grants.
#include <gtest/gtest.h>

#include "browser/extension_tabs.h"

namespace {

using quorl::json;

struct PatternRow {
  const char* pattern;
  const char* url;
  bool matches;
};

TEST(ExtensionTabsTest, MatchUrlPattern) {
  const PatternRow rows[] = {
      // <all_urls>: web and file pages only.
      {"<all_urls>", "https://a.test/x", true},
      {"<all_urls>", "http://a.test/", true},
      {"<all_urls>", "file:///tmp/a.html", true},
      {"<all_urls>", "ombrix://newtab/", false},
      {"<all_urls>", "about:blank", false},
      {"<all_urls>", "", false},
      // "*." hosts: the domain itself and its subdomains, not look-alikes.
      {"*://*.example.com/*", "https://example.com/", true},
      {"*://*.example.com/*", "https://a.b.example.com/p", true},
      {"*://*.example.com/*", "https://user:pw@www.example.com:8443/p", true},
      {"*://*.example.com/*", "https://badexample.com/", false},
      // Scheme "*" is http and https only; a pattern without a path takes all.
      {"*://example.com", "http://example.com/any/path?q=1", true},
      {"*://example.com", "ftp://example.com/", false},
      {"*://example.com", "file:///example.com", false},
      {"https://example.com/*", "http://example.com/", false},
      // The path includes query and fragment; case does not matter.
      {"https://example.com/page", "https://example.com/page?q=1", false},
      {"https://example.com/page*", "https://example.com/page?q=1", true},
      {"https://example.com/PAGE", "https://EXAMPLE.com/page", true},
      // Malformed patterns match nothing.
      {"example.com", "https://example.com/", false},
      {"", "https://example.com/", false},
      {"*://*/*", "https://any.test/", true},
      // A port in the pattern matches that port only (a URL without one is
      // at its scheme's default); "*" and no port match any port.
      {"http://127.0.0.1:18334/docs/*", "http://127.0.0.1:18334/docs/a", true},
      {"http://127.0.0.1:18334/docs/*", "http://127.0.0.1:18335/docs/a", false},
      {"http://127.0.0.1:18334/docs/*", "http://127.0.0.1/docs/a", false},
      {"http://127.0.0.1/docs/*", "http://127.0.0.1:18334/docs/a", true},
      {"http://localhost:*/*", "http://localhost:3000/", true},
      {"http://example.com:80/*", "http://example.com/", true},
      {"*://example.com:443/*", "https://example.com/", true},
      {"*://example.com:443/*", "http://example.com/", false},
      {"https://example.com:443/*", "https://example.com:8443/", false},
      {"*://*.example.com:8443/*", "https://user:pw@www.example.com:8443/p", true},
      {"*://*.example.com:8443/*", "https://www.example.com/p", false},
      {"http://[::1]:8080/*", "http://[::1]:8080/x", true},
      {"http://[::1]:8080/*", "http://[::1]:9090/x", false},
      {"http://[::1]/*", "http://[::1]:9090/x", true},
  };
  for (const PatternRow& row : rows) {
    SCOPED_TRACE(std::string(row.pattern) + " ~ " + row.url);
    EXPECT_EQ(quorl::MatchUrlPattern(row.pattern, row.url), row.matches);
  }
}

TEST(ExtensionTabsTest, WildcardMatchBacktracksToTheLastStar) {
  EXPECT_TRUE(quorl::WildcardMatch("*", ""));
  EXPECT_TRUE(quorl::WildcardMatch("a*b*c", "aXbYbZc"));
  EXPECT_TRUE(quorl::WildcardMatch("*ab", "aab"));
  EXPECT_FALSE(quorl::WildcardMatch("a*b", "aXbY"));
  EXPECT_FALSE(quorl::WildcardMatch("", "x"));
  EXPECT_TRUE(quorl::WildcardMatch("Hello*", "hello world"));
}

TEST(ExtensionTabsTest, ManifestPermissionsKeepOrderAndSkipOtherEntries) {
  const json manifest = json::parse(R"({
    "permissions": ["tabs", 3, "ab", "storage", "<all_urls>", "scripting"],
    "host_permissions": ["https://a.test/*", "activeTab", null]
  })");
  const quorl::ExtPermissions permissions = quorl::ExtPermissionsFromManifest(manifest);
  EXPECT_TRUE(permissions.tabs);
  EXPECT_TRUE(permissions.activeTab);
  EXPECT_TRUE(permissions.scripting);
  EXPECT_EQ(permissions.hostPatterns, (std::vector<std::string>{"<all_urls>", "https://a.test/*"}));

  const quorl::ExtPermissions none = quorl::ExtPermissionsFromManifest(json::parse(R"({"permissions": "tabs"})"));
  EXPECT_FALSE(none.tabs);
  EXPECT_TRUE(none.hostPatterns.empty());
}

// Host permissions reach web pages, and file pages only when the person
// allowed it; never another extension's pages, chrome://, devtools:// or the
// program's own pages, whatever pattern the manifest names.
TEST(ExtensionTabsTest, HostPermissionsReachOnlyPagesAnExtensionMayScript) {
  const json manifest = json::parse(R"({
    "permissions": ["chrome-extension://*/*", "chrome://*/*", "ombrix://*/*", "devtools://*/*"],
    "host_permissions": ["<all_urls>", "file:///*", "*://*/*"]
  })");
  quorl::ExtPermissions permissions = quorl::ExtPermissionsFromManifest(manifest);
  EXPECT_EQ(permissions.hostPatterns, (std::vector<std::string>{"<all_urls>", "file:///*", "*://*/*"}));
  struct Row {
    const char* url;
    bool withoutFileAccess;
    bool withFileAccess;
  };
  const Row rows[] = {
      {"https://a.test/", true, true},
      {"http://127.0.0.1:8080/x", true, true},
      {"file:///etc/passwd", false, true},
      {"FILE:///etc/passwd", false, true},
      {"chrome-extension://abcdefghijklmnopabcdefghijklmnop/page.html", false, false},
      {"chrome://settings/", false, false},
      {"ombrix://newtab/", false, false},
      // The program's pages at their stand-in origin, however written.
      {"https://newtab.ombrix.invalid/", false, false},
      {"https://NEWTAB.ombrix.INVALID./?q=1", false, false},
      {"https://user@newtab.ombrix.invalid:443/x", false, false},
      {"http://ui.ombrix.invalid", false, false},
      {"https://invalid/", false, false},
      {"https://a.test/newtab.ombrix.invalid/", true, true},
      {"https://invalid.test/", true, true},
      {"ombrix://ui/sheet.html", false, false},
      {"devtools://devtools/bundled/inspector.html", false, false},
      {"about:blank", false, false},
      {"data:text/html,x", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    permissions.fileAccess = false;
    EXPECT_EQ(quorl::HostPatternsMatch(permissions, row.url), row.withoutFileAccess);
    permissions.fileAccess = true;
    EXPECT_EQ(quorl::HostPatternsMatch(permissions, row.url), row.withFileAccess);
  }
  // The patterns Chromium drops grant nothing even alone.
  const quorl::ExtPermissions others = quorl::ExtPermissionsFromManifest(
      json::parse(R"({"host_permissions": ["chrome-extension://*/*", "chrome://settings/*", "ombrix://*/*"]})"));
  EXPECT_TRUE(others.hostPatterns.empty());
}

TEST(ExtensionTabsTest, StripUrlFragment) {
  EXPECT_EQ(quorl::StripUrlFragment("https://a.test/p#x#y"), "https://a.test/p");
  EXPECT_EQ(quorl::StripUrlFragment("https://a.test/p"), "https://a.test/p");
}

}  // namespace
