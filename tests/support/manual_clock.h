// A clock the test moves: while a ManualClock lives, the engine's task clock
// stands still and delayed UI tasks run only as Advance moves time past
// their due times, one millisecond at a time, so every timer step runs at
// exactly its due time. The test thread must be the engine's UI thread.
#pragma once

#include <cstdint>

namespace test_support {

class ManualClock {
 public:
  ManualClock();   // freezes the engine clock at its current reading
  ~ManualClock();  // lets it run again (never backwards)
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  // Runs what is due now, then moves `ms` forward in 1 ms steps, running the
  // UI tasks that come due at each step.
  void Advance(int64_t ms);
  // Milliseconds moved since construction.
  int64_t elapsed_ms() const { return elapsed_ms_; }

 private:
  int64_t elapsed_ms_ = 0;
};

}  // namespace test_support
