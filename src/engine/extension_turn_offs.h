// Extensions turned off inside a profile. Chromium keeps an extension that
// was turned off in a profile (by another extension's
// chrome.management.setEnabled, or in Chromium's own pages) off there at
// every later start, even when it is loaded from its folder again. The
// application's own list says which extensions run, and it follows such a
// turn-off itself (the extension is then not loaded at all); so before
// Chromium starts on a profile the engine takes back those turn-offs for
// the folders it loads: an extension the person turned on again runs
// there. Turn-offs of any other kind (a corrupted or outdated extension)
// stay. Any thread.
#pragma once

#include <string>
#include <vector>

namespace cef_engine {

// Drops the turn-offs by a person or another extension from the entries of
// the preference file of `user_data_dir` whose folder is one of
// `extension_dirs`, keeping every other preference
// (profile_preferences_file.h). true when the file holds the change
// afterwards; true with nothing to change.
bool ClearExtensionTurnOffs(const std::string& user_data_dir, const std::vector<std::string>& extension_dirs);

}  // namespace cef_engine
