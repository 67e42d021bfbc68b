// FirstCall: a callback that several ends of one piece of work race to run
// (its answer, a deadline, a report that comes first), run by the first of
// them only; the later ones find nothing to run. Copies share the one
// callback, so each end holds a copy. Not thread-safe: every copy is
// called on one thread (the UI thread, for all its users).
#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace platform {

template <typename... Args>
class FirstCall {
 public:
  explicit FirstCall(std::function<void(Args...)> callback)
      : pending_(std::make_shared<std::function<void(Args...)>>(std::move(callback))) {}

  // Runs the callback unless a copy already did.
  void operator()(Args... args) const {
    if (std::function<void(Args...)> run = std::exchange(*pending_, nullptr)) run(std::forward<Args>(args)...);
  }

 private:
  std::shared_ptr<std::function<void(Args...)>> pending_;
};

}  // namespace platform
