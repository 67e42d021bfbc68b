/*
 * Reads the user's languages, region, hour cycle, theme and Downloads folder from environment
 * variables, libc locale data, the desktop portal and an XDG config file. SystemLocaleFrom holds
 * the locale rules and gets its two sources as functions, which DetectSystemLocale fills with the
 * real ones. The theme check first looks for a session bus and for gdbus, then runs the command
 * and parses the printed reply. The asynchronous detection leaves its answer in one atomic flag,
 * which CachedSystemDarkTheme reads without waiting.
 */
#include "browser/system_info.h"

#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <sstream>

#include "browser/file_util.h"
#include "browser/locale_tags.h"
#include "browser/task_util.h"
#include "browser/text_util.h"
#include "platform/command_output.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;

// A variable set to the empty string counts as unset, so the search moves on to the next name.
std::string FirstSet(const std::function<std::string(const char*)>& env, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    std::string value = env(name);
    if (!value.empty()) return value;
  }
  return "";
}

// "C", "POSIX" and their encoding forms ("C.UTF-8") name no language.
bool IsPlainCLocale(const std::string& name) {
  // Cutting at the first '.' or '@' leaves the bare name: "C.UTF-8" gives "C", while "de_DE.UTF-8"
  // gives "de_DE" and is not plain. An empty name counts as plain.
  const std::string base = name.substr(0, name.find_first_of(".@"));
  return base.empty() || base == "C" || base == "POSIX";
}

// Loads only the time category into a locale object of its own, so the process-wide locale stays
// as it is for other threads.
std::string TimeFormatOf(const std::string& locale_name) {
  locale_t loc = ::newlocale(LC_TIME_MASK, locale_name.c_str(), static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return "";
  const char* format = ::nl_langinfo_l(T_FMT, loc);
  // The format string belongs to the locale object, so it is copied before that object is freed.
  std::string result = format ? format : "";
  ::freelocale(loc);
  return result;
}

fs::path HomeDir() {
  const std::string home = EnvironmentValue("HOME");
  return home.empty() ? fs::path() : fs::path(home);
}

// The XDG_DOWNLOAD_DIR value of a user-dirs.dirs text: "$HOME/..." or an
// absolute path, in double quotes. Empty when absent or malformed.
fs::path DownloadDirFromUserDirs(const std::string& text, const fs::path& home) {
  std::istringstream lines(text);
  std::string line;
  const std::string key = "XDG_DOWNLOAD_DIR=";
  while (std::getline(lines, line)) {
    line = TrimWhitespace(line);
    // The key must open the trimmed line, which skips commented-out entries. The first line that
    // matches decides: a malformed value ends the search.
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string value = line.substr(key.size());
    // The length check keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return {};
    value = value.substr(1, value.size() - 2);
    if (value.compare(0, 5, "$HOME") == 0) {
      if (home.empty()) return {};
      const std::string rest = value.substr(5);
      // Refuses names that merely start with $HOME, such as "$HOMEDIR/x".
      if (!rest.empty() && rest[0] != '/') return {};
      // The leading slash has to go, because joining an absolute path would replace `home`:
      // "$HOME/Files" under /home/u gives /home/u/Files.
      return rest.empty() ? home : home / rest.substr(1);
    }
    return value.empty() || value[0] != '/' ? fs::path() : fs::path(value);
  }
  return {};
}

}  // namespace

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string OsName() { return "linux"; }

bool UseCustomTitlebar() { return true; }

SystemLocaleInfo SystemLocaleFrom(const std::function<std::string(const char*)>& env,
                                  const std::function<std::string(const std::string&)>& time_format) {
  SystemLocaleInfo info;
  const std::string messages = FirstSet(env, {"LC_ALL", "LC_MESSAGES", "LANG"});
  const std::string language_list = env("LANGUAGE");
  std::vector<std::string> raw_languages;
  // With LANGUAGE "de:en", messages locale "de_DE.UTF-8" yields both entries in that order. With
  // no messages locale set, the list is ignored and no language is reported.
  if (!language_list.empty() && !IsPlainCLocale(messages)) {
    raw_languages = SplitString(language_list, ':');
  } else if (!messages.empty()) {
    raw_languages.push_back(messages);
  }
  for (const std::string& raw : raw_languages) {
    std::string tag = NormalizeLocaleTag(raw);
    if (!tag.empty()) info.languages.push_back(std::move(tag));
  }

  const std::string format_locale = FirstSet(env, {"LC_ALL", "LC_TIME", "LANG"});
  info.locale = NormalizeLocaleTag(format_locale);
  // From the raw name: "C.UTF-8" reads as en-US but names no region.
  info.region = RegionFromLocaleTag(format_locale);
  if (!format_locale.empty()) info.hourCycle = HourCycleFromTimeFormat(time_format(format_locale));
  return info;
}

