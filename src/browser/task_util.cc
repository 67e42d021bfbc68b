/*
 * Wraps functions in reference-counted engine tasks and posts them at once or delayed; both
 * UI-thread helpers go through PostTask.
 */
#include "browser/task_util.h"

namespace quorl {

void FunctionTask::Execute() {
  // Calling an empty std::function would throw, so it is skipped.
  if (fn_) fn_();
}

void PostTask(CefThreadId thread, std::function<void()> fn, int64_t delay_ms) {
  CefRefPtr<CefTask> task = new FunctionTask(std::move(fn));
  if (delay_ms < 1) {
    CefPostTask(thread, task);
  } else {
    CefPostDelayedTask(thread, task, delay_ms);
  }
  // When the post was refused, releasing `task` here destroys the function.
}

void PostUiTask(std::function<void()> fn, int64_t delay_ms) { PostTask(TID_UI, std::move(fn), delay_ms); }

void PostUiCallback(void (*fn)(), int delay_ms) {
  // A null pointer becomes an empty function, which Execute skips.
  PostTask(TID_UI, fn ? std::function<void()>(fn) : std::function<void()>(), static_cast<int64_t>(delay_ms));
}

int64_t MonotonicNowNs() { return cef_engine::MonotonicNowNs(); }

}  // namespace quorl
