// What one UI state build leaves for the next (ui_state_json.cc): the parts
// of the document that only the proxy manager's state decides, each kept
// with the StateGeneration it was built at and built again once that moves.
// The bridge owns one; a bridge without one builds everything afresh, which
// is also what the cache must always give. UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace quorl {

struct UiStateCache {
  // The "proxy" member, and whether the core ran when it was written (the
  // core may exit without any change of the state).
  uint64_t proxyGeneration = 0;
  bool proxyCoreRunning = false;
  std::string proxyText;
  // Route descriptions by route (rule, source, inheritance), all written at
  // routesGeneration.
  uint64_t routesGeneration = 0;
  std::unordered_map<std::string, std::string> routeTexts;
};

}  // namespace quorl
