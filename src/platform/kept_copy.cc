#include "platform/kept_copy.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "platform/atomic_file.h"
#include "platform/file_move.h"

namespace platform {
namespace {

// Far more than any folder will hold; it only bounds the search.
constexpr int kMaxCopies = 100000;

std::filesystem::path Candidate(const std::filesystem::path& folder, const std::string& stem, const std::string& kind,
                                int number) {
  std::string name = stem + "." + kind;
  if (number > 1) name += "-" + std::to_string(number);
  return folder / (name + ".json");
}

}  // namespace

// The bytes go to a temporary file first, which is then moved under the
// free name without replacing (file_move.h, which knows the file systems
// that take no rename flags or no links): a name taken meanwhile is skipped
// instead of overwritten, and the copy appears whole.
std::filesystem::path KeepCopyAside(const std::filesystem::path& folder, const std::string& stem,
                                    const std::string& kind, const std::string& bytes) {
  const std::filesystem::path temp = folder / ("." + stem + "." + kind + ".keeping");
  if (!WriteFileAtomic(temp, bytes, FileAccess::kOwnerOnly)) return {};
  std::filesystem::path kept;
  for (int number = 1; number <= kMaxCopies && kept.empty(); ++number) {
    const std::filesystem::path candidate = Candidate(folder, stem, kind, number);
    const int error = MoveFileWithoutReplacing(temp, candidate);
    if (error == 0) {
      kept = candidate;
    } else if (error != EEXIST) {
      break;
    }
  }
  ::unlink(temp.c_str());
  return kept;
}

std::filesystem::path MoveAside(const std::filesystem::path& path, const std::string& stem, const std::string& kind) {
  const std::filesystem::path folder = path.parent_path();
  for (int number = 1; number <= kMaxCopies; ++number) {
    const std::filesystem::path candidate = Candidate(folder, stem, kind, number);
    const int error = MoveFileWithoutReplacing(path, candidate);
    if (error == 0) return candidate;
    if (error != EEXIST) return {};
  }
  return {};
}

}  // namespace platform
