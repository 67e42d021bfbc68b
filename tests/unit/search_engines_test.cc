/*
 * Checks the built-in search engine table and the choice of the URL template in force. The first
 * test pins the order of the table, which the second relies on when it takes its expected URLs by
 * index.
 */
#include "browser/search_engines.h"

#include <gtest/gtest.h>

#include <string>

namespace quorl {
namespace {

TEST(SearchEngines, TableOrderAndTemplates) {
  const std::vector<SearchEngine>& engines = SearchEngines();
  ASSERT_EQ(engines.size(), 6u);
  EXPECT_EQ(&engines, &SearchEngines());
  const char* const ids[] = {"bing", "baidu", "google", "sogou", "so360", "duckduckgo"};
  const char* const queries[] = {"/search?q=%s", "/s?wd=%s", "/search?q=%s", "/web?query=%s", "/s?q=%s", "/?q=%s"};
  for (size_t i = 0; i < engines.size(); ++i) {
    SCOPED_TRACE(ids[i]);
    const std::string url = engines[i].url;
    EXPECT_EQ(engines[i].id, std::string(ids[i]));
    EXPECT_EQ(url.rfind("https://", 0), 0u);
    EXPECT_EQ(url.substr(url.size() - std::string(queries[i]).size()), queries[i]);
    // Equal positions would also result if "%s" were missing, as both searches would give npos;
    // the check of the ending above rules that out.
    EXPECT_EQ(url.find("%s"), url.rfind("%s"));  // exactly once
  }
}

TEST(SearchEngines, TemplateInForce) {
  const std::string bing = SearchEngines()[0].url;
  const std::string google = SearchEngines()[2].url;
  struct Row {
    const char* id;
    const char* custom;
    std::string expected;
  };
  // The custom text counts only under the id "custom" and only with a "%s" in it. Otherwise a
  // known id gives its own template, and the rest falls back to bing.
  const Row rows[] = {
      {"google", "", google},
      {"GOOGLE", "", bing},  // ids are case-sensitive
      {"custom", "https://x.test/?q=", bing},
      {"custom", "ftp://x.test/%s", "ftp://x.test/%s"},  // the scheme is checked when stored
      {"bing", "https://x.test/?q=%s", bing},
      {"", "", bing},
      {"duckduckgo", "", SearchEngines()[5].url},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.id) + " " + row.custom);
    EXPECT_EQ(SearchUrlTemplate(row.id, row.custom), row.expected);
  }
}

}  // namespace
}  // namespace quorl
