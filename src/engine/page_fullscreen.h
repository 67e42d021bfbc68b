// A page's own fullscreen (an element's requestFullscreen), as the
// application controls it: whether a browser's page is full-screen, as
// Blink reported it to the engine's world, and its end on the
// application's word (Escape, another tab shown), which the page's scripts
// cannot hold up. UI thread.
#pragma once

#include "engine/cef_browser.h"

namespace cef_engine {

// false for a null or closed browser.
bool IsPageFullscreen(CefRefPtr<CefBrowser> browser);
// Ends the page's fullscreen; the client's display handler hears
// OnFullscreenModeChange(false) at once when it was on. Nothing for a null
// or closed browser.
void ExitPageFullscreen(CefRefPtr<CefBrowser> browser);

}  // namespace cef_engine
