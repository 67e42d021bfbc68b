#include "browser/update_installer.h"

#include "browser/app_paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "browser/update_staging.h"
#include "engine/cef_log.h"
#include "platform/process.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;

// The launcher's program. It never sees data as code: the installer, its
// switches and the executable arrive as positional parameters and are passed
// on as separate arguments.
//   $1 installer   $2 "/S"   $3 "/D=<program folder>"   $4 executable
//   $5... the arguments the browser starts again with (its start mode)
//   fd 3: the read end of the pipe whose write end the browser holds.
constexpr char kLauncherScript[] =
    "exec 0</dev/null\n"
    "read -r _ <&3\n"
    "exec 3<&-\n"
    "\"$1\" \"$2\" \"$3\"\n"
    "shift 3\n"
    "exec \"$@\"\n";

}  // namespace

bool CanSelfUpdate() {
  const fs::path executable = GetExePath();
  return !executable.empty() && CanSelfUpdateAt(executable);
}

bool CanSelfUpdateAt(const fs::path& executable) {
  const fs::path folder = executable.parent_path();
  std::error_code error;
  if (!fs::is_regular_file(executable, error)) return false;
  if (!fs::is_directory(fs::symlink_status(folder / "ui", error))) return false;
  if (fs::exists(folder / "CMakeCache.txt", error)) return false;
  const fs::path probe = folder / kSelfUpdateProbeName;
  const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  unlink(probe.c_str());
  return true;
}

std::vector<std::string> InstallerArguments(const InstallerLaunch& launch) {
  return {launch.installer.string(), "/S", "/D=" + launch.executable.parent_path().string()};
}

bool StartInstallerLauncher(const InstallerLaunch& launch_in, int waitFd) {
  std::error_code error;
  InstallerLaunch launch;
  launch.installer = fs::absolute(launch_in.installer, error);
  if (error) return false;
  launch.executable = fs::absolute(launch_in.executable, error);
  if (error) return false;
  launch.restartArguments = launch_in.restartArguments;
  // The file is run by its path later; what runs must be what was verified.
  if (!VerifyStagedInstaller(launch.installer)) {
    LOG(WARNING) << "Staged update installer failed verification: " << launch.installer;
    return false;
  }
  fs::permissions(launch.installer, fs::perms::owner_exec | fs::perms::owner_read, fs::perm_options::add,
                  error);
  if (error) {
    LOG(WARNING) << "Cannot make the update installer executable: " << error.message();
    return false;
  }
  platform::SpawnOptions options;
  options.argv = {"/bin/sh", "-c", kLauncherScript, "ombrix-update"};
  for (const std::string& arg : InstallerArguments(launch)) options.argv.push_back(arg);
  options.argv.push_back(launch.executable.string());
  for (const std::string& arg : launch.restartArguments) options.argv.push_back(arg);
  options.fd_map = {{3, waitFd}};
  options.detach = true;
  options.quiet = true;
  options.working_dir = launch.executable.parent_path().string();
  std::string spawn_error;
  if (!platform::Spawn(options, &spawn_error)) {
    LOG(WARNING) << "Cannot start the update launcher: " << spawn_error;
    return false;
  }
  return true;
}

bool LaunchUpdateInstaller(const fs::path& installer, const std::vector<std::string>& restartArguments) {
  const fs::path executable = GetExePath();
  if (executable.empty()) return false;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  const bool started = StartInstallerLauncher({installer, executable, restartArguments}, fds[0]);
  close(fds[0]);
  // On success the write end stays open on purpose: it closes when this
  // process ends, and that is the launcher's signal to go on.
  if (!started) close(fds[1]);
  return started;
}

}  // namespace quorl
