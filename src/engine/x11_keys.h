// X key presses in the terms a page and the keyboard handler expect: the
// Windows virtual key code (what CefKeyEvent and DevTools carry), the DOM
// `key` and `code` values (what page scripts read), the text a key types,
// and the modifier flags. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace cef_engine {

struct DesktopKey {
  int windows_key_code = 0;  // 0: a key with no Windows code
  std::string key;           // DOM key: "a", "A", "Enter", "ArrowLeft", ...
  std::string code;          // DOM code: "KeyA", "Enter", ...; empty when unknown
  std::string text;          // UTF-8 typed text; empty for keys that type none
};

// `keysym` as X gives it for the press (shift applied), and the keysym of the
// same key without modifiers (for the Windows code and the DOM code).
DesktopKey DesktopKeyFor(unsigned long keysym, unsigned long unshifted_keysym);
// X's modifier state bits as cef_event_flags_t.
uint32_t EventFlagsForXState(unsigned int state);
// cef_event_flags_t as DevTools' modifier bits (Alt 1, Ctrl 2, Meta 4, Shift 8).
int DevToolsModifiers(uint32_t flags);

}  // namespace cef_engine
