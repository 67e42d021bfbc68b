// Atomic file replacement: the bytes go to "<target>.tmp", are flushed to the
// disk, and the temporary file is renamed over the target (then the folder is
// synced), so a reader, or the next start after a crash, sees the whole old or
// the whole new content and never a mix. Any thread; writes of one target are
// serialised inside the process.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

enum class FileAccess {
  kNormal,     // 0644 less the umask
  kOwnerOnly,  // 0600: files that hold secrets (tokens, passwords, cookies)
};

// true when the bytes are in the target; missing parent folders are made.
// On any failure the target keeps its old content; a ".tmp" file may be left
// beside it.
bool WriteFileAtomic(const std::filesystem::path& target, const std::string& bytes,
                     FileAccess access = FileAccess::kNormal);

}  // namespace platform
