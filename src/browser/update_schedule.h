// The update timer: the first tick 30 s after it is armed, then one every
// hour (a pause of 3570 s, then 30 s more). A tick asks the manager to check
// when automatic checks are on and the last check is due; with them off the
// ticks go on and only the check is skipped, so switching the setting on
// takes effect at the next tick.
//
// The chain lives as long as its owner: every step asks `manager` again and
// ends for good at the first step that gets null. UI thread.
#pragma once

#include <cstdint>
#include <functional>

namespace quorl {

class UpdateManager;

inline constexpr int64_t kFirstUpdateTickMs = 30000;
inline constexpr int64_t kUpdateTickPauseMs = 3570000;

// `manager` returns the live manager or null once its owner is gone;
// `autoCheck` reads the setting at every tick. The delays are for tests.
void ScheduleUpdateTicks(std::function<UpdateManager*()> manager, std::function<bool()> autoCheck,
                         int64_t firstDelayMs = kFirstUpdateTickMs, int64_t pauseMs = kUpdateTickPauseMs);

}  // namespace quorl
