// Locale tags: one normalised form for language/region tags from the system,
// the settings, the localisation manifest and extension folders, and the
// fallback lists built from it. Pure functions; never fail (an unusable tag
// gives "" or an empty list). Any thread.
#pragma once

#include <string>
#include <vector>

namespace quorl {

// "en_US.UTF-8" -> "en-US", "zh-hant-hk" -> "zh-Hant-HK"; "" when unusable.
std::string NormalizeLocaleTag(const std::string& tag);
bool IsRegionCode(const std::string& text);
// The first two-letter region subtag, or "".
std::string RegionFromLocaleTag(const std::string& tag);
// Tags to try, most specific first; Chinese gets its script form.
std::vector<std::string> LocaleCandidates(const std::string& tag);
// The first candidate of the requested tags that is available, else "en".
std::string PickUiLocale(const std::vector<std::string>& requested, const std::vector<std::string>& available);
// The accept-language list: at most 10 tags, never empty.
std::vector<std::string> ExpandWebLanguages(const std::vector<std::string>& tags);
// "zh-Hans" / "zh-Hant" for Chinese, else the primary subtag; "en" when unusable.
std::string UiLanguageCode(const std::string& tag);
std::string JoinComma(const std::vector<std::string>& items);

}  // namespace quorl
