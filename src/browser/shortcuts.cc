/*
 * Holds the default shortcuts and converts chords between text such as "Ctrl+Shift+T" and a
 * modifier mask with a Windows key code. Parsing reads modifier words up to the last plus sign and
 * passes the rest to KeyCodeFromName; formatting writes the modifiers in a fixed order and takes
 * the name from KeyNameFromCode, so different spellings of a chord come back as one canonical
 * text. SanitizeShortcutOverrides sends the user's texts through both directions and drops ids the
 * default table does not have. That table is built on first use and stays constant.
 */
#include "browser/shortcuts.h"

#include <string_view>

#include "platform/strings.h"

namespace quorl {
namespace {

struct KeyName {
  int keyCode;
  const char* name;
};

// Windows virtual-key codes of the named keys, in lookup order: the first row
// with a code gives its canonical name.
constexpr KeyName kKeyNameTable[] = {
    {9, "Tab"},      {13, "Enter"},    {32, "Space"},  {8, "Backspace"}, {46, "Delete"},
    {33, "PageUp"},  {34, "PageDown"}, {35, "End"},    {36, "Home"},     {37, "Left"},
    {38, "Up"},      {39, "Right"},    {40, "Down"},   {27, "Escape"},   {186, ";"},
    {187, "="},      {188, ","},       {189, "-"},     {190, "."},       {191, "/"},
    {192, "`"},      {219, "["},       {220, "\\"},    {221, "]"},       {222, "'"},
};

constexpr int kFunctionKeyBase = 111;  // F1 is 112, F24 is 135

// The modifier bit of a modifier word, 0 when the word is not one.
int ModifierFromWord(std::string_view word) {
  // Several words share a bit, so "Option+T" and "Alt+T" parse to the same chord, and
  // FormatAccelerator writes both as "Alt+T".
  static constexpr struct {
    const char* word;
    int bit;
  } kWords[] = {
      {"ctrl", kModifierCtrl},   {"control", kModifierCtrl}, {"alt", kModifierAlt},
      {"option", kModifierAlt},  {"opt", kModifierAlt},      {"shift", kModifierShift},
      {"cmd", kModifierCmd},     {"command", kModifierCmd},  {"meta", kModifierCmd},
  };
  for (const auto& entry : kWords) {
    if (platform::EqualsIgnoreCaseAscii(word, entry.word)) return entry.bit;
  }
  return 0;
}

ShortcutDefinition Row(const char* id, const char* group, std::vector<std::string> windows_keys,
                       std::vector<std::string> mac_keys) {
  // The Mac list comes before the Windows list here, the reverse of the parameters. Both have the
  // same type, so a swap would compile and exchange the two platforms' defaults.
  return ShortcutDefinition{id, group, std::move(mac_keys), std::move(windows_keys)};
}

std::vector<ShortcutDefinition> BuildShortcutDefinitions() {
  std::vector<ShortcutDefinition> rows;
  // The fixed rows and the two loops (8 tabs, 9 spaces) add up to 48, the size of
  // kShortcutActionTable, which needs a row for each id added here.
  rows.reserve(48);
  rows.push_back(Row("tab.new", "tabs", {"Ctrl+T"}, {"Cmd+T"}));
  rows.push_back(Row("tab.close", "tabs", {"Ctrl+W"}, {"Cmd+W"}));
  rows.push_back(Row("tab.reopen", "tabs", {"Ctrl+Shift+T"}, {"Shift+Cmd+T"}));
  rows.push_back(Row("tab.next", "tabs", {"Ctrl+Tab", "Ctrl+PageDown"},
                     {"Ctrl+Tab", "Alt+Cmd+Down", "Shift+Cmd+]"}));
  rows.push_back(Row("tab.previous", "tabs", {"Ctrl+Shift+Tab", "Ctrl+PageUp"},
                     {"Ctrl+Shift+Tab", "Alt+Cmd+Up", "Shift+Cmd+["}));
  // Stops at 8 because the digit 9 belongs to "tab.last".
  for (int n = 1; n <= 8; ++n) {
    const std::string digit = std::to_string(n);
    rows.push_back(Row(("tab." + digit).c_str(), "tabs", {"Ctrl+" + digit}, {"Cmd+" + digit}));
  }
  rows.push_back(Row("tab.last", "tabs", {"Ctrl+9"}, {"Cmd+9"}));
  // Empty lists mean the action has no default key; it is still in the table, so the user can give
  // it one.
  rows.push_back(Row("tab.duplicate", "tabs", {}, {}));
  rows.push_back(Row("tab.pin", "tabs", {}, {}));
  rows.push_back(Row("url.copy", "tabs", {"Ctrl+Shift+C"}, {"Shift+Cmd+C"}));
  rows.push_back(Row("omnibox.focus", "tabs", {"Ctrl+L"}, {"Cmd+L"}));
  rows.push_back(Row("switcher", "tabs", {"Ctrl+K"}, {"Cmd+K"}));
  for (int n = 1; n <= 9; ++n) {
    const std::string digit = std::to_string(n);
    // Spaces use Alt where tabs use Ctrl, and on the Mac Ctrl where tabs use Cmd, so the digit
    // chords do not collide.
    rows.push_back(Row(("space." + digit).c_str(), "spaces", {"Alt+" + digit}, {"Ctrl+" + digit}));
  }
  rows.push_back(Row("space.next", "spaces", {"Ctrl+Alt+Right"}, {"Alt+Cmd+Right"}));
  rows.push_back(Row("space.previous", "spaces", {"Ctrl+Alt+Left"}, {"Alt+Cmd+Left"}));
  rows.push_back(Row("space.new", "spaces", {"Ctrl+Shift+N"}, {"Shift+Cmd+N"}));
  rows.push_back(Row("nav.back", "page", {"Alt+Left"}, {"Cmd+["}));
  rows.push_back(Row("nav.forward", "page", {"Alt+Right"}, {"Cmd+]"}));
  rows.push_back(Row("nav.reload", "page", {"Ctrl+R", "F5"}, {"Cmd+R", "F5"}));
  rows.push_back(Row("nav.hardReload", "page", {"Ctrl+Shift+R", "Shift+F5"}, {"Shift+Cmd+R", "Shift+F5"}));
  rows.push_back(Row("find", "page", {"Ctrl+F"}, {"Cmd+F"}));
  // Shift with "=" is the plus sign on a US keyboard. It has to be written this way because
  // ParseAccelerator splits at each plus: "Ctrl++" leaves an empty modifier word and is refused.
  rows.push_back(Row("zoom.in", "page", {"Ctrl+=", "Ctrl+Shift+="}, {"Cmd+=", "Shift+Cmd+="}));
  rows.push_back(Row("zoom.out", "page", {"Ctrl+-"}, {"Cmd+-"}));
  rows.push_back(Row("zoom.reset", "page", {"Ctrl+0"}, {"Cmd+0"}));
  rows.push_back(Row("bookmark.add", "page", {"Ctrl+D"}, {"Cmd+D"}));
  rows.push_back(Row("print", "page", {"Ctrl+P"}, {"Cmd+P"}));
  rows.push_back(Row("devtools", "page", {"Ctrl+Shift+I", "F12"}, {"Alt+Cmd+I", "F12"}));
  rows.push_back(Row("sidebar.toggle", "window", {"Ctrl+Shift+S"}, {"Cmd+\\"}));
  rows.push_back(Row("bookmarks", "window", {"Ctrl+Shift+O"}, {"Alt+Cmd+B"}));
  rows.push_back(Row("history", "window", {"Ctrl+H"}, {"Cmd+Y"}));
  rows.push_back(Row("downloads", "window", {"Ctrl+J"}, {"Shift+Cmd+J"}));
  rows.push_back(Row("extensions", "window", {}, {}));
  rows.push_back(Row("settings", "window", {"Ctrl+,"}, {"Cmd+,"}));
  return rows;
}

}  // namespace

// The static is built by the first call, once even if threads race for it. The vector is const, so
// the row pointers that FindShortcutDefinition hands out are not moved by a later change.
const std::vector<ShortcutDefinition>& ShortcutDefinitions() {
  static const std::vector<ShortcutDefinition> table = BuildShortcutDefinitions();
  return table;
}

const ShortcutDefinition* FindShortcutDefinition(const std::string& id) {
  for (const ShortcutDefinition& row : ShortcutDefinitions()) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

// Tries a single letter or digit, then F1 to F24, then the named keys. The result 0 means unknown,
// which ParseAccelerator relies on to refuse the text.
int KeyCodeFromName(const std::string& name) {
  if (name.size() == 1) {
    const char c = name[0];
    // Letter keys have the codes of upper-case ASCII, so "t" and "T" both give 84.
    if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return c;
  }
  // Needs two characters, so that "F" alone stays the letter key.
  if (name.size() >= 2 && (name[0] == 'F' || name[0] == 'f')) {
    int value = 0;
    bool digits = true;
    for (size_t i = 1; i < name.size(); ++i) {
      const char c = name[i];
      if (c < '0' || c > '9') {
        digits = false;
        break;
      }
      // Saturate so that long digit runs cannot overflow; anything above 24
      // is not a function key anyway.
      value = value > 100 ? value : value * 10 + (c - '0');
    }
    // "F5" gives 111 + 5 = 116, and so does "F05". "F0" and "F25" fail the range, match no named
    // key either and end as 0.
    if (digits && value >= 1 && value <= 24) return kFunctionKeyBase + value;
  }
  for (const KeyName& row : kKeyNameTable) {
    if (platform::EqualsIgnoreCaseAscii(name, row.name)) return row.keyCode;
  }
  return 0;
}

// The reverse of KeyCodeFromName, giving one spelling per key. Only upper-case ASCII counts as a
// letter, since the lower-case range overlaps the function keys: 112 is F1, not "p". An unknown
// code gives "", which CheckAcceleratorAllowed uses to refuse a key.
std::string KeyNameFromCode(int keyCode) {
  if ((keyCode >= 'A' && keyCode <= 'Z') || (keyCode >= '0' && keyCode <= '9')) {
    return std::string(1, static_cast<char>(keyCode));
  }
  if (keyCode >= kFunctionKeyBase + 1 && keyCode <= kFunctionKeyBase + 24) {
    return "F" + std::to_string(keyCode - kFunctionKeyBase);
  }
  for (const KeyName& row : kKeyNameTable) {
    if (row.keyCode == keyCode) return row.name;
  }
  return "";
}

// For "Ctrl+Shift+T" the loop takes "Ctrl" (1) and "Shift" (4), making the mask 5, and leaves "T",
// code 84. One unknown word refuses the whole text. A key without modifiers, such as "F5", is
// accepted here; whether a chord may be assigned is decided by CheckAcceleratorAllowed.
std::optional<Accelerator> ParseAccelerator(const std::string& text) {
  Accelerator result;
  size_t start = 0;
  while (true) {
    const size_t plus = text.find('+', start);
    if (plus == std::string::npos) break;
    const std::string_view word(text.data() + start, plus - start);
    const int bit = ModifierFromWord(word);  // an empty word is no modifier
    if (bit == 0) return std::nullopt;
    // Combining bits makes the order and repeats of modifier words irrelevant:
    // "Shift+Ctrl+Control+T" is Ctrl+Shift+T.
    result.modifiers |= bit;
    start = plus + 1;
  }
  const std::string key = text.substr(start);
  if (key.empty()) return std::nullopt;
  result.keyCode = KeyCodeFromName(key);
  if (result.keyCode == 0) return std::nullopt;
  return result;
}

// The order Ctrl, Alt, Shift, Cmd is fixed, so "Cmd+Shift+T" comes back as "Shift+Cmd+T", the way
// the defaults are written. A code without a name yields text ending in a plus sign, which
// ParseAccelerator refuses.
std::string FormatAccelerator(const Accelerator& accelerator) {
  std::string text;
  if (accelerator.modifiers & kModifierCtrl) text += "Ctrl+";
  if (accelerator.modifiers & kModifierAlt) text += "Alt+";
  if (accelerator.modifiers & kModifierShift) text += "Shift+";
  if (accelerator.modifiers & kModifierCmd) text += "Cmd+";
  return text + KeyNameFromCode(accelerator.keyCode);
}

// Texts that do not parse are skipped without failing the list, and the rest keep their order.
std::vector<Accelerator> ParseAcceleratorList(const std::vector<std::string>& texts) {
  std::vector<Accelerator> result;
  for (const std::string& text : texts) {
    const std::optional<Accelerator> parsed = ParseAccelerator(text);
    if (!parsed) continue;
    bool repeat = false;
    // Compares parsed chords, not texts, so "Control+T" after "ctrl+t" counts as a repeat.
    for (const Accelerator& seen : result) repeat = repeat || seen == *parsed;
    if (!repeat) result.push_back(*parsed);
  }
  return result;
}

ShortcutOverrides SanitizeShortcutOverrides(const ShortcutOverrides& overrides) {
  ShortcutOverrides result;
  for (const auto& [id, texts] : overrides) {
    // An unknown id has no row to override and is dropped with its chords.
    if (!FindShortcutDefinition(id)) continue;
    std::vector<std::string> canonical;
    // The list {"control+t", "Ctrl+T", "bogus"} becomes {"Ctrl+T"}: one spelling, no repeat, no
    // unreadable text.
    for (const Accelerator& accelerator : ParseAcceleratorList(texts)) {
      canonical.push_back(FormatAccelerator(accelerator));
    }
    // A list that was empty on purpose means "no key"; a list that lost every
    // text was garbage, and the action falls back to its default.
    if (texts.empty() || !canonical.empty()) result.emplace(id, std::move(canonical));
  }
  return result;
}

}  // namespace quorl
