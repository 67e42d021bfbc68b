/*
 * Turns a key event into a browser command by scanning a flat list of chords. RebuildShortcutTable
 * resolves action names to commands through kShortcutActionTable and appends one binding per
 * chord; LookupShortcut takes the first binding whose modifiers and key code both equal the
 * event's. The list and its two flags are shared by the whole process. A lookup that gets past the
 * suspension and key-down tests fills the list from the defaults if no rebuild has run yet.
 */
#include "browser/shortcut_keys.h"

#include <vector>

namespace quorl {
namespace {

std::vector<ShortcutBinding>& KeyTable() {
  // Never freed: key events may still arrive while statics are destroyed.
  static std::vector<ShortcutBinding>* const table = new std::vector<ShortcutBinding>();
  return *table;
}

// Set by a rebuild even when the table ends up empty, so a user who removed all chords does not
// get the defaults back.
bool table_built = false;
bool lookup_suspended = false;

// Copies only the four bits that make a chord. Ctrl+Shift with Caps Lock on gives 1 | 4 = 5, the
// same as without it; a leftover lock bit would break the exact comparison in LookupShortcut.
int ChordModifiers(uint32_t flags) {
  int modifiers = 0;
  if (flags & EVENTFLAG_CONTROL_DOWN) modifiers |= kModifierCtrl;
  if (flags & EVENTFLAG_ALT_DOWN) modifiers |= kModifierAlt;
  if (flags & EVENTFLAG_SHIFT_DOWN) modifiers |= kModifierShift;
  if (flags & EVENTFLAG_COMMAND_DOWN) modifiers |= kModifierCmd;
  return modifiers;
}

}  // namespace

// The names must equal the ids in ShortcutDefinitions, or RebuildShortcutTable skips the action.
// Numbered rows count up from the first command, so those command ids must be consecutive: "tab.3"
// is kCommandSelectTab1 + 2.
const ShortcutAction kShortcutActionTable[48] = {
    {"tab.new", kCommandNewTab},
    {"tab.close", kCommandCloseTab},
    {"tab.reopen", kCommandReopenClosedTab},
    {"tab.next", kCommandNextTab},
    {"tab.previous", kCommandPreviousTab},
    {"tab.1", kCommandSelectTab1},
    {"tab.2", kCommandSelectTab1 + 1},
    {"tab.3", kCommandSelectTab1 + 2},
    {"tab.4", kCommandSelectTab1 + 3},
    {"tab.5", kCommandSelectTab1 + 4},
    {"tab.6", kCommandSelectTab1 + 5},
    {"tab.7", kCommandSelectTab1 + 6},
    {"tab.8", kCommandSelectTab8},
    {"tab.last", kCommandSelectLastTab},
    {"tab.duplicate", kCommandDuplicateTab},
    {"tab.pin", kCommandPinTab},
    {"url.copy", kCommandCopyUrl},
    {"omnibox.focus", kCommandFocusOmnibox},
    {"switcher", kCommandQuickSwitch},
    {"space.1", kCommandSelectSpace1},
    {"space.2", kCommandSelectSpace1 + 1},
    {"space.3", kCommandSelectSpace1 + 2},
    {"space.4", kCommandSelectSpace1 + 3},
    {"space.5", kCommandSelectSpace1 + 4},
    {"space.6", kCommandSelectSpace1 + 5},
    {"space.7", kCommandSelectSpace1 + 6},
    {"space.8", kCommandSelectSpace1 + 7},
    {"space.9", kCommandSelectSpace9},
    {"space.next", kCommandNextSpace},
    {"space.previous", kCommandPreviousSpace},
    {"space.new", kCommandNewSpace},
    {"nav.back", kCommandBack},
    {"nav.forward", kCommandForward},
    {"nav.reload", kCommandReload},
    {"nav.hardReload", kCommandHardReload},
    {"find", kCommandFind},
    {"zoom.in", kCommandZoomIn},
    {"zoom.out", kCommandZoomOut},
    {"zoom.reset", kCommandZoomReset},
    {"bookmark.add", kCommandBookmarkPage},
    {"print", kCommandPrint},
    {"devtools", kCommandDevTools},
    {"sidebar.toggle", kCommandToggleSidebar},
    {"bookmarks", kCommandBookmarks},
    {"history", kCommandHistory},
    {"downloads", kCommandDownloads},
    {"extensions", kCommandExtensions},
    {"settings", kCommandSettings},
};

// Zero stands for "no command", so a real command must not have that id.
int CommandForShortcutAction(const std::string& action) {
  for (const ShortcutAction& row : kShortcutActionTable) {
    if (action == row.action) return row.command;
  }
  return 0;
}

void RebuildShortcutTable(const EffectiveShortcutMap& effective) {
  table_built = true;
  std::vector<ShortcutBinding>& table = KeyTable();
  table.clear();
  for (const auto& [action, chords] : effective) {
    const int command = CommandForShortcutAction(action);
    if (command == 0) continue;
    for (const Accelerator& chord : chords) table.push_back({chord.modifiers, chord.keyCode, command});
  }
}

void EnsureShortcutTable() {
  // No overrides, and false selects the windowsKeys column of the defaults.
  if (!table_built) RebuildShortcutTable(EffectiveShortcuts({}, false));
}

void SetShortcutsSuspended(bool suspended) { lookup_suspended = suspended; }

bool ShortcutsSuspended() { return lookup_suspended; }

ShortcutMatch LookupShortcut(const CefKeyEvent& event) {
  if (lookup_suspended) return {};
  if (event.type != KEYEVENT_RAWKEYDOWN && event.type != KEYEVENT_KEYDOWN) return {};
  EnsureShortcutTable();
  const int modifiers = ChordModifiers(event.modifiers);
  constexpr int kCtrlAlt = kModifierCtrl | kModifierAlt;
  // Both bits must be set, but Shift may be down as well, so characters typed with AltGr+Shift
  // also reach the field. Outside an editable field the event goes on to the scan.
  if ((event.modifiers & EVENTFLAG_ALTGR_DOWN) && event.focus_on_editable_field &&
      (modifiers & kCtrlAlt) == kCtrlAlt) {
    return {};
  }
  for (const ShortcutBinding& binding : KeyTable()) {
    // Modifiers must match exactly: Ctrl+Shift+T (5) does not run the command of Ctrl+T (1).
    if (binding.modifiers == modifiers && binding.keyCode == event.windows_key_code) {
      return {static_cast<Command>(binding.command), true};
    }
  }
  return {};
}

}  // namespace quorl
