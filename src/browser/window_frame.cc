/*
 * Copies out the pointer position the window holds once all checks have passed; the frame style
 * call only asserts its thread.
 */
#include "browser/window_frame.h"

#include "engine/cef_task.h"

namespace quorl {

bool GetCursorClientPosDip(CefRefPtr<CefWindow> window, CefPoint* out) {
  CEF_REQUIRE_UI_THREAD();
  if (!window || !out || window->IsClosed() || window->IsMinimized()) return false;
  const std::optional<CefPoint> pointer = window->pointer_position();
  if (!pointer) return false;
  *out = *pointer;
  return true;
}

void ApplyWindowFrameStyle(CefRefPtr<CefWindow> window) { CEF_REQUIRE_UI_THREAD(); }

}  // namespace quorl
