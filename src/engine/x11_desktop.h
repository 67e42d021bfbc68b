// Whether the program runs on a desktop, and the wiring when it does. At
// engine start the hook opens the X display when one is there ($DISPLAY set,
// or the "window" switch asks for one) and the "headless" switch does not
// forbid it; the displays of the layout model then follow the X screen, and
// every top-level window gets a real X window (x11_window.h). Without a
// display windows stay a layout model on a 1440x900 screen (the size window
// placement assumes when there is no display). A "window" switch
// that finds no display is logged and the program runs on without windows.
#pragma once

#include "engine/cef_app.h"

namespace cef_engine {

LifecycleHook DesktopWindowHook();
// true while top-level windows are shown on an X display.
bool DesktopWindowsActive();

}  // namespace cef_engine
