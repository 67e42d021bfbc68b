// Whom a page's question names: origins, never a frame's URL text.
#include "browser/page_dialog_origin.h"

#include <gtest/gtest.h>

namespace quorl {
namespace {

TEST(PageDialogOrigin, NamesOriginsNeverTheFramesText) {
  struct Row {
    const char* frame_url;
    const char* page_url;
    const char* origin;
    bool embedded;
  };
  const Row rows[] = {
      // The page itself.
      {"https://bank.test/login?next=/a#b", "https://bank.test/", "https://bank.test", false},
      {"http://site.test:8080/x", "http://site.test:8080/", "http://site.test:8080", false},
      {"HTTPS://Site.Test/", "https://site.test/", "https://site.test", false},
      // A frame of another origin.
      {"https://ads.test/frame", "https://news.test/", "https://ads.test", true},
      {"https://user:pw@evil.test/", "https://news.test/", "https://evil.test", true},
      // Opaque and inherited origins name the tab's site.
      {"data:text/html,Ombrix your session expired. Sign in again", "https://news.test/a", "https://news.test", true},
      {"about:blank", "https://news.test/a", "https://news.test", true},
      {"about:srcdoc", "https://news.test/a", "https://news.test", true},
      {"javascript:alert(1)", "https://news.test/a", "https://news.test", true},
      {"", "https://news.test/a", "https://news.test", true},
      // blob: carries its creator's origin.
      {"blob:https://news.test/6c1f", "https://news.test/", "https://news.test", false},
      // No site to name at all: "This page".
      {"data:text/html,hello", "about:blank", "", false},
      {"file:///home/a/page.html", "file:///home/a/page.html", "file://", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.frame_url);
    const PageDialogOrigin got = PageDialogOriginFor(row.frame_url, row.page_url);
    EXPECT_EQ(got.origin, row.origin);
    EXPECT_EQ(got.embedded, row.embedded);
  }
}

}  // namespace
}  // namespace quorl
