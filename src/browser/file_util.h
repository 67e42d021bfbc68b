// Whole-file reading and atomic writing. Every file the program keeps goes
// through WriteFileAtomic: the bytes go to "<target>.tmp", are flushed to the
// disk, and the temporary file is renamed over the target, so a reader (or
// the next start after a crash) sees the whole old or the whole new content.
// Any thread; writes of one target are serialised inside the process.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quorl {

enum class FileAccess {
  kNormal,     // 0644 less the umask
  kOwnerOnly,  // 0600: files that hold secrets (tokens, passwords)
};

// The whole content, or no value when the file cannot be opened.
std::optional<std::string> ReadFile(const std::filesystem::path& path);

// true when the bytes are in the target. On any failure the target keeps its
// old content; a ".tmp" file may be left beside it.
bool WriteFileAtomic(const std::filesystem::path& target, const std::string& bytes,
                     FileAccess access = FileAccess::kNormal);

}  // namespace quorl
