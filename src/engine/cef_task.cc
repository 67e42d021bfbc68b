/*
 * Runs posted tasks on a fixed set of threads, each with its own queue ordered by due time.
 * Posting puts a task in the target's queue; workers loop on TaskQueue::Next, while the UI thread
 * drains queue 0 from the message loop functions. StartThreads opens the queues and StopThreads
 * closes them, and a closed queue refuses posts. Due times and waits go by one shared task clock,
 * which tests can switch to manual.
 */
#include "engine/cef_task.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "engine/cef_log.h"

namespace {

using Clock = std::chrono::steady_clock;
// The ids run from 0 without gaps and index the queue array, so TID_RENDERER has to stay the
// highest: 6 + 1 = 7 queues.
constexpr int kThreadCount = TID_RENDERER + 1;

// The task clock: the steady clock moved by an offset (kept so that leaving
// the manual clock never reads backwards), or the manual reading.
struct TaskClock {
  std::atomic<bool> manual{false};
  std::atomic<int64_t> manual_now{0};
  std::atomic<int64_t> offset{0};
};

TaskClock& GetTaskClock() {
  static TaskClock* clock = new TaskClock();
  return *clock;
}

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

int64_t TaskNowNs() {
  TaskClock& clock = GetTaskClock();
  if (clock.manual.load()) return clock.manual_now.load();
  return SteadyNs() + clock.offset.load();
}

// One thread's queue: tasks keyed by (due time, sequence), so tasks due
// together keep their posting order.
class TaskQueue {
 public:
  bool Post(CefRefPtr<CefTask> task, int64_t delay_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!accepting_) return false;
    // Milliseconds to nanoseconds, with a negative delay taken as 0: a delay of 5 is due 5000000
    // after now.
    const int64_t due = TaskNowNs() + (delay_ms > 0 ? delay_ms : 0) * 1000000;
    tasks_.emplace(std::make_pair(due, next_sequence_++), std::move(task));
    // The new task may be due before the one being waited for; waking the thread makes Next work
    // out its wait again. One wake-up is enough, as one thread serves each queue.
    cv_.notify_one();
    return true;
  }

  // Waits for the next due task; empty when the queue stops or quit is asked.
  CefRefPtr<CefTask> Next(bool wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      // Tested before the queue, so a quit or a close wins even over tasks that are already due.
      if (!accepting_ || quit_) return nullptr;
      if (!tasks_.empty()) {
        auto first = tasks_.begin();
        const int64_t now = TaskNowNs();
        if (first->first.first <= now) {
          // Taken out under the lock but run by the caller after it is released, so a running task
          // can post to its own queue.
          CefRefPtr<CefTask> task = std::move(first->second);
          tasks_.erase(first);
          return task;
        }
        if (!wait) return nullptr;
        if (GetTaskClock().manual.load()) {
          cv_.wait(lock);  // woken by AdvanceManualClock
        } else {
          // Only a bound on the sleep: after waking for whatever reason, the loop reads the clock
          // and the first task again.
          cv_.wait_for(lock, std::chrono::nanoseconds(first->first.first - now));
        }
      } else {
        if (!wait) return nullptr;
        cv_.wait(lock);
      }
    }
  }

  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    accepting_ = true;
    quit_ = false;
  }

  // Stops accepting and hands back what was queued, to be released outside
  // the lock (a task's destructor may post again).
  std::multimap<std::pair<int64_t, uint64_t>, CefRefPtr<CefTask>> Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    accepting_ = false;
    cv_.notify_all();
    return std::move(tasks_);
  }

  // The clock moved: waiting threads look at their queue again.
  void Wake() {
    // The lock matters although nothing is changed: a thread that has read the old time holds it
    // until it waits, so the notification cannot fall in between and be lost.
    std::lock_guard<std::mutex> lock(mutex_);
    cv_.notify_all();
  }

  void Quit(bool value) {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = value;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::multimap<std::pair<int64_t, uint64_t>, CefRefPtr<CefTask>> tasks_;
  uint64_t next_sequence_ = 0;
  bool accepting_ = false;
  bool quit_ = false;
};

struct Engine {
  std::array<TaskQueue, kThreadCount> queues;
  std::vector<std::thread> workers;
  std::mutex state_mutex;
  bool running = false;
};

Engine& GetEngine() {
  static Engine* engine = new Engine();  // never destroyed: workers may outlive statics
  return *engine;
}

// -1 marks a thread that is not an engine thread; it equals no valid id.
thread_local int current_thread_id = -1;

