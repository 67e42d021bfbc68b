// What one UI state build leaves for the next (ui_state_json.cc): the route
// descriptions, which only the proxy manager's state decides, kept with the
// StateGeneration they were built at and built again once that moves.
// The bridge owns one; a bridge without one builds everything afresh, which
// is also what the cache must always give. UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace quorl {

struct UiStateCache {
  // Route descriptions by route (rule, source, inheritance), all written at
  // routesGeneration.
  uint64_t routesGeneration = 0;
  std::unordered_map<std::string, std::string> routeTexts;
};

}  // namespace quorl
