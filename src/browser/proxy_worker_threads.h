// The threads a proxy manager starts (latency workers, local detection, the
// core readiness wait), kept so that none outlives the manager: the manager
// joins them all when it is destroyed, after telling them to stop through
// the shared flag. Finished threads are joined whenever a new one starts.
// Owner's thread only (the UI thread); the flag is read from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <thread>

namespace quorl {

class WorkerThreads {
 public:
  WorkerThreads() = default;
  ~WorkerThreads() { JoinAll(); }
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // Runs `work` on a new thread.
  void Start(std::function<void()> work);
  // Sets the stop flag and joins every thread. Later Starts run again.
  void JoinAll();
  // Raised by JoinAll; long loops check it between steps.
  const std::shared_ptr<std::atomic<bool>>& stopFlag() const { return stop_; }
  size_t running() const;

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void JoinFinished();

  std::list<Entry> threads_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace quorl
