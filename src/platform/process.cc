// Child processes without copying our address space. fork() of a large
// process (the browser, with its caches and a 10,000-node proxy store) copies
// its page tables: tens of milliseconds on the thread that starts the child,
// often the UI thread. Spawn instead clones a child that shares our memory and
// runs on a small stack of its own while we are suspended, until it has exec'd
// or failed (CLONE_VM | CLONE_VFORK, the way posix_spawn works; posix_spawn
// itself cannot set the parent-death signal).
//
// The child runs in our memory, so:
// - everything it needs is planned before the clone (SpawnPlan) and only read;
//   its one write of ours is `failure`, the step that failed and its errno
//   (errno itself is the calling thread's, as it shares our thread storage);
// - every signal is blocked around the clone, and the child puts each handled
//   signal back to its default before it unblocks them: none of our handlers
//   ever runs in it;
// - it calls only system-call wrappers: no allocation, locks or stdio.
#include "platform/process.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace platform {
namespace {

// More than any caller passes; the child keeps its working copy on its stack.
constexpr size_t kMaxMappedFds = 64;
// The child needs little more than execvpe's search buffers.
constexpr size_t kChildStackBytes = 256 * 1024;

enum FailedStep : int { kNoFailure = 0, kDeathSignal, kFdMap, kQuiet, kWorkingDir, kSession, kDetach, kExec };

const char* StepName(int step) {
  switch (step) {
    case kDeathSignal: return "parent-death signal";
    case kFdMap: return "passing descriptors";
    case kQuiet: return "/dev/null";
    case kWorkingDir: return "working folder";
    case kSession: return "new session";
    case kDetach: return "detaching";
    default: return "";
  }
}

struct SpawnPlan {
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const int* targets = nullptr;  // child fd targets[i] <- our fd sources[i]
  const int* sources = nullptr;
  size_t fd_count = 0;
  int fd_floor = 0;  // sources below it are first moved above every target
  const char* working_dir = nullptr;  // nullptr: ours
  bool new_process_group = false;
  bool death_signal = false;
  bool quiet = false;
  pid_t parent = 0;
  char* grandchild_stack = nullptr;  // top of the detached grandchild's stack; null unless detaching
  // Written by the child only; read after it exec'd or ended.
  volatile int failed_step = kNoFailure;
  volatile int failed_errno = 0;
};

[[noreturn]] void Fail(SpawnPlan* plan, FailedStep step) {
  plan->failed_errno = errno;
  plan->failed_step = step;
  _exit(127);
}

// Handlers are ours and would run in our memory: back to the default. SIGPIPE
// goes back to the default even when we ignore it, as programs expect. Other
// ignored signals stay ignored across exec, as they always do. (glibc refuses
// its own two internal signals here; nothing sends those to this process.)
void ResetHandledSignals() {
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction current;
    if (sigaction(sig, nullptr, &current) != 0) continue;
    const bool handled = (current.sa_flags & SA_SIGINFO) != 0 ||
                         (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
    if (!handled && !(sig == SIGPIPE && current.sa_handler == SIG_IGN)) continue;
    struct sigaction fallback;
    std::memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(sig, &fallback, nullptr);
  }
}

int ExecChild(void* arg) {
  SpawnPlan* plan = static_cast<SpawnPlan*>(arg);
  ResetHandledSignals();
  if (plan->new_process_group) setpgid(0, 0);
  if (plan->death_signal) {
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) Fail(plan, kDeathSignal);
    if (getppid() != plan->parent) _exit(127);  // we already died: the signal would never come
  }
  // Sources in the way of a target are moved above every target first, into
  // close-on-exec copies that vanish at exec; dup2 clears that flag on targets.
  int live[kMaxMappedFds];
  for (size_t i = 0; i < plan->fd_count; ++i) live[i] = plan->sources[i];
  for (size_t i = 0; i < plan->fd_count; ++i) {
    const int source = live[i];
    if (source >= plan->fd_floor) continue;
    const int moved = fcntl(source, F_DUPFD_CLOEXEC, plan->fd_floor);
    if (moved < 0) Fail(plan, kFdMap);
    for (size_t j = i; j < plan->fd_count; ++j) {
      if (live[j] == source) live[j] = moved;
    }
  }
  for (size_t i = 0; i < plan->fd_count; ++i) {
    if (dup2(live[i], plan->targets[i]) < 0) Fail(plan, kFdMap);
  }
  if (plan->quiet) {
    const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0 || dup2(null_fd, 1) < 0 || dup2(null_fd, 2) < 0) Fail(plan, kQuiet);
  }
  if (plan->working_dir && chdir(plan->working_dir) != 0) Fail(plan, kWorkingDir);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execvpe(plan->argv[0], plan->argv, plan->envp);
  Fail(plan, kExec);
}

