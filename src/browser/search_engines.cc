/*
 * Holds the built-in engines and picks the URL template for a search from them or from the custom
 * setting.
 */
#include "browser/search_engines.h"

namespace quorl {

const std::vector<SearchEngine>& SearchEngines() {
  static const std::vector<SearchEngine> table = {
      {"bing", "Bing", "https://www.bing.com/search?q=%s"},
      {"baidu", "Baidu", "https://www.baidu.com/s?wd=%s"},
      {"google", "Google", "https://www.google.com/search?q=%s"},
      {"sogou", "Sogou", "https://www.sogou.com/web?query=%s"},
      {"so360", "360 Search", "https://www.so.com/s?q=%s"},
      {"duckduckgo", "DuckDuckGo", "https://duckduckgo.com/?q=%s"},
  };
  return table;
}

std::string SearchUrlTemplate(const std::string& engine_id, const std::string& custom_url) {
  // A custom URL without "%s" has no place for the query. It falls through, matches no row's id
  // and ends at the first row, bing.
  if (engine_id == "custom" && custom_url.find("%s") != std::string::npos) return custom_url;
  const std::vector<SearchEngine>& engines = SearchEngines();
  for (const SearchEngine& engine : engines) {
    if (engine_id == engine.id) return engine.url;
  }
  return engines.front().url;
}

}  // namespace quorl
