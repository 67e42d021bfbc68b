// The two values that connect a workspace's proxy rule to its browser
// profile. ProxyRoute is the effective rule of a workspace or folder as the
// workspace model finds it (walking the folder chain up to the global rule);
// ProxyConfig is what the proxy manager turns it into and what the profile's
// proxy preference is set from. Plain values; any thread.
#pragma once

#include <string>

namespace quorl {

struct ProxyRoute {
  std::string rule;        // "", "inherit", "direct", "auto", "auto:<RR>", "auto:sub:<id>" or a node id
  std::string sourceKind;  // "account", "folder", "space" or "global"
  std::string sourceId;
  std::string sourceName;
  bool inherited = false;
};

struct ProxyConfig {
  std::string url;         // empty: direct connection
  std::string bypassList;  // hosts that never use the proxy
  bool webrtcProtect = true;
};

}  // namespace quorl
