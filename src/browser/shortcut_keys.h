// The running browser's key table: which chord runs which numbered command.
// It is filled from the effective shortcuts (shortcuts.h) at start and after
// every change the user makes, and every key-down event of a tab, a UI page
// or the window is looked up in it. While the UI records a new chord the
// lookup is paused, so the chord reaches the page that records it.
//
// One process-wide table and two flags, without locking: UI thread only
// (key events from elsewhere are posted there first). Lookup is a linear
// scan of about fifty entries and never allocates.
#pragma once

#include "browser/command_set.h"
#include "browser/shortcuts.h"
#include "engine/cef_keyboard_handler.h"

namespace quorl {

// One chord of the key table.
struct ShortcutBinding {
  int modifiers = 0;  // Ctrl 1, Alt 2, Shift 4, Cmd 8
  int keyCode = 0;    // Windows virtual-key code
  int command = 0;    // a Command id
};

// An action name of the shortcut table and the command it runs.
struct ShortcutAction {
  const char* action;
  int command;
};

// The 48 actions in the order of the default table, with their commands.
extern const ShortcutAction kShortcutActionTable[48];
// The command of an action name, 0 when the name runs none.
int CommandForShortcutAction(const std::string& action);

// Refills the key table: actions in id order, each one's chords in order,
// so when two actions share a chord the one whose id sorts first wins.
void RebuildShortcutTable(const EffectiveShortcutMap& effective);
// Fills the table from the defaults when nothing has filled it yet.
void EnsureShortcutTable();
void SetShortcutsSuspended(bool suspended);
bool ShortcutsSuspended();

struct ShortcutMatch {
  Command command = static_cast<Command>(0);
  bool found = false;
};
// The command bound to a key-down event's chord. Key-up and character
// events, and every event while recording, find nothing. Only Ctrl, Alt,
// Shift and Cmd count; lock, key-pad, side and repeat flags are ignored.
// AltGr arrives as Ctrl+Alt: while the user types in an editable field
// those two bits are the AltGr key, so such an event matches no Ctrl+Alt
// chord and the character reaches the field.
ShortcutMatch LookupShortcut(const CefKeyEvent& event);

}  // namespace quorl
