// The profile's "Default/Preferences" file, edited before Chromium starts on
// the folder: Chromium reads it at its start and keeps it afterwards, so
// what the engine must have in force from the first page (screen capture
// off, extensions' file access) is written there while no Chromium runs on
// the folder. Any thread.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace cef_engine {

// Reads the file (a missing one is an empty object), lets `edit` change the
// preferences, and writes them back when `edit` says it changed something,
// keeping every other preference. A file that exists but cannot be read as
// a JSON object is left alone (Chromium starts that profile afresh anyway,
// and a file this process cannot read may still be Chromium's); `what`
// names the preference in the warning. true when the file holds the edit
// afterwards.
bool EditProfilePreferences(const std::string& user_data_dir, const char* what,
                            const std::function<bool(nlohmann::json& prefs)>& edit);

}  // namespace cef_engine
