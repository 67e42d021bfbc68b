// The program folder and the installer hand-over.
//
// CanSelfUpdate tells whether this copy of the browser may replace its own
// program files: the folder of the executable can be written and holds the
// uninstaller that an installed copy carries. Asked on the UI thread.
//
// LaunchUpdateInstaller is called by the process entry after the message loop
// has ended and the engine has shut down, just before the process exits. It
// checks the staged installer's digest once more, makes it executable and
// starts a detached launcher that waits until this process has ended, runs
// the installer with "/S" and "/D=<program folder>" (an argument vector, never
// a shell string) and waits for it, then starts the browser again, in the
// start mode it ran in, whatever the installer's outcome. When it answers false nothing was started and the
// entry starts the browser itself.
//
// The launcher learns of our exit from a pipe: it holds the read end, this
// process holds the only write end (close-on-exec) until it ends, so the
// launcher wakes at the end of file — also when this process is left a
// zombie, and without ever mistaking a reused process id for us.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quorl {

inline constexpr char kSelfUpdateProbeName[] = ".ombrix-update-probe";

// CanSelfUpdateAt for this process's own executable.
bool CanSelfUpdate();
// true for an installed copy this user may replace: the executable's folder
// holds the executable and a real "ui" folder (not a link: a build tree links
// "ui" to the sources), is no build tree (no CMakeCache.txt), and takes a
// probe file (removed at once). A copy run from a build folder, or installed
// where this user cannot write (a system package), never updates itself.
bool CanSelfUpdateAt(const std::filesystem::path& executable);

// What the launcher runs. The program folder is the executable's folder.
struct InstallerLaunch {
  std::filesystem::path installer;
  std::filesystem::path executable;
  // What the browser is started again with ("--headless", "--window").
  std::vector<std::string> restartArguments;
};

// The installer's argument vector: {installer, "/S", "/D=" + program folder}.
std::vector<std::string> InstallerArguments(const InstallerLaunch& launch);

// Verifies the staged installer, makes it executable by its owner and starts
// the detached launcher, which begins once every write end of the pipe whose
// read end is `waitFd` has been closed. The caller keeps its own descriptors.
// false (and nothing started) when any step fails.
bool StartInstallerLauncher(const InstallerLaunch& launch, int waitFd);

// The hand-over for this process: its own executable, a pipe whose write end
// stays open until the process ends. true when the launcher was started.
bool LaunchUpdateInstaller(const std::filesystem::path& installer, const std::vector<std::string>& restartArguments);

}  // namespace quorl