bool ValidId(CefThreadId id) { return id >= 0 && id < kThreadCount; }

void RunTask(CefRefPtr<CefTask>& task) {
  task->Execute();
  task.reset();  // release on the target thread
}

}  // namespace

bool CefPostTask(CefThreadId thread_id, CefRefPtr<CefTask> task) {
  return CefPostDelayedTask(thread_id, std::move(task), 0);
}

bool CefPostDelayedTask(CefThreadId thread_id, CefRefPtr<CefTask> task, int64_t delay_ms) {
  if (!task || !ValidId(thread_id)) return false;
  return GetEngine().queues[thread_id].Post(std::move(task), delay_ms);
}

bool CefCurrentlyOn(CefThreadId thread_id) { return current_thread_id == thread_id; }

void CefRunMessageLoop() {
  CEF_REQUIRE_UI_THREAD();
  TaskQueue& queue = GetEngine().queues[TID_UI];
  // Forgets an earlier quit, so one asked for before the loop starts does not end it.
  queue.Quit(false);
  while (CefRefPtr<CefTask> task = queue.Next(true)) RunTask(task);
  // Next returns nothing while the quit flag is set, so it is cleared for later loops and for
  // CefDoMessageLoopWork.
  queue.Quit(false);
}

void CefQuitMessageLoop() { GetEngine().queues[TID_UI].Quit(true); }

void CefDoMessageLoopWork() {
  CEF_REQUIRE_UI_THREAD();
  TaskQueue& queue = GetEngine().queues[TID_UI];
  while (CefRefPtr<CefTask> task = queue.Next(false)) RunTask(task);
}

namespace cef_engine {

bool RunNextUiTask() {
  CEF_REQUIRE_UI_THREAD();
  CefRefPtr<CefTask> task = GetEngine().queues[TID_UI].Next(false);
  if (!task) return false;
  RunTask(task);
  return true;
}

bool StartThreads() {
  Engine& engine = GetEngine();
  std::lock_guard<std::mutex> lock(engine.state_mutex);
  if (engine.running) return false;
  engine.running = true;
  current_thread_id = TID_UI;
  // Has to come before the workers start: a worker that finds its queue closed leaves its loop and
  // ends.
  for (auto& queue : engine.queues) queue.Open();
  for (int id = 1; id < kThreadCount; ++id) {
    engine.workers.emplace_back([id, &engine] {
      current_thread_id = id;
      while (CefRefPtr<CefTask> task = engine.queues[id].Next(true)) RunTask(task);
    });
  }
  return true;
}

void StopThreads() {
  Engine& engine = GetEngine();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(engine.state_mutex);
    if (!engine.running) return;
    engine.running = false;
    // Moved out so that the joins below happen without state_mutex; a task still running may call
    // ThreadsRunning, which takes it.
    workers = std::move(engine.workers);
  }
  // All queues close before the first join, so every worker ends after its current task. Call this
  // from outside the workers, since a thread cannot join itself.
  for (auto& queue : engine.queues) queue.Close();  // dropped tasks released here
  for (auto& worker : workers) worker.join();
  current_thread_id = -1;
}

bool ThreadsRunning() {
  Engine& engine = GetEngine();
  std::lock_guard<std::mutex> lock(engine.state_mutex);
  return engine.running;
}

int64_t MonotonicNowNs() { return TaskNowNs(); }

void SetManualClock(bool on) {
  TaskClock& clock = GetTaskClock();
  if (on == clock.manual.load()) return;
  if (on) {
    // Stored before the flag is raised, so a thread that sees the manual clock on finds a current
    // reading.
    clock.manual_now.store(SteadyNs() + clock.offset.load());
    clock.manual.store(true);
  } else {
    // Example: the clock is set at 100 and advanced to 150. If the steady clock reads 120 now, the
    // offset becomes 30 and time goes on from 150; if it reads 200, the offset stays 0.
    const int64_t ahead = clock.manual_now.load() - SteadyNs();
    if (ahead > clock.offset.load()) clock.offset.store(ahead);
    clock.manual.store(false);
  }
  // Sleeping threads chose a timed or an open-ended wait by the old mode and must choose again.
  for (auto& queue : GetEngine().queues) queue.Wake();
}

bool ManualClockSet() { return GetTaskClock().manual.load(); }

void AdvanceManualClock(int64_t ns) {
  TaskClock& clock = GetTaskClock();
  if (!clock.manual.load() || ns <= 0) return;
  clock.manual_now.fetch_add(ns);
  for (auto& queue : GetEngine().queues) queue.Wake();
}

}  // namespace cef_engine
