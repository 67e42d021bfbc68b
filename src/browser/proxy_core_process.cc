#include "browser/proxy_core_process.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "browser/file_util.h"
#include "engine/cef_log.h"
#include "platform/file_descriptor.h"
#include "platform/process.h"

namespace quorl {
namespace {

constexpr const char kCoreName[] = "sing-box";
constexpr int kReapTimeoutMs = 5000;
// Where the child finds its configuration.
constexpr int kConfigFd = 3;

bool IsRegularFile(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);  // follows symbolic links
}

// Owned by us or root and not writable by group or others.
bool IsTrustedEntry(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  if (info.st_uid != ::getuid() && info.st_uid != 0) return false;
  return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool IsTrustedCandidate(const std::filesystem::path& path) {
  return IsRegularFile(path) && IsTrustedEntry(path.parent_path()) && IsTrustedEntry(path);
}

}  // namespace

std::filesystem::path FindProxyCoreBinary(const std::filesystem::path& uiDir,
                                          const std::filesystem::path& userDataDir) {
  if (const char* configured = std::getenv("QUORL_PROXY_CORE_BIN")) {
    const std::filesystem::path path(configured);
    if (!path.empty() && IsRegularFile(path)) return path;
  }
  std::vector<std::filesystem::path> candidates;
  if (!uiDir.empty()) {
    const auto uiParent = uiDir.parent_path();
    candidates.push_back(uiParent / "proxy-core" / kCoreName);
    candidates.push_back(uiParent / "third_party" / "proxy-core" / kCoreName);
  }
  if (!userDataDir.empty()) candidates.push_back(userDataDir / "ProxyCore" / kCoreName);
  for (const char* dir : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"}) {
    candidates.push_back(std::filesystem::path(dir) / kCoreName);
  }
  for (const auto& candidate : candidates) {
    if (IsTrustedCandidate(candidate)) return candidate;
  }
  return {};
}

// A child still running is killed and left to a thread that reaps it: its
// replacement's ports were planned while it ran, so nothing waits for it to
// release its own, and a core with ten thousand listeners takes tens of
// milliseconds to end. (Stop, which frees the ports for a plan made after
// it, waits.)
bool ProxyCoreProcess::Start(const std::filesystem::path& binary, const platform::UniqueFd& config,
                             const std::filesystem::path& workDir) {
  if (pid_ > 0 && !exited_) {
    platform::SignalProcess(pid_, SIGKILL);
    std::thread([pid = pid_] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    pid_ = 0;
  }
  Stop();
  std::string error;
  if (!config.valid()) {
    LOG(WARNING) << "proxy core did not start: it has no configuration";
    return false;
  }
  // The child opens "/dev/fd/<n>" afresh, from the start of the file.
  platform::SpawnOptions options;
  options.argv = {binary.string(), "run", "-c", "/dev/fd/" + std::to_string(kConfigFd)};
  options.fd_map = {{kConfigFd, config.get()}};
  options.working_dir = workDir.string();
  options.die_with_parent = true;
  options.new_process_group = true;
  const auto pid = platform::Spawn(options, &error);
  if (!pid) {
    LOG(WARNING) << "proxy core did not start: " << error;
    return false;
  }
  pid_ = *pid;
  exited_ = false;
  return true;
}

void ProxyCoreProcess::Stop() {
  exitStatus_ = -1;
  if (pid_ <= 0) return;
  if (!exited_) {
    platform::SignalProcess(pid_, SIGKILL);  // the child leads its own group
    platform::WaitForExit(pid_, kReapTimeoutMs);
  }
  pid_ = 0;
  exited_ = false;
}

bool ProxyCoreProcess::IsRunning() {
  if (pid_ <= 0 || exited_) return false;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_ || (r < 0 && errno == ECHILD)) {
    exited_ = true;
    if (r == pid_ && WIFEXITED(status)) exitStatus_ = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) {
      LOG(WARNING) << "proxy core was killed by signal " << WTERMSIG(status);
    } else {
      // Status 4: one of its proxy engines ended, or did not start.
      LOG(WARNING) << "proxy core exited with status " << (WIFEXITED(status) ? WEXITSTATUS(status) : status);
    }
    return false;
  }
  return true;
}

}  // namespace quorl
