/*
 * Puts a size-capped tmpfs over a temporary folder and drives it to ENOSPC through one filler
 * file, which Free deletes to release the space.
 */
#include "support/full_file_system.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace test_support {
namespace {

constexpr char kFiller[] = ".filler";

}  // namespace

FullFileSystem::FullFileSystem(size_t kib) {
  const std::string options = "size=" + std::to_string(kib) + "k,mode=0700";
  if (::mount("tmpfs", root_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    problem_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

FullFileSystem::~FullFileSystem() {
  if (mounted_) ::umount2(root_.path().c_str(), MNT_DETACH);
}

bool FullFileSystem::Fill() {
  const int fd = ::open((path() / kFiller).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::vector<char> block(4096, 'x');
  bool full = false;
  // Down to single bytes, so not even a short file fits afterwards.
  for (size_t size = block.size(); size > 0 && !full;) {
    const ssize_t written = ::write(fd, block.data(), size);
    if (written >= 0) continue;
    if (errno != ENOSPC) break;
    if (size == 1) full = true;
    size /= 2;
  }
  ::close(fd);
  return full;
}

void FullFileSystem::Free() { ::unlink((path() / kFiller).c_str()); }

bool FullFileSystem::MakeReadOnly() {
  // A remount replaces the flags, so nosuid and nodev are repeated to keep them.
  return mounted_ &&
         ::mount("tmpfs", root_.path().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
}

}  // namespace test_support
