/*
 * Translates X keysyms and modifier state into the values that page key events carry. A key is
 * described by two keysyms: the unshifted one identifies the physical key and so gives the Windows
 * code and DOM code, while the one for the press gives the DOM key and the text. A table covers
 * named keys and punctuation, and ranges cover letters, digits, function keys and the keypad. The
 * two flag converters chain: X state becomes event flags, and those become DevTools bits.
 */
#include "engine/x11_keys.h"

#include <X11/X.h>
#include <X11/keysym.h>

#include "engine/cef_keyboard_handler.h"
#include "engine/utf8_encode.h"

namespace cef_engine {
namespace {

// A null `key` means the row fixes only the two codes, and the key and text come from the
// character typed. A row with a `key` must also have a non-null `text`, because DesktopKeyFor
// assigns both to strings; "" stands for no text.
struct NamedKey {
  unsigned long keysym;
  int windows_key_code;
  const char* key;
  const char* code;
  const char* text;
};

// Keys that type nothing (or a control character) and keys whose code has a
// name of its own.
constexpr NamedKey kNamedKeys[] = {
    {XK_Return, 0x0D, "Enter", "Enter", "\r"},
    {XK_KP_Enter, 0x0D, "Enter", "NumpadEnter", "\r"},
    {XK_BackSpace, 0x08, "Backspace", "Backspace", ""},
    {XK_Tab, 0x09, "Tab", "Tab", ""},
    {XK_ISO_Left_Tab, 0x09, "Tab", "Tab", ""},
    {XK_Escape, 0x1B, "Escape", "Escape", ""},
    {XK_Delete, 0x2E, "Delete", "Delete", ""},
    {XK_Insert, 0x2D, "Insert", "Insert", ""},
    {XK_Home, 0x24, "Home", "Home", ""},
    {XK_End, 0x23, "End", "End", ""},
    {XK_Page_Up, 0x21, "PageUp", "PageUp", ""},
    {XK_Page_Down, 0x22, "PageDown", "PageDown", ""},
    {XK_Left, 0x25, "ArrowLeft", "ArrowLeft", ""},
    {XK_Up, 0x26, "ArrowUp", "ArrowUp", ""},
    {XK_Right, 0x27, "ArrowRight", "ArrowRight", ""},
    {XK_Down, 0x28, "ArrowDown", "ArrowDown", ""},
    {XK_Shift_L, 0x10, "Shift", "ShiftLeft", ""},
    {XK_Shift_R, 0x10, "Shift", "ShiftRight", ""},
    {XK_Control_L, 0x11, "Control", "ControlLeft", ""},
    {XK_Control_R, 0x11, "Control", "ControlRight", ""},
    {XK_Alt_L, 0x12, "Alt", "AltLeft", ""},
    {XK_Alt_R, 0x12, "Alt", "AltRight", ""},
    {XK_Super_L, 0x5B, "Meta", "MetaLeft", ""},
    {XK_Super_R, 0x5C, "Meta", "MetaRight", ""},
    {XK_Caps_Lock, 0x14, "CapsLock", "CapsLock", ""},
    {XK_space, 0x20, " ", "Space", " "},
    {XK_minus, 0xBD, nullptr, "Minus", nullptr},
    {XK_equal, 0xBB, nullptr, "Equal", nullptr},
    {XK_bracketleft, 0xDB, nullptr, "BracketLeft", nullptr},
    {XK_bracketright, 0xDD, nullptr, "BracketRight", nullptr},
    {XK_backslash, 0xDC, nullptr, "Backslash", nullptr},
    {XK_semicolon, 0xBA, nullptr, "Semicolon", nullptr},
    {XK_apostrophe, 0xDE, nullptr, "Quote", nullptr},
    {XK_comma, 0xBC, nullptr, "Comma", nullptr},
    {XK_period, 0xBE, nullptr, "Period", nullptr},
    {XK_slash, 0xBF, nullptr, "Slash", nullptr},
    {XK_grave, 0xC0, nullptr, "Backquote", nullptr},
};

// A linear search that returns the first match, or null for a keysym without a row. The pointer
// refers to the static table, so it stays valid.
const NamedKey* FindNamed(unsigned long keysym) {
  for (const auto& named : kNamedKeys) {
    if (named.keysym == keysym) return &named;
  }
  return nullptr;
}

// The character a keysym types: Latin-1 keysyms are their code points, and
// 0x01000000 + U is any other Unicode character. 0 for none.
uint32_t CodePointOf(unsigned long keysym) {
  if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF)) return keysym;
  // The upper bound is U+10FFFF, the last Unicode code point. For example, 0x010020AC gives
  // U+20AC, the euro sign.
  if (keysym >= 0x01000100 && keysym <= 0x0110FFFF) return keysym - 0x01000000;
  // Keypad digits have keysyms outside both ranges above, so they are mapped to '0' to '9' here.
  if (keysym >= XK_KP_0 && keysym <= XK_KP_9) return '0' + (keysym - XK_KP_0);
  return 0;
}

}  // namespace

