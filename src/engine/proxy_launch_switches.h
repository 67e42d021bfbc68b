// A profile's proxy as Chromium's own command-line switches, so a profile
// whose proxy is known when its Chromium starts needs no extension to set
// it. Takes the chrome.proxy value (proxy_extension_value.h) and gives the
// switches that put the same configuration in force: --no-proxy-server,
// --proxy-auto-detect, --proxy-pac-url, or --proxy-server with
// --proxy-bypass-list. nullopt for a value the switches cannot say as the
// extension would, which then goes through the helper extension. Pure; any
// thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace cef_engine {

std::optional<std::vector<std::string>> ProxyLaunchSwitches(const nlohmann::json& chrome_proxy_value);

}  // namespace cef_engine
