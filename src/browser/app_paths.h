// Application folders: the user-data folder (workspace.json, history, proxy
// and MCP settings, extensions, updates, one browser profile per workspace or
// account) and the UI folder (pages, locales, extension shim).
//
// InitAppPaths fixes both once at process start, on the main thread before
// any other thread runs (the browser process and the stdio bridge each call
// it). The getters return copies and may be called from any thread
// afterwards; the values never change again.
//
// Folders:
//   user data  $QUORL_USER_DATA_DIR when set, else <local data>/Ombrix/User Data,
//              where <local data> is $XDG_DATA_HOME, else ~/.local/share,
//              else the executable's folder.
//   UI         $QUORL_UI_DIR when it names an existing folder, else "ui"
//              beside the executable.
//
// The user-data folder is private: made 0700, and an existing one loses its
// group and other access at every start.
//
// Earlier releases kept their data in <local data>/Quorl/User Data and used
// the URL scheme "quorl". On the first browser start without the new folder
// that folder is moved into place and its stored paths and internal URLs are
// rewritten. Only the browser process moves it (LegacyData::kMigrate), and
// only while no other process holds the legacy folder's instance lock; a
// move that fails or is not allowed leaves the old folder untouched, and the
// process runs on it in place (the browser tries the move again at its next
// start). The stdio bridge and every other caller never move anything.
#pragma once

#include <filesystem>
#include <string>

#include "browser/json_util.h"

namespace quorl {

enum class LegacyData { kUseInPlace, kMigrate };
void InitAppPaths(LegacyData legacy_data = LegacyData::kUseInPlace);
std::filesystem::path GetUserDataDir();
// Why `folder` cannot be the user-data folder (it is a file, lies below one,
// lies in /proc or /sys, or could not be made), as the end of a sentence;
// empty when it is a folder that can hold files.
std::string UnusableDataFolder(const std::filesystem::path& folder);
// Why no file can be made in the user-data folder (its system's words:
// "Read-only file system", "Permission denied"); empty when one can. Every
// engine profile and every store lives there: such a folder lets no page
// load and saves nothing. Makes and removes a probe file.
std::string UnwritableDataFolder(const std::filesystem::path& folder);
std::filesystem::path GetUiDir();
// The running executable's file, and its folder.
std::filesystem::path GetExePath();
std::filesystem::path GetExeDir();
// "ombrix.png" beside the executable: the window icon.
std::filesystem::path GetAppIconPath();
// $XDG_DATA_HOME, else ~/.local/share, else the executable's folder.
std::filesystem::path LocalAppDataDir();

// Moves `legacy_dir` to `new_dir` when the legacy folder exists and the new
// one does not, then rewrites the extension registry's folder paths, the
// "<old_word>://" URLs of workspace.json and history.json, and writes the
// marker ".legacy-keychain". true when the folder was moved; false (and
// nothing touched) otherwise, including when the move itself fails and when
// another process holds the legacy folder's instance lock.
bool MigrateLegacyData(const std::filesystem::path& legacy_dir, const std::filesystem::path& new_dir,
                       const std::string& old_word, const std::string& new_word);

// Rewrites every string of a JSON file that begins with `old_prefix`. The
// file is written (indent 2) even when nothing matched. false when it cannot
// be read, does not parse (then it is left alone) or cannot be written.
bool RewriteJsonPaths(const std::filesystem::path& file, const std::string& old_prefix,
                      const std::string& new_prefix);

// In place: strings at any depth that begin with `old_prefix` (byte-wise)
// get `new_prefix` instead. Object keys are never changed.
void ReplacePathPrefixInJson(json& value, const std::string& old_prefix, const std::string& new_prefix);

}  // namespace quorl
