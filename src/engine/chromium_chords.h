// Keys Chromium's own browser window acts on. Chromium runs headless under
// the engine, but a key sent to a page with Input.dispatchKeyEvent still
// passes through Chromium's window, which takes its accelerators before (or
// after) the page: Ctrl+W closes the page's target, Ctrl+N or Alt+Shift+N
// open targets nobody shows, Alt+Left or F5 navigate the page, Ctrl+Shift+B
// changes its window's layout, Ctrl+Shift+Q ends the whole process. None of
// that may happen behind the application's back. The kept set is derived
// from what reaches that window, not from a list of accelerators known
// today: every function key, browser and media key, Shift+Escape, and every
// chord holding Ctrl, Alt or Meta, except Blink's own editing chords (copy,
// paste, undo, word moves, ...), which the page's editor needs as real
// keys. A kept key never reaches Chromium as a key: the page gets it as a
// script-made keyboard event on its focused element instead (its scripts
// see it, with key, code and modifiers; Chromium's window does not). Its
// character, if it types one, still arrives as typed text.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace cef_engine {

// true when the key-down of `windows_key_code` with `flags`
// (cef_event_flags_t) held is kept from Chromium's window.
bool IsChromiumWindowChord(int windows_key_code, uint32_t flags);

// The expression that hands the focused element of the page (through open
// shadow roots and same-origin frames) a KeyboardEvent of `type` ("keydown"
// or "keyup") for the key `windows_key_code` (one of the chords above) with
// the modifiers of `flags`: its DOM key, code and keyCode ("Unidentified"
// for a key without a name here).
std::string PageKeyEventExpression(const std::string& type, int windows_key_code, uint32_t flags);

}  // namespace cef_engine
