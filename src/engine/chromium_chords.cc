#include "engine/chromium_chords.h"

#include <nlohmann/json.hpp>

#include "engine/cef_keyboard_handler.h"

namespace cef_engine {
namespace {

constexpr uint32_t kCtrl = EVENTFLAG_CONTROL_DOWN;
constexpr uint32_t kAlt = EVENTFLAG_ALT_DOWN;
constexpr uint32_t kShift = EVENTFLAG_SHIFT_DOWN;
constexpr uint32_t kChordModifiers = kCtrl | kAlt | kShift | EVENTFLAG_COMMAND_DOWN;

struct Chord {
  int windows_key_code;
  uint32_t modifiers;  // exactly these of kChordModifiers are held
};

// Chromium's window accelerators on Linux that close, open, move between or
// navigate pages, open its own dialogs and pages, change its window or its
// zoom, or end the process.
constexpr Chord kChords[] = {
    // Tabs and windows: new, close, reopen, quit.
    {'T', kCtrl}, {'T', kCtrl | kShift}, {'N', kCtrl}, {'N', kCtrl | kShift},
    {'W', kCtrl}, {'W', kCtrl | kShift}, {'Q', kCtrl}, {'Q', kCtrl | kShift},
    {0x73 /* F4 */, kCtrl}, {0x73, kAlt},
    // Moving between tabs.
    {0x09 /* Tab */, kCtrl}, {0x09, kCtrl | kShift},
    {0x21 /* PageUp */, kCtrl}, {0x22 /* PageDown */, kCtrl},
    {0x21, kCtrl | kShift}, {0x22, kCtrl | kShift},
    // Navigation: back, forward, home, reload.
    {0x25 /* Left */, kAlt}, {0x27 /* Right */, kAlt}, {0x24 /* Home */, kAlt},
    {0x74 /* F5 */, 0}, {0x74, kCtrl}, {0x74, kShift}, {'R', kCtrl}, {'R', kCtrl | kShift},
    {0xA6 /* BrowserBack */, 0}, {0xA7 /* BrowserForward */, 0}, {0xA8 /* BrowserRefresh */, 0},
    {0xAA /* BrowserSearch */, 0}, {0xAB /* BrowserFavorites */, 0}, {0xAC /* BrowserHome */, 0},
    // Chromium's own pages and dialogs: view source, history, downloads,
    // open, save, print, bookmarks, clearing data, developer tools, task
    // manager, feedback, tab search, menus and toolbar focus.
    {'U', kCtrl}, {'H', kCtrl}, {'J', kCtrl}, {'O', kCtrl}, {'S', kCtrl}, {'P', kCtrl}, {'P', kCtrl | kShift},
    {'D', kCtrl}, {'D', kCtrl | kShift}, {'O', kCtrl | kShift}, {0x2E /* Delete */, kCtrl | kShift},
    {'I', kCtrl | kShift}, {'J', kCtrl | kShift}, {'C', kCtrl | kShift}, {0x7B /* F12 */, 0},
    {0x1B /* Escape */, kShift}, {'I', kAlt | kShift}, {'A', kCtrl | kShift}, {'T', kAlt | kShift},
    {'E', kAlt}, {'F', kAlt}, {0x79 /* F10 */, 0}, {0x75 /* F6 */, 0},
    {'L', kCtrl}, {'K', kCtrl}, {'E', kCtrl}, {'D', kAlt},
    // The window: fullscreen.
    {0x7A /* F11 */, 0},
    // Zoom.
    {0xBB /* = */, kCtrl}, {0xBB, kCtrl | kShift}, {0xBD /* - */, kCtrl}, {0xBD, kCtrl | kShift},
    {'0', kCtrl}, {0x6B /* numpad + */, kCtrl}, {0x6D /* numpad - */, kCtrl}, {0x60 /* numpad 0 */, kCtrl},
};

struct KeyName {
  int windows_key_code;
  const char* key;
  const char* code;
};

// DOM names of the non-character keys above; letters and digits are made.
constexpr KeyName kKeyNames[] = {
    {0x09, "Tab", "Tab"},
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

bool IsDigitTabChord(int code, uint32_t modifiers) {
  // Ctrl+1 … Ctrl+9 (and the numpad's) and Alt+1 … Alt+9 pick a tab.
  const bool digit = (code >= '1' && code <= '9') || (code >= 0x61 && code <= 0x69);
  return digit && (modifiers == kCtrl || modifiers == kAlt);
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
  if (IsFunctionKey(windows_key_code) || IsDigitTabChord(windows_key_code, modifiers)) return true;
  for (const Chord& chord : kChords) {
    if (chord.windows_key_code == windows_key_code && chord.modifiers == modifiers) return true;
  }
  return false;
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
