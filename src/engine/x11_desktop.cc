#include "engine/x11_desktop.h"

#include <X11/Xatom.h>

#include <cstdlib>
#include <memory>

#include "engine/cef_command_line.h"
#include "engine/cef_log.h"
#include "engine/cef_window.h"
#include "engine/x11_connection.h"
#include "engine/x11_window.h"

namespace cef_engine {
namespace {

std::unique_ptr<X11Connection>& Connection() {
  static auto* connection = new std::unique_ptr<X11Connection>();
  return *connection;
}

// The screen as the model's one display; the work area from the window
// manager when it publishes one.
void AdoptScreen(X11Connection* connection) {
  Display* display = connection->display();
  const CefRect bounds(0, 0, DisplayWidth(display, connection->screen()),
                       DisplayHeight(display, connection->screen()));
  CefRect work = bounds;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, connection->root(), connection->atom("_NET_WORKAREA"), 0, 4, False, XA_CARDINAL,
                         &type, &format, &count, &after, &data) == Success &&
      data && format == 32 && count >= 4) {
    const long* area = reinterpret_cast<const long*>(data);
    if (area[2] > 0 && area[3] > 0) {
      work = CefRect(static_cast<int>(area[0]), static_cast<int>(area[1]), static_cast<int>(area[2]),
                     static_cast<int>(area[3]));
    }
  }
  if (data) XFree(data);
  SetDisplays({{bounds, work, 1.0f}});
}

// Without a display the model's one display is the 1440x900 screen that
// window placement assumes when there is none, never a larger made-up
// screen: the main window then opens at 1360x840 as it would on such a
// screen, and a page's view is no larger than a person would get.
bool StartWithoutDisplay() {
  const CefRect screen(0, 0, 1440, 900);
  SetDisplays({{screen, screen, 1.0f}});
  return true;
}

bool Start() {
  CefRefPtr<CefCommandLine> line = CefCommandLine::GetGlobalCommandLine();
  const bool asked = line && line->HasSwitch("window");
  if (line && line->HasSwitch("headless")) return StartWithoutDisplay();
  const char* display_env = std::getenv("DISPLAY");
  if (!asked && (!display_env || !*display_env)) return StartWithoutDisplay();
  std::unique_ptr<X11Connection> connection = X11Connection::Open("");
  if (!connection) {
    LOG(ERROR) << "no X display could be opened (DISPLAY=" << (display_env ? display_env : "")
               << "); the browser runs without a window";
    return StartWithoutDisplay();
  }
  const int depth = DefaultDepth(connection->display(), connection->screen());
  if (depth < 24) {
    LOG(ERROR) << "the X screen has " << depth << "-bit colour; a window needs 24 bits, so none is shown";
    return StartWithoutDisplay();
  }
  AdoptScreen(connection.get());
  X11Connection::SetCurrent(connection.get());
  Connection() = std::move(connection);
  SetNativeWindowFactory([](CefWindow* window) -> std::unique_ptr<NativeWindowPeer> {
    X11Connection* current = X11Connection::Current();
    if (!current) return nullptr;
    return std::make_unique<X11Window>(current, window);
  });
  return true;
}

void Stop() {
  SetNativeWindowFactory(nullptr);
  if (!Connection()) return;
  for (const auto& window : OpenWindows()) {
    // A window still open keeps its X window: the connection stays with it.
    if (window->native_peer()) {
      (void)Connection().release();
      return;
    }
  }
  Connection().reset();
}

}  // namespace

LifecycleHook DesktopWindowHook() { return {Start, Stop}; }

bool DesktopWindowsActive() { return X11Connection::Current() != nullptr; }

}  // namespace cef_engine
