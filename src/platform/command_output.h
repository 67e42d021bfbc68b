// Runs a short-lived helper program (gdbus, xdg-mime, xdg-settings, a
// clipboard tool) from an argument vector, feeds it optional input and
// collects its standard output, all within a time limit. Never a shell.
// Any thread; blocks the caller for at most the time limit (plus a short
// grace period to reap a helper that had to be stopped).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

struct CommandResult {
  int exit_code = -1;  // -1 when the helper was ended by a signal
  std::string output;  // standard output (standard error is discarded)
};

// No value when the program could not be started or did not finish in
// time (it is then stopped). A helper that leaves a background child holding
// the output open (clipboard tools do) counts as finished once the helper
// itself has exited; the output read so far is returned. `extra_env` holds
// "NAME=value" entries that replace ours of the same name for the helper.
std::optional<CommandResult> RunCommand(const std::vector<std::string>& argv, const std::string& input = "",
                                        int timeout_ms = 2000, const std::vector<std::string>& extra_env = {});

// The executable file `name` names: the first one on PATH (its directory
// joined with the name, as found), or `name` itself when it holds a "/" and
// is one. "" when there is none. PATH unset searches /usr/local/bin,
// /usr/bin and /bin.
std::string FindProgram(const std::string& name);

// true when FindProgram finds `name`.
bool HasProgram(const std::string& name);

}  // namespace platform
