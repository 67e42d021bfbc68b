// Keyboard shortcuts: the table of named actions with their default chords,
// the text form of a chord (an accelerator) with its parser and formatter,
// the rules that refuse a chord, and the user's overrides stored in the
// settings (sanitised on read, merged with the defaults into the effective
// chords, changed one action at a time). The runtime key table built from
// the effective chords is shortcut_keys.h.
//
// Pure functions in namespace quorl, callable from any thread: the default
// table is built once inside a function-local static and never changes.
// Nothing here throws or logs; an invalid text gives an empty optional, 0 or
// an empty text, and list functions leave it out.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorl {

// One row of the default table.
struct ShortcutDefinition {
  std::string id;     // the action name, unique in the table
  std::string group;  // "tabs", "spaces", "page" or "window"
  std::vector<std::string> macKeys;
  std::vector<std::string> windowsKeys;
};

// Modifier bits of an accelerator.
enum AcceleratorModifier : int {
  kModifierCtrl = 1,
  kModifierAlt = 2,
  kModifierShift = 4,
  kModifierCmd = 8,
};

// A parsed chord: modifier bits and the Windows virtual-key code of the key.
struct Accelerator {
  int modifiers = 0;
  int keyCode = 0;
  bool operator==(const Accelerator&) const = default;
};

// Action id -> the user's key texts for it; an empty list means "no key".
using ShortcutOverrides = std::map<std::string, std::vector<std::string>>;
// Action id -> its chords in force; always holds every action of the table.
using EffectiveShortcutMap = std::map<std::string, std::vector<Accelerator>>;

// The 48 actions in display order; the same object on every call.
const std::vector<ShortcutDefinition>& ShortcutDefinitions();
// The row with this id, or null.
const ShortcutDefinition* FindShortcutDefinition(const std::string& id);

// "Ctrl+Shift+T" and its case and order variants; no value for anything else
// (blanks are never trimmed, "+" can never be the key).
std::optional<Accelerator> ParseAccelerator(const std::string& text);
// The key code of a key name, 0 when the name is not a key.
int KeyCodeFromName(const std::string& name);
// The canonical key name, "" when the code has none.
std::string KeyNameFromCode(int keyCode);
// The canonical text: "Ctrl+", "Alt+", "Shift+", "Cmd+" in that order, then
// the key name.
std::string FormatAccelerator(const Accelerator& accelerator);
// The valid texts in order, repeats dropped (first occurrence kept).
std::vector<Accelerator> ParseAcceleratorList(const std::vector<std::string>& texts);

// Unknown action ids dropped; each list canonical and without repeats; an
// entry whose texts were all invalid dropped, an entry with an empty list
// kept empty. Never fails.
ShortcutOverrides SanitizeShortcutOverrides(const ShortcutOverrides& overrides);

// "" when the chord may be assigned, else why not: "key" (no such key, or
// Cmd off the Mac), "modifier" (a plain key without Ctrl, Alt or Cmd; bare
// function keys pass) or "reserved" (editing and window chords of the
// platform, and Escape in any form). `mac` picks the Mac's rules.
std::string CheckAcceleratorAllowed(const Accelerator& accelerator, bool mac);

// Every action's chords: its override when there is one (even an empty
// one), else the platform default. Refusal rules are not applied.
EffectiveShortcutMap EffectiveShortcuts(const ShortcutOverrides& overrides, bool mac);

// The overrides after giving `id` exactly `chords` (validated by the
// caller): every other action loses those chords, and an action whose list
// equals its default loses its entry. An unknown id changes nothing beyond
// sanitising.
ShortcutOverrides SetShortcutOverride(const ShortcutOverrides& overrides, const std::string& id,
                                      const std::vector<Accelerator>& chords, bool mac);

}  // namespace quorl
