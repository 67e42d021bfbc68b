// The settings a UI page may change one at a time, by their camelCase UI
// key, and the rule each value must pass before it is stored. A key that is
// not listed (the sidebar width, shortcuts, onboarding state, ...), a value
// of another JSON type and a value outside its rule are all refused and
// change nothing. Pure; UI thread (it reads the localisation manifest).
#pragma once

#include <optional>
#include <string>

#include "browser/json_util.h"
#include "browser/workspace_model.h"

namespace quorl {

// What a stored setting asks the browser to do besides storing it.
enum class SettingEffect {
  kNone,
  kAppearance,  // window appearance, then web dark mode
  kWebDark,     // web dark mode of every tab
  kLocale,      // the localisation state and what shows it
};

// Checks `value` against the rule of `key` and stores it in the model's
// settings (the normalised list for "webLanguages" and, without repeats,
// for "translateAlways"; "customSearchUrl" also chooses the "custom"
// engine). No value when refused.
std::optional<SettingEffect> StoreSetting(Workspace& model, const std::string& key, const json& value);

}  // namespace quorl
