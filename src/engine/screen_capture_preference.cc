#include "engine/screen_capture_preference.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "engine/cef_log.h"
#include "platform/atomic_file.h"
#include "platform/json_reader.h"

namespace cef_engine {

bool DenyScreenCapture(const std::string& user_data_dir) {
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
    if (!prefs.is_object()) {
      LOG(WARNING) << "cannot read " << file << ": screen capture is not switched off in that profile";
      return false;
    }
  }
  json& hardware = prefs["hardware"];
  if (!hardware.is_object()) hardware = json::object();
  auto current = hardware.find("screen_capture_enabled");
  if (current != hardware.end() && *current == false) return true;
  hardware["screen_capture_enabled"] = false;
  if (!platform::WriteFileAtomic(file, prefs.dump(), platform::FileAccess::kOwnerOnly,
                                 platform::Durability::kRewritten)) {
    LOG(WARNING) << "cannot write " << file << ": screen capture is not switched off in that profile";
    return false;
  }
  return true;
}

}  // namespace cef_engine
