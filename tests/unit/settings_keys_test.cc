// The settings a UI page may change: which values each key accepts, that a
// wrong JSON type or an unknown key is refused without touching anything,
// the order-dependent "custom" search engine, the normalised language list.
#include <gtest/gtest.h>

#include "browser/app_paths.h"
#include "browser/i18n.h"
#include "browser/settings_keys.h"
#include "support/scoped_env.h"
#include "support/workspace_fixture.h"

namespace quorl {
namespace {

using test_support::MakeAccount;
using test_support::MakeGroup;
using test_support::MakeSpace;

// Holds the small workspace the cases start from: space "s1", account "acct" and group "grp", ids
// that the externalOpen rows refer to. StoreSetting returns an optional effect, where an empty one
// means refused, so the cases test the result first and then read model.settings to see what was
// stored.
class SettingsKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The UI folder is set before the paths are initialised, and the I18n state is rebuilt from
    // default settings last, so a language left by an earlier case cannot leak in.
    env_.Set("QUORL_UI_DIR", std::string(OMBRIX_SOURCE_DIR) + "/ui");
    InitAppPaths();
    I18n::ResetForTesting();
    I18n::Rebuild(Settings());
  }
  // The I18n state belongs to no member of the fixture, so it has to be dropped by hand to keep it
  // from reaching the next test.
  void TearDown() override { I18n::ResetForTesting(); }

  // Serves as a template: the cases change a copy and leave this one as built.
  Workspace model_ = test_support::MakeWorkspace({MakeSpace("s1")}, {MakeAccount("acct", "s1"), MakeGroup("grp", "s1")});
  test_support::ScopedEnv env_;
};

TEST_F(SettingsKeysTest, EachKeyAcceptsOnlyItsTypeAndRule) {
  struct Row {
    const char* key;
    // Built straight from the C++ literal, so text, bool, number, null and array each keep their
    // JSON type and one column can hold wrong types too.
    json value;
    bool accepted;
  };
  // One character over the limit: the 12 letters of "abcdefghijkl" pass and 13 do not. The
  // parentheses matter, since braces would make a string of two characters.
  const std::string thirteen(13, 'x');
  // Some rows are refused for context rather than form: "grp" is a real id, but of a group, while
  // the account and the space are accepted. The engine "custom" is refused because this model has
  // no custom URL stored yet.
  const Row rows[] = {
      {"theme", "dusk", true},
      {"theme", true, false},
      {"theme", "Dusk", false},
      {"Theme", "plain", false},
      {"wallpaper", "ocean", true},
      {"wallpaper", 3, false},
      {"appearance", "dark", true},
      {"appearance", "sepia", false},
      {"webDark", "off", true},
      {"webDark", false, false},
      {"startup", "newtab", true},
      {"startup", nullptr, false},
      {"uiLanguage", "system", true},
      {"uiLanguage", "zh-CN", true},
      {"uiLanguage", "xx", false},
      {"region", "US", true},
      {"region", "system", true},
      {"region", "us", false},
      {"region", "USA", false},
      {"externalOpen", "ask", true},
      {"externalOpen", "acct", true},
      {"externalOpen", "s1", true},
      {"externalOpen", "grp", false},
      {"translateTo", "de", true},
      {"translateTo", "", false},
      {"translateTo", "abcdefghijkl", true},
      {"translateTo", thirteen, false},
      {"searchEngine", "google", true},
      {"searchEngine", "Google", false},
      {"searchEngine", "custom", false},
      {"customSearchUrl", "ftp://find.test/?q=%s", false},
      {"customSearchUrl", "https://find.test/?q=", false},
      {"spaceTint", false, true},
      {"spaceTint", 1, false},
      {"showShortcuts", "true", false},
      {"askDownload", true, true},
      {"translateOffer", false, true},
      {"autoUpdateCheck", false, true},
      {"sidebarWidth", 300, false},
      {"onboarded", true, false},
      {"", "plain", false},
      {"webLanguages", json::array({"en", 5}), false},
      {"webLanguages", "en", false},
  };
  for (const Row& row : rows) {
    // A fresh copy for each row keeps the rows independent, so an accepted value cannot decide the
    // outcome of a later one.
    Workspace model = model_;
    const Settings before = model.settings;
    // has_value() is the test for acceptance, because kNone is also a value: it means stored, with
    // nothing to re-apply.
    const bool accepted = StoreSetting(model, row.key, row.value).has_value();
    EXPECT_EQ(accepted, row.accepted) << row.key << " = " << row.value.dump();
    if (!row.accepted) {
      // Comparing the whole settings object also catches a refused key that altered some other
      // field.
      EXPECT_EQ(model.settings, before) << row.key << " changed on refusal";
    }
  }
}

