// Reading a geo-IP service's answer about the caller's public address. The
// three services the exit-IP check asks name their fields differently; one
// reader accepts every variant it knows. Pure; any thread.
#pragma once

#include "browser/json_util.h"

namespace quorl {

// {"countryCode", "flag", "ip", "isp", "location", "ok": true} from an answer
// object; "ok" false when the answer gives no address.
json ReadExitIpAnswer(const json& answer);

// The fixed path and query asked of each service, by position.
inline constexpr const char* kExitIpPaths[] = {
    "/geoip",
    "/",
    "/json/?fields=status,query,country,countryCode,regionName,city,isp,org",
};

}  // namespace quorl
