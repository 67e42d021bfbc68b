// The rules over whole shortcut tables: which chords may be assigned, the
// chords in force once the user's overrides meet the defaults, and the
// change of one action's chords, which takes those chords from every other
// action so that no chord runs two commands.
//
// Pure functions; any thread.
#include <algorithm>
#include <cstring>

#include "browser/shortcuts.h"

namespace quorl {
namespace {

constexpr int kEscapeKey = 27;
constexpr int kF1Key = 112;
constexpr int kF4Key = 115;
constexpr int kF24Key = 135;

bool IsFunctionKey(int keyCode) { return keyCode >= kF1Key && keyCode <= kF24Key; }

bool KeyIsOneOf(int keyCode, const char* letters) {
  return keyCode > 0 && keyCode < 128 && std::strchr(letters, keyCode) != nullptr;
}

const std::vector<std::string>& DefaultTexts(const ShortcutDefinition& row, bool mac) {
  return mac ? row.macKeys : row.windowsKeys;
}

// The row's entry becomes `chords`, or disappears when they are its default.
void StoreChords(ShortcutOverrides& overrides, const ShortcutDefinition& row, const std::vector<Accelerator>& chords,
                 bool mac) {
  if (chords == ParseAcceleratorList(DefaultTexts(row, mac))) {
    overrides.erase(row.id);
    return;
  }
  std::vector<std::string> texts;
  texts.reserve(chords.size());
  for (const Accelerator& chord : chords) texts.push_back(FormatAccelerator(chord));
  overrides[row.id] = std::move(texts);
}

}  // namespace

std::string CheckAcceleratorAllowed(const Accelerator& accelerator, bool mac) {
  const int mods = accelerator.modifiers;
  const int key = accelerator.keyCode;
  if (KeyNameFromCode(key).empty()) return "key";
  if (!mac && (mods & kModifierCmd)) return "key";
  // Shift alone does not make a chord: Shift+T is typing.
  if (!IsFunctionKey(key) && (mods & (kModifierCtrl | kModifierAlt | kModifierCmd)) == 0) return "modifier";
  // Escape closes sheets, menus and full screen; it is never a shortcut.
  if (key == kEscapeKey) return "reserved";
  const int primary = mac ? kModifierCmd : kModifierCtrl;
  if (mods == primary && KeyIsOneOf(key, mac ? "ACVXZQHM" : "ACVXZ")) return "reserved";
  if (mods == (primary | kModifierShift) && key == 'Z') return "reserved";
  if (mac && mods == (kModifierAlt | kModifierCmd) && key == 'H') return "reserved";
  if (!mac && mods == kModifierAlt && key == kF4Key) return "reserved";
  return "";
}

EffectiveShortcutMap EffectiveShortcuts(const ShortcutOverrides& overrides, bool mac) {
  EffectiveShortcutMap effective;
  for (const ShortcutDefinition& row : ShortcutDefinitions()) {
    const auto entry = overrides.find(row.id);
    effective[row.id] = ParseAcceleratorList(entry != overrides.end() ? entry->second : DefaultTexts(row, mac));
  }
  return effective;
}

ShortcutOverrides SetShortcutOverride(const ShortcutOverrides& overrides, const std::string& id,
                                      const std::vector<Accelerator>& chords, bool mac) {
  ShortcutOverrides result = SanitizeShortcutOverrides(overrides);
  const ShortcutDefinition* target = FindShortcutDefinition(id);
  if (!target) return result;
  const EffectiveShortcutMap effective = EffectiveShortcuts(result, mac);

  std::vector<Accelerator> wanted;
  for (const Accelerator& chord : chords) {
    if (std::find(wanted.begin(), wanted.end(), chord) == wanted.end()) wanted.push_back(chord);
  }
  for (const ShortcutDefinition& row : ShortcutDefinitions()) {
    if (row.id == id) continue;
    const std::vector<Accelerator>& before = effective.at(row.id);
    std::vector<Accelerator> kept;
    for (const Accelerator& chord : before) {
      if (std::find(wanted.begin(), wanted.end(), chord) == wanted.end()) kept.push_back(chord);
    }
    if (kept.size() != before.size()) StoreChords(result, row, kept, mac);
  }
  StoreChords(result, *target, wanted, mac);
  return result;
}

}  // namespace quorl
