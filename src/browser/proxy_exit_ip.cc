/*
 * Asks a list of services, one after another, for the address and place a request context appears
 * from, and turns their differing answers into one JSON shape. CheckExitIp starts attempt 0; each
 * fetch result is parsed and then posted back to the manager, which either calls the callback or
 * starts the next attempt. The callback gets the first good answer or, after the last service, a
 * single general failure.
 */
#include "browser/proxy_exit_ip.h"

#include <iterator>

#include "browser/proxy_manager.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"
#include "browser/proxy_regions.h"

namespace quorl {
namespace {

// The first member of `keys` that is a string; "" when none is.
std::string FirstString(const json& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    // A member holding an empty string counts as found and ends the search; missing members and
    // those of another type, such as null, are passed over.
    const auto member = object.find(key);
    if (member != object.end() && member->is_string()) return member->get<std::string>();
  }
  return "";
}

const json kIpCheckFailed = {{"code", "proxy.ipCheckFailed"}, {"ok", false}};

}  // namespace

// Only the IP address is required; other fields missing from the answer become "".
json ReadExitIpAnswer(const json& answer) {
  if (!answer.is_object()) return {{"ok", false}};
  const std::string ip = FirstString(answer, {"ip", "query"});
  if (ip.empty()) return {{"ok", false}};
  const std::string countryCode = FirstString(answer, {"country_code", "countryCode"});
  const std::string country = FirstString(answer, {"country"});
  const std::string city = FirstString(answer, {"city", "regionName"});
  std::string isp = FirstString(answer, {"isp", "organization", "org"});
  if (isp.empty()) {
    const auto connection = answer.find("connection");
    if (connection != answer.end() && connection->is_object()) isp = FirstString(*connection, {"isp", "org"});
  }
  std::string location = country;
  // Avoids naming a city state twice: "Japan" and "Tokyo" give both names with a dot between,
  // while "Singapore" twice gives it once. Without a country the city stands alone.
  if (!city.empty() && city != country) location = country.empty() ? city : country + " \u00B7 " + city;
  return {{"countryCode", countryCode}, {"flag", RegionFlag(countryCode)}, {"ip", ip},
          {"isp", isp},                 {"location", location},             {"ok", true}};
}

void ProxyManager::CheckExitIp(CefRequestContext* context, Callback callback) {
  CEF_REQUIRE_UI_THREAD();
  StartExitIpAttempt(0, context, std::move(callback));
}

// One service at a time; a failed one hands over to the next.
void ProxyManager::StartExitIpAttempt(size_t attempt, CefRequestContext* context, Callback callback) {
  // Origins and paths are paired by index, so the shorter list sets the number of attempts. With
  // no origins, the first call already reports failure.
  const size_t services = std::min(settings_.exitIpOrigins.size(), std::size(kExitIpPaths));
  if (attempt >= services) {
    MakeHandle()([callback = std::move(callback)](ProxyManager&) { callback(kIpCheckFailed); });
    return;
  }
  const std::string url = settings_.exitIpOrigins[attempt] + kExitIpPaths[attempt];
  const Handle post = MakeHandle();
  // The context is passed along as a plain pointer for later attempts, so it has to stay valid
  // until the callback has run.
  settings_.fetch(url, {{"User-Agent", "curl/8.7.1"}, {"Accept", "application/json"}}, context,
                  [post, attempt, context, callback = std::move(callback)](const ProxyFetchResult& result) mutable {
                    json answer = {{"ok", false}};
                    // A truncated body is not parsed at all. Whatever goes wrong here leaves "ok"
                    // false, which moves on to the next service.
                    if (result.status == 200 && !result.body.empty() && !result.truncated) {
                      if (const auto parsed = ParseJson(result.body)) answer = ReadExitIpAnswer(*parsed);
                    }
                    post([attempt, context, answer, callback = std::move(callback)](ProxyManager& manager) mutable {
                      if (JsonGetBool(answer, "ok", false)) return callback(answer);
                      manager.StartExitIpAttempt(attempt + 1, context, std::move(callback));
                    });
                  });
}

}  // namespace quorl
