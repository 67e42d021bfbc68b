#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace platform {
namespace {

// Runs in the forked child: only async-signal-safe calls from here on.
[[noreturn]] void ExecChild(const SpawnOptions& options, pid_t parent, char* const* argv, char* const* envp,
                            int report_fd) {
  if (options.new_process_group) setpgid(0, 0);
  if (options.die_with_parent && !options.detach) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
  }
  // Move sources out of the way of targets before mapping them.
  for (const auto& [target, source] : options.fd_map) {
    (void)target;
    if (source < 100) {
      const int moved = fcntl(source, F_DUPFD, 100);
      if (moved < 0) _exit(127);
      for (auto& entry : const_cast<std::vector<std::pair<int, int>>&>(options.fd_map)) {
        if (entry.second == source) entry.second = moved;
      }
    }
  }
  for (const auto& [target, source] : options.fd_map) {
    if (dup2(source, target) < 0) _exit(127);
  }
  if (options.quiet) {
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      dup2(null_fd, 1);
      dup2(null_fd, 2);
    }
  }
  if (!options.working_dir.empty() && chdir(options.working_dir.c_str()) != 0) {
    const int err = errno;
    (void)!write(report_fd, &err, sizeof err);
    _exit(127);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
  execvpe(argv[0], argv, envp);
  const int err = errno;
  (void)!write(report_fd, &err, sizeof err);
  _exit(127);
}

}  // namespace

std::optional<pid_t> Spawn(const SpawnOptions& options_in, std::string* error) {
  if (options_in.argv.empty()) {
    if (error) *error = "no program";
    return std::nullopt;
  }
  SpawnOptions options = options_in;
  std::vector<char*> argv;
  for (auto& arg : options.argv) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_storage;
  for (char** e = environ; e && *e; ++e) env_storage.emplace_back(*e);
  for (const auto& extra : options.extra_env) {
    const std::string name = extra.substr(0, extra.find('=') + 1);
    for (auto it = env_storage.begin(); it != env_storage.end();) {
      it = it->compare(0, name.size(), name) == 0 ? env_storage.erase(it) : it + 1;
    }
    env_storage.push_back(extra);
  }
  std::vector<char*> envp;
  for (auto& entry : env_storage) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // The child reports an exec failure through a close-on-exec pipe.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    if (error) *error = std::strerror(errno);
    return std::nullopt;
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    if (error) *error = std::strerror(errno);
    close(report[0]);
    close(report[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    close(report[0]);
    if (options.detach) {
      setsid();
      const pid_t grandchild = fork();
      if (grandchild != 0) _exit(grandchild < 0 ? 127 : 0);
    }
    ExecChild(options, parent, argv.data(), envp.data(), report[1]);
  }
  close(report[1]);
  int child_errno = 0;
  ssize_t n;
  do {
    n = read(report[0], &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  if (options.detach) waitpid(pid, nullptr, 0);
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    if (!options.detach) waitpid(pid, nullptr, 0);
    if (error) *error = options.argv[0] + ": " + std::strerror(child_errno);
    return std::nullopt;
  }
  return options.detach ? 0 : pid;
}

void SignalProcess(pid_t pid, int signal) {
  if (pid <= 0) return;
  if (getpgid(pid) == pid) {
    kill(-pid, signal);
  } else {
    kill(pid, signal);
  }
}

bool WaitForExit(pid_t pid, int timeout_ms, int* exit_status) {
  if (pid <= 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      if (exit_status) *exit_status = status;
      return true;
    }
    if (r < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void StopProcess(pid_t pid, int grace_ms) {
  if (pid <= 0) return;
  SignalProcess(pid, SIGTERM);
  if (WaitForExit(pid, grace_ms)) return;
  SignalProcess(pid, SIGKILL);
  WaitForExit(pid, 5000);
}

}  // namespace platform
