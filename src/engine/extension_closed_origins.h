// The application's own pages stay closed to extensions. A custom-scheme
// page travels to Chromium as a plain https pseudo-origin
// ("https://HOST.SCHEME.invalid", scheme_mapping.h), which Chromium would
// let any extension with "<all_urls>" script: its content scripts in both
// worlds and scripting.executeScript would reach the page and the data the
// application hands it (the new-tab page's most visited sites). Chrome
// never lets an extension script its own pages, so the engine names every
// such origin a profile serves among the profile's "sites where extensions
// are never allowed" (the preference "extensions.user_permissions.
// restricted_sites"), which Chromium itself enforces in the browser and in
// every renderer once the feature below is on. It is written before each
// start, while no Chromium runs on the folder; origins registered after the
// start are closed from the next start. chrome.debugger is not held back
// by it. Any thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace cef_engine {

// The feature under which Chromium honours the restricted sites.
inline constexpr char kRestrictedSitesFeature[] = "ExtensionsMenuAccessControl";

// The wire origins of the registered custom schemes' hosts among
// `registrations` ((scheme, domain) pairs), sorted, without repeats. An
// "every host" registration (empty domain) names no origin and is left out.
std::vector<std::string> OwnPageOrigins(const std::vector<std::pair<std::string, std::string>>& registrations);

// Adds the origins to the restricted sites in the preference file of
// `user_data_dir`, keeping every other entry and preference. true when the
// file holds them afterwards; true with nothing to write.
bool CloseOriginsToExtensions(const std::string& user_data_dir, const std::vector<std::string>& origins);

}  // namespace cef_engine
