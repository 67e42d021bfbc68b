#include "browser/app_paths.h"

#include <linux/magic.h>
#include <pwd.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "browser/file_util.h"
#include "engine/cef_log.h"
#include "engine/process_singleton.h"
#include "platform/atomic_file.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;

constexpr char kProductFolder[] = "Ombrix";
constexpr char kLegacyProductFolder[] = "Quorl";
constexpr char kUserDataFolder[] = "User Data";
constexpr char kLegacyMarker[] = ".legacy-keychain";

fs::path g_user_data_dir;
fs::path g_ui_dir;

std::string EnvValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool ExistsAsAnything(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

bool IsFolder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The path pairs whose prefixes the registry rewrite replaces: the paths as
// given and, when they differ, their canonical forms (the old release may
// have stored either).
std::vector<std::pair<std::string, std::string>> RegistryPrefixPairs(const fs::path& legacy_given,
                                                                     const fs::path& legacy_canonical,
                                                                     const fs::path& new_dir) {
  std::vector<std::pair<std::string, std::string>> pairs = {{legacy_given.string(), new_dir.string()}};
  std::error_code ec;
  const fs::path new_canonical = fs::canonical(new_dir, ec);
  if (!ec && !legacy_canonical.empty() &&
      (legacy_canonical != legacy_given || new_canonical != new_dir)) {
    pairs.emplace_back(legacy_canonical.string(), new_canonical.string());
  }
  return pairs;
}

}  // namespace

fs::path GetExePath() {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  std::string exe(buffer, static_cast<size_t>(n));
  // An executable replaced on disk (an update) reads as "<path> (deleted)".
  static const std::string kDeleted = " (deleted)";
  if (exe.size() > kDeleted.size() && exe.compare(exe.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    exe.resize(exe.size() - kDeleted.size());
  }
  return fs::path(exe);
}

fs::path GetExeDir() {
  const fs::path exe = GetExePath();
  if (exe.empty()) {
    std::error_code ec;
    return fs::current_path(ec);
  }
  return exe.parent_path();
}

fs::path GetAppIconPath() { return GetExeDir() / "ombrix.png"; }

fs::path LocalAppDataDir() {
  const std::string xdg = EnvValue("XDG_DATA_HOME");
  // Relative values are invalid by the XDG rules and are ignored.
  if (!xdg.empty() && xdg[0] == '/') return fs::path(xdg);
  std::string home = EnvValue("HOME");
  if (home.empty()) {
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) home = entry->pw_dir;
  }
  if (!home.empty()) return fs::path(home) / ".local" / "share";
  return GetExeDir();
}

void InitAppPaths(LegacyData legacy_data) {
  const fs::path base = LocalAppDataDir();
  fs::path user_data = base / kProductFolder / kUserDataFolder;
  const std::string override_dir = EnvValue("QUORL_USER_DATA_DIR");
  if (!override_dir.empty()) {
    user_data = override_dir;
  } else {
    const fs::path legacy = base / kLegacyProductFolder / kUserDataFolder;
    const bool moved =
        legacy_data == LegacyData::kMigrate && MigrateLegacyData(legacy, user_data, "quorl", "ombrix");
    // A legacy folder that is still there while the new one is missing means
    // the move failed. Creating an empty new folder would end every later
    // attempt and leave the user's data behind for good, so run on the old
    // folder in place and try again at the next start.
    if (!moved && IsFolder(legacy) && !ExistsAsAnything(user_data)) {
      LOG(WARNING) << "using the data folder " << legacy << " in place; moving it to " << user_data
                   << " failed and is tried again at the next start";
      user_data = legacy;
    }
  }
  // History, tabs, cookies and settings live here: nobody else may look in,
  // also in a folder an older release made 0755. A path that can hold no
  // folder at all is refused by the browser's start (UnusableDataFolder).
  if (!platform::EnsurePrivateFolder(user_data) && UnusableDataFolder(user_data).empty()) {
    LOG(WARNING) << "the data folder " << user_data << " could not be made private to this user";
  }
  std::error_code ec;
  const fs::path canonical = fs::canonical(user_data, ec);
  g_user_data_dir = ec ? user_data : canonical;

  const std::string ui_override = EnvValue("QUORL_UI_DIR");
  if (!ui_override.empty() && IsFolder(ui_override)) {
    g_ui_dir = ui_override;
  } else {
    g_ui_dir = GetExeDir() / "ui";
  }
}

