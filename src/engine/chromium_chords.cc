#include "engine/chromium_chords.h"

#include <nlohmann/json.hpp>

#include "engine/cef_keyboard_handler.h"

namespace cef_engine {
namespace {

constexpr uint32_t kCtrl = EVENTFLAG_CONTROL_DOWN;
constexpr uint32_t kAlt = EVENTFLAG_ALT_DOWN;
constexpr uint32_t kShift = EVENTFLAG_SHIFT_DOWN;
constexpr uint32_t kChordModifiers = kCtrl | kAlt | kShift | EVENTFLAG_COMMAND_DOWN;

// Blink's own editing chords: Ctrl, with or without Shift, on a letter the
// page's editor acts on (select all, copy, cut, paste, undo, redo, bold,
// italic) or on a caret or deletion key (word moves, word deletes, copy and
// paste with Insert). These must reach the page as real keys; Chromium's
// window does nothing with them. Ctrl+Shift+Delete is its clearing dialog.
bool IsEditingChord(int code, uint32_t modifiers) {
  if (modifiers != kCtrl && modifiers != (kCtrl | kShift)) return false;
  const bool shift = (modifiers & kShift) != 0;
  switch (code) {
    case 'A': case 'C': case 'X': case 'Y': case 'B': case 'I':
      return !shift;
    case 'V': case 'Z':  // Ctrl+Shift+V pastes as plain text, Ctrl+Shift+Z redoes
      return true;
    case 0x08:  // Backspace
    case 0x23:  // End
    case 0x24:  // Home
    case 0x25: case 0x26: case 0x27: case 0x28:  // arrows
    case 0x2D:  // Insert
      return true;
    case 0x2E:  // Delete
      return !shift;
    default:
      return false;
  }
}

struct KeyName {
  int windows_key_code;
  const char* key;
  const char* code;
};

// DOM names of keys other than letters, digits and function keys, which
// are made.
constexpr KeyName kKeyNames[] = {
    {0x08, "Backspace", "Backspace"},
    {0x09, "Tab", "Tab"},
    {0x0D, "Enter", "Enter"},
    {0x20, " ", "Space"},
    {0x23, "End", "End"},
    {0x26, "ArrowUp", "ArrowUp"},
    {0x28, "ArrowDown", "ArrowDown"},
    {0x2D, "Insert", "Insert"},
    {0x5D, "ContextMenu", "ContextMenu"},
    {0xBA, ";", "Semicolon"},
    {0xBC, ",", "Comma"},
    {0xBE, ".", "Period"},
    {0xBF, "/", "Slash"},
    {0xC0, "`", "Backquote"},
    {0xDB, "[", "BracketLeft"},
    {0xDC, "\\", "Backslash"},
    {0xDD, "]", "BracketRight"},
    {0xDE, "'", "Quote"},
    {0x1B, "Escape", "Escape"},
    {0x21, "PageUp", "PageUp"},
    {0x22, "PageDown", "PageDown"},
    {0x24, "Home", "Home"},
    {0x25, "ArrowLeft", "ArrowLeft"},
    {0x27, "ArrowRight", "ArrowRight"},
    {0x2E, "Delete", "Delete"},
    {0x60, "0", "Numpad0"},
    {0x6B, "+", "NumpadAdd"},
    {0x6D, "-", "NumpadSubtract"},
    {0xA6, "BrowserBack", "BrowserBack"},
    {0xA7, "BrowserForward", "BrowserForward"},
    {0xA8, "BrowserRefresh", "BrowserRefresh"},
    {0xAA, "BrowserSearch", "BrowserSearch"},
    {0xAB, "BrowserFavorites", "BrowserFavorites"},
    {0xAC, "BrowserHome", "BrowserHome"},
    {0xBB, "=", "Equal"},
    {0xBD, "-", "Minus"},
};

// F1 … F24. Chromium's window binds function keys alone and with modifiers
// (its help page, find next, caret browsing, focus moves, reload,
// fullscreen, developer tools, …) and none of them edits text: every one is
// kept, whatever is held, so no function key can open or change a page
// behind the program's back.
bool IsFunctionKey(int code) { return code >= 0x70 && code <= 0x87; }

// BrowserBack … LaunchApp2: the keys of a keyboard's browser and media row.
bool IsBrowserKey(int code) { return code >= 0xA6 && code <= 0xB7; }

// Shift, Ctrl, Alt, Meta themselves: a chord is only made with another key.
bool IsModifierKey(int code) {
  return (code >= 0x10 && code <= 0x12) || (code >= 0x5B && code <= 0x5C) || (code >= 0xA0 && code <= 0xA5);
}

void NameKey(int code, uint32_t flags, std::string* key, std::string* dom_code) {
  for (const KeyName& name : kKeyNames) {
    if (name.windows_key_code == code) {
      *key = name.key;
      *dom_code = name.code;
      return;
    }
  }
  if (code >= 'A' && code <= 'Z') {
    const char letter = static_cast<char>((flags & kShift) ? code : code - 'A' + 'a');
    *key = std::string(1, letter);
    *dom_code = std::string("Key") + static_cast<char>(code);
  } else if (code >= '0' && code <= '9') {
    *key = std::string(1, static_cast<char>(code));
    *dom_code = std::string("Digit") + static_cast<char>(code);
  } else if (code >= 0x61 && code <= 0x69) {
    *key = std::string(1, static_cast<char>('1' + code - 0x61));
    *dom_code = "Numpad" + *key;
  } else if (code >= 0x70 && code <= 0x87) {
    *key = "F" + std::to_string(code - 0x70 + 1);
    *dom_code = *key;
  } else {
    *key = "Unidentified";
    dom_code->clear();
  }
}

}  // namespace

bool IsChromiumWindowChord(int windows_key_code, uint32_t flags) {
  const uint32_t modifiers = flags & kChordModifiers;
  // What Chromium's window takes as its own: function keys and the
  // keyboard's browser and media keys whatever is held, Shift+Escape (its
  // task manager), and every chord with Ctrl, Alt or Meta held. Of these
  // only Blink's editing chords go on to Chromium as keys.
  if (IsFunctionKey(windows_key_code) || IsBrowserKey(windows_key_code)) return true;
  if (windows_key_code == 0x1B) return modifiers == kShift;
  if ((modifiers & (kCtrl | kAlt | EVENTFLAG_COMMAND_DOWN)) == 0) return false;
  if (IsModifierKey(windows_key_code)) return false;
  return !IsEditingChord(windows_key_code, modifiers);
}

std::string PageKeyEventExpression(const std::string& type, int windows_key_code, uint32_t flags) {
  std::string key;
  std::string code;
  NameKey(windows_key_code, flags, &key, &code);
  const nlohmann::json init = {{"key", key},
                               {"code", code},
                               {"keyCode", windows_key_code},
                               {"ctrlKey", (flags & kCtrl) != 0},
                               {"altKey", (flags & kAlt) != 0},
                               {"shiftKey", (flags & kShift) != 0},
                               {"metaKey", (flags & EVENTFLAG_COMMAND_DOWN) != 0},
                               {"bubbles", true},
                               {"cancelable", true},
                               {"composed", true}};
  // The focused element, followed into open shadow roots and frames of the
  // page's own origin; the event carries keyCode and which as a person's
  // key does, for scripts that still read them.
  return "(() => { let target = document.activeElement || document.body || document.documentElement;"
         " for (let hops = 0; target && hops < 32; ++hops) {"
         "  if (target.shadowRoot && target.shadowRoot.activeElement) { target = target.shadowRoot.activeElement; continue; }"
         "  let inner = null; try { inner = target.contentDocument; } catch (e) {}"
         "  if (inner && (inner.activeElement || inner.body)) { target = inner.activeElement || inner.body; continue; }"
         "  break; }"
         " if (!target) return false;"
         " const view = (target.ownerDocument && target.ownerDocument.defaultView) || window;"
         " const init = " + init.dump() + ";"
         " const event = new view.KeyboardEvent(" + nlohmann::json(type).dump() + ", Object.assign({view}, init));"
         " for (const name of ['keyCode', 'which']) Object.defineProperty(event, name, {value: init.keyCode});"
         " return target.dispatchEvent(event); })()";
}

}  // namespace cef_engine
