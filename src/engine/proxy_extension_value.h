// The "proxy" preference of a request context (Chromium's preference
// dictionary, read by proxy_preference.h) as the value the helper extension
// hands to chrome.proxy.settings.set. Stricter than Chromium's own reading:
// a preference it would quietly turn into "direct" or "system" is refused
// here, so SetPreference can say why. Pure; any thread.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace cef_engine {

// The chrome.proxy value, or no value with `error` set.
std::optional<nlohmann::json> ProxyPreferenceToExtensionValue(const nlohmann::json& preference, std::string* error);

}  // namespace cef_engine