fs::path GetUserDataDir() { return g_user_data_dir; }

std::string UnusableDataFolder(const fs::path& folder) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(folder, ec);
  // The nearest part of the path that is there.
  fs::path existing = ec ? folder : absolute;
  while (!ExistsAsAnything(existing) && existing.has_relative_path()) existing = existing.parent_path();
  struct statfs system {};
  // Kernel files: nothing can be kept in them, whatever their modes say.
  if (::statfs(existing.c_str(), &system) == 0 &&
      (system.f_type == PROC_SUPER_MAGIC || system.f_type == SYSFS_MAGIC)) {
    return "it lies in the kernel's " + std::string(system.f_type == PROC_SUPER_MAGIC ? "/proc" : "/sys") +
           ", which holds no files";
  }
  if (IsFolder(existing)) return existing == absolute || existing == folder ? "" : "it could not be made";
  if (existing == absolute || existing == folder) return "it is a file, not a folder";
  return "it lies below the file " + existing.string();
}

std::string UnwritableDataFolder(const fs::path& folder) {
  std::string probe = (folder / ".write-check-XXXXXX").string();
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  ::unlink(probe.c_str());
  return "";
}

fs::path GetUiDir() { return g_ui_dir; }

bool MigrateLegacyData(const fs::path& legacy_dir, const fs::path& new_dir, const std::string& old_word,
                       const std::string& new_word) {
  if (legacy_dir.empty() || new_dir.empty()) return false;
  if (legacy_dir == new_dir || ExistsAsAnything(new_dir) || !IsFolder(legacy_dir)) return false;

  // A browser running on the legacy folder (an older release, or this one
  // using it in place after a failed move) holds its lock: never move the
  // folder from under it.
  cef_engine::ScopedFolderLock lock(legacy_dir);
  if (!lock.held()) {
    LOG(WARNING) << "not moving " << legacy_dir << ": another process is using it";
    return false;
  }
  std::error_code ec;
  const fs::path legacy_canonical = fs::canonical(legacy_dir, ec);
  platform::MakePrivateFolders(new_dir.parent_path());
  // rename(2) moves the folder whole or not at all. Across file systems it
  // fails (EXDEV) rather than copying: a half-finished copy is worse than a
  // move that is simply tried again next time.
  if (::rename(legacy_dir.c_str(), new_dir.c_str()) != 0) {
    LOG(WARNING) << "could not move " << legacy_dir << " to " << new_dir << ": " << std::strerror(errno);
    return false;
  }

  const fs::path registry = new_dir / "Extensions" / "registry.json";
  for (const auto& [old_prefix, new_prefix] : RegistryPrefixPairs(legacy_dir, legacy_canonical, new_dir)) {
    RewriteJsonPaths(registry, old_prefix, new_prefix);
  }
  if (old_word != new_word) {
    RewriteJsonPaths(new_dir / "workspace.json", old_word + "://", new_word + "://");
    RewriteJsonPaths(new_dir / "history.json", old_word + "://", new_word + "://");
  }
  WriteFileAtomic(new_dir / kLegacyMarker, kLegacyProductFolder);
  return true;
}

bool RewriteJsonPaths(const fs::path& file, const std::string& old_prefix, const std::string& new_prefix) {
  const std::optional<std::string> text = ReadFile(file);
  if (!text) return false;
  std::optional<json> document = ParseJson(*text);
  if (!document) return false;
  ReplacePathPrefixInJson(*document, old_prefix, new_prefix);
  return WriteFileAtomic(file, JsonDump(*document, 2));
}

void ReplacePathPrefixInJson(json& value, const std::string& old_prefix, const std::string& new_prefix) {
  if (old_prefix.empty()) return;
  if (value.is_string()) {
    std::string& text = value.get_ref<std::string&>();
    if (text.compare(0, old_prefix.size(), old_prefix) == 0) text.replace(0, old_prefix.size(), new_prefix);
  } else if (value.is_object() || value.is_array()) {
    for (json& child : value) ReplacePathPrefixInJson(child, old_prefix, new_prefix);
  }
}

}  // namespace quorl
