// What a workspace's proxy rule becomes for its browser profile: the
// workspace model finds the effective rule (ProxyRoute, walking the folder
// chain up to the global rule); the proxy manager turns it into a
// ProxyConfig, from which the profile's proxy preference is set. Plain
// values; any thread.
#pragma once

#include <string>

#include "browser/workspace_records.h"  // ProxyRoute

namespace quorl {

struct ProxyConfig {
  std::string url;         // empty: direct connection
  std::string bypassList;  // hosts that never use the proxy
  bool webrtcProtect = true;
};

}  // namespace quorl
