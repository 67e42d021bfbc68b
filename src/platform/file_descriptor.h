// A file descriptor owned by one scope, a write that puts every byte, and
// the process's descriptor limit. Plain POSIX; any thread.
#pragma once

#include <string_view>

namespace platform {

// Closes its descriptor when it goes out of scope or is given another.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes the descriptor held so far and takes `next`.
  void Reset(int next = -1);
  // Hands the descriptor over without closing it.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Writes all of `bytes` to `fd`, going on after interrupted and partial
// writes. false when a write fails (errno says why) or writes nothing.
bool WriteAll(int fd, std::string_view bytes);

// Raises the process's soft limit of open descriptors to its hard limit,
// for a process that keeps thousands of sockets at once (a listener or a
// held port per proxy node).
void RaiseDescriptorLimit();

// How many more descriptors this process may open before its soft limit:
// the limit less the descriptors open now (counted in /proc/self/fd). A
// large number when there is no limit; 0 when it cannot be told.
int SpareDescriptors();

}  // namespace platform
