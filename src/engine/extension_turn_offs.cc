/*
 * Edits a profile's Preferences JSON so that extensions loaded from the given folders lose two of
 * their disable reasons. The folders are first resolved into a set of canonical paths. The
 * callback then walks extensions.settings, matches each entry by its own resolved path and strips
 * the reasons, reporting whether anything changed.
 */
#include "engine/extension_turn_offs.h"

#include <filesystem>
#include <set>

#include "engine/profile_preferences_file.h"

namespace cef_engine {
namespace {

using json = nlohmann::json;

// Chromium's reasons for an extension being off that a turn-off gives: the
// person's (1), and another extension's through chrome.management (1 << 27
// in this Chromium). Kept as a list of numbers; older profiles hold them as
// one bit field.
bool IsTurnOff(int64_t reason) { return reason == 1 || reason == (int64_t{1} << 27); }

}  // namespace

bool ClearExtensionTurnOffs(const std::string& user_data_dir, const std::vector<std::string>& extension_dirs) {
  std::set<std::filesystem::path> loaded;
  for (const std::string& dir : extension_dirs) {
    std::error_code ec;
    // Both sides of the comparison go through weakly_canonical, so a folder reached through a
    // symlink or a ".." still matches its entry. A folder that fails to resolve is skipped and the
    // others still count.
    const std::filesystem::path path = std::filesystem::weakly_canonical(dir, ec);
    if (!ec && !path.empty()) loaded.insert(path);
  }
  if (loaded.empty()) return true;
  const std::filesystem::path prefs_file = std::filesystem::path(user_data_dir) / "Default" / "Preferences";
  std::error_code exists_error;
  if (!std::filesystem::exists(prefs_file, exists_error)) return true;  // a new profile turned nothing off
  return EditProfilePreferences(user_data_dir, "extensions turned off", [&](json& prefs) {
    const auto extensions = prefs.find("extensions");
    if (extensions == prefs.end() || !extensions->is_object()) return false;
    const auto settings = extensions->find("settings");
    if (settings == extensions->end() || !settings->is_object()) return false;
    bool changed = false;
    for (auto it = settings->begin(); it != settings->end(); ++it) {
      json& entry = it.value();
      if (!entry.is_object() || !entry.contains("disable_reasons")) continue;
      std::error_code ec;
      const std::filesystem::path path = std::filesystem::weakly_canonical(entry.value("path", ""), ec);
      if (ec || !loaded.count(path)) continue;
      json& reasons = entry["disable_reasons"];
      if (reasons.is_array()) {
        json kept = json::array();
        // Values that are not integers are kept, since they cannot be one of the two reasons. For
        // example [1, 8] becomes [8], while [1] becomes empty and the key goes.
        for (const json& reason : reasons) {
          if (!reason.is_number_integer() || !IsTurnOff(reason.get<int64_t>())) kept.push_back(reason);
        }
        if (kept.size() == reasons.size()) continue;
        if (kept.empty()) {
          // This destroys the value `reasons` refers to, so nothing may use that reference
          // afterwards. The loop's iterator stays valid because the erase is inside the entry, not
          // in `settings`.
          entry.erase("disable_reasons");
        } else {
          reasons = std::move(kept);
        }
        changed = true;
      } else if (reasons.is_number_integer()) {
        const int64_t bits = reasons.get<int64_t>();
        // The same two reasons as bits: 9 (8 + 1) becomes 8, and 134217729 (bit 27 + 1) becomes 0,
        // which drops the key.
        const int64_t kept = bits & ~(int64_t{1} | (int64_t{1} << 27));
        if (kept == bits) continue;
        if (kept == 0) {
          entry.erase("disable_reasons");
        } else {
          reasons = kept;
        }
        changed = true;
      }
    }
    return changed;
  });
}

}  // namespace cef_engine
