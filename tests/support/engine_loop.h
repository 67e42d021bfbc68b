// The engine's threads for one test: the test's own thread becomes TID_UI,
// the workers start with the fixture and stop with it. RunUiUntil pumps the
// UI queue until a condition holds, bounded by a deadline; FlushThroughUi
// waits until a worker's queue has drained into the UI.
#pragma once

#include <functional>

#include "engine/cef_task.h"

namespace test_support {

class EngineThreads {
 public:
  EngineThreads();   // fails the test when the engine already runs
  ~EngineThreads();  // joins the workers; queued tasks are dropped
  EngineThreads(const EngineThreads&) = delete;
  EngineThreads& operator=(const EngineThreads&) = delete;
};

// Runs due UI tasks until done() is true (checked after each batch) or
// timeout_ms passes. Returns done(). UI thread only.
bool RunUiUntil(const std::function<bool()>& done, int timeout_ms = 10000);

// Posts a task to `thread` that posts a UI task, and pumps the UI queue until
// that one has run: whatever `thread` had queued before, and every UI task
// those tasks posted, has then run. false on time-out. UI thread only.
bool FlushThroughUi(CefThreadId thread, int timeout_ms = 10000);

}  // namespace test_support
