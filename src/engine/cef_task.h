// Engine threads and task posting: CefTask, CefPostTask, CefPostDelayedTask,
// CefCurrentlyOn, CefRunMessageLoop / CefQuitMessageLoop.
//
// TID_UI is the thread that called CefInitialize; its tasks run inside
// CefRunMessageLoop (or CefDoMessageLoopWork). Every other id is a worker
// thread of its own, started by CefInitialize and joined by CefShutdown.
// Tasks on one thread run one at a time, in due-time order, FIFO among tasks
// due together. Posting before CefInitialize or after CefShutdown returns false
// and releases the task on the posting thread without running it. Tasks still
// queued at shutdown are released without running.
#pragma once

#include <cstdint>

#include "engine/cef_base.h"
#include "engine/cef_log.h"  // DCHECK, for the thread checks below

typedef enum {
  TID_UI = 0,
  TID_FILE_BACKGROUND = 1,
  TID_FILE_USER_VISIBLE = 2,
  TID_FILE_USER_BLOCKING = 3,
  TID_PROCESS_LAUNCHER = 4,
  TID_IO = 5,
  TID_RENDERER = 6,
} cef_thread_id_t;
using CefThreadId = cef_thread_id_t;

class CefTask : public virtual CefBaseRefCounted {
 public:
  virtual void Execute() = 0;
};

bool CefPostTask(CefThreadId thread_id, CefRefPtr<CefTask> task);
bool CefPostDelayedTask(CefThreadId thread_id, CefRefPtr<CefTask> task, int64_t delay_ms);
bool CefCurrentlyOn(CefThreadId thread_id);

// Runs UI tasks until CefQuitMessageLoop. UI thread only.
void CefRunMessageLoop();
// Ends CefRunMessageLoop after the task that is running. Any thread.
void CefQuitMessageLoop();
// Runs the UI tasks that are due now, then returns. UI thread only.
void CefDoMessageLoopWork();

#define CEF_REQUIRE_UI_THREAD() DCHECK(CefCurrentlyOn(TID_UI))
#define CEF_REQUIRE_IO_THREAD() DCHECK(CefCurrentlyOn(TID_IO))

namespace cef_engine {

// Starts the worker threads and makes the calling thread TID_UI. Called by
// CefInitialize; tests of the task rules call it directly. false when running.
bool StartThreads();
// Joins the workers and drops every queued task. Called by CefShutdown.
void StopThreads();
bool ThreadsRunning();
// Runs the next UI task that is due now, if any; whether one ran. As
// CefDoMessageLoopWork, one task at a time, so a caller can time each task
// the way the message loop runs them. UI thread only.
bool RunNextUiTask();

// The engine's monotonic clock, in nanoseconds: the clock delayed tasks
// come due on, and the one the program reads for animations and deadlines.
// Any thread.
int64_t MonotonicNowNs();

// Tests: a clock that moves only when told. While it is set, the reading
// stands still and a delayed task comes due only once AdvanceManualClock has
// moved the clock past its due time, so timers can be checked exactly.
// Turning it off goes back to the steady clock without ever reading less
// than before. Any thread.
void SetManualClock(bool on);
bool ManualClockSet();
// Moves the manual clock forward; nothing while it is not set.
void AdvanceManualClock(int64_t ns);

}  // namespace cef_engine
