/*
 * Checks how an extension's manifest.json becomes an ExtensionRecord, and the steps that feed it:
 * message folder order, key decoding and icon choice. The first tests call pure functions on
 * tables of values. Those on ManifestTest write files into a temporary folder and then call the
 * static ExtensionRegistry functions on it. Files stay between the steps of one test, so a later
 * step can depend on what an earlier one left.
 */
#include "browser/extension_manifest.h"

#include <gtest/gtest.h>

#include "browser/extension_registry.h"
#include "browser/file_util.h"
#include "support/temp_dir.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;

using Folders = std::vector<std::string>;

// Every row ends with the default locale and then "en", even when the default is empty or already
// "en". Repeats are expected in the result: "pt-BR" gives "pt_BR" and "pt", and the second
// preference "pt" adds "pt" again.
TEST(ExtensionMessageFolders, CandidatesInOrder) {
  struct Row {
    Folders locales;
    std::string default_locale;
    Folders expected;
  } rows[] = {
      {{"pt-BR", "pt"}, "en", {"pt_BR", "pt", "pt", "en", "en"}},
      {{"zh-TW", "zh"}, "fr", {"zh_TW", "zh_TW", "zh_TW", "zh", "zh_CN", "fr", "en"}},
      {{"zh-Hant-HK"}, "", {"zh_HK", "zh_TW", "", "en"}},  // then plain "zh-Hant"
      {{"zh-CN"}, "de_DE", {"zh_CN", "zh_CN", "zh_CN", "de_DE", "en"}},
      {{}, "", {"", "en"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.locales));
    EXPECT_EQ(ExtensionMessageFolders(row.default_locale, row.locales), row.expected);
  }
}

TEST(DecodeBase64Key, SkipsEverythingOutsideTheAlphabet) {
  EXPECT_EQ(DecodeBase64Key("a2V5IGJ5dGVz"), "key bytes");
  EXPECT_EQ(DecodeBase64Key("a2V5\nIGJ5 dGVz=="), "key bytes");
  // The three characters stand for 63, 62 and 60, or 111111 111110 111100 in bits, which regroup
  // to ff, ef and two unused bits.
  EXPECT_EQ(DecodeBase64Key("/+8="), "\xff\xef");
  EXPECT_EQ(DecodeBase64Key("QQ"), "A");  // leftover bits dropped
  EXPECT_EQ(DecodeBase64Key("!!"), "");
}

