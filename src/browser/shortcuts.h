// Keyboard shortcuts: the table of named actions with their default chords,
// the text form of a chord (an accelerator) with its parser and formatter,
// and the sanitiser of the user's overrides stored in the settings.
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

}  // namespace quorl