SystemLocaleInfo DetectSystemLocale() { return SystemLocaleFrom(EnvironmentValue, TimeFormatOf); }

std::string HourCycleFromTimeFormat(const std::string& time_format) {
  if (time_format.empty()) return "";
  // "%I:%M:%S %p" gives h12 and "%H:%M:%S" gives h23.
  for (const char* field : {"%I", "%l", "%r", "%p"}) {
    if (time_format.find(field) != std::string::npos) return "h12";
  }
  return "h23";
}

bool HasSessionBus() {
  if (!EnvironmentValue("DBUS_SESSION_BUS_ADDRESS").empty()) return true;
  const std::string runtime = EnvironmentValue("XDG_RUNTIME_DIR");
  struct stat st;
  // The type check keeps an ordinary file or folder named "bus" from counting as a bus.
  return !runtime.empty() && ::stat((runtime + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

bool IsSystemDarkTheme() {
  // Both checks come before the command, so a system without a bus or gdbus starts no process for
  // the portal call.
  if (!HasSessionBus() || !platform::HasProgram("gdbus")) return false;
  const std::optional<platform::CommandResult> reply = platform::RunCommand(
      {"gdbus", "call", "--session", "--timeout", "1", "--dest", "org.freedesktop.portal.Desktop", "--object-path",
       "/org/freedesktop/portal/desktop", "--method", "org.freedesktop.portal.Settings.Read",
       "org.freedesktop.appearance", "color-scheme"},
      "", 1500);
  return reply && reply->exit_code == 0 && ColorSchemeIsDark(reply->output);
}

namespace {
// Written on the worker thread and read from others, hence atomic.
std::atomic<bool> g_cached_dark{false};
}  // namespace

void DetectSystemDarkThemeAsync(std::function<void(bool dark)> done) {
  PostTask(TID_FILE_USER_VISIBLE, [done = std::move(done)]() mutable {
    const bool dark = IsSystemDarkTheme();
    // Stored before `done` is posted, so the callback already finds a finished detection in the
    // cache. An empty `done` just refreshes the cache.
    g_cached_dark = dark;
    if (done) PostUiTask([done = std::move(done), dark] { done(dark); });
  });
}

bool CachedSystemDarkTheme() { return g_cached_dark; }

bool ColorSchemeIsDark(const std::string& portal_reply) {
  const std::string marker = "uint32 ";
  const size_t at = portal_reply.find(marker);
  if (at == std::string::npos) return false;
  size_t pos = at + marker.size();
  std::string digits;
  while (pos < portal_reply.size() && portal_reply[pos] >= '0' && portal_reply[pos] <= '9') {
    digits += portal_reply[pos++];
  }
  // The whole run of digits is compared: "(<<uint32 1>>,)" gives "1" and is dark, while "2", "10"
  // or no digits are not.
  return digits == "1";
}

fs::path GetDownloadsFolder() {
  const std::string from_env = EnvironmentValue("XDG_DOWNLOAD_DIR");
  if (!from_env.empty() && from_env[0] == '/') return fs::path(from_env);
  const fs::path home = HomeDir();
  const std::string config_home = EnvironmentValue("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored in favour of ~/.config. Without a home folder either,
  // the path stays empty and no file is read.
  const fs::path config = !config_home.empty() && config_home[0] == '/' ? fs::path(config_home)
                          : home.empty()                                ? fs::path()
                                                                        : home / ".config";
  if (!config.empty()) {
    if (const std::optional<std::string> text = ReadFile(config / "user-dirs.dirs")) {
      fs::path folder = DownloadDirFromUserDirs(*text, home);
      if (!folder.empty()) return folder;
    }
  }
  return home.empty() ? fs::path() : home / "Downloads";
}

}  // namespace quorl
