#include "engine/temporary_profiles.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "engine/cef_log.h"
#include "engine/download_leftovers.h"
#include "engine/process_stat.h"

namespace cef_engine {
namespace {

namespace fs = std::filesystem;

// How old an unmarked folder must be before it counts as left behind.
constexpr auto kUnmarkedStaleAge = std::chrono::hours(1);

// The start time (clock ticks since boot) of a live process, or "" when the
// process does not exist. Pairs with the pid against pid reuse.
std::string ProcessStartTime(long pid) {
  const std::vector<std::string> fields = ProcessStatFields(pid);
  constexpr size_t kStartTime = 22 - 3;
  return fields.size() > kStartTime ? fields[kStartTime] : "";
}

// The owner a folder's mark names, or nothing when the mark cannot be read:
// a mark being written right now (a start marks its new folder while its
// own sweep runs) reads empty.
struct Owner {
  long pid = 0;
  std::string start_time;
};
std::optional<Owner> ReadOwner(const fs::path& owner_file) {
  std::ifstream in(owner_file);
  Owner owner;
  if (!(in >> owner.pid >> owner.start_time) || owner.pid <= 0) return std::nullopt;
  return owner;
}

// Chromium's own lock: a symlink "<host>-<pid>" while the browser runs.
bool ChromiumAlive(const fs::path& profile) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(profile / "SingletonLock", ec);
  if (ec) return false;
  const std::string text = target.string();
  const size_t dash = text.rfind('-');
  if (dash == std::string::npos) return false;
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  if (text.substr(0, dash) != host) return true;  // another machine's: leave it
  try {
    return !ProcessStartTime(std::stol(text.substr(dash + 1))).empty();
  } catch (...) {
    return false;
  }
}

bool Stale(const fs::path& profile) {
  // A missing or unreadable mark counts as none: the folder's age decides.
  if (const std::optional<Owner> owner = ReadOwner(profile / kTemporaryProfileOwnerFile)) {
    return ProcessStartTime(owner->pid) != owner->start_time;
  }
  std::error_code ec;
  const auto modified = fs::last_write_time(profile, ec);
  if (ec) return false;
  const auto age = fs::file_time_type::clock::now() - modified;
  return age > kUnmarkedStaleAge && !ChromiumAlive(profile);
}

}  // namespace

bool MarkTemporaryProfileOwner(const std::string& profile_dir) {
  const std::string start_time = ProcessStartTime(::getpid());
  if (start_time.empty()) return false;
  std::ofstream out(fs::path(profile_dir) / kTemporaryProfileOwnerFile, std::ios::trunc);
  out << ::getpid() << ' ' << start_time << '\n';
  return static_cast<bool>(out);
}

int SweepStaleTemporaryProfiles(const std::string& temp_root) {
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(temp_root, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path path = it->path();
    if (path.filename().string().rfind(kTemporaryProfilePrefix, 0) != 0) continue;
    std::error_code type_ec;
    if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
    if (!Stale(path)) continue;
    // Its downloads' partial names in the user's folders go with it.
    RemoveDownloadLeftovers(path.string());
    std::error_code remove_ec;
    if (fs::remove_all(path, remove_ec) > 0 && !remove_ec) {
      ++removed;
    } else if (remove_ec) {
      LOG(WARNING) << "a left-behind profile could not be removed: " << path.string() << ": " << remove_ec.message();
    }
  }
  return removed;
}

}  // namespace cef_engine
