// The proxy core child process: finding its executable and running it as
// "<binary> run -c /dev/fd/<n>" in the user-data folder, its configuration
// handed in as a sealed memory file (proxy_core_launch.h). The child gets the
// parent-death signal and its own process group, so it dies with the browser
// even when the browser ends abnormally, and Stop kills the whole group at
// once and reaps it. Owned by the proxy manager; UI thread only.
#pragma once

#include <sys/types.h>

#include <filesystem>

#include "platform/file_descriptor.h"

namespace quorl {

// The core's exit status when the port of one of its listeners was in use:
// taken after its pick by something the hold did not keep out
// (proxy_core_launch.h). Its next start needs new ports, not a wait.
inline constexpr int kCorePortTakenStatus = 5;

// The core executable: QUORL_PROXY_CORE_BIN when it names a regular file,
// else the first regular file among the candidates beside the UI folder
// (`uiDir`'s parent: "proxy-core/sing-box", "third_party/proxy-core/sing-box"),
// in the user-data folder ("ProxyCore/sing-box"), and in /opt/homebrew/bin,
// /usr/local/bin and /usr/bin. A candidate counts only when its folder and
// the file belong to the user or to root and neither is writable by others.
// An empty path when none is found.
std::filesystem::path FindProxyCoreBinary(const std::filesystem::path& uiDir,
                                          const std::filesystem::path& userDataDir);

class ProxyCoreProcess {
 public:
  ProxyCoreProcess() = default;
  ~ProxyCoreProcess() { Stop(); }
  ProxyCoreProcess(const ProxyCoreProcess&) = delete;
  ProxyCoreProcess& operator=(const ProxyCoreProcess&) = delete;

  // Kills any running child (reaped in the background, without waiting for
  // it), then starts a new one reading its configuration from `config` (a
  // sealed memory file; the child gets a descriptor of its own). false (with
  // a warning in the log) when it could not be started.
  bool Start(const std::filesystem::path& binary, const platform::UniqueFd& config,
             const std::filesystem::path& workDir);
  // Kills the child's process group and reaps it. Harmless without a child.
  void Stop();
  // true while the child started last has not exited.
  bool IsRunning();
  // The exit status of the child started last once IsRunning saw it end by
  // itself; -1 before that, after Stop, and when a signal ended it.
  int exitStatus() const { return exitStatus_; }

 private:
  pid_t pid_ = 0;
  bool exited_ = false;  // reaped; pid_ must not be signalled any more
  int exitStatus_ = -1;
};

}  // namespace quorl
