// Which keys are kept from Chromium's own window: everything that reaches
// it as an accelerator (function and browser keys, chords with Ctrl, Alt or
// Meta), whether Chromium acts on it today or not, never the editing and
// typing keys a page needs.
#include "engine/chromium_chords.h"

#include <gtest/gtest.h>

#include "engine/cef_keyboard_handler.h"

namespace cef_engine {
namespace {

// The aliases are single bits of CEF's event flags, so a row joins them with | to hold several
// modifiers, and 0 means none is down.
constexpr uint32_t kCtrl = EVENTFLAG_CONTROL_DOWN;
constexpr uint32_t kAlt = EVENTFLAG_ALT_DOWN;
constexpr uint32_t kShift = EVENTFLAG_SHIFT_DOWN;

// One table drives the whole test, so a new chord needs only a new row. Each row is judged by
// itself, with no state carried from one key to the next.
TEST(ChromiumChords, OnlyTheWindowsOwnChordsAreKeptFromIt) {
  struct Row {
    const char* what;
    // A Windows virtual key code, not a character: letters and digits equal their upper-case ASCII
    // value, so 'W' stands for the W key whether or not Shift is down. Other keys are given in
    // hex.
    int code;
    uint32_t flags;
    bool kept;
  };
  // The answer depends on the exact set of modifiers, not on the key alone. Ctrl+B is false but
  // Ctrl+Shift+B is true, and Escape turns true once Shift is added. Shift does not always flip
  // it: Ctrl+V and Ctrl+Z stay false with Shift. When changing a rule, check the neighbouring
  // combinations of the same key too.
  const Row rows[] = {
      {"Ctrl+W closes the tab", 'W', kCtrl, true},
      {"Ctrl+Shift+W closes the window", 'W', kCtrl | kShift, true},
      {"Ctrl+N", 'N', kCtrl, true},
      {"Ctrl+Shift+N", 'N', kCtrl | kShift, true},
      {"Ctrl+T", 'T', kCtrl, true},
      {"Ctrl+Shift+T", 'T', kCtrl | kShift, true},
      {"Ctrl+Shift+Q quits", 'Q', kCtrl | kShift, true},
      {"Ctrl+Q", 'Q', kCtrl, true},
      {"Alt+F4", 0x73, kAlt, true},
      {"F11", 0x7A, 0, true},
      {"F5 reloads", 0x74, 0, true},
      {"Alt+Left goes back", 0x25, kAlt, true},
      {"Ctrl+3 picks a tab", '3', kCtrl, true},
      {"Alt+3 picks a tab", '3', kAlt, true},
      {"numpad Ctrl+3", 0x63, kCtrl, true},
      {"Ctrl+U opens the source", 'U', kCtrl, true},
      {"F12 opens developer tools", 0x7B, 0, true},
      {"caps lock changes nothing", 'W', kCtrl | EVENTFLAG_CAPS_LOCK_ON, true},
      // Typing and editing.
      {"w", 'W', 0, false},
      {"W", 'W', kShift, false},
      {"Ctrl+A", 'A', kCtrl, false},
      {"Ctrl+C", 'C', kCtrl, false},
      {"Ctrl+V", 'V', kCtrl, false},
      {"Ctrl+Shift+V", 'V', kCtrl | kShift, false},
      {"Ctrl+Z", 'Z', kCtrl, false},
      {"Ctrl+Left moves by word", 0x25, kCtrl, false},
      {"Escape", 0x1B, 0, false},
      {"Enter", 0x0D, 0, false},
      {"Ctrl+Shift+Z redoes", 'Z', kCtrl | kShift, false},
      {"Ctrl+Y redoes", 'Y', kCtrl, false},
      {"Ctrl+B makes bold", 'B', kCtrl, false},
      {"Ctrl+Backspace deletes a word", 0x08, kCtrl, false},
      {"Ctrl+Delete deletes a word", 0x2E, kCtrl, false},
      {"Ctrl+Shift+Right selects a word", 0x27, kCtrl | kShift, false},
      {"Ctrl+End", 0x23, kCtrl, false},
      {"Ctrl+Insert copies", 0x2D, kCtrl, false},
      {"Shift+Insert pastes", 0x2D, kShift, false},
      {"Shift+Tab", 0x09, kShift, false},
      {"Tab", 0x09, 0, false},
      {"Ctrl alone", 0x11, kCtrl, false},
      {"Alt alone", 0x12, kAlt, false},
      {"Shift+Left", 0x25, kShift, false},
      // Everything else that reaches Chromium's window, known or not.
      {"Alt+Shift+N makes a page", 'N', kAlt | kShift, true},
      {"Alt+Shift+P", 'P', kAlt | kShift, true},
      {"Alt+Shift+R", 'R', kAlt | kShift, true},
      {"Ctrl+Shift+B shows the bookmarks bar", 'B', kCtrl | kShift, true},
      {"Ctrl+Shift+Delete opens the clearing dialog", 0x2E, kCtrl | kShift, true},
      {"Ctrl+F", 'F', kCtrl, true},
      {"Ctrl+Enter", 0x0D, kCtrl, true},
      {"Ctrl+Alt+W", 'W', kCtrl | kAlt, true},
      {"Ctrl+Shift+3", '3', kCtrl | kShift, true},
      {"Alt+A", 'A', kAlt, true},
      {"Meta+A", 'A', EVENTFLAG_COMMAND_DOWN, true},
      {"Shift+Escape opens the task manager", 0x1B, kShift, true},
      {"BrowserBack", 0xA6, 0, true},
      {"MediaPlayPause", 0xB3, 0, true},
      // Every function key, whatever is held: F1 opens Chromium's help page.
      {"F1", 0x70, 0, true},
      {"F4 alone", 0x73, 0, true},
      {"Shift+F3", 0x72, kShift, true},
      {"Ctrl+Alt+F9", 0x78, kCtrl | kAlt, true},
      {"F24", 0x87, 0, true},
  };
  for (const Row& row : rows) {
    // All rows share one expectation below, so this label is what tells a failure's row. EXPECT
    // does not stop the loop, and one run reports every wrong row.
    SCOPED_TRACE(row.what);
    EXPECT_EQ(IsChromiumWindowChord(row.code, row.flags), row.kept);
  }
}

// The checks look for substrings, so the order of the fields is free, but the quoting and the
// missing space after each colon must match exactly.
TEST(ChromiumChords, ThePageHearsTheKeyWithItsNamesAndModifiers) {
  const std::string expression = PageKeyEventExpression("keydown", 'W', kCtrl | kShift);
  EXPECT_NE(expression.find("\"keydown\""), std::string::npos);
  EXPECT_NE(expression.find("\"key\":\"W\""), std::string::npos);
  EXPECT_NE(expression.find("\"code\":\"KeyW\""), std::string::npos);
  EXPECT_NE(expression.find("\"ctrlKey\":true"), std::string::npos);
  EXPECT_NE(expression.find("\"shiftKey\":true"), std::string::npos);
  // A modifier that is up must still be written out as false; leaving the field out would fail
  // here.
  EXPECT_NE(expression.find("\"altKey\":false"), std::string::npos);
  // Function keys count up from F1 at 0x70, so 0x7A is ten further on, F11.
  const std::string f11 = PageKeyEventExpression("keyup", 0x7A, 0);
  EXPECT_NE(f11.find("\"key\":\"F11\""), std::string::npos);
  EXPECT_NE(f11.find("\"keyup\""), std::string::npos);
  // The same kind of letter code gives a lower-case key without Shift: 'T' with Ctrl alone becomes
  // "t", while 'W' with Ctrl and Shift above stays "W".
  EXPECT_NE(PageKeyEventExpression("keydown", 'T', kCtrl).find("\"key\":\"t\""), std::string::npos);
}

}  // namespace
}  // namespace cef_engine
