// Localisation: language choice, region and web languages, the layering of
// message files, the rebuild signature and Translate's placeholders, over a
// temporary UI folder; and the locale files this project ships.
#include "browser/i18n.h"

#include <fstream>

#include <gtest/gtest.h>

#include "browser/app_paths.h"
#include "browser/file_util.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;

// Builds the system's side of the input, so results do not depend on the machine running the
// tests. Arguments left out stay empty, as if the system had reported nothing.
SystemLocaleInfo System(std::vector<std::string> languages, std::string region = "", std::string locale = "",
                        std::string hour_cycle = "") {
  return SystemLocaleInfo{std::move(languages), std::move(region), std::move(locale), std::move(hour_cycle)};
}

// The region value "system" means following the system's region. Settings not named here keep
// their defaults.
Settings WithLanguage(const std::string& ui_language, const std::string& region = "system") {
  Settings settings;
  settings.ui_language = ui_language;
  settings.region = region;
  return settings;
}

// The fallback "?" is no language id, so a state without a language fails a comparison instead of
// passing for a real choice.
std::string Language() { return JsonGetString(I18n::StateWithoutMessages(), "language", "?"); }

// Points the application's paths at temporary folders and clears the I18n state before and after
// each test, because that state is static and would otherwise carry over. env_ is declared last,
// so it is destroyed before the folders its variables name.
class I18nTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both variables are set before InitAppPaths runs, so that the paths it works out lead to the
    // temporary folders.
    env_.Set("QUORL_UI_DIR", ui_.path().string());
    env_.Set("QUORL_USER_DATA_DIR", (data_ / "user").string());
    InitAppPaths();
    I18n::ResetForTesting();
  }
  void TearDown() override { I18n::ResetForTesting(); }

  void WriteLocale(const std::string& name, const json& content) { WriteText(name, content.dump()); }
  // Takes raw text so that a test can write a file that is not valid JSON. Writing the same name
  // again replaces the old content, and binary mode keeps the bytes as given.
  void WriteText(const std::string& name, const std::string& text) {
    fs::create_directories(ui_ / "locales");
    std::ofstream(ui_ / "locales" / name, std::ios::binary) << text;
  }
  // WriteManifest({"en"}) yields one language with id "en" and name "n-en", no aliases, and a
  // single region "R". Tests that need "inherits" write the manifest themselves.
  void WriteManifest(const std::vector<std::string>& ids, json aliases = json::object()) {
    json languages = json::array();
    for (const auto& id : ids) languages.push_back({{"id", id}, {"name", "n-" + id}});
    WriteLocale("manifest.json", {{"languages", languages}, {"aliases", aliases}, {"regions", json::array({"R"})}});
  }
  test_support::TempDir ui_;
  test_support::TempDir data_;
  test_support::ScopedEnv env_;
};

// Every query must work before anything is loaded. Translate returns the key itself, "en" is the
// only extension candidate, and "system" counts as available even though no language id is known
// yet.
TEST_F(I18nTest, BeforeTheFirstRebuild) {
  EXPECT_EQ(I18n::Translate("tab.newTitle"), "tab.newTitle");
  EXPECT_EQ(I18n::WebLanguages(), "");
  EXPECT_TRUE(I18n::Snapshot().is_null());
  EXPECT_EQ(I18n::StateWithoutMessages(), json::object());
  EXPECT_EQ(I18n::ExtensionLocaleCandidates(), std::vector<std::string>{"en"});
  EXPECT_TRUE(I18n::IsAvailableLanguage("system"));
  EXPECT_FALSE(I18n::IsAvailableLanguage("en"));
}

