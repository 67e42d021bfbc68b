/*
 * Moves or creates a file under a name that must not be taken yet. MoveFileWithoutReplacing starts
 * with an exclusive rename and falls back to a hard link or a copy only on errors that say the
 * method is unavailable, removing the source last. Results are 0 or an errno value. The rename and
 * link calls go through two process-wide atomic pointers, which SetFileMoveCallsForTesting swaps.
 */
#include "platform/file_move.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string_view>

#include "platform/file_descriptor.h"

namespace platform {
namespace {

int RenameNoReplace(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

int HardLink(const char* from, const char* to) { return ::link(from, to); }

std::atomic<int (*)(const char*, const char*)> g_rename{&RenameNoReplace};
std::atomic<int (*)(const char*, const char*)> g_link{&HardLink};

// Copies the bytes of `from` into `to`, created exclusively; on failure
// nothing stays at `to`.
int CopyIntoNewFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  const UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return errno;
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  // A taken name fails here with EEXIST, before the unlink below can be reached, so a file that
  // was already there is not removed.
  if (!out.valid()) return errno;
  int error = 0;
  char buffer[1 << 16];
  while (!error) {
    const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) error = errno;
    if (got <= 0) break;
    // A write that puts nothing sets no errno; EIO stands in for 0 so the failure is not returned
    // as success.
    if (!WriteAll(out.get(), std::string_view(buffer, static_cast<size_t>(got)))) error = errno ? errno : EIO;
  }
  // Release comes first so that the destructor does not close the same number again. An error from
  // close counts as a failed copy, but does not hide an earlier one.
  if (::close(out.Release()) != 0 && !error) error = errno;
  if (error) ::unlink(to.c_str());
  return error;
}

// A failed link that says nothing about the target: the file system cannot
// link these names, so copying is the way left.
bool LinkUnsupported(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == EXDEV || error == EMLINK ||
         error == ENOSYS || error == EINVAL;
}

}  // namespace

int MoveFileWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (g_rename.load()(from.c_str(), to.c_str()) == 0) return 0;
  int error = errno;
  if (error == EINVAL || error == ENOSYS) {
    // The file system takes no rename flags.
    if (g_link.load()(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return 0;
    }
    error = errno;
    if (!LinkUnsupported(error)) return error;
  } else if (error != EXDEV) {
    // EXDEV goes straight to the copy, since a hard link cannot cross file systems either; other
    // errors, such as EEXIST, are final.
    return error;
  }
  error = CopyIntoNewFile(from, to);
  // The source goes only once the copy is complete and closed, so a failed copy leaves it in
  // place.
  if (error == 0) ::unlink(from.c_str());
  return error;
}

int WriteNewFile(const std::filesystem::path& target, const std::string& bytes, unsigned mode) {
  UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode)));
  if (!fd.valid()) return errno;
  int error = WriteAll(fd.get(), bytes) ? 0 : (errno ? errno : EIO);
  if (::close(fd.Release()) != 0 && !error) error = errno;
  if (error) ::unlink(target.c_str());
  return error;
}

FileMoveCalls SetFileMoveCallsForTesting(const FileMoveCalls& calls) {
  FileMoveCalls old;
  // A null entry selects the real call. The two exchanges are separate steps, so a move running
  // meanwhile may see one new and one old pointer.
  old.rename_noreplace = g_rename.exchange(calls.rename_noreplace ? calls.rename_noreplace : &RenameNoReplace);
  old.link = g_link.exchange(calls.link ? calls.link : &HardLink);
  return old;
}

}  // namespace platform
