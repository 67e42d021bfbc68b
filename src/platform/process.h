// Child processes: started from an argument vector (never through a shell),
// optionally tied to our life (parent-death signal, own process group) or
// detached. Starting one never copies our address space, so it costs the same
// in a large process as in a small one. Any thread, but the parent-death
// signal follows the THREAD that spawned: spawn a child that dies with us from
// a thread that lives as long as we need the child. The caller owns the pid
// and reaps it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct SpawnOptions {
  std::vector<std::string> argv;  // argv[0] is looked up on PATH when it has no '/'
  // Extra "NAME=value" entries on top of our environment.
  std::vector<std::string> extra_env;
  // Child fd <- our fd, in the child before exec (e.g. {3, pipe_read}).
  std::vector<std::pair<int, int>> fd_map;
  bool die_with_parent = true;    // SIGKILL when we (the spawning thread) die
  bool new_process_group = true;  // so the whole tree can be signalled
  bool detach = false;            // outlives us: no death signal, not our child
  bool quiet = false;             // stdout and stderr to /dev/null
  std::string working_dir;
};

// The child's pid, or no value with `error` set when it could not start
// (including an executable that is missing: exec failure is reported, not
// hidden behind a pid). A detached child is reparented and gives pid 0.
std::optional<pid_t> Spawn(const SpawnOptions& options, std::string* error = nullptr);

// Sends `signal` to the child's process group (or the child when it has none).
void SignalProcess(pid_t pid, int signal);
// Waits up to timeout_ms for the child to end; true when it was reaped.
bool WaitForExit(pid_t pid, int timeout_ms, int* exit_status = nullptr);
// SIGTERM, a grace period, then SIGKILL; always reaps.
void StopProcess(pid_t pid, int grace_ms);

}  // namespace platform
