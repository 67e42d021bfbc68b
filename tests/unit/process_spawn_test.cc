// Starting child processes: what the child gets (arguments, environment,
// folder, descriptors passed even when they collide, quiet output, its own
// group, default signal handling and an empty mask), failures reported as
// errors rather than as a pid, detached children left to init, the
// parent-death signal tied to the spawning thread, and spawns from several
// threads at once (the child shares our memory until it execs).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "support/poll.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

std::string ReadAll(int fd) {
  std::string text;
  char buffer[512];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// The hexadecimal signal set `field` ("SigBlk", "SigIgn", "SigCgt") of a process.
unsigned long long SignalSet(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1), nullptr, 16);
  }
  ADD_FAILURE() << "no " << field << " for " << pid;
  return ~0ull;
}

std::string LinkTarget(const std::string& path) {
  char target[256] = {0};
  const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// Our children that are not yet reaped, as every thread of ours sees them.
std::vector<pid_t> UnreapedChildren() {
  std::vector<pid_t> children;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream list(task.path() / "children");
    for (pid_t pid; list >> pid;) children.push_back(pid);
  }
  std::sort(children.begin(), children.end());
  return children;
}

unsigned long long Bit(int signal) { return 1ull << (signal - 1); }

TEST(SpawnTest, ChildGetsArgumentsEnvironmentFolderAndCrossedDescriptors) {
  test_support::TempDir dir;
  // Two pipes whose write ends sit at 40 and 41 here and are passed crossed:
  // each source is the other's target, which a naive dup2 order would lose.
  int a[2], b[2];
  ASSERT_EQ(pipe(a), 0);
  ASSERT_EQ(pipe(b), 0);
  ASSERT_EQ(dup2(a[1], 40), 40);
  ASSERT_EQ(dup2(b[1], 41), 41);
  close(a[1]);
  close(b[1]);
  SpawnOptions options;
  options.argv = {"bash", "-c", "printf '%s %s %s' \"$0\" \"$GREETING\" \"$(pwd)\" >&41; exec ls /proc/self/fd >&40",
                  "first"};
  options.extra_env = {"GREETING=hello", "HOME=/nowhere"};
  options.fd_map = {{40, 41}, {41, 40}};
  options.working_dir = dir.path().string();
  std::string error;
  const auto pid = Spawn(options, &error);
  ASSERT_TRUE(pid) << error;
  close(40);
  close(41);
  // Our 40 (pipe a) is the child's 41, and our 41 (pipe b) its 40.
  EXPECT_EQ(ReadAll(a[0]), "first hello " + dir.path().string());
  // The child holds 40 and 41 and none of the copies made to move them.
  std::istringstream fds(ReadAll(b[0]));
  std::vector<int> open;
  for (int fd; fds >> fd;) open.push_back(fd);
  EXPECT_NE(std::find(open.begin(), open.end(), 40), open.end());
  EXPECT_NE(std::find(open.begin(), open.end(), 41), open.end());
  // The copies are made at 100 and above; there the child may hold only what
  // it inherited from us (our own parent may hand us such descriptors).
  for (int fd : open) {
    if (fd >= 100) EXPECT_NE(fcntl(fd, F_GETFD), -1) << "a moved descriptor leaked into the child: " << fd;
  }
  int status = 0;
  ASSERT_TRUE(WaitForExit(*pid, 10000, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(a[0]);
  close(b[0]);
}

// Our handlers, ignored SIGPIPE and blocked signals are ours: the child starts
// with default handling, an empty mask and output to /dev/null when quiet;
// our own mask is as it was.
TEST(SpawnTest, ChildStartsQuietInItsOwnGroupWithDefaultSignals) {
  struct sigaction handler {}, old_usr1 {}, old_pipe {};
  handler.sa_handler = [](int) {};
  sigaction(SIGUSR1, &handler, &old_usr1);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old_pipe);
  sigset_t usr2, mask_before, mask_after;
  sigemptyset(&usr2);
  sigaddset(&usr2, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &usr2, &mask_before);
  sigset_t mask_with_usr2;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask_with_usr2);

  SpawnOptions options;
  options.argv = {"sleep", "30"};
  options.quiet = true;
  std::string error;
  const auto pid = Spawn(options, &error);
  pthread_sigmask(SIG_SETMASK, nullptr, &mask_after);
  pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
  sigaction(SIGUSR1, &old_usr1, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  ASSERT_TRUE(pid) << error;

  for (int sig = 1; sig < 32; ++sig) {
    EXPECT_EQ(sigismember(&mask_after, sig), sigismember(&mask_with_usr2, sig)) << "our mask changed for " << sig;
  }
  // Spawn returns once the child has exec'd: what /proc shows is final.
  EXPECT_EQ(getpgid(*pid), *pid);
  EXPECT_EQ(LinkTarget("/proc/" + std::to_string(*pid) + "/fd/1"), "/dev/null");
  EXPECT_EQ(LinkTarget("/proc/" + std::to_string(*pid) + "/fd/2"), "/dev/null");
  EXPECT_EQ(SignalSet(*pid, "SigBlk"), 0u);
  EXPECT_EQ(SignalSet(*pid, "SigIgn") & Bit(SIGPIPE), 0u);
  StopProcess(*pid, 5000);
}

TEST(SpawnTest, FailuresAreReportedAsErrorsNotPids) {
  test_support::TempDir dir;
  const std::string not_executable = (dir / "script").string();
  std::ofstream(not_executable) << "#!/bin/sh\n";
  chmod(not_executable.c_str(), 0644);
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    std::string working_dir;
    bool detach;
    std::vector<std::string> error_has;  // parts of the error text
  };
  const Case cases[] = {
      {"no program", {}, "", false, {"no program"}},
      {"missing on PATH", {"ombrix-no-such-program"}, "", false, {"ombrix-no-such-program", "No such file"}},
      {"missing by path", {"/nonexistent/prog"}, "", false, {"/nonexistent/prog", "No such file"}},
      {"not executable", {not_executable}, "", false, {"Permission denied"}},
      {"missing folder", {"true"}, (dir / "gone").string(), false, {(dir / "gone").string(), "No such file"}},
      {"detached and missing", {"ombrix-no-such-program"}, "", true, {"ombrix-no-such-program", "No such file"}},
  };
  const std::vector<pid_t> children_before = UnreapedChildren();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SpawnOptions options;
    options.argv = c.argv;
    options.working_dir = c.working_dir;
    options.detach = c.detach;
    std::string error;
    EXPECT_FALSE(Spawn(options, &error).has_value());
    for (const auto& part : c.error_has) EXPECT_NE(error.find(part), std::string::npos) << error;
  }
  // Every failed child was reaped: none is left for us to wait for.
  EXPECT_EQ(UnreapedChildren(), children_before);
}

