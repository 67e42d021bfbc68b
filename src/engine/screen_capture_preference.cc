/*
 * Edits one nested profile preference through a callback run on the parsed JSON.
 */
#include "engine/screen_capture_preference.h"

#include "engine/profile_preferences_file.h"

namespace cef_engine {

bool DenyScreenCapture(const std::string& user_data_dir) {
  return EditProfilePreferences(user_data_dir, "screen capture off", [](nlohmann::json& prefs) {
    nlohmann::json& hardware = prefs["hardware"];
    // A missing or non-object entry is replaced, since the key needs an object to sit in.
    if (!hardware.is_object()) hardware = nlohmann::json::object();
    auto current = hardware.find("screen_capture_enabled");
    if (current != hardware.end() && *current == false) return false;
    hardware["screen_capture_enabled"] = false;
    return true;
  });
}

}  // namespace cef_engine