// json::parse sorts keys as text, so "128" is visited before "16" and "48". A later entry wins
// when its size is larger than the one held, and entries that are not strings are passed over:
// with 16, 19 and 32, the number under "32" leaves "19" as the best.
TEST(PickIcon, LargestUpTo128InKeyOrder) {
  struct Row {
    const char* value;
    const char* expected;
  } rows[] = {
      {R"({"16": "a.png", "48": "b.png", "128": "c.png"})", "c.png"},
      {R"({"256": "x.png", "64": "y.png"})", "x.png"},  // "256" first in key order; 64 is not above 256
      {R"({"16": "a.png", "32": 5, "19": "b.png"})", "b.png"},
      {R"({"1024": "big.png", "16": "s.png", "32": "m.png"})", "big.png"},  // "1024" first, 16 not above it
      {R"({"x": "a.png", "16": "b.png"})", "b.png"},                    // "16" comes first, "x" counts as 0
      {R"("i.png")", "i.png"},
      {R"({})", ""},
      {R"({"16": 1})", ""},
      {R"([ "a.png" ])", ""},
      {"null", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(ExtensionRegistry::PickIcon(json::parse(row.value)), row.expected);
  }
}

class ManifestTest : public testing::Test {
 protected:
  // The ASSERT leaves just this helper, so a failed write is reported but the calling test runs
  // on.
  void Write(const std::string& rel, const std::string& text) { ASSERT_TRUE(WriteFileAtomic(dir_ / rel, text)); }
  std::optional<ExtensionRecord> Read(const Folders& locales = {"en-US"}) const {
    return ExtensionRegistry::ReadManifest(dir_, locales);
  }
  std::string Localize(const std::string& text, const std::string& default_locale, const Folders& locales) const {
    return ExtensionRegistry::LocalizeMessage(text, dir_, default_locale, locales);
  }
  // Must stay above dir_, whose initializer calls temp_.path(); members are initialized in order
  // of declaration.
  test_support::TempDir temp_;
  fs::path dir_ = temp_.path();
};

TEST_F(ManifestTest, LocalisedTexts) {
  Write("_locales/en/messages.json", R"({"APPNAME": {"message": "English name"}, "desc": {"message": ""}})");
  // Two keys that differ in letter case match the same name here. The first has an empty message,
  // so the search has to go on within this file to reach "Nome".
  Write("_locales/pt_BR/messages.json", R"({"appname": {"message": ""}, "AppName": {"message": "Nome"}})");
  Write("_locales/fr/messages.json", "not json");
  Write("_locales/de/messages.json", R"({"desc": {"message": "Beschreibung"}})");
  // Letter case of the name does not matter; an empty message does not end the search.
  EXPECT_EQ(Localize("__MSG_appName__", "", {"fr"}), "English name");
  EXPECT_EQ(Localize("__MSG_appName__", "", {"pt-BR"}), "Nome");
  EXPECT_EQ(Localize("__MSG_desc__", "de", {"fr"}), "Beschreibung");  // the default locale before "en"
  // "desc" is empty in "en", "fr" does not parse, and "de" is not a candidate without being the
  // default locale.
  EXPECT_EQ(Localize("__MSG_desc__", "", {"fr"}), "__MSG_desc__");    // found nowhere: stays visible
  // None of these has the full form of prefix, name and closing double underscore. The "en" folder
  // does hold appName, so the last one stays as it is because of its single closing underscore,
  // not because the lookup failed.
  for (const char* plain : {"__MSG_x", "__MSG__", "plain name", "__MSG_appName_"}) {
    EXPECT_EQ(Localize(plain, "", {"en"}), plain);
  }
}

TEST_F(ManifestTest, RecordFromManifest) {
  Write("_locales/en/messages.json", R"({"name": {"message": "Tool"}})");
  Write("manifest.json", R"({"name": "__MSG_name__", "version": "2.0", "description": "d", "default_locale": "en",
      "action": {"default_popup": "/popup.html", "default_icon": {"16": "/a16.png", "32": "a32.png"}},
      "browser_action": {"default_popup": "old.html"}, "options_page": "//opts.html"})");
  // Reads with "en-US", for which there is no folder, so the name comes from "en".
  std::optional<ExtensionRecord> record = Read();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->name, "Tool");
  EXPECT_EQ(record->version, "2.0");
  EXPECT_EQ(record->description, "d");
  EXPECT_EQ(record->popup, "popup.html");
  // There is no top-level "icons" here, so the action's own icons are used, and 32 beats 16.
  EXPECT_EQ(record->icon, "a32.png");
  EXPECT_EQ(record->options, "/opts.html");  // one "/" removed only
  EXPECT_EQ(record->dir, dir_.string());
  // ReadManifest leaves id and source empty for its caller to fill in, while the flags start out
  // as true.
  EXPECT_TRUE(record->id.empty());
  EXPECT_TRUE(record->source.empty());
  EXPECT_TRUE(record->enabled && record->pinned);

  // "action" present but not an object hides "browser_action"; icons win over
  // the action's icon; options_ui.page wins over options_page.
  Write("manifest.json", R"({"name": "n", "version": "1", "action": 5, "browser_action": {"default_popup": "p.html"},
      "icons": {"48": "i.png"}, "options_ui": {"page": "o.html"}, "options_page": "x.html"})");
  record = Read();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->popup, "");
  EXPECT_EQ(record->icon, "i.png");
  EXPECT_EQ(record->options, "o.html");

  // The version shown is the extension's own, before the shim's suffix.
  Write("ombrix-shim/state.json", R"({"version": "1.4"})");
  // The state file written just before holds "1.4", and that is what the record must show in place
  // of "1.4.777".
  Write("manifest.json", R"({"name": "n", "version": "1.4.777", "browser_action": {"default_popup": "p.html"}})");
  record = Read();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->version, "1.4");
  EXPECT_EQ(record->popup, "p.html");

  // A name and a version are both required, and the name must be a non-empty string. A manifest
  // that is no object, or does not parse, gives an empty optional and no exception.
  for (const char* bad : {R"({"version": "1"})", R"({"name": "n"})", R"({"name": "", "version": "1"})",
                          R"({"name": 5, "version": "1"})", "[]", "{"}) {
    SCOPED_TRACE(bad);
    Write("manifest.json", bad);
    EXPECT_FALSE(Read().has_value());
  }
}

TEST_F(ManifestTest, SetManifestKey) {
  // No manifest has been written yet, and the call reports that as false.
  EXPECT_FALSE(ExtensionRegistry::SetManifestKey(dir_, "k"));
  Write("manifest.json", "\xEF\xBB\xBF{\"name\": \"\xC3\xA9\", \"key\": 1}");
  ASSERT_TRUE(ExtensionRegistry::SetManifestKey(dir_, "a2V5"));
  // The whole file is written anew: the byte order mark is gone, the numeric key is replaced,
  // members are sorted with two spaces of indent, and the accented letter stays raw UTF-8.
  EXPECT_EQ(ReadFile(dir_ / "manifest.json").value(), "{\n  \"key\": \"a2V5\",\n  \"name\": \"\xC3\xA9\"\n}");
}

}  // namespace
}  // namespace quorl