// A detached program is our grandchild: this child starts a session, clones
// the grandchild (which execs while this one waits) and ends, leaving it to
// init; the caller reaps only this child.
int DetachChild(void* arg) {
  SpawnPlan* plan = static_cast<SpawnPlan*>(arg);
  if (setsid() < 0) Fail(plan, kSession);
  if (clone(ExecChild, plan->grandchild_stack, CLONE_VM | CLONE_VFORK | SIGCHLD, plan) < 0) Fail(plan, kDetach);
  _exit(0);
}

// An anonymous stack with a guard page below it; unmapped when done.
class ChildStack {
 public:
  ChildStack() {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_ = kChildStackBytes + page;
    void* base = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE,
                      -1, 0);
    if (base == MAP_FAILED) return;
    base_ = static_cast<char*>(base);
    mprotect(base_, page, PROT_NONE);
  }
  ~ChildStack() {
    if (base_) munmap(base_, size_);
  }
  ChildStack(const ChildStack&) = delete;
  ChildStack& operator=(const ChildStack&) = delete;

  bool ok() const { return base_ != nullptr; }
  char* top() const { return base_ + size_; }  // stacks grow down; mmap keeps it page aligned

 private:
  char* base_ = nullptr;
  size_t size_ = 0;
};

// Reaps a child that has ended or is about to.
void Reap(pid_t pid) {
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::optional<pid_t> Spawn(const SpawnOptions& options, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<pid_t> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (options.argv.empty()) return fail("no program");
  if (options.fd_map.size() > kMaxMappedFds) return fail("too many descriptors to pass");

  // exec never writes its arguments; the char* is only its old signature.
  std::vector<char*> argv;
  for (const auto& arg : options.argv) argv.push_back(const_cast<char*>(arg.c_str()));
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

  std::vector<int> targets, sources;
  int fd_floor = 100;
  for (const auto& [target, source] : options.fd_map) {
    targets.push_back(target);
    sources.push_back(source);
    fd_floor = std::max(fd_floor, target + 1);
  }

  SpawnPlan plan;
  plan.argv = argv.data();
  plan.envp = envp.data();
  plan.targets = targets.data();
  plan.sources = sources.data();
  plan.fd_count = targets.size();
  plan.fd_floor = fd_floor;
  plan.working_dir = options.working_dir.empty() ? nullptr : options.working_dir.c_str();
  plan.new_process_group = options.new_process_group;
  plan.death_signal = options.die_with_parent && !options.detach;
  plan.quiet = options.quiet;
  plan.parent = getpid();

  ChildStack stack;
  std::optional<ChildStack> grandchild_stack;
  if (options.detach) grandchild_stack.emplace();
  if (!stack.ok() || (grandchild_stack && !grandchild_stack->ok())) return fail(std::strerror(errno));
  if (grandchild_stack) plan.grandchild_stack = grandchild_stack->top();

  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  const pid_t pid = clone(options.detach ? DetachChild : ExecChild, stack.top(), CLONE_VM | CLONE_VFORK | SIGCHLD,
                          &plan);
  const int clone_errno = errno;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) return fail(std::strerror(clone_errno));

  // Here the child (or, detaching, the grandchild) has exec'd or has ended.
  if (options.detach) Reap(pid);
  if (plan.failed_step != kNoFailure) {
    if (!options.detach) Reap(pid);
    const int step = plan.failed_step;
    const std::string what = step == kExec ? options.argv[0]
                             : step == kWorkingDir ? options.argv[0] + ": " + options.working_dir
                                                   : options.argv[0] + ": " + StepName(step);
    return fail(what + ": " + std::strerror(plan.failed_errno));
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

// Woken by a pidfd, which becomes readable the moment the child ends, so a
// caller waiting for a child it just killed waits no longer than the kernel
// takes to end it; naps where there is no pidfd.
bool WaitForExit(pid_t pid, int timeout_ms, int* exit_status) {
  if (pid <= 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  bool reaped = false;
  while (true) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      if (exit_status) *exit_status = status;
      reaped = true;
      break;
    }
    if (r < 0 && errno != EINTR) break;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (pidfd >= 0) {
      pollfd ended{pidfd, POLLIN, 0};
      poll(&ended, 1, static_cast<int>(std::min<int64_t>(left.count(), 100)));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (pidfd >= 0) close(pidfd);
  return reaped;
}

void StopProcess(pid_t pid, int grace_ms) {
  if (pid <= 0) return;
  SignalProcess(pid, SIGTERM);
  if (WaitForExit(pid, grace_ms)) return;
  SignalProcess(pid, SIGKILL);
  WaitForExit(pid, 5000);
}

}  // namespace platform
