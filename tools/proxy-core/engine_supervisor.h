// The outside engines this core hands exits to (engine_outbounds.h): one
// v2ray process for every exit it carries, one ss-local per exit that needs
// it, and the SIP003 plugin such an exit names (obfs-local, ss-v2ray-plugin),
// which the core runs itself in front of its ss-local. The core dials each
// exit's engine (Dialer) at its endpoint:
//  - v2ray listens on abstract Unix sockets with names drawn at random for
//    this start, so no TCP port is involved and none can be taken from it;
//  - ss-local and the plugins listen on loopback ports held for them until
//    they listen (engine_ports.h).
// Should an engine still end before it is ready (a port or name taken after
// all, a plugin that failed), every process of that attempt is ended and the
// engines start again at once with fresh endpoints, a few times over.
//
// Every process started here is the core's child with the parent-death
// signal, in the core's process group: it ends when the core ends, however
// the core ends, and KillAll ends them at once on the way out. An engine
// that exits takes the core with it: to the browser that supervises the
// core, a dead engine is a dead core, and the core's restart starts the
// engine again. Credentials reach the engines in sealed memory files
// (memory_file.h), never in a file on a disk.
//
// Main thread for Start; Watch's thread only waits for children; KillAll
// from any thread once Start has returned.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core_config.h"
#include "engine_ports.h"
#include "platform/unix_socket.h"

namespace proxy_core {

class EngineSupervisor {
 public:
  EngineSupervisor() = default;
  EngineSupervisor(const EngineSupervisor&) = delete;
  EngineSupervisor& operator=(const EngineSupervisor&) = delete;

  // Starts the engines the kEngine outbounds of `config` need, gives each
  // such outbound its engine_address, and waits (up to `ready_timeout_ms`)
  // until every engine listens. Outbounds whose engine program is not
  // installed become kUnsupported with a reason saying so; the others go
  // on. false with `error` when an engine could not start, kept exiting, or
  // was not ready in time; nothing it started is then left running. Without
  // kEngine outbounds nothing is started.
  bool Start(CoreConfig& config, int ready_timeout_ms, std::string* error);

  // Waits on a thread of its own for any engine to end, then calls
  // `on_exit` there with what ended and how. Nothing when no engine runs.
  bool Watch(std::function<void(const std::string&)> on_exit);

  // SIGKILL to every process started (none is reaped here).
  void KillAll() const;

  size_t engine_count() const { return engines_.size(); }
  // How many starts were made again after an engine ended before it was
  // ready (for the core's log).
  int restarts() const { return restarts_; }

 private:
  struct Engine {
    std::string name;  // "v2ray", "ss-local for \"<tag>\"", "obfs-local for \"<tag>\""
    pid_t pid = 0;
    std::vector<platform::SocketAddress> sockets;  // accepts once ready (v2ray)
    std::vector<HeldPort> ports;                   // listened on once ready (the others)
  };

  enum class Attempt { kReady, kEndedEarly, kFailed };
  Attempt StartOnce(const std::vector<Outbound*>& for_v2ray, const std::vector<Outbound*>& for_ss_local,
                    int timeout_ms, std::string* error);
  bool StartV2ray(const std::vector<Outbound*>& outbounds, std::string* error);
  bool StartSsLocal(Outbound& outbound, std::string* error);
  // Starts one engine process; `config_fd` (closed here), when not -1, is
  // its descriptor `config_target`.
  bool Spawn(const std::string& name, std::vector<std::string> argv, std::vector<std::string> env, int config_fd,
             int config_target, std::string* error);
  Attempt WaitReady(int timeout_ms, std::string* error);
  void EndAll();

  std::vector<Engine> engines_;
  std::unordered_set<int> own_ports_;  // the core's own listeners: no engine port is one of them
  int restarts_ = 0;
};

// "exited with status 1", "was killed by signal 9".
std::string DescribeWaitStatus(int status);

}  // namespace proxy_core