TEST(SpawnTest, DetachedChildIsNotOurs) {
  test_support::TempDir dir;
  const std::string pid_file = (dir / "pid").string();
  SpawnOptions options;
  options.argv = {"sh", "-c", "echo $$ > \"$0.tmp\" && mv \"$0.tmp\" \"$0\" && exec sleep 30", pid_file};
  options.detach = true;
  std::string error;
  const auto pid = Spawn(options, &error);
  ASSERT_TRUE(pid) << error;
  EXPECT_EQ(*pid, 0);
  pid_t detached = 0;
  ASSERT_TRUE(test_support::PollUntil([&] { return bool(std::ifstream(pid_file) >> detached); }, 20000));
  EXPECT_EQ(waitpid(detached, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_NE(getsid(detached), getsid(0));
  kill(detached, SIGKILL);
}

// The death signal follows the thread that spawned, so a child spawned from a
// thread that ends is killed with it.
TEST(SpawnTest, ChildDiesWithTheThreadThatSpawnedIt) {
  std::optional<pid_t> pid;
  std::string error;
  std::thread([&] {
    SpawnOptions options;
    options.argv = {"sleep", "30"};
    pid = Spawn(options, &error);
  }).join();
  ASSERT_TRUE(pid) << error;
  int status = 0;
  ASSERT_TRUE(WaitForExit(*pid, 20000, &status));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST(SpawnTest, ThreadsSpawnAtOnce) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 10; ++i) {
        const int code = t * 10 + i;
        SpawnOptions options;
        options.argv = {"sh", "-c", "exit " + std::to_string(code)};
        const auto pid = Spawn(options);
        int status = 0;
        if (!pid || !WaitForExit(*pid, 20000, &status) || !WIFEXITED(status) || WEXITSTATUS(status) != code) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace platform
