// Cookies on the DevTools wire: the CookieParam that writes back a cookie as
// Storage.getCookies reported it. Host-only cookies are named by URL (a
// domain would widen them to a domain cookie). Pure; any thread.
#pragma once

#include <nlohmann/json.hpp>

namespace cef_engine {

// keep_expiry false writes a session cookie; an expiry of 1 second after
// 1970 deletes the cookie instead.
nlohmann::json CookieParamFromStored(const nlohmann::json& stored, bool keep_expiry, double expires_override = 0);

}  // namespace cef_engine
