/*
 * Keeps one port span per owner, with every access under one mutex.
 */
#include "browser/own_listener_ports.h"

namespace quorl {

void OwnListenerPorts::Set(const std::string& owner, int first, int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (count <= 0) {
    byOwner_.erase(owner);
  } else {
    byOwner_[owner] = {first, count};
  }
}

bool OwnListenerPorts::Contains(int port) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [owner, span] : byOwner_) {
    // Subtracting avoids overflow in first + count; {9000, 3} matches 9000 to 9002.
    if (port >= span.first && port - span.first < span.second) return true;
  }
  return false;
}

}  // namespace quorl
