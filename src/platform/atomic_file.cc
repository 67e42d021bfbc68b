#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "platform/file_descriptor.h"

namespace platform {
namespace {

// One mutex per target: a deferred save on a worker thread and a synchronous
// save at shutdown must not interleave in the same ".tmp" file.
std::mutex& TargetMutex(const std::filesystem::path& target) {
  static std::mutex* map_mutex = new std::mutex();
  static auto* mutexes = new std::map<std::string, std::unique_ptr<std::mutex>>();
  std::lock_guard<std::mutex> lock(*map_mutex);
  std::unique_ptr<std::mutex>& slot = (*mutexes)[target.lexically_normal().string()];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

// Makes the rename itself durable.
void SyncFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool WriteFileAtomic(const std::filesystem::path& target, const std::string& bytes, FileAccess access,
                     Durability durability) {
  std::lock_guard<std::mutex> lock(TargetMutex(target));
  const std::filesystem::path folder = target.parent_path();
  if (!folder.empty()) MakePrivateFolders(folder);

  std::filesystem::path temp = target;
  temp += ".tmp";
  const mode_t mode = access == FileAccess::kOwnerOnly ? 0600 : 0644;
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  // A left-over temp file keeps its old mode; private data must never be
  // readable by others.
  if (access == FileAccess::kOwnerOnly) ::fchmod(fd, 0600);
  const bool synced = durability == Durability::kSynced;
  const bool written = WriteAll(fd, bytes) && (!synced || ::fsync(fd) == 0);
  if (::close(fd) != 0 || !written) return false;
  if (::rename(temp.c_str(), target.c_str()) != 0) return false;
  if (synced) SyncFolder(folder);
  return true;
}

bool MakePrivateFolders(const std::filesystem::path& folder) {
  if (folder.empty()) return true;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const std::filesystem::path parent = folder.parent_path();
  // One level per path component; a trailing "/" names the same folder.
  if (parent != folder && !MakePrivateFolders(parent)) return false;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool EnsurePrivateFolder(const std::filesystem::path& folder) {
  if (!MakePrivateFolders(folder)) return false;
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & 0077) == 0) return true;
  return ::chmod(folder.c_str(), st.st_mode & 0700) == 0;
}

}  // namespace platform
