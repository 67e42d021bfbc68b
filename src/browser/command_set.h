// The browser's numbered commands. Keyboard shortcuts, the main menu, the
// extension item menu and several UI commands all end in one of these ids,
// which BrowserController::ExecuteCommand runs on the UI thread. The values
// are fixed (saved shortcut tables and menus refer to them): 0 and anything
// above 50 are not commands.
#pragma once

namespace quorl {

enum Command : int {
  kCommandNewTab = 1,
  kCommandFocusOmnibox = 2,
  kCommandQuickSwitch = 3,
  kCommandCloseTab = 4,
  kCommandReopenClosedTab = 5,
  kCommandNextTab = 6,
  kCommandPreviousTab = 7,
  kCommandSelectTab1 = 8,  // 8..15: tab 1..8 of the active workspace
  kCommandSelectTab8 = 15,
  kCommandSelectLastTab = 16,
  kCommandDuplicateTab = 17,
  kCommandPinTab = 18,
  kCommandCopyUrl = 19,
  kCommandSelectSpace1 = 20,  // 20..28: workspace 1..9 in model order
  kCommandSelectSpace9 = 28,
  kCommandNextSpace = 29,
  kCommandPreviousSpace = 30,
  kCommandNewSpace = 31,
  kCommandReload = 32,
  kCommandHardReload = 33,
  kCommandStop = 34,
  kCommandBack = 35,
  kCommandForward = 36,
  kCommandFind = 37,
  kCommandZoomIn = 38,
  kCommandZoomOut = 39,
  kCommandZoomReset = 40,
  kCommandPrint = 41,
  kCommandBookmarkPage = 42,
  kCommandDevTools = 43,
  kCommandToggleSidebar = 44,
  kCommandBookmarks = 45,
  kCommandHistory = 46,
  kCommandDownloads = 47,
  kCommandExtensions = 48,
  kCommandSettings = 49,
  kCommandQuit = 50,
};

constexpr int kFirstCommand = 1;
constexpr int kLastCommand = 50;

}  // namespace quorl
