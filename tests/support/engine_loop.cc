#include "support/engine_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "browser/task_util.h"
#include "engine/cef_task.h"
#include "support/poll.h"

namespace test_support {

EngineThreads::EngineThreads() { EXPECT_TRUE(cef_engine::StartThreads()) << "engine threads already running"; }

EngineThreads::~EngineThreads() { cef_engine::StopThreads(); }

bool RunUiUntil(const std::function<bool()>& done, int timeout_ms) {
  // The queue has no blocking "wait for one task" call; a short nap keeps
  // the pump from spinning while the network thread works.
  return PollUntil(
      [&] {
        CefDoMessageLoopWork();
        return done();
      },
      timeout_ms, 1);
}

bool FlushThroughUi(CefThreadId thread, int timeout_ms) {
  auto reached = std::make_shared<std::atomic<bool>>(false);
  quorl::PostTask(thread, [reached] { quorl::PostUiTask([reached] { *reached = true; }); });
  return RunUiUntil([&] { return reached->load(); }, timeout_ms);
}

}  // namespace test_support
