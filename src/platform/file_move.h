// Putting a finished file in place without ever replacing another file:
// moving it there, or writing its bytes into a file created for them.
//
// The kernel's rename with RENAME_NOREPLACE does it in one step, but only
// local file systems take that flag: NFS, 9p, ecryptfs, ceph and other
// network or stacked file systems answer EINVAL. There a hard link to the
// new name (which fails with EEXIST like the flagged rename) followed by
// removing the old name does the same; where links are not supported
// either, or the two names lie on different file systems, the bytes are
// copied into a file created exclusively and the source is removed.
//
// Any thread. The kernel calls go through a table that tests may replace
// to stand in a file system that refuses them.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

// Moves `from` to `to` unless `to` exists. 0 on success, else an errno
// value (EEXIST when `to` is taken); on failure `from` is left where it was
// and nothing is left at `to`.
int MoveFileWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates `target`, which must not exist yet, with `bytes` and `mode` (less
// the umask). 0 on success, else an errno value (EEXIST when taken); on
// failure nothing is left at `target`.
int WriteNewFile(const std::filesystem::path& target, const std::string& bytes, unsigned mode);

// The calls MoveFileWithoutReplacing makes; each answers 0 or -1 with errno.
// A null member stands for the system's own call.
struct FileMoveCalls {
  int (*rename_noreplace)(const char* from, const char* to) = nullptr;
  int (*link)(const char* from, const char* to) = nullptr;
};

// Replaces the calls (for tests; {} puts the system's back); returns the
// ones in use before.
FileMoveCalls SetFileMoveCallsForTesting(const FileMoveCalls& calls);

}  // namespace platform
