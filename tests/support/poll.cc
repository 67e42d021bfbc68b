/*
 * Polls against the steady clock, so changes to the system time don't alter the wait.
 */
#include "support/poll.h"

#include <chrono>
#include <thread>

namespace test_support {

bool PollUntil(const std::function<bool()>& done, int timeout_ms, int nap_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(nap_ms));
  }
  // Catches a condition that came true during the last nap.
  return done();
}

}  // namespace test_support
