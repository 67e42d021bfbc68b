#include "connection_slots.h"

#include <sys/socket.h>

#include <algorithm>

namespace proxy_core {

std::shared_ptr<ConnectionActivity> ConnectionSlots::Take(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (taken_.size() >= capacity_) {
    const auto idlest = std::max_element(taken_.begin(), taken_.end(), [](const auto& a, const auto& b) {
      return a->IdleMs() < b->IdleMs();
    });
    if (idlest == taken_.end() || (*idlest)->IdleMs() < kIdleWhenFullMs) return nullptr;
    // Its thread wakes from any wait on the socket and ends; the slot is
    // this client's from now on, though that thread may run a moment longer.
    (*idlest)->ended_.store(true, std::memory_order_relaxed);
    ::shutdown((*idlest)->fd(), SHUT_RDWR);
    taken_.erase(idlest);
  }
  auto slot = std::make_shared<ConnectionActivity>(fd);
  taken_.push_back(slot);
  return slot;
}

void ConnectionSlots::Give(const std::shared_ptr<ConnectionActivity>& slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = std::find(taken_.begin(), taken_.end(), slot);
  if (it != taken_.end()) taken_.erase(it);
}

}  // namespace proxy_core
