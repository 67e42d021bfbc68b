#include "engine/external_launch_guard.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "engine/chromium_launcher.h"
#include "platform/atomic_file.h"

namespace cef_engine {
namespace {

namespace fs = std::filesystem;

constexpr char kGuardFolder[] = "external-launch";
constexpr char kStandardPath[] = "/usr/local/bin:/usr/bin:/bin";

// Chromium asks "check default-url-scheme-handler SCHEME DESKTOP-FILE" before
// it prompts or launches; "yes" means it handles the scheme itself.
constexpr char kSettingsStandIn[] =
    "#!/bin/sh\n"
    "# Written by the browser: Chromium never starts another application.\n"
    "if [ \"$1\" = check ] && [ \"$2\" = default-url-scheme-handler ]; then\n"
    "  echo yes\n"
    "  exit 0\n"
    "fi\n"
    "exit 1\n";
constexpr char kLaunchStandIn[] =
    "#!/bin/sh\n"
    "# Written by the browser: Chromium never starts another application.\n"
    "exit 1\n";

// The stand-in holds exactly `text` and only its owner may read, write and
// run it.
bool IsInPlace(const fs::path& file, const std::string& text) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(file, ec);
  if (ec || !fs::is_regular_file(status) || status.permissions() != fs::perms::owner_all) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  const std::string held((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return held == text;
}

}  // namespace

std::string ExternalLaunchGuardDir(const std::string& user_data_dir) {
  return (fs::path(user_data_dir) / kEngineConfigFolder / kGuardFolder).string();
}

bool WriteExternalLaunchGuard(const std::string& dir, std::string* error) {
  const std::pair<const char*, const char*> stand_ins[] = {
      {"xdg-settings", kSettingsStandIn},
      {"xdg-open", kLaunchStandIn},
      {"xdg-email", kLaunchStandIn},
  };
  for (const auto& [name, text] : stand_ins) {
    const fs::path file = fs::path(dir) / name;
    std::error_code ec;
    // Written before every start of a Chromium, so on the way to the first
    // page: a stand-in already in place is left as it is, and a new one is
    // not flushed to the disk (the next start writes it again if a crash
    // took it).
    if (IsInPlace(file, text)) continue;
    if (!platform::WriteFileAtomic(file, text, platform::FileAccess::kOwnerOnly, platform::Durability::kRewritten)) {
      if (error) *error = "cannot write " + file.string();
      return false;
    }
    fs::permissions(file, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) {
      if (error) *error = "cannot make " + file.string() + " executable: " + ec.message();
      return false;
    }
  }
  return true;
}

std::string GuardedSearchPath(const std::string& dir, const std::string& inherited) {
  return dir + ":" + (inherited.empty() ? std::string(kStandardPath) : inherited);
}

}  // namespace cef_engine
