// Key chords Chromium's own browser window acts on. Chromium runs headless
// under the engine, but a key sent to a page with Input.dispatchKeyEvent
// still passes through Chromium's window, which takes its accelerators
// before (or after) the page: Ctrl+W or Ctrl+Shift+W close the page's
// target, Ctrl+N or Ctrl+T open targets nobody shows, Alt+Left, F5 or
// Ctrl+R navigate the page, Ctrl+Shift+Q ends the whole process. None of
// that may happen behind the application's back, so such a chord never
// reaches Chromium as a key: the page gets it as a script-made keyboard
// event on its focused element instead (its scripts see it, with key, code
// and modifiers; Chromium's window does not). None of these chords edits
// text, so a field loses nothing.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace cef_engine {

// true when Chromium's browser window acts on the key-down of
// `windows_key_code` with `flags` (cef_event_flags_t) held.
bool IsChromiumWindowChord(int windows_key_code, uint32_t flags);

// The expression that hands the focused element of the page (through open
// shadow roots and same-origin frames) a KeyboardEvent of `type` ("keydown"
// or "keyup") for the key `windows_key_code` (one of the chords above) with
// the modifiers of `flags`: its DOM key, code and keyCode.
std::string PageKeyEventExpression(const std::string& type, int windows_key_code, uint32_t flags);

}  // namespace cef_engine
