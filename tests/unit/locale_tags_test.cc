#include "browser/locale_tags.h"

#include <gtest/gtest.h>

namespace quorl {
namespace {

using List = std::vector<std::string>;

TEST(LocaleTags, Table) {
  struct Row {
    std::string input;
    std::string normalized;
    std::string region;
    List candidates;
    std::string ui_code;
  };
  const Row rows[] = {
      {"en_US.UTF-8", "en-US", "US", {"en-US", "en"}, "en"},
      {"EN-us", "en-US", "US", {"en-US", "en"}, "en"},
      {"C.UTF-8", "en-US", "", {"en-US", "en"}, "en"},
      {"POSIX", "en-US", "", {"en-US", "en"}, "en"},
      {"sr-latn-rs", "sr-Latn-RS", "RS", {"sr-Latn-RS", "sr-Latn", "sr"}, "sr"},
      {"es-419", "es-419", "", {"es-419", "es"}, "es"},
      {"en-US-", "en-US", "US", {"en-US", "en"}, "en"},
      {"en-x-private", "en", "", {"en"}, "en"},
      {"en-US_POSIX", "en-US-posix", "US", {"en-US-posix", "en-US", "en"}, "en"},
      {"de_DE@euro", "de-DE", "DE", {"de-DE", "de"}, "de"},
      {"zh", "zh", "", {"zh", "zh-Hans"}, "zh-Hans"},
      {"zh-CN", "zh-CN", "CN", {"zh-CN", "zh-Hans-CN", "zh-Hans"}, "zh-Hans"},
      {"zh_TW", "zh-TW", "TW", {"zh-TW", "zh-Hant-TW", "zh-Hant"}, "zh-Hant"},
      {"zh-HK", "zh-HK", "HK", {"zh-HK", "zh-Hant-HK", "zh-Hant"}, "zh-Hant"},
      {"zh-hant-hk", "zh-Hant-HK", "HK", {"zh-Hant-HK", "zh-Hant"}, "zh-Hant"},
      {"zh-Hans-TW", "zh-Hans-TW", "TW", {"zh-Hans-TW", "zh-Hans"}, "zh-Hans"},
      {"", "", "", {}, "en"},
      {"x", "", "", {}, "en"},
      {"english", "", "", {}, "en"},
      {"en--US", "", "", {}, "en"},
      {"-en", "", "", {}, "en"},
      {"en-abcdefghi", "", "", {}, "en"},
      {"en-\xc3\xa9t", "", "", {}, "en"},
      {std::string(78, 'a').insert(0, "en.").substr(0, 81), "", "", {}, "en"},  // 81 bytes
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    EXPECT_EQ(NormalizeLocaleTag(row.input), row.normalized);
    EXPECT_EQ(RegionFromLocaleTag(row.input), row.region);
    EXPECT_EQ(LocaleCandidates(row.input), row.candidates);
    EXPECT_EQ(UiLanguageCode(row.input), row.ui_code);
  }
}

TEST(LocaleTags, RegionCodes) {
  EXPECT_TRUE(IsRegionCode("US"));
  for (const char* bad : {"us", "U1", "USA", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(IsRegionCode(bad));
  }
}

TEST(LocaleTags, ExpandWebLanguages) {
  EXPECT_EQ(ExpandWebLanguages({}), (List{"en-US", "en"}));
  EXPECT_EQ(ExpandWebLanguages({"bogus!"}), (List{"en-US", "en"}));
  EXPECT_EQ(ExpandWebLanguages({"zh-CN", "en-US"}), (List{"zh-CN", "zh-Hans-CN", "zh-Hans", "en-US", "en"}));
  const List six = ExpandWebLanguages({"en-US", "de-DE", "fr-FR", "ja-JP", "ko-KR", "it-IT"});
  EXPECT_EQ(six, (List{"en-US", "en", "de-DE", "de", "fr-FR", "fr", "ja-JP", "ja", "ko-KR", "ko"}));
  EXPECT_EQ(ExpandWebLanguages({"sr-Latn-RS", "es-419", "zh-TW", "de-CH"}).size(), 10u);
}

TEST(LocaleTags, PickUiLocaleAndJoin) {
  EXPECT_EQ(PickUiLocale({"de-AT"}, {"en", "zh-Hans", "zh-Hant", "de"}), "de");
  EXPECT_EQ(PickUiLocale({"zh-HK"}, {"en", "zh-Hans", "zh-Hant"}), "zh-Hant");
  EXPECT_EQ(PickUiLocale({"fr-FR"}, {"en", "zh-Hans"}), "en");
  EXPECT_EQ(PickUiLocale({}, {"de"}), "en");
  EXPECT_EQ(JoinComma({}), "");
  EXPECT_EQ(JoinComma({"a", "b"}), "a,b");
}

}  // namespace
}  // namespace quorl
