/*
 * Turns scheme and host registrations into wire origins and merges them into a profile's
 * preferences. The merge only adds: an origin already listed stays, even when its registration is
 * gone.
 */
#include "engine/extension_closed_origins.h"

#include <algorithm>

#include "engine/cef_app.h"
#include "engine/profile_preferences_file.h"
#include "engine/scheme_mapping.h"

namespace cef_engine {

std::vector<std::string> OwnPageOrigins(const std::vector<std::pair<std::string, std::string>>& registrations) {
  std::vector<std::string> origins;
  for (const auto& [scheme, domain] : registrations) {
    if (domain.empty() || !IsRegisteredCustomScheme(scheme)) continue;
    const std::string page = scheme + "://" + domain + "/";
    const std::string wire = ToWireUrl(page);
    if (wire == page) continue;  // a host the wire form cannot carry
    if (std::string origin = UrlOrigin(wire); !origin.empty()) origins.push_back(std::move(origin));
  }
  // std::unique drops only neighbouring repeats, so the sort has to come first.
  std::sort(origins.begin(), origins.end());
  origins.erase(std::unique(origins.begin(), origins.end()), origins.end());
  return origins;
}

bool CloseOriginsToExtensions(const std::string& user_data_dir, const std::vector<std::string>& origins) {
  if (origins.empty()) return true;
  return EditProfilePreferences(user_data_dir, "sites closed to extensions", [&](nlohmann::json& prefs) {
    nlohmann::json& extensions = prefs["extensions"];
    // Indexing a missing key creates a null member, so this check covers both an absent value and
    // one of the wrong type, which is replaced. The two levels below work the same way.
    if (!extensions.is_object()) extensions = nlohmann::json::object();
    nlohmann::json& user = extensions["user_permissions"];
    if (!user.is_object()) user = nlohmann::json::object();
    nlohmann::json& sites = user["restricted_sites"];
    if (!sites.is_array()) sites = nlohmann::json::array();
    // A container created above leaves the site list empty, so the loop then adds at least one
    // origin and this turns true.
    bool changed = false;
    for (const std::string& origin : origins) {
      if (std::find(sites.begin(), sites.end(), nlohmann::json(origin)) != sites.end()) continue;
      sites.push_back(origin);
      changed = true;
    }
    return changed;
  });
}

}  // namespace cef_engine
