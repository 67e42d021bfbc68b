// The running core: binds every listener of the configuration (the mixed
// inbounds first, then the control API, so the API answering means every
// inbound is ready), then accepts on all of them from one thread and serves
// each client on a detached thread of its own. Client counts are capped
// (kMaxClientConnections, kMaxControlConnections): when every slot is taken,
// the connection idle longest gives its slot up to the new client, and only
// when none has been idle for a while is the new client closed at once
// (connection_slots.h). The server is never torn down; the process ends by
// exit.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "connection_slots.h"
#include "core_config.h"
#include "core_limits.h"
#include "dialer.h"
#include "test_hooks.h"

namespace proxy_core {

class CoreServer {
 public:
  CoreServer(const CoreConfig& config, TestHooks& hooks) : config_(config), dialer_(hooks) {}
  CoreServer(const CoreServer&) = delete;
  CoreServer& operator=(const CoreServer&) = delete;

  // Binds all listeners; false with `error` naming the address that failed
  // (nothing stays bound then), and `port_taken` set when that address was
  // in use.
  bool Bind(std::string* error, bool* port_taken);
  // Starts the accept thread; false when it cannot be started.
  bool Start();

 private:
  struct Listener {
    int fd = -1;
    const Inbound* inbound = nullptr;  // null for the control API
  };

  void AcceptLoop();
  void Accept(const Listener& listener);

  const CoreConfig& config_;
  Dialer dialer_;
  std::vector<Listener> listeners_;
  ConnectionSlots clients_{kMaxClientConnections};
  ConnectionSlots control_clients_{kMaxControlConnections};
};

}  // namespace proxy_core
