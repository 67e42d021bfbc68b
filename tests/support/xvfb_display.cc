#include "support/xvfb_display.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/command_output.h"
#include "platform/process.h"

namespace test_support {
namespace {

// How long Xvfb may take to say which display it serves, on a busy machine.
constexpr auto kStartDeadline = std::chrono::seconds(30);

}  // namespace

XvfbDisplay::XvfbDisplay(int width, int height) {
  if (!platform::HasProgram("Xvfb")) {
    why_ = "Xvfb is not installed (Debian package xvfb; scripts/setup.sh installs it)";
    return;
  }
  // The server picks a free display number itself and writes it on the
  // pipe once it takes connections. Choosing a number here by looking for
  // lock files raced with every other test and benchmark doing the same at
  // that moment (other builds on the machine too): two of them could end up
  // on one server, each seeing the other's windows, and one stopping the
  // server under the other.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    why_ = "no pipe for Xvfb's display number";
    return;
  }
  // Key auto-repeat is off ("-r"): on a loaded machine xdotool's release of
  // a typed key can come later than the repeat delay, and the server then
  // types the key twice (an address typed in a test once got "423327" for
  // its port 42327).
  platform::SpawnOptions options;
  options.argv = {"Xvfb", "-displayfd", "3", "-screen", "0",
                  std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp", "-noreset", "-r"};
  options.fd_map = {{3, fds[1]}};
  options.quiet = true;
  const std::optional<pid_t> pid = platform::Spawn(options, &why_);
  ::close(fds[1]);
  if (!pid) {
    ::close(fds[0]);
    return;
  }
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
  while (number.empty() || number.back() != '\n') {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd readable{fds[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[16];
    const ssize_t got = ::read(fds[0], buffer, sizeof(buffer));
    if (got <= 0) break;  // the server ended before it was ready
    number.append(buffer, static_cast<size_t>(got));
  }
  ::close(fds[0]);
  if (number.empty() || number.back() != '\n') {
    platform::StopProcess(*pid, 1000);
    why_ = "no Xvfb display came up";
    return;
  }
  number.pop_back();
  pid_ = *pid;
  name_ = ":" + number;
}

XvfbDisplay::~XvfbDisplay() {
  if (pid_ > 0) platform::StopProcess(pid_, 2000);
}

}  // namespace test_support
