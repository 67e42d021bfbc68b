// Programs taking loopback ports and giving them back, for tests of code
// that picks ports of its own.
//
// PortChurn: the way busy programs do, until destroyed: listeners on port 0
// (where the kernel hands out what is free) by the hundred, each with a
// connection in and out, all closed, over and over, on a thread of its own.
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

// Takes the loopback ports from `first` to `last` in turn, each for a
// moment, over and over on a thread of its own until destroyed, the way a
// program looking for a port of its own does: a plain bind (no
// SO_REUSEADDR, which nothing bound to the port can then share), held while
// the next `window` ports are taken. A port that is taken it passes by. It
// takes every port of its span, so it belongs in a network of the test's own
// (private_network.h), never beside other tests.
class PortSweep {
 public:
  PortSweep(int first, int last, int window);
  ~PortSweep();
  PortSweep(const PortSweep&) = delete;
  PortSweep& operator=(const PortSweep&) = delete;

  // The passes over the whole span made so far.
  int passes() const { return passes_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> passes_{0};
  std::thread thread_;
};

}  // namespace test_support
