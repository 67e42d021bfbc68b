/*
 * Keeps each started thread with a flag that the thread raises last, so that Start can join the
 * finished ones without waiting for running work, while JoinAll waits for all.
 */
#include "browser/proxy_worker_threads.h"

namespace quorl {

void WorkerThreads::Start(std::function<void()> work) {
  JoinFinished();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([work = std::move(work), done]() mutable {
    work();
    work = nullptr;  // captures die on this thread, before the owner can join
    done->store(true);
  });
  threads_.push_back(Entry{std::move(thread), std::move(done)});
}

void WorkerThreads::JoinAll() {
  stop_->store(true);
  for (auto& entry : threads_) {
    if (entry.thread.joinable()) entry.thread.join();
  }
  threads_.clear();
  // A fresh flag rather than the old one lowered: whoever still holds the old one goes on reading
  // true.
  stop_ = std::make_shared<std::atomic<bool>>(false);
}

size_t WorkerThreads::running() const {
  size_t count = 0;
  for (const auto& entry : threads_) count += entry.done->load() ? 0 : 1;
  return count;
}

void WorkerThreads::JoinFinished() {
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (it->done->load()) {
      // Join before erasing: destroying a joinable std::thread ends the process.
      it->thread.join();
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace quorl
