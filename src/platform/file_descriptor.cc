/*
 * Holds the closing rule of UniqueFd, a write loop that copes with short writes, and two functions
 * that work on the RLIMIT_NOFILE soft limit.
 */
#include "platform/file_descriptor.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>

namespace platform {

void UniqueFd::Reset(int next) {
  // Resetting to the descriptor already held must not close it, or fd_ would keep a closed number.
  if (fd_ >= 0 && fd_ != next) ::close(fd_);
  fd_ = next;
}

bool WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

int SpareDescriptors() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > static_cast<rlim_t>(INT_MAX)) return INT_MAX;
  std::error_code error;
  int open = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end; it.increment(error)) {
    // The iterator's own descriptor is listed too, so with a limit of 1024 and 10 others open the
    // result is 1013.
    ++open;
  }
  if (error) return 0;
  const int left = static_cast<int>(limit.rlim_cur) - open;
  return left > 0 ? left : 0;
}

}  // namespace platform
