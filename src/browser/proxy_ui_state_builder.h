// The thread that writes the proxy member of the UI state and the agents'
// node list (BuildProxyStateTexts) for the proxy manager, so that the UI
// thread never spends the tens of milliseconds ten thousand nodes take.
//
// The owner hands in immutable copies of the state (ProxyUiStateInput); the
// thread writes the newest one handed in: a copy still waiting when a newer
// one comes is dropped, the newer one stands for it. Each finished build
// goes to `done` on the builder's thread, with the generation of its copy.
// Destroying the builder drops what waits, lets the build in progress end and
// joins the thread. Build: owner's thread (the UI thread).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "browser/proxy_ui_state.h"

namespace quorl {

class ProxyUiStateBuilder {
 public:
  struct Built {
    uint64_t generation = 0;
    bool coreRunning = false;  // as the copy said
    ProxyStateTexts texts;
  };

  explicit ProxyUiStateBuilder(std::function<void(Built)> done);
  ~ProxyUiStateBuilder();
  ProxyUiStateBuilder(const ProxyUiStateBuilder&) = delete;
  ProxyUiStateBuilder& operator=(const ProxyUiStateBuilder&) = delete;

  void Build(std::shared_ptr<const ProxyUiStateInput> input);

 private:
  void Loop();

  std::function<void(Built)> done_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::shared_ptr<const ProxyUiStateInput> waiting_;  // guarded by mutex_
  bool stopping_ = false;                             // guarded by mutex_
  std::thread thread_;  // last: started once the rest is built
};

}  // namespace quorl
