/*
 * Freezes the engine clock for the object's lifetime and steps it in Advance, pumping CEF's
 * message loop before the first step and after each.
 */
#include "support/manual_clock.h"

#include "engine/cef_task.h"

namespace test_support {

ManualClock::ManualClock() { cef_engine::SetManualClock(true); }

ManualClock::~ManualClock() { cef_engine::SetManualClock(false); }

void ManualClock::Advance(int64_t ms) {
  CefDoMessageLoopWork();
  for (int64_t i = 0; i < ms; ++i) {
    cef_engine::AdvanceManualClock(1000000);
    ++elapsed_ms_;
    CefDoMessageLoopWork();
  }
}

}  // namespace test_support
