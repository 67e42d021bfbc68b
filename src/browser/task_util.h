// Task posting: the program's one way to change thread or to run something
// later. A std::function becomes an engine task; a delay below 1 ms posts at
// once. Callable from any thread. A post the engine refuses (before start-up,
// after shutdown) drops the function, and its captures are destroyed before
// PostTask returns.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/cef_task.h"

namespace quorl {

class FunctionTask : public CefTask {
 public:
  explicit FunctionTask(std::function<void()> fn) : fn_(std::move(fn)) {}
  // CefTask methods:
  void Execute() override;

 private:
  std::function<void()> fn_;
  IMPLEMENT_REFCOUNTING(FunctionTask);
};

void PostTask(CefThreadId thread, std::function<void()> fn, int64_t delay_ms = 0);
void PostUiTask(std::function<void()> fn, int64_t delay_ms = 0);
void PostUiCallback(void (*fn)(), int delay_ms = 0);

// Nanoseconds of the monotonic clock the delayed tasks above come due on;
// animations and deadlines read it, so a test's manual clock moves both.
int64_t MonotonicNowNs();

}  // namespace quorl
