// Extensions' access to file URLs. Chromium lets an extension it loads from
// a folder ("load-extension") read file URLs unless the profile's
// preferences say otherwise: the "newAllowFileAccess" member of the
// extension's entry under "extensions.settings", which Chromium honours
// when the entry is there before it loads the extension. Chrome gives a
// packaged extension no file access until the person allows it; the
// application says which extension may, through the engine's switch
// "extension-file-access" ("<id>:allow" or "<id>:deny", comma-separated;
// never passed on to Chromium), and the engine writes that into each
// profile that loads the extensions before Chromium starts on it. Any
// thread.
#pragma once

#include <map>
#include <string>

namespace cef_engine {

inline constexpr char kExtensionFileAccessSwitch[] = "extension-file-access";

// The switch's value as id -> allowed. Entries that are not an id (32
// letters a to p) followed by ":allow" or ":deny" are skipped.
std::map<std::string, bool> ParseExtensionFileAccess(const std::string& value);

// Writes each extension's access into the preference file of
// `user_data_dir`, keeping every other preference (profile_preferences_file.h).
// true when the file holds them afterwards; true with nothing to write.
bool WriteExtensionFileAccess(const std::string& user_data_dir, const std::map<std::string, bool>& access);

}  // namespace cef_engine
