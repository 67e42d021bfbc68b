// The settings page and the welcome sheet: one setting changed by its UI key
// (checked by settings_keys.h, then applied where it shows: window
// appearance, web dark mode, localisation), and the welcome sheet's choices
// (appearance, theme, the first workspaces, a first account). Both end with
// a session save and a state push; and forgetting the workspace remembered
// for a site. UI thread only.
#include <cmath>

#include "browser/browser_controller.h"
#include "browser/i18n.h"
#include "browser/settings_keys.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"

namespace quorl {

bool BrowserController::SetSetting(const std::string& key, const json& value) {
  CEF_REQUIRE_UI_THREAD();
  const std::optional<SettingEffect> effect = StoreSetting(model, key, value);
  if (!effect) return false;
  switch (*effect) {
    case SettingEffect::kAppearance:
      ApplyAppearance();
      for (auto& [id, runtime] : tabs) ApplyWebDark(runtime);
      break;
    case SettingEffect::kWebDark:
      for (auto& [id, runtime] : tabs) ApplyWebDark(runtime);
      break;
    case SettingEffect::kLocale:
      PushNewTabLocale();
      break;
    case SettingEffect::kNone:
      break;
  }
  ScheduleSave();
  PushState();
  return true;
}

void BrowserController::FinishOnboarding(const json& choices) {
  CEF_REQUIRE_UI_THREAD();
  if (choices.is_object()) {
    if (choices.contains("appearance")) SetSetting("appearance", choices["appearance"]);
    if (choices.contains("theme")) SetSetting("theme", choices["theme"]);
  }
  const json& spaces = JsonGetArray(choices, "spaces");
  for (size_t i = 0; i < spaces.size(); ++i) {
    const std::string name = JsonGetString(spaces[i], "name", "");
    const std::string color = JsonGetString(spaces[i], "color", "");
    const std::string icon = JsonGetString(spaces[i], "icon", "");
    if (i == 0) {
      SpaceUpdate update;
      update.name = name;
      update.color = color;
      update.icon = icon;
      model.UpdateSpace(model.spaces.front().id, update);
    } else {
      model.AddSpace(name, color, icon, "");
    }
  }
  const json& account = JsonGetObject(choices, "account");
  if (account.contains("name")) {
    model.AddFolder(model.spaces.front().id, JsonGetString(account, "name", ""), true, "", "", "");
  }
  model.settings.onboarded = true;
  const json profile = JsonGetObject(I18n::StateWithoutMessages(), "profile");
  const json& version = profile.contains("onboardingVersion") ? profile["onboardingVersion"] : json();
  if (version.is_number_integer()) {
    model.settings.onboarding_version = version.get<int32_t>();
  } else if (version.is_number_float() && std::isfinite(version.get<double>()) &&
             std::abs(version.get<double>()) < 2147483647.0) {
    model.settings.onboarding_version = static_cast<int32_t>(std::trunc(version.get<double>()));
  } else {
    model.settings.onboarding_version = 1;
  }
  CloseSheet(true);
  UpdateWindowForActiveTab();
  ScheduleSave();
  PushState();
}

void BrowserController::ForgetSiteSession(const std::string& host) {
  CEF_REQUIRE_UI_THREAD();
  if (model.settings.site_sessions.erase(host) == 0) return;
  ScheduleSave();
  PushState();
}

}  // namespace quorl
