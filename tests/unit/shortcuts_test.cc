/*
 * Checks the path of a keyboard shortcut from text to command. Accelerator texts are parsed into
 * modifier bits and a key code, stored overrides are cleaned and merged with the platform's
 * defaults, and the resulting map is loaded into a table that key events are looked up in. The
 * parsing and override tests only compare returned values. The key event tests share that table
 * and a suspended flag, so their fixture must set both before the first lookup.
 */
#include "browser/shortcuts.h"

#include <gtest/gtest.h>

#include <set>

#include "browser/shortcut_keys.h"

namespace quorl {
namespace {

TEST(ShortcutTable, FortyEightUniqueActionsInCanonicalForm) {
  // The fixed positions pin the row order. With tab.1 in row 5, the eighth tab lands in row 12
  // with Ctrl+8, and with space.1 in row 19, the ninth space lands in row 27 with Ctrl+9.
  const std::vector<ShortcutDefinition>& rows = ShortcutDefinitions();
  ASSERT_EQ(rows.size(), 48u);
  EXPECT_EQ(rows[0].id, "tab.new");
  EXPECT_EQ(rows[5].id, "tab.1");
  EXPECT_EQ(rows[12].windowsKeys, (std::vector<std::string>{"Ctrl+8"}));
  EXPECT_EQ(rows[19].id, "space.1");
  EXPECT_EQ(rows[27].macKeys, (std::vector<std::string>{"Ctrl+9"}));
  EXPECT_EQ(rows[47].id, "settings");
  std::set<std::string> ids;
  for (const ShortcutDefinition& row : rows) {
    SCOPED_TRACE(row.id);
    EXPECT_TRUE(ids.insert(row.id).second);
    // Compares addresses, not contents: the search must return the row inside the table itself,
    // and repeated calls must give the same table.
    EXPECT_EQ(FindShortcutDefinition(row.id), &row);
    for (const auto* keys : {&row.windowsKeys, &row.macKeys}) {
      for (const std::string& text : *keys) {
        const std::optional<Accelerator> parsed = ParseAccelerator(text);
        // An assertion rather than an expectation, because the next line dereferences the
        // optional.
        ASSERT_TRUE(parsed.has_value()) << text;
        EXPECT_EQ(FormatAccelerator(*parsed), text);
      }
    }
  }
  // Ids match with exact case, and an unknown id gives null.
  EXPECT_EQ(FindShortcutDefinition("custom"), nullptr);
  EXPECT_EQ(FindShortcutDefinition("Tab.new"), nullptr);
}

TEST(Accelerators, ValidTexts) {
  struct Row {
    const char* text;
    // A sum of bits: Ctrl 1, Alt 2, Shift 4, Cmd 8. Ctrl+Shift is 1 + 4 = 5, and all four together
    // are 15.
    int modifiers;
    // Windows virtual key codes: letters and digits equal their upper-case ASCII codes, and
    // function key n is 111 + n, so F5 is 116 and F24 is 135.
    int key_code;
    const char* canonical;
  };
  const Row rows[] = {
      {"Ctrl+Shift+T", 5, 84, "Ctrl+Shift+T"},
      {"shift+CTRL+t", 5, 84, "Ctrl+Shift+T"},
      {"Meta+Shift+opt+Control+PageDown", 15, 34, "Ctrl+Alt+Shift+Cmd+PageDown"},
      {"command+option+pagedown", 10, 34, "Alt+Cmd+PageDown"},
      {"Ctrl+Ctrl+A", 1, 65, "Ctrl+A"},  // a repeated modifier changes nothing
      {"T", 0, 84, "T"},
      {"f12", 0, 123, "F12"},
      {"Shift+F05", 4, 116, "Shift+F5"},
      {"F24", 0, 135, "F24"},
      {"Alt+7", 2, 55, "Alt+7"},
      {"Ctrl+escape", 1, 27, "Ctrl+Escape"},
      {"Ctrl+`", 1, 192, "Ctrl+`"},
      {"Cmd+\\", 8, 220, "Cmd+\\"},
      {"Ctrl+=", 1, 187, "Ctrl+="},
      {"Ctrl+-", 1, 189, "Ctrl+-"},
      {"Ctrl+'", 1, 222, "Ctrl+'"},
      {"ctrl+SPACE", 1, 32, "Ctrl+Space"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const std::optional<Accelerator> parsed = ParseAccelerator(row.text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->modifiers, row.modifiers);
    EXPECT_EQ(parsed->keyCode, row.key_code);
    // Formatting writes Ctrl, Alt, Shift, Cmd in that order whatever order was typed, turns
    // aliases such as "opt" into one name, and drops the zero of F05.
    EXPECT_EQ(FormatAccelerator(*parsed), row.canonical);
  }
}

TEST(Accelerators, InvalidTexts) {
  // Spaces are not trimmed, empty parts are refused, and function keys run from 1 to 24. The long
  // F number would overflow an integer and must be refused, not wrapped into the range.
  const char* const rows[] = {
      "",
      "Ctrl+",
      "+T",
      "Ctrl++T",
      "Ctrl+ T",
      "Ctrl +T",
      "Ctrl+Shift",  // a modifier word as the key
      "Esc",
      "F0",
      "F25",
      "Super+T",
      "+",
      "Ctrl+F999999999999999999999",
      "Ctrl+\xc3\xa9",
  };
  for (const char* text : rows) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseAccelerator(text).has_value());
  }
  // A code with no name gives an empty string.
  EXPECT_EQ(KeyNameFromCode(0), "");
  EXPECT_EQ(KeyNameFromCode(300), "");
  EXPECT_EQ(KeyCodeFromName("F"), 70);  // a single letter, not a function key
}

TEST(Accelerators, ListDropsInvalidTextsAndRepeats) {
  // Repeats are found after parsing, so three spellings of Ctrl+P count as one. The first one
  // keeps its place, and "bad" is skipped without spoiling the list.
  const std::vector<Accelerator> list = ParseAcceleratorList({"ctrl+p", "bad", "Ctrl+P", "F5", "Control+p"});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(FormatAccelerator(list[0]), "Ctrl+P");
  EXPECT_EQ(FormatAccelerator(list[1]), "F5");
}

TEST(ShortcutOverridesSanitiser, KeepsKnownActionsWithCanonicalTexts) {
  const ShortcutOverrides input = {
      {"tab.pin", {"ctrl+p", "Ctrl+P", "Ctrl + P"}},
      {"find", {"nope", "Ctrl+"}},      // all invalid: back to the default
      {"print", {}},                    // empty on purpose: no key at all
      {"no.such.action", {"Ctrl+Q"}},
      {"zoom.in", {"shift+ctrl+=", "Ctrl+Shift+="}},
  };
  const ShortcutOverrides expected = {
      {"print", {}},
      {"tab.pin", {"Ctrl+P"}},
      {"zoom.in", {"Ctrl+Shift+="}},
  };
  // The result separates two kinds of empty: "print" came in empty and stays, while "find" became
  // empty by losing its invalid texts, so its entry goes.
  const ShortcutOverrides sanitized = SanitizeShortcutOverrides(input);
  EXPECT_EQ(sanitized, expected);
  // Cleaning a second time must change nothing.
  EXPECT_EQ(SanitizeShortcutOverrides(sanitized), sanitized);
}

Accelerator Parsed(const char* text) {
  const std::optional<Accelerator> parsed = ParseAccelerator(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  // A bad text has already been recorded as a failure, so the default value only lets the test run
  // on without reading an empty optional.
  return parsed.value_or(Accelerator{});
}

TEST(AcceleratorRules, RefusalsByPlatform) {
  struct Row {
    const char* text;
    bool mac;
    // Empty means allowed. "modifier" means Ctrl, Alt or Cmd is needed, which function keys are
    // exempt from.
    const char* problem;
  };
  const Row rows[] = {
      {"T", false, "modifier"},
      {"Shift+T", false, "modifier"},  // Shift alone is typing
      {"Escape", false, "modifier"},
      {"F5", false, ""},
      {"Shift+F5", false, ""},
      {"Ctrl+Escape", false, "reserved"},
      {"Alt+Shift+Escape", true, "reserved"},
      {"Ctrl+A", false, "reserved"},
      {"Ctrl+C", false, "reserved"},
      {"Ctrl+V", false, "reserved"},
      {"Ctrl+X", false, "reserved"},
      {"Ctrl+Z", false, "reserved"},
      {"Ctrl+Shift+Z", false, "reserved"},
      {"Alt+F4", false, "reserved"},
      {"Ctrl+Shift+C", false, ""},
      {"Ctrl+Alt+Z", false, ""},
      {"Ctrl+Alt+F4", false, ""},
      {"Ctrl+Q", false, ""},
      {"Cmd+T", false, "key"},  // no Cmd key off the Mac
      {"Cmd+Q", true, "reserved"},
      {"Cmd+H", true, "reserved"},
      {"Cmd+M", true, "reserved"},
      {"Shift+Cmd+Z", true, "reserved"},
      {"Alt+Cmd+H", true, "reserved"},
      {"Ctrl+Q", true, ""},
      {"Alt+F4", true, ""},
      {"Cmd+T", true, ""},
  };
  for (const Row& row : rows) {
    // The platform is part of the trace because one text can have two answers: Alt+F4 is reserved
    // off the Mac and allowed on it.
    SCOPED_TRACE(std::string(row.text) + (row.mac ? " (mac)" : ""));
    EXPECT_EQ(CheckAcceleratorAllowed(Parsed(row.text), row.mac), row.problem);
  }
  // Ctrl is a good modifier here, but 300 is no known key, so the key is what gets refused.
  EXPECT_EQ(CheckAcceleratorAllowed(Accelerator{kModifierCtrl, 300}, false), "key");
}

TEST(ShortcutOverrideChanges, TakeChordsFromOthersAndFallBackToDefaults) {
  // tab.pin takes Ctrl+P from print.
  const ShortcutOverrides pinned = SetShortcutOverride({}, "tab.pin", {Parsed("Ctrl+P")}, false);
  // Only differences from the defaults are stored. Print lost its sole chord, so it needs an
  // explicit empty entry, or its default would return.
  EXPECT_EQ(pinned, (ShortcutOverrides{{"print", {}}, {"tab.pin", {"Ctrl+P"}}}));
  const EffectiveShortcutMap effective = EffectiveShortcuts(pinned, false);
  // Actions without a chord are in the map too, so at() finds every defined id.
  EXPECT_EQ(effective.size(), 48u);
  EXPECT_TRUE(effective.at("print").empty());
  EXPECT_EQ(effective.at("tab.pin"), (std::vector<Accelerator>{Parsed("Ctrl+P")}));
  EXPECT_EQ(effective.at("tab.new"), (std::vector<Accelerator>{Parsed("Ctrl+T")}));

  // Giving print its default back empties the map: tab.pin, left with no
  // chord, equals its empty default.
  EXPECT_EQ(SetShortcutOverride(pinned, "print", {Parsed("Ctrl+P")}, false), ShortcutOverrides{});

  // An empty list is stored; the exact default list erases the entry; a
  // chord taken from one of two leaves the other in place; repeats go.
  const ShortcutOverrides none = SetShortcutOverride({}, "zoom.in", {}, false);
  EXPECT_EQ(none, (ShortcutOverrides{{"zoom.in", {}}}));
  EXPECT_TRUE(EffectiveShortcuts(none, false).at("zoom.in").empty());
  EXPECT_EQ(SetShortcutOverride(none, "zoom.in", {Parsed("Ctrl+="), Parsed("Ctrl+Shift+=")}, false),
            ShortcutOverrides{});
  // Reload holds both Ctrl+R and F5 by default. Losing F5 makes its list differ from the default,
  // so it gains an entry of its own.
  EXPECT_EQ(SetShortcutOverride({}, "find", {Parsed("F5"), Parsed("F5")}, false),
            (ShortcutOverrides{{"find", {"F5"}}, {"nav.reload", {"Ctrl+R"}}}));

  // The Mac column decides on the Mac; unknown ids change nothing but are
  // sanitised.
  EXPECT_EQ(SetShortcutOverride({}, "tab.pin", {Parsed("Cmd+P")}, true),
            (ShortcutOverrides{{"print", {}}, {"tab.pin", {"Cmd+P"}}}));
  EXPECT_EQ(SetShortcutOverride({{"tab.pin", {"ctrl+p"}}, {"gone", {"F1"}}}, "nope", {Parsed("F2")}, false),
            (ShortcutOverrides{{"tab.pin", {"Ctrl+P"}}}));
}

CefKeyEvent KeyDown(uint32_t flags, int keyCode) {
  CefKeyEvent event;
  event.type = KEYEVENT_RAWKEYDOWN;
  event.modifiers = flags;
  event.windows_key_code = keyCode;
  return event;
}

// The table and the suspended flag outlive a test, so each test starts from the non-Mac defaults
// with lookups on, and teardown lifts a suspension that a failed test may have left.
class ShortcutKeyTable : public ::testing::Test {
 protected:
  void SetUp() override {
    SetShortcutsSuspended(false);
    RebuildShortcutTable(EffectiveShortcuts({}, false));
  }
  void TearDown() override { SetShortcutsSuspended(false); }

  static int Lookup(const CefKeyEvent& event) {
    const ShortcutMatch match = LookupShortcut(event);
    // Zero stands for no match, the same value CommandForShortcutAction gives for an unknown id.
    return match.found ? match.command : 0;
  }
};

TEST_F(ShortcutKeyTable, ActionsRunTheirCommands) {
  // The loop indexes both tables with one counter, so a size mismatch has to stop the test here.
  ASSERT_EQ(std::size(kShortcutActionTable), ShortcutDefinitions().size());
  for (size_t i = 0; i < ShortcutDefinitions().size(); ++i) {
    EXPECT_EQ(kShortcutActionTable[i].action, ShortcutDefinitions()[i].id);
  }
  std::set<int> commands;
  for (const ShortcutAction& row : kShortcutActionTable) commands.insert(row.command);
  // The set drops duplicates, so 48 entries prove that no two actions share a command.
  EXPECT_EQ(commands.size(), 48u);
  EXPECT_EQ(commands.count(kCommandStop) + commands.count(kCommandQuit), 0u);
  EXPECT_EQ(CommandForShortcutAction("nav.reload"), kCommandReload);
  EXPECT_EQ(CommandForShortcutAction("tab.8"), kCommandSelectTab8);
  EXPECT_EQ(CommandForShortcutAction("space.9"), kCommandSelectSpace9);
  EXPECT_EQ(CommandForShortcutAction("Print"), 0);
}

TEST_F(ShortcutKeyTable, ExactModifiersAndIgnoredFlags) {
  constexpr uint32_t kCtrl = EVENTFLAG_CONTROL_DOWN;
  constexpr uint32_t kShift = EVENTFLAG_SHIFT_DOWN;
  constexpr uint32_t kAlt = EVENTFLAG_ALT_DOWN;
  struct Row {
    const char* what;
    CefKeyEvent event;
    int command;
  };
  // One key press produces several events. Only the two key-down types may match, or a single
  // press could run its command more than once.
  CefKeyEvent keyUp = KeyDown(kCtrl, 'T');
  keyUp.type = KEYEVENT_KEYUP;
  CefKeyEvent character = KeyDown(kCtrl, 'T');
  character.type = KEYEVENT_CHAR;
  CefKeyEvent keyDown = KeyDown(kCtrl, 'T');
  keyDown.type = KEYEVENT_KEYDOWN;
  CefKeyEvent typing = KeyDown(kCtrl | kShift, 'T');
  typing.focus_on_editable_field = 1;
  // Windows reports AltGr as Ctrl+Alt, so typing a character with it can look like a chord. It is
  // ignored only when a text field has the focus; code 39 is the Right arrow.
  CefKeyEvent altGrTyping = KeyDown(kCtrl | kAlt | EVENTFLAG_ALTGR_DOWN, 39);
  altGrTyping.focus_on_editable_field = 1;
  // Ctrl, Alt, Shift and Cmd must match exactly, so Ctrl+Alt+T does not fall back to Ctrl+T. Lock,
  // side and repeat flags are masked out. The key pad's 1 has code 97, not 49, and so misses
  // Ctrl+1.
  const Row rows[] = {
      {"Ctrl+T", KeyDown(kCtrl, 'T'), kCommandNewTab},
      {"key-down", keyDown, kCommandNewTab},
      {"key-up", keyUp, 0},
      {"character", character, 0},
      {"Ctrl+Shift+T", KeyDown(kCtrl | kShift, 'T'), kCommandReopenClosedTab},
      {"Ctrl+Shift+T in a text field", typing, kCommandReopenClosedTab},
      {"Ctrl+Alt+T", KeyDown(kCtrl | kAlt, 'T'), 0},
      {"caps lock, num lock, left, repeat",
       KeyDown(kCtrl | EVENTFLAG_CAPS_LOCK_ON | EVENTFLAG_NUM_LOCK_ON | EVENTFLAG_IS_LEFT | EVENTFLAG_IS_REPEAT, 'T'),
       kCommandNewTab},
      {"Ctrl+1 on the main row", KeyDown(kCtrl, '1'), kCommandSelectTab1},
      {"Ctrl+1 on the key pad", KeyDown(kCtrl | EVENTFLAG_IS_KEY_PAD, 97), 0},
      {"F5", KeyDown(0, 116), kCommandReload},
      {"Shift+F5", KeyDown(kShift, 116), kCommandHardReload},
      {"Ctrl+Alt+Right", KeyDown(kCtrl | kAlt, 39), kCommandNextSpace},
      {"AltGr outside a text field", KeyDown(kCtrl | kAlt | EVENTFLAG_ALTGR_DOWN, 39), kCommandNextSpace},
      {"AltGr while typing", altGrTyping, 0},
      {"Cmd+T", KeyDown(EVENTFLAG_COMMAND_DOWN, 'T'), 0},
  };
  for (const Row& row : rows) EXPECT_EQ(Lookup(row.event), row.command) << row.what;
}

TEST_F(ShortcutKeyTable, RecordingPausesAndTheFirstIdWinsASharedChord) {
  SetShortcutsSuspended(true);
  EXPECT_EQ(Lookup(KeyDown(EVENTFLAG_CONTROL_DOWN, 'W')), 0);
  SetShortcutsSuspended(false);
  // Suspending leaves the table in place, so lookups work again without a rebuild.
  EXPECT_EQ(Lookup(KeyDown(EVENTFLAG_CONTROL_DOWN, 'W')), kCommandCloseTab);

  // A hand-edited file can give two actions one chord: "bookmarks" sorts
  // before "print".
  EffectiveShortcutMap shared = EffectiveShortcuts({{"bookmarks", {"Ctrl+P"}}}, false);
  // EffectiveShortcuts keeps the shared chord under both ids, unlike SetShortcutOverride, which
  // takes it from the other action. The clash is settled only once the table is built.
  RebuildShortcutTable(shared);
  EXPECT_EQ(Lookup(KeyDown(EVENTFLAG_CONTROL_DOWN, 'P')), kCommandBookmarks);
  // An override replaces the default list instead of adding to it, so the chord bookmarks had
  // before no longer matches.
  EXPECT_EQ(Lookup(KeyDown(EVENTFLAG_CONTROL_DOWN | EVENTFLAG_SHIFT_DOWN, 'O')), 0);
}

}  // namespace
}  // namespace quorl
