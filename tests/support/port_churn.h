// Takes and gives back loopback ports the way busy programs do, until
// destroyed: listeners on port 0 (where the kernel hands out what is free)
// by the hundred, each with a connection in and out, all closed, over and
// over, on a thread of its own.
#pragma once

#include <atomic>
#include <thread>

namespace test_support {

class PortChurn {
 public:
  PortChurn();
  ~PortChurn();
  PortChurn(const PortChurn&) = delete;
  PortChurn& operator=(const PortChurn&) = delete;

  // The rounds made so far (200 listeners each).
  int rounds() const { return rounds_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> rounds_{0};
  std::thread thread_;
};

}  // namespace test_support
