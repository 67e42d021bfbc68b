// Locale, theme and Downloads detection from tables of environments.
#include "browser/system_info.h"

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;

// One probed environment and what must come of it. A variable left out of `env` counts as unset,
// and an empty expected string means that nothing could be determined.
struct LocaleRow {
  const char* probe;
  std::map<std::string, std::string> env;
  std::vector<std::string> languages;
  std::string locale;
  std::string region;
  std::string hour_cycle;
};

// Time formats as glibc gives them; a locale missing here is "not installed".
std::string FakeTimeFormat(const std::string& locale) {
  static const std::map<std::string, std::string> formats = {
      {"en_US.UTF-8", "%r"},           {"de_DE.UTF-8", "%T"}, {"C.UTF-8", "%H:%M:%S"},
      {"zh_CN.UTF-8", "%H时%M分%S秒"}, {"en_GB.UTF-8", "%T"},
  };
  auto it = formats.find(locale);
  // The empty format stands for a locale that is not installed. The zh_TW row relies on it:
  // language and region still come from the name, while the hour cycle stays empty.
  return it == formats.end() ? "" : it->second;
}

TEST(SystemLocaleTest, FromEnvironment) {
  // Languages and formats are settled separately. With LANGUAGE "de_AT:en" and LANG "de_DE.UTF-8",
  // the languages are de-AT and en, but locale, region and hour cycle follow de_DE. In the last
  // row "x" and the empty entry between the colons are dropped, and zh_TW stays twice.
  const LocaleRow rows[] = {
      {"nothing set", {}, {}, "", "", ""},
      {"LANG only", {{"LANG", "en_US.UTF-8"}}, {"en-US"}, "en-US", "US", "h12"},
      {"LANGUAGE list wins for languages",
       {{"LANGUAGE", "de_AT:en"}, {"LANG", "de_DE.UTF-8"}},
       {"de-AT", "en"},
       "de-DE",
       "DE",
       "h23"},
      {"LANGUAGE ignored under the C locale", {{"LANGUAGE", "de"}, {"LANG", "C.UTF-8"}}, {"en-US"}, "en-US", "", "h23"},
      {"LC_ALL overrides both",
       {{"LC_ALL", "zh_CN.UTF-8"}, {"LC_MESSAGES", "de_DE.UTF-8"}, {"LANG", "en_US.UTF-8"}},
       {"zh-CN"},
       "zh-CN",
       "CN",
       "h23"},
      {"LC_MESSAGES and LC_TIME split language and format",
       {{"LC_MESSAGES", "de_DE.UTF-8"}, {"LC_TIME", "en_GB.UTF-8"}, {"LANG", "en_US.UTF-8"}},
       {"de-DE"},
       "en-GB",
       "GB",
       "h23"},
      {"unusable entries dropped, duplicates kept",
       {{"LANGUAGE", "x:zh_TW::zh_TW"}, {"LANG", "zh_TW.UTF-8"}},
       {"zh-TW", "zh-TW"},
       "zh-TW",
       "TW",
       ""},
  };
  for (const LocaleRow& row : rows) {
    SCOPED_TRACE(row.probe);
    // Both lookups are passed in, so the rows depend neither on the environment of the test
    // process nor on the locales installed on the machine.
    const SystemLocaleInfo info = SystemLocaleFrom(
        [&](const char* name) {
          auto it = row.env.find(name);
          return it == row.env.end() ? std::string() : it->second;
        },
        FakeTimeFormat);
    EXPECT_EQ(info.languages, row.languages);
    EXPECT_EQ(info.locale, row.locale);
    EXPECT_EQ(info.region, row.region);
    EXPECT_EQ(info.hourCycle, row.hour_cycle);
  }
}

TEST(SystemLocaleTest, HourCycleFromTimeFormat) {
  const std::pair<const char*, const char*> rows[] = {
      {"%r", "h12"},       {"%I:%M:%S %p", "h12"}, {"%l:%M", "h12"},
      {"%H:%M:%S", "h23"}, {"%T", "h23"},          {"", ""},
  };
  for (const auto& [format, expected] : rows) {
    SCOPED_TRACE(format);
    EXPECT_EQ(HourCycleFromTimeFormat(format), expected);
  }
}

TEST(SystemLocaleTest, DetectReadsTheProcessEnvironment) {
  test_support::ScopedEnv env;
  // Each of these would take precedence over LANG for the language or the time format, so a value
  // inherited from the developer's shell would change the result.
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_TIME"}) env.Unset(name);
  env.Set("LANG", "C.UTF-8");  // always installed
  const SystemLocaleInfo info = DetectSystemLocale();
  EXPECT_EQ(info.languages, std::vector<std::string>{"en-US"});
  EXPECT_EQ(info.hourCycle, "h23");
}

TEST(SystemThemeTest, PortalReplies) {
  // The value has to be matched whole: "uint32 10" begins with the same characters as "uint32 1"
  // but is not dark. Empty output and an error text count as light.
  const std::pair<const char*, bool> rows[] = {
      {"(<<uint32 1>>,)\n", true},   // Settings.Read: prefer dark
      {"(<uint32 1>,)\n", true},     // Settings.ReadOne
      {"(<<uint32 2>>,)\n", false},  // prefer light
      {"(<<uint32 0>>,)\n", false},  // no preference
      {"(<<uint32 10>>,)\n", false},
      {"", false},
      {"Error: GDBus.Error:org.freedesktop.portal.Error.NotFound", false},
  };
  for (const auto& [reply, dark] : rows) {
    SCOPED_TRACE(reply);
    EXPECT_EQ(ColorSchemeIsDark(reply), dark);
  }
}

TEST(SystemThemeTest, NoSessionBusMeansLight) {
  test_support::ScopedEnv env;
  env.Unset("DBUS_SESSION_BUS_ADDRESS");
  // The session bus can also be found through its socket in the runtime folder, so unsetting the
  // address alone would not be enough.
  env.Unset("XDG_RUNTIME_DIR");
  EXPECT_FALSE(IsSystemDarkTheme());
}

TEST(DownloadsFolderTest, VariableThenUserDirsThenHome) {
  test_support::TempDir temp;
  test_support::ScopedEnv env;
  env.Set("HOME", (temp / "home").string());
  env.Set("XDG_CONFIG_HOME", (temp / "config").string());
  env.Unset("XDG_DOWNLOAD_DIR");
  // The config folder does not exist yet, so the answer falls back to Downloads under HOME.
  EXPECT_EQ(GetDownloadsFolder(), temp / "home" / "Downloads");

  fs::create_directories(temp / "config");
  // The stream is a temporary: it is closed at the end of this statement, so the whole text is on
  // disk before the next call reads it.
  std::ofstream(temp / "config" / "user-dirs.dirs")
      << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
  EXPECT_EQ(GetDownloadsFolder(), temp / "home" / "Fetched");

  // The user-dirs file is still there, which shows that the variable wins over it.
  env.Set("XDG_DOWNLOAD_DIR", "/srv/downloads");
  EXPECT_EQ(GetDownloadsFolder(), fs::path("/srv/downloads"));

  env.Unset("HOME");
  env.Unset("XDG_DOWNLOAD_DIR");
  env.Unset("XDG_CONFIG_HOME");
  // With no variable, no config folder and no home there is nothing to build a path from, and the
  // result is empty, not a relative "Downloads".
  EXPECT_EQ(GetDownloadsFolder(), fs::path());
}

}  // namespace
}  // namespace quorl