TEST_F(I18nTest, LanguageChoice) {
  struct Row {
    const char* probe;
    std::string ui_language;
    std::vector<std::string> system;
    std::vector<std::string> ids;
    json aliases;
    std::string expected;
  };
  const std::vector<std::string> four = {"en", "de", "zh-Hans", "zh-Hant"};
  // "de-AT" finds "de" by dropping its region, and "zh-TW" finds "zh-Hant" through its script.
  // "pt-PT" has no offered base "pt", so it reaches "pt-BR" only with the alias and ends at
  // English without it. The id "DE" is not in normal form, so the system language "de" cannot
  // match it.
  const Row rows[] = {
      {"system language by its base", "system", {"de-AT", "en-US"}, four, json::object(), "de"},
      {"explicit tag to its script", "zh-TW", {"de-AT"}, four, json::object(), "zh-Hant"},
      {"explicit but not offered: English, not the system", "fr", {"de-AT"}, four, json::object(), "en"},
      {"alias right after its tag", "system", {"pt-PT"}, {"en", "pt-BR"}, {{"pt-PT", "pt-BR"}}, "pt-BR"},
      {"no alias", "system", {"pt-PT"}, {"en", "pt-BR"}, json::object(), "en"},
      {"no manifest entry in normal form counts", "system", {"de"}, {"en", "DE"}, json::object(), "en"},
      {"no system language", "system", {}, four, json::object(), "en"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.probe);
    // Without the reset a row could meet the state left by the row before, and Rebuild might
    // report that nothing changed.
    I18n::ResetForTesting();
    WriteManifest(row.ids, row.aliases);
    EXPECT_TRUE(I18n::Rebuild(WithLanguage(row.ui_language), System(row.system)));
    EXPECT_EQ(Language(), row.expected);
  }
  // The manifest of the last row is still loaded. Ids are compared with case, so "EN" is not
  // offered.
  EXPECT_TRUE(I18n::IsAvailableLanguage("system"));
  EXPECT_TRUE(I18n::IsAvailableLanguage("en"));
  EXPECT_FALSE(I18n::IsAvailableLanguage("EN"));
}

TEST_F(I18nTest, RegionFormatLocaleHourCycleAndWebLanguages) {
  WriteManifest({"en", "zh-Hans"});
  // With language and region both left to the system, its format locale and hour cycle are taken
  // over unchanged.
  ASSERT_TRUE(I18n::Rebuild(WithLanguage("system"), System({"en-GB"}, "GB", "en-GB", "h23")));
  json state = I18n::StateWithoutMessages();
  EXPECT_EQ(state["region"], "GB");
  EXPECT_EQ(state["formatLocale"], "en-GB");
  EXPECT_EQ(state["hourCycle"], "h23");
  EXPECT_EQ(state["systemRegion"], "GB");

  // Choosing a region replaces the system's format locale with one built from language and region,
  // "en" and "DE" giving "en-DE". The system's "h23" is then no longer applied.
  ASSERT_TRUE(I18n::Rebuild(WithLanguage("en", "DE"), System({"en-GB"}, "GB", "en-GB", "h23")));
  state = I18n::StateWithoutMessages();
  EXPECT_EQ(state["formatLocale"], "en-DE");
  EXPECT_EQ(state["hourCycle"], "");

  // The format locale drops the script and becomes "zh-CN". The web languages run from the
  // regional form to the one without a region, and WebLanguages joins them with commas and no
  // spaces.
  ASSERT_TRUE(I18n::Rebuild(WithLanguage("zh-Hans", "CN"), System({"zh-CN"})));
  state = I18n::StateWithoutMessages();
  EXPECT_EQ(state["formatLocale"], "zh-CN");
  EXPECT_EQ(state["webLanguages"], json::array({"zh-CN", "zh-Hans-CN", "zh-Hans"}));
  EXPECT_EQ(I18n::WebLanguages(), "zh-CN,zh-Hans-CN,zh-Hans");
  // The revision is the state's choices as compact JSON with sorted keys. systemRegion is empty
  // because System was given no region, while region holds the chosen "CN".
  EXPECT_EQ(state["revision"],
            R"({"formatLocale":"zh-CN","hourCycle":"","language":"zh-Hans","region":"CN",)"
            R"("systemLanguages":["zh-CN"],"systemRegion":"","webLanguages":["zh-CN","zh-Hans-CN","zh-Hans"]})");

  // An explicit web language wins over both the interface language and the system's, and its base
  // is added after it: "de-DE" gives "de-DE,de".
  Settings explicit_web = WithLanguage("en");
  explicit_web.web_languages = {"de-DE"};
  ASSERT_TRUE(I18n::Rebuild(explicit_web, System({"zh-CN"})));
  EXPECT_EQ(I18n::WebLanguages(), "de-DE,de");
}