TEST_F(SettingsKeysTest, StoredValuesAndEffects) {
  Workspace model = model_;
  EXPECT_EQ(StoreSetting(model, "appearance", "dark"), SettingEffect::kAppearance);
  EXPECT_EQ(model.settings.appearance, "dark");
  // The same value again is still a change that re-applies its effect.
  EXPECT_EQ(StoreSetting(model, "appearance", "dark"), SettingEffect::kAppearance);
  EXPECT_EQ(StoreSetting(model, "webDark", "off"), SettingEffect::kWebDark);
  EXPECT_EQ(StoreSetting(model, "region", "DE"), SettingEffect::kLocale);
  // An empty optional does not equal kNone, so this line proves that the theme was accepted as
  // well as that it has no effect to apply.
  EXPECT_EQ(StoreSetting(model, "theme", "matcha"), SettingEffect::kNone);
  EXPECT_EQ(model.settings.theme, "matcha");
}

TEST_F(SettingsKeysTest, CustomEngineNeedsAStoredCustomUrl) {
  Workspace model = model_;
  EXPECT_FALSE(StoreSetting(model, "searchEngine", "custom"));
  // Storing the URL also selects the engine: search_engine becomes "custom" without a second call.
  ASSERT_TRUE(StoreSetting(model, "customSearchUrl", "https://find.test/?q=%s"));
  EXPECT_EQ(model.settings.custom_search_url, "https://find.test/?q=%s");
  EXPECT_EQ(model.settings.search_engine, "custom");
  // Moving to another engine must not lose the stored URL; the next line, refused at the start of
  // this test, now succeeds because of it.
  ASSERT_TRUE(StoreSetting(model, "searchEngine", "bing"));
  EXPECT_TRUE(StoreSetting(model, "searchEngine", "custom"));
}

TEST_F(SettingsKeysTest, WebLanguagesAreNormalisedAndRefusedWhole) {
  Workspace model = model_;
  ASSERT_TRUE(StoreSetting(model, "webLanguages", json::array({"en_us", "de"})));
  EXPECT_EQ(model.settings.web_languages, (std::vector<std::string>{"en-US", "de"}));
  // One bad entry refuses the whole list, so the valid "en" beside it is not stored either.
  EXPECT_FALSE(StoreSetting(model, "webLanguages", json::array({"en", "x"})));
  json eleven = json::array();
  for (int i = 0; i < 11; ++i) eleven.push_back("en");
  EXPECT_FALSE(StoreSetting(model, "webLanguages", eleven));
  // Still the list from the first store, after two refusals.
  EXPECT_EQ(model.settings.web_languages, (std::vector<std::string>{"en-US", "de"}));
  // An empty list is a valid value that clears the setting, not a refusal.
  ASSERT_TRUE(StoreSetting(model, "webLanguages", json::array()));
  EXPECT_TRUE(model.settings.web_languages.empty());
}

TEST_F(SettingsKeysTest, TranslateAlwaysIsABoundedListOfLanguageCodes) {
  Workspace model = model_;
  // Four entries become three: "FR" normalises to "fr", which is already there, and the first
  // position is kept. "ja_jp" turns into "ja-JP" and "zh-hant" into "zh-Hant".
  ASSERT_EQ(StoreSetting(model, "translateAlways", json::array({"fr", "ja_jp", "FR", "zh-hant"})), SettingEffect::kNone);
  EXPECT_EQ(model.settings.translate_always, (std::vector<std::string>{"fr", "ja-JP", "zh-Hant"}));
  json tooMany = json::array();
  // The 33 entries are all the same code and would shrink to one without duplicates, so the
  // refusal shows that the length of the list as given is what counts.
  for (int i = 0; i < 33; ++i) tooMany.push_back("de");
  // Refused whole: a word that is no language, markup, a number, a text, too many.
  for (const json& refused : {json::array({"de", "french"}), json::array({"<b>"}), json::array({"de", 1}),
                              json("fr"), tooMany}) {
    EXPECT_FALSE(StoreSetting(model, "translateAlways", refused)) << refused.dump();
  }
  // Checked once after the loop: had any of the five refused values been stored, even in part, the
  // list would differ here.
  EXPECT_EQ(model.settings.translate_always, (std::vector<std::string>{"fr", "ja-JP", "zh-Hant"}));
  ASSERT_TRUE(StoreSetting(model, "translateAlways", json::array()));
  EXPECT_TRUE(model.settings.translate_always.empty());
}

}  // namespace
}  // namespace quorl
