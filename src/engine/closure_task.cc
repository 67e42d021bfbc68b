/*
 * Adapts a std::function to a CefTask so that it can be posted to an engine thread, at once or
 * later.
 */
#include "engine/closure_task.h"

namespace cef_engine {
namespace {

class ClosureTask : public CefTask {
 public:
  explicit ClosureTask(std::function<void()> fn) : fn_(std::move(fn)) {}
  void Execute() override {
    if (fn_) fn_();
  }

 private:
  std::function<void()> fn_;
  IMPLEMENT_REFCOUNTING(ClosureTask);
};

}  // namespace

bool PostFunction(CefThreadId thread, std::function<void()> fn, int64_t delay_ms) {
  CefRefPtr<CefTask> task = new ClosureTask(std::move(fn));
  // Zero and negative delays both take the immediate post.
  return delay_ms > 0 ? CefPostDelayedTask(thread, task, delay_ms) : CefPostTask(thread, task);
}

}  // namespace cef_engine