TEST_F(I18nTest, MessagesAreLayeredFromEnglishToTheMostSpecific) {
  // Only zh-Hant names a one-way parent. aa and bb inherit from each other, so following parents
  // without remembering the visited ones would never end.
  WriteLocale("manifest.json",
              {{"languages", json::array({{{"id", "en"}},
                                          {{"id", "pt"}},
                                          {{"id", "pt-BR"}},
                                          {{"id", "zh-Hans"}},
                                          {{"id", "zh-Hant"}, {"inherits", "zh-Hans"}},
                                          {{"id", "aa"}, {"inherits", "bb"}},
                                          {{"id", "bb"}, {"inherits", "aa"}}})}});
  WriteLocale("en.json", {{"a", "en-a"}, {"b", "en-b"}, {"c", "en-c"}, {"obj", {{"x", 1}, {"y", 2}}}});
  WriteLocale("pt.json", {{"a", "pt-a"}, {"b", "pt-b"}, {"obj", {{"x", 9}}}});
  WriteLocale("pt-BR.json", {{"a", "br-a"}});
  WriteLocale("zh-Hans.json", {{"a", "hans-a"}, {"b", "hans-b"}});
  WriteLocale("zh-Hant.json", {{"a", "hant-a"}});
  WriteLocale("aa.json", {{"a", "aa-a"}});
  WriteLocale("bb.json", {{"a", "bb-a"}, {"b", "bb-b"}});
  WriteText("broken.json", "{");

  struct Row {
    std::string language;
    std::string a, b, c;
  };
  // Each row takes a from its own file, b from its parent and c from English. For zh-Hant that is
  // "hant-a", then "hans-b" through inherits, then "en-c".
  const Row rows[] = {
      {"pt-BR", "br-a", "pt-b", "en-c"},   // pt before pt-BR without any inherits
      {"zh-Hant", "hant-a", "hans-b", "en-c"},
      {"aa", "aa-a", "bb-b", "en-c"},      // a loop of inherits: each merged once
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.language);
    I18n::ResetForTesting();
    ASSERT_TRUE(I18n::Rebuild(WithLanguage(row.language), System({})));
    EXPECT_EQ(I18n::Translate("a"), row.a);
    EXPECT_EQ(I18n::Translate("b"), row.b);
    EXPECT_EQ(I18n::Translate("c"), row.c);
  }
  I18n::ResetForTesting();
  ASSERT_TRUE(I18n::Rebuild(WithLanguage("pt"), System({})));
  // Shallow: an object replaces the old one whole.
  EXPECT_EQ(I18n::Snapshot()["messages"]["obj"], json({{"x", 9}}));
  // An unreadable file and a missing one both load as an empty object, so neither has any message
  // to add.
  EXPECT_EQ(I18n::LoadLocaleFile("broken.json"), json::object());
  EXPECT_EQ(I18n::LoadLocaleFile("missing.json"), json::object());
}

TEST_F(I18nTest, RebuildWithUnchangedInputsKeepsTheOldState) {
  WriteManifest({"en"});
  WriteLocale("en.json", {{"k", "first"}});
  EXPECT_TRUE(I18n::Rebuild(WithLanguage("system"), System({"en-US"}, "US", "en-US")));
  // The signature covers the settings and the system's values, not the content of the files. This
  // edit therefore stays unseen until the region changes to GB, which alters the signature and
  // makes Rebuild read the files again.
  WriteLocale("en.json", {{"k", "second"}});
  EXPECT_FALSE(I18n::Rebuild(WithLanguage("system"), System({"en-US"}, "US", "en-US")));
  EXPECT_EQ(I18n::Translate("k"), "first");
  EXPECT_TRUE(I18n::Rebuild(WithLanguage("system", "GB"), System({"en-US"}, "US", "en-US")));
  EXPECT_EQ(I18n::Translate("k"), "second");
}

TEST_F(I18nTest, TranslatePlaceholders) {
  WriteManifest({"en"});
  WriteLocale("en.json", {{"twice", "{{n}} of {{n}}"}, {"two", "{{b}}-{{a}}-{{c}}"}, {"num", 5}});
  ASSERT_TRUE(I18n::Rebuild(WithLanguage("en"), System({})));
  struct Row {
    const char* key;
    std::map<std::string, std::string> params;
    std::string expected;
  };
  // Parameters sit in a map and are replaced in name order, one pass each. In the "two" row a goes
  // first and gives "{{b}}-A-{{c}}", then b inserts the text "{{a}}", whose pass is already over.
  // Replacing b first would give "A-A-{{c}}".
  const Row rows[] = {
      {"twice", {{"n", "3"}}, "3 of 3"},
      {"twice", {{"n", "{{n}}"}}, "{{n}} of {{n}}"},  // inserted text is never expanded again
      {"twice", {{"n", ""}}, " of "},
      {"two", {{"a", "A"}, {"b", "{{a}}"}}, "{{a}}-A-{{c}}"},  // by name order; unknown stays
      {"twice", {{"unused", "x"}}, "{{n}} of {{n}}"},
      {"missing.key", {{"n", "1"}}, "missing.key"},
      {"num", {}, "num"},  // a message that is not text counts as missing
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(I18n::Translate(row.key, row.params), row.expected);
  }
}

