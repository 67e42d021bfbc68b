#include "browser/shortcuts.h"

#include <gtest/gtest.h>

#include <set>

namespace quorl {
namespace {

TEST(ShortcutTable, FortyEightUniqueActionsInCanonicalForm) {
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
    EXPECT_EQ(FindShortcutDefinition(row.id), &row);
    for (const auto* keys : {&row.windowsKeys, &row.macKeys}) {
      for (const std::string& text : *keys) {
        const std::optional<Accelerator> parsed = ParseAccelerator(text);
        ASSERT_TRUE(parsed.has_value()) << text;
        EXPECT_EQ(FormatAccelerator(*parsed), text);
      }
    }
  }
  EXPECT_EQ(FindShortcutDefinition("custom"), nullptr);
  EXPECT_EQ(FindShortcutDefinition("Tab.new"), nullptr);
}

TEST(Accelerators, ValidTexts) {
  struct Row {
    const char* text;
    int modifiers;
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
    EXPECT_EQ(FormatAccelerator(*parsed), row.canonical);
  }
}

TEST(Accelerators, InvalidTexts) {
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
  EXPECT_EQ(KeyNameFromCode(0), "");
  EXPECT_EQ(KeyNameFromCode(300), "");
  EXPECT_EQ(KeyCodeFromName("F"), 70);  // a single letter, not a function key
}

TEST(Accelerators, ListDropsInvalidTextsAndRepeats) {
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
  const ShortcutOverrides sanitized = SanitizeShortcutOverrides(input);
  EXPECT_EQ(sanitized, expected);
  EXPECT_EQ(SanitizeShortcutOverrides(sanitized), sanitized);
}

}  // namespace
}  // namespace quorl
