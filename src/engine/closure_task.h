// Posting a std::function as an engine task, for the engine layer's own
// thread hops (the program has its own PostTask). Any thread. A refused post
// (engine not running) destroys the function before returning false.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/cef_task.h"

namespace cef_engine {

bool PostFunction(CefThreadId thread, std::function<void()> fn, int64_t delay_ms = 0);
inline bool PostUi(std::function<void()> fn, int64_t delay_ms = 0) {
  return PostFunction(TID_UI, std::move(fn), delay_ms);
}

}  // namespace cef_engine
