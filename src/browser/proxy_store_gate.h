// The order of writes to proxy.json. The UI thread hands the live store's
// writes to the store's writer (proxy_store_writer.h); an import writes the
// store it prepared on a worker thread, from the live store as it was when
// the import began, on that same writer's thread. Each live write moves the
// revision on when it is handed in, so a prepared write based on an older
// store never lands after it, and the import sees it was overtaken and is
// merged again on the UI thread. Shared by the manager and its workers; any
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

namespace quorl {

class ProxyStoreGate {
 public:
  enum class Prepared { kWritten, kOvertaken, kFailed };

  // A write of the live store was handed to the store's writer (or a change
  // was taken back): a prepared store based on an earlier revision no longer
  // lands. Called when the write is handed in, not when it is made, so that
  // a prepared store written on the writer's thread after it never replaces
  // a change it does not hold.
  void IssueLive() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++revision_;
  }

  // A prepared store's write, made only while nothing was written since
  // `based_on`; once made, it is the live store's revision `based_on + 1`.
  Prepared WriteIfCurrent(uint64_t based_on, const std::function<bool()>& write) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (revision_ != based_on) return Prepared::kOvertaken;
    if (!write()) return Prepared::kFailed;
    ++revision_;
    return Prepared::kWritten;
  }

  uint64_t revision() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return revision_;
  }

 private:
  mutable std::mutex mutex_;
  uint64_t revision_ = 0;
};

}  // namespace quorl