TEST_F(I18nTest, RegionalProfileAndExtensionCandidates) {
  WriteManifest({"en", "zh-CN"});
  // Each region has its own profile, and "default" serves regions without one: DE is not listed,
  // so it gets the store "chrome" below.
  WriteLocale("regions.json", {{"default", {{"searchEngine", ""}, {"extensionStore", "chrome"}, {"n", 1}}},
                               {"CN", {{"searchEngine", "baidu"}, {"extensionStore", "edge"}}}});
  WriteLocale("en.json", {{"engine.bing", "Bing!"}});
  ASSERT_TRUE(I18n::Rebuild(WithLanguage("en", "CN"), System({})));
  EXPECT_EQ(I18n::ProfileValue("searchEngine"), "baidu");
  EXPECT_EQ(I18n::ProfileValue("extensionStore"), "edge");
  EXPECT_EQ(I18n::ProfileValue("n"), "");  // not text
  // The name is looked up as the message "engine." plus the id. With no such message the name
  // passed in is used, as for so360.
  EXPECT_EQ(I18n::SearchEngineName("bing", "Bing"), "Bing!");
  EXPECT_EQ(I18n::SearchEngineName("so360", "360 Search"), "360 Search");
  // The candidates start with language and region joined, then the language alone. "zh-CN" already
  // carries a region, so DE is not added to it, and with no region at all only the language
  // remains.
  EXPECT_EQ(I18n::ExtensionLocaleCandidates(), (std::vector<std::string>{"en-CN", "en"}));

  ASSERT_TRUE(I18n::Rebuild(WithLanguage("en", "DE"), System({})));
  EXPECT_EQ(I18n::ProfileValue("extensionStore"), "chrome");
  ASSERT_TRUE(I18n::Rebuild(WithLanguage("zh-CN", "DE"), System({})));
  EXPECT_EQ(I18n::ExtensionLocaleCandidates(), std::vector<std::string>{"zh-CN"});
  ASSERT_TRUE(I18n::Rebuild(WithLanguage("en"), System({})));
  EXPECT_EQ(I18n::ExtensionLocaleCandidates(), std::vector<std::string>{"en"});
}

// The files in the project's own ui/locales.
class ShippedLocalesTest : public ::testing::Test {
 protected:
  // Reads the locale files from the source tree, while user data still goes to a temporary folder.
  void SetUp() override {
    env_.Set("QUORL_UI_DIR", std::string(OMBRIX_SOURCE_DIR) + "/ui");
    env_.Set("QUORL_USER_DATA_DIR", data_.path().string());
    InitAppPaths();
    I18n::ResetForTesting();
  }
  void TearDown() override { I18n::ResetForTesting(); }
  test_support::TempDir data_;
  test_support::ScopedEnv env_;
};

TEST_F(ShippedLocalesTest, ChineseCoversEveryEnglishKeyAndIsPickedForChineseUsers) {
  const json en = I18n::LoadLocaleFile("en.json");
  const json zh = I18n::LoadLocaleFile("zh-CN.json");
  // A file that fails to load comes back as an empty object, and the loop below would then check
  // nothing and pass. The minimum size rules that out.
  ASSERT_GT(en.size(), 100u);
  for (const auto& [key, text] : en.items()) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(text.is_string());
    EXPECT_TRUE(zh.contains(key));
  }
  // Chinese holds each English key, so equal sizes mean it has no extra key either.
  EXPECT_EQ(zh.size(), en.size());

  const std::pair<std::string, std::vector<std::string>> rows[] = {
      {"system", {"zh-CN"}},
      {"zh-Hans", {"en-US"}},  // through the manifest's alias
      {"system", {"zh-SG"}},
  };
  for (const auto& [ui_language, system] : rows) {
    SCOPED_TRACE(ui_language + " / " + system[0]);
    I18n::ResetForTesting();
    ASSERT_TRUE(I18n::Rebuild(WithLanguage(ui_language), System(system)));
    EXPECT_EQ(Language(), "zh-CN");
    EXPECT_EQ(I18n::Translate("account.numbered", {{"count", "3"}}), "账号 3");
  }
  I18n::ResetForTesting();
  // A system set to Traditional Chinese is not given the Simplified texts and falls back to
  // English, unlike zh-SG above.
  ASSERT_TRUE(I18n::Rebuild(WithLanguage("system"), System({"zh-TW"})));
  EXPECT_EQ(Language(), "en");
  EXPECT_EQ(I18n::Translate("default.personal"), "Personal");
}

}  // namespace
}  // namespace quorl
