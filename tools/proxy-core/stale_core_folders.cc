/*
 * Lists the temporary directory, picks folders by name, type and owner, and unlinks the files in
 * them that IsOldConfigName accepts. Results of unlink and rmdir are not checked, so a folder that
 * cannot be emptied just stays.
 */
#include "stale_core_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace proxy_core {
namespace {

bool IsOldConfigName(const std::string& name) {
  const std::string prefix = "ss-local-", suffix = ".json";
  // The <= demands at least one character between prefix and suffix: "ss-local-.json" has 14
  // characters, 9 + 5, and fails here, since an empty number would pass the digit test below.
  if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  const std::string number = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  return number.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

void SweepStaleCoreFolders() {
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path root(tmp && *tmp ? tmp : "/tmp");
  const std::string prefix = "proxy-core-";
  // With an error code, a root that cannot be opened gives an empty loop instead of an exception.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    struct stat info {};
    // Not following links: only a real folder of ours.
    if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) continue;
    std::error_code inner;
    for (const auto& file : std::filesystem::directory_iterator(entry.path(), inner)) {
      if (IsOldConfigName(file.path().filename().string())) ::unlink(file.path().c_str());
    }
    ::rmdir(entry.path().c_str());  // fails, harmlessly, when something else is left
  }
}

}  // namespace proxy_core
