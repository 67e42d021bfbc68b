// The order of writes to proxy.json. The UI thread writes the live store;
// an import writes the store it prepared on a worker thread, from the live
// store as it was when the import began. Each write of the live store moves
// the revision on first, so a prepared write based on an older store never
// lands after it, and the import sees it was overtaken and is merged again
// on the UI thread. Shared by the manager and its workers; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

namespace quorl {

class ProxyStoreGate {
 public:
  enum class Prepared { kWritten, kOvertaken, kFailed };

  // The live store's write: true when `write` succeeded.
  bool WriteLive(const std::function<bool()>& write) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++revision_;
    return write();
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
