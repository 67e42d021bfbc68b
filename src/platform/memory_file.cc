#include "platform/memory_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_descriptor.h"

namespace platform {

int SealedMemoryFile(const std::string& name, const std::string& bytes, std::string* error) {
  const int fd = ::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) {
    if (error) *error = std::string("cannot make a memory file: ") + std::strerror(errno);
    return -1;
  }
  // Sealed, the content cannot change under the reader, even through
  // another descriptor of the same file.
  if (!WriteAll(fd, bytes) || ::lseek(fd, 0, SEEK_SET) != 0 ||
      ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    if (error) *error = std::string("cannot fill a memory file: ") + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace platform
