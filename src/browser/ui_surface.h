// The index of a UI page. Every per-page array of the controller and the
// main window has kUiSurfaceCount entries in this order.
#pragma once

namespace quorl {

enum UiSurface : int {
  kUiSidebar = 0,
  kUiToolbar = 1,
  kUiSheet = 2,
  kUiPeek = 3,
  kUiSuggest = 4,
};
inline constexpr int kUiSurfaceCount = 5;

}  // namespace quorl
