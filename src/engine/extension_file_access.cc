/*
 * Parses the switch text into a map from id to permission, then merges that map into a profile's
 * preferences. Ids missing from the map keep whatever entry they have.
 */
#include "engine/extension_file_access.h"

#include "engine/profile_preferences_file.h"

namespace cef_engine {
namespace {

bool IsExtensionId(const std::string& id) {
  if (id.size() != 32) return false;
  for (char c : id) {
    if (c < 'a' || c > 'p') return false;
  }
  return true;
}

}  // namespace

std::map<std::string, bool> ParseExtensionFileAccess(const std::string& value) {
  std::map<std::string, bool> access;
  size_t start = 0;
  // The bound includes the end of the text: after a trailing comma, start equals the size, substr
  // gives an empty entry, and that is skipped for lack of a colon.
  while (start <= value.size()) {
    const size_t comma = value.find(',', start);
    const std::string entry = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const size_t colon = entry.find(':');
    if (colon != std::string::npos && IsExtensionId(entry.substr(0, colon))) {
      const std::string word = entry.substr(colon + 1);
      // The word must match exactly, so "allow" with a space before it is skipped. For a repeated
      // id the last valid entry wins: allow followed by deny gives false.
      if (word == "allow" || word == "deny") access[entry.substr(0, colon)] = word == "allow";
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return access;
}

bool WriteExtensionFileAccess(const std::string& user_data_dir, const std::map<std::string, bool>& access) {
  if (access.empty()) return true;
  return EditProfilePreferences(user_data_dir, "extensions' file access", [&](nlohmann::json& prefs) {
    nlohmann::json& extensions = prefs["extensions"];
    if (!extensions.is_object()) extensions = nlohmann::json::object();
    nlohmann::json& settings = extensions["settings"];
    if (!settings.is_object()) settings = nlohmann::json::object();
    bool changed = false;
    for (const auto& [id, allowed] : access) {
      nlohmann::json& entry = settings[id];
      if (!entry.is_object()) entry = nlohmann::json::object();
      auto current = entry.find("newAllowFileAccess");
      // A stored value that is not a boolean never equals the wanted one, so it is overwritten.
      if (current != entry.end() && *current == allowed) continue;
      entry["newAllowFileAccess"] = allowed;
      changed = true;
    }
    return changed;
  });
}

}  // namespace cef_engine
