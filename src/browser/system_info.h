// What the desktop tells about the user: interface languages, region and
// hour cycle (from the locale environment), light or dark preference (from
// the desktop portal) and the Downloads folder (from the XDG user folders).
// Any thread. Nothing here fails: an unknown value is "" / empty / light, as
// each function says. The only state is the cached theme answer: asking the
// portal runs a command that can take 1.5 s, so the UI thread never asks
// itself (DetectSystemDarkThemeAsync).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quorl {

struct SystemLocaleInfo {
  // Preferred interface languages, normalised, in preference order.
  std::vector<std::string> languages;
  // Two-letter region of the format locale, or "".
  std::string region;
  // The format locale, normalised; "" when none is set.
  std::string locale;
  // "h12" or "h23"; "" when the format locale gives no time format.
  std::string hourCycle;
};

// An environment variable's value; "" when unset.
std::string EnvironmentValue(const char* name);

// The platform name the UI pages and menus are told.
std::string OsName();
// The window draws its own title bar.
bool UseCustomTitlebar();

// Languages: the LANGUAGE list (ignored, as gettext does, while the messages
// locale is C/POSIX), else the messages locale (first set of LC_ALL,
// LC_MESSAGES, LANG). Format locale: first set of LC_ALL, LC_TIME, LANG.
SystemLocaleInfo DetectSystemLocale();

// The same from given sources: `env` returns a variable's value ("" when
// unset); `time_format` returns the time format of a locale name ("" when the
// locale is not available).
SystemLocaleInfo SystemLocaleFrom(const std::function<std::string(const char*)>& env,
                                  const std::function<std::string(const std::string&)>& time_format);
// "h12" when a time format uses a 12-hour field (%I, %l, %r or %p), "h23"
// for any other non-empty format, "" for an empty one.
std::string HourCycleFromTimeFormat(const std::string& time_format);

// true when a D-Bus session bus is announced (address variable or the
// runtime folder's "bus" socket).
bool HasSessionBus();

// true when the desktop portal's color-scheme says "prefer dark"; false for
// light, no preference, no portal or no session bus.
bool IsSystemDarkTheme();
// IsSystemDarkTheme on a worker thread; the answer is cached, then `done`
// runs on the UI thread with it (dropped when the engine is shutting down).
// Callable from any thread.
void DetectSystemDarkThemeAsync(std::function<void(bool dark)> done);
// The last answer a detection got; false (light) before the first.
bool CachedSystemDarkTheme();
// Reads the portal's reply to Settings.Read / ReadOne as printed by gdbus,
// e.g. "(<<uint32 1>>,)"; true only for the value 1 (prefer dark).
bool ColorSchemeIsDark(const std::string& portal_reply);

// $XDG_DOWNLOAD_DIR, else the XDG_DOWNLOAD_DIR line of user-dirs.dirs, else
// ~/Downloads; an empty path when no home folder is known.
std::filesystem::path GetDownloadsFolder();

}  // namespace quorl
