/*
 * Runs a gtest test a second time in a child process: the outer run starts the same program under
 * `unshare` with a filter naming the current test, and the inner run knows itself by an
 * environment variable set to 1. The outer run first probes whether such a namespace can be made,
 * then sends the child's output to a file in a temporary folder and judges the result from the
 * exit status and that text. The inner run brings the loopback up once, on its first check.
 */
#include "support/private_network.h"

#include <fcntl.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace test_support {
namespace {

constexpr char kInsideVariable[] = "OMBRIX_TEST_PRIVATE_NETWORK";

bool BringLoopbackUp(std::string* error) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  // The flags are read first and written back with IFF_UP added, so the others keep their values;
  // an interface already up is left alone.
  if (up && !(request.ifr_flags & IFF_UP)) {
    request.ifr_flags |= IFF_UP;
    up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  // errno is read before close, which could overwrite it.
  if (!up) *error = std::strerror(errno);
  ::close(fd);
  return up;
}

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

bool InPrivateNetwork() {
  const char* inside = std::getenv(kInsideVariable);
  if (!inside || std::strcmp(inside, "1") != 0) return false;
  // The static initialiser runs on the first call alone, so a failure is reported once and later
  // calls return the same answer.
  static const bool up = [] {
    std::string error;
    const bool ok = BringLoopbackUp(&error);
    if (!ok) ADD_FAILURE() << "cannot bring the private loopback up: " << error;
    return ok;
  }();
  return up;
}

PrivateNetworkRun RunTestInPrivateNetwork(int timeout_ms) {
  PrivateNetworkRun run;
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::error_code ignored;
  // Resolved here because unshare would find its own program behind /proc/self/exe.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ignored);
  // A namespace that cannot be made here (user namespaces switched off).
  std::string error;
  platform::SpawnOptions probe_options;
  // Running `true` separates a refused namespace, which leaves started false, from a test that
  // fails inside one.
  probe_options.argv = {"unshare", "--map-current-user", "--net", "true"};
  probe_options.quiet = true;
  const auto probe = platform::Spawn(probe_options, &error);
  int status = -1;
  if (!probe || !platform::WaitForExit(*probe, timeout_ms, &status) || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    run.output = "no private network namespace here (unshare --map-current-user --net) " + error;
    return run;
  }
  TempDir dir;
  const std::filesystem::path log = dir.path() / "output.txt";
  const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  platform::SpawnOptions options;
  options.argv = {"unshare", "--map-current-user", "--net", "--", self.string(),
                  std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()};
  options.extra_env = {std::string(kInsideVariable) + "=1"};
  options.fd_map = {{1, log_fd}, {2, log_fd}};
  const auto pid = platform::Spawn(options, &error);
  ::close(log_fd);
  if (!pid) {
    run.output = "cannot start the private run: " + error;
    return run;
  }
  run.started = true;
  // The probe's time is not deducted: this wait gets the full timeout_ms again.
  const bool ended = platform::WaitForExit(*pid, timeout_ms, &status);
  if (!ended) platform::StopProcess(*pid, 1000);
  run.output = ReadAll(log);
  if (!ended) run.output += "\n(the private run did not end in time)";
  // A filter that matched nothing passes too: the run must have run it.
  run.passed = ended && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
               run.output.find("[  PASSED  ] 1 test") != std::string::npos;
  return run;
}

}  // namespace test_support
