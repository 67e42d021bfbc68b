// The outside engines this core hands exits to (engine_outbounds.h): one
// v2ray process for every exit it carries, one ss-local per exit that needs
// it. Each engine listens for SOCKS5 on loopback ports of its own, one per
// exit, and the core dials them there (Dialer). The engines are the core's
// children in the core's process group, so whoever ends the core's group
// ends them, and they get the parent-death signal should the core die
// alone. An engine that exits takes the core with it: to the browser that
// supervises the core, a dead engine is a dead core, and the core's
// restart starts the engine again. Credentials reach v2ray through its
// standard input and ss-local through a file readable by us alone that is
// removed once ss-local has read it.
//
// Main thread for Start; Watch's thread only waits for children.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "core_config.h"

namespace proxy_core {

class EngineSupervisor {
 public:
  EngineSupervisor() = default;
  EngineSupervisor(const EngineSupervisor&) = delete;
  EngineSupervisor& operator=(const EngineSupervisor&) = delete;

  // Starts the engines the kEngine outbounds of `config` need, gives each
  // such outbound its engine_port, and waits (up to `ready_timeout_ms`) until
  // every engine accepts on its ports. Outbounds whose engine program is not
  // installed become kUnsupported with a reason saying so; the others go on.
  // false with `error` when an engine could not start, exited, or was not
  // ready in time. Without kEngine outbounds nothing is started.
  bool Start(CoreConfig& config, int ready_timeout_ms, std::string* error);

  // Waits on a thread of its own for any engine to end, then calls
  // `on_exit` there with what ended and how. Nothing when no engine runs.
  bool Watch(std::function<void(const std::string&)> on_exit);

  size_t engine_count() const { return engines_.size(); }

 private:
  struct Engine {
    std::string name;  // "v2ray", or "ss-local for <tag>"
    pid_t pid = 0;
    std::vector<int> ports;
    std::string config_file;  // removed once the engine is ready
  };

  bool StartV2ray(const std::vector<Outbound*>& outbounds, std::string* error);
  bool StartSsLocal(Outbound& outbound, std::string* error);
  bool WaitReady(int timeout_ms, std::string* error);
  std::string PrivateDir(std::string* error);

  std::vector<Engine> engines_;
  std::string private_dir_;  // made on first need; 0700
};

// "exited with status 1", "was killed by signal 9".
std::string DescribeWaitStatus(int status);

}  // namespace proxy_core
