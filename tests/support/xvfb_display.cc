#include "support/xvfb_display.h"

#include <unistd.h>

#include <filesystem>

#include "platform/command_output.h"
#include "platform/process.h"
#include "support/poll.h"

namespace test_support {

XvfbDisplay::XvfbDisplay(int width, int height) {
  if (!platform::HasProgram("Xvfb")) {
    why_ = "Xvfb is not installed (Debian package xvfb; scripts/setup.sh installs it)";
    return;
  }
  for (int number = 90; number < 190; ++number) {
    // A lock file or socket marks a display number in use.
    const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
    if (std::filesystem::exists(lock) || std::filesystem::exists(socket)) continue;
    platform::SpawnOptions options;
    options.argv = {"Xvfb", ":" + std::to_string(number), "-screen", "0",
                    std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp", "-noreset"};
    options.quiet = true;
    const std::optional<pid_t> pid = platform::Spawn(options, &why_);
    if (!pid) return;
    // Ours, not another run's that took the number at the same moment.
    if (PollUntil([&] { return std::filesystem::exists(socket); }, 10000, 20) && !platform::WaitForExit(*pid, 0)) {
      pid_ = *pid;
      name_ = ":" + std::to_string(number);
      return;
    }
    platform::StopProcess(*pid, 1000);
  }
  why_ = "no Xvfb display came up";
}

XvfbDisplay::~XvfbDisplay() {
  if (pid_ > 0) platform::StopProcess(pid_, 2000);
}

}  // namespace test_support
