// The platform side of the frameless main window: where the pointer is over
// it (the left-edge peek follows it) and the frame style a window manager
// would give it. On Linux the window is the engine's window (the layout model
// in headless mode, a real window where one is shown); what the pointer does
// is reported to the window by whoever sees it, and read back here. UI thread.
#pragma once

#include "engine/cef_geometry.h"
#include "engine/cef_window.h"

namespace quorl {

// The pointer in the window's client coordinates (DIP). false, with `out`
// untouched, when there is no window, the window is minimised, or the
// pointer is not over this window.
bool GetCursorClientPosDip(CefRefPtr<CefWindow> window, CefPoint* out);

// Rounded corners and a one-pixel frame are the window manager's to draw;
// the layout model has no frame to style, so this only records nothing and
// returns. A shown window gets its decorations from its own window code.
void ApplyWindowFrameStyle(CefRefPtr<CefWindow> window);

}  // namespace quorl
