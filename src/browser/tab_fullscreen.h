// A page's fullscreen in the window. A page takes the window full-screen
// only from the tab the person sees (BrowserController's
// OnContentFullscreenModeChange), and its fullscreen ends with that tab:
// when another tab or workspace is shown, when the tab closes or its page
// navigates, and on Escape, whatever the page's scripts do. The window's
// chrome comes back at once; the page is told to leave in the engine's own
// world (engine/page_fullscreen.h). UI thread only.
#pragma once

#include <string>

namespace quorl {

class BrowserController;

// Ends the page fullscreen the window shows; nothing when it shows none.
void LeavePageFullscreen(BrowserController& controller);
// The window shows a page full-screen and `tabId` is not its tab (another
// tab is about to be shown): the fullscreen ends.
void LeavePageFullscreenUnlessOf(BrowserController& controller, const std::string& tabId);

}  // namespace quorl