// Shift+1 arrives as (XK_exclam, XK_1) and gives code "Digit1", Windows code 0x31, and "!" as key
// and text. Shift+minus arrives as (XK_underscore, XK_minus): the table row for minus gives 0xBD
// and "Minus", and the typed character gives "_".
DesktopKey DesktopKeyFor(unsigned long keysym, unsigned long unshifted) {
  DesktopKey out;
  const NamedKey* named = FindNamed(keysym);
  const NamedKey* base = FindNamed(unshifted);
  // The unshifted key's row is preferred; the row for the press serves only when the unshifted
  // keysym has none.
  if (!base) base = named;
  if (base) {
    out.windows_key_code = base->windows_key_code;
    out.code = base->code;
  }
  // Punctuation rows have a null key and go on, so that the character is worked out below.
  if (named && named->key) {
    out.key = named->key;
    out.text = named->text;
    return out;
  }
  // Both codes use the capital letter whatever Shift does: XK_a gives 0x41 and "KeyA" for "a" and
  // "A" alike.
  if (unshifted >= XK_a && unshifted <= XK_z) {
    out.windows_key_code = 'A' + static_cast<int>(unshifted - XK_a);
    out.code = std::string("Key") + static_cast<char>('A' + (unshifted - XK_a));
  } else if (unshifted >= XK_0 && unshifted <= XK_9) {
    out.windows_key_code = '0' + static_cast<int>(unshifted - XK_0);
    out.code = std::string("Digit") + static_cast<char>('0' + (unshifted - XK_0));
  } else if (unshifted >= XK_F1 && unshifted <= XK_F24) {
    // F5 gives 0x70 + 4 = 0x74 and "F5". It returns early because the text must stay empty.
    out.windows_key_code = 0x70 + static_cast<int>(unshifted - XK_F1);
    out.code = "F" + std::to_string(unshifted - XK_F1 + 1);
    out.key = out.code;
    return out;
  } else if (unshifted >= XK_KP_0 && unshifted <= XK_KP_9) {
    out.windows_key_code = 0x60 + static_cast<int>(unshifted - XK_KP_0);
    out.code = "Numpad" + std::to_string(unshifted - XK_KP_0);
  }
  // Without a character the key is "Unidentified", but any codes found above are kept.
  if (const uint32_t c = CodePointOf(keysym)) {
    out.text = Utf8FromCodePoint(c);
    out.key = out.text;
  } else {
    out.key = "Unidentified";
  }
  return out;
}

// Mod1, Mod4 and Mod2 are read as Alt, Super and Num Lock, the customary X assignment. An X
// event's state describes the moment before the event, so the press of Shift itself does not yet
// carry ShiftMask.
uint32_t EventFlagsForXState(unsigned int state) {
  uint32_t flags = 0;
  if (state & ShiftMask) flags |= EVENTFLAG_SHIFT_DOWN;
  if (state & ControlMask) flags |= EVENTFLAG_CONTROL_DOWN;
  if (state & Mod1Mask) flags |= EVENTFLAG_ALT_DOWN;
  if (state & Mod4Mask) flags |= EVENTFLAG_COMMAND_DOWN;
  if (state & LockMask) flags |= EVENTFLAG_CAPS_LOCK_ON;
  if (state & Mod2Mask) flags |= EVENTFLAG_NUM_LOCK_ON;
  if (state & Button1Mask) flags |= EVENTFLAG_LEFT_MOUSE_BUTTON;
  if (state & Button2Mask) flags |= EVENTFLAG_MIDDLE_MOUSE_BUTTON;
  if (state & Button3Mask) flags |= EVENTFLAG_RIGHT_MOUSE_BUTTON;
  return flags;
}

// Ctrl+Shift gives 2 | 8 = 10. Lock and mouse button flags have no bit here and are dropped.
int DevToolsModifiers(uint32_t flags) {
  int modifiers = 0;
  if (flags & EVENTFLAG_ALT_DOWN) modifiers |= 1;
  if (flags & EVENTFLAG_CONTROL_DOWN) modifiers |= 2;
  if (flags & EVENTFLAG_COMMAND_DOWN) modifiers |= 4;
  if (flags & EVENTFLAG_SHIFT_DOWN) modifiers |= 8;
  return modifiers;
}

}  // namespace cef_engine
