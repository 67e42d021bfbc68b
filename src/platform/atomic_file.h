// Atomic file replacement: the bytes go to "<target>.tmp", are flushed to the
// disk, and the temporary file is renamed over the target (then the folder is
// synced), so a reader, or the next start after a crash, sees the whole old or
// the whole new content and never a mix (a file written again at every start
// may skip the flushes). Any thread; writes of one target are
// serialised inside the process. Also the private folders those files live in.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

// Everything this program writes is the user's private data (history, tabs,
// cookies, settings): files are created 0600 and missing folders 0700, so
// other local users see nothing even where home folders are not private.
enum class FileAccess {
  kOwnerOnly,  // 0600
  kNormal,     // 0644 less the umask: only for a file meant for other programs
};

// Whether the new content must outlive a crash of the machine. A file the
// program writes again at every start whenever it is missing or different
// need not wait for the disk: the rename alone keeps it whole.
enum class Durability {
  kSynced,    // the file, then the folder, flushed to the disk
  kRewritten, // no flush
};

// true when the bytes are in the target; missing parent folders are made
// 0700. On any failure the target keeps its old content; a ".tmp" file may be
// left beside it.
bool WriteFileAtomic(const std::filesystem::path& target, const std::string& bytes,
                     FileAccess access = FileAccess::kOwnerOnly, Durability durability = Durability::kSynced);

// Creates `folder` and its missing parents with mode 0700 (less the umask);
// folders that exist keep their mode. true when `folder` is a folder after.
bool MakePrivateFolders(const std::filesystem::path& folder);

// MakePrivateFolders, then takes the group and other bits off `folder` itself
// when it has any (a folder made by an older release). What lies inside
// needs no change: nobody else can enter the folder. true when `folder` is a
// folder owned by this user with no group or other access.
bool EnsurePrivateFolder(const std::filesystem::path& folder);

}  // namespace platform
