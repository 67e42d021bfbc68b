// The "proxy" preference of a request context, in Chromium's preference form
// ({"mode": "direct"}, {"mode": "fixed_servers", "server": "socks5://h:p",
// "bypass_list": "a;b"}, "system", "auto_detect", "pac_script" with
// "pac_url"), turned into the value the helper extension hands to
// chrome.proxy.settings.set. Pure; any thread.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace cef_engine {

// The chrome.proxy value, or no value with `error` set for a preference that
// is not a valid proxy configuration.
std::optional<nlohmann::json> ProxyPreferenceToExtensionValue(const nlohmann::json& preference, std::string* error);

}  // namespace cef_engine
