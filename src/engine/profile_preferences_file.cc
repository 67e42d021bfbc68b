/*
 * Loads a profile's preferences as JSON, lets a callback change them in memory and replaces the
 * file atomically if the callback reports a change.
 */
#include "engine/profile_preferences_file.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/cef_log.h"
#include "platform/atomic_file.h"
#include "platform/json_reader.h"

namespace cef_engine {

bool EditProfilePreferences(const std::string& user_data_dir, const char* what,
                            const std::function<bool(nlohmann::json& prefs)>& edit) {
  using json = nlohmann::json;
  const std::filesystem::path file = std::filesystem::path(user_data_dir) / "Default" / "Preferences";
  json prefs = json::object();
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // Chromium's own file: its nesting is Chromium's, not an outside peer's.
    prefs = in ? platform::ParseJsonText(text.str(), platform::kDevToolsJsonDepthLimit) : json();
    // A failed open yields a null value, so this one test stops both that case and JSON of another
    // kind, such as an array, before edit runs.
    if (!prefs.is_object()) {
      LOG(WARNING) << "cannot read " << file << ": " << what << " is not set in that profile";
      return false;
    }
  }
  // No change counts as success. Nothing is written, so a missing file is not created either.
  if (!edit(prefs)) return true;
  if (!platform::WriteFileAtomic(file, prefs.dump(), platform::FileAccess::kOwnerOnly,
                                 platform::Durability::kRewritten)) {
    LOG(WARNING) << "cannot write " << file << ": " << what << " is not set in that profile";
    return false;
  }
  return true;
}

}  // namespace cef_engine
