// The monotonic clock as plain integers, for deadlines and throttles that are
// kept in members and compared across calls. Never goes back, and is not
// the wall clock, so a clock change cannot stretch or cut a wait. Any thread.
#pragma once

#include <chrono>
#include <cstdint>

namespace platform {

inline int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline int64_t SteadyNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace platform
