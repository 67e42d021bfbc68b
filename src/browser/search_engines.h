// The built-in web search engines and the rule that turns the search settings
// into the URL template in force (a URL holding "%s" where the encoded query
// goes). Pure functions; the table is built once, on first use, and shared by
// every thread.
#pragma once

#include <string>
#include <vector>

namespace quorl {

struct SearchEngine {
  const char* id;     // the value stored in the search_engine setting
  const char* label;  // display name when no translation exists
  const char* url;    // the template, "%s" exactly once
};

// The six engines in display order; row 0 ("bing") is the fallback. The id
// "custom" has no row: it stands for the custom_search_url setting.
const std::vector<SearchEngine>& SearchEngines();

// The custom URL when the id is exactly "custom" and the URL holds "%s";
// else the template of the engine with exactly this id; else the fallback's.
std::string SearchUrlTemplate(const std::string& engine_id, const std::string& custom_url);

}  // namespace quorl
