// The process singleton: one browser process per user-data folder. The first
// process takes an exclusive lock on "SingletonLock" in the folder, listens on
// a Unix socket in a private runtime folder and writes that socket's path into
// the lock file. A later process on the same folder finds the lock taken,
// sends its command line and current folder over the socket and ends; the
// first process receives them through its relaunch handler.
//
// Only a peer running as the same user is heard or told anything. The lock
// is an flock on a close-on-exec descriptor, so it goes away with the
// process, also when it crashes, and child processes never hold it.
//
// Started by CefInitialize when root_cache_path is set (the hook below): the
// owner's relaunch handler posts OnAlreadyRunningAppRelaunch to the UI
// thread; a notified second launch makes CefInitialize fail with exit code 0.
// The listener runs on its own thread; Acquire and the destructor are called
// from the thread that owns the object.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/cef_app.h"

namespace cef_engine {

class ProcessSingleton {
 public:
  enum class Outcome {
    kOwner,     // this process holds the folder and listens
    kNotified,  // another process holds it and has our command line
    kFailed,    // another process holds it and could not be told
  };
  // Called on the listener thread with the second process's argv and
  // current folder.
  using RelaunchHandler = std::function<void(std::vector<std::string> argv, std::string current_directory)>;

  explicit ProcessSingleton(std::filesystem::path user_data_dir);
  // Stops listening, removes the socket and releases the lock.
  ~ProcessSingleton();
  ProcessSingleton(const ProcessSingleton&) = delete;
  ProcessSingleton& operator=(const ProcessSingleton&) = delete;

  // Becomes the owner, or hands `argv` and `current_directory` to the owner.
  // Waits at most `timeout_ms` for an owner that is still starting to listen.
  Outcome Acquire(const std::vector<std::string>& argv, const std::string& current_directory,
                  RelaunchHandler on_relaunch, int timeout_ms = 5000);

  std::filesystem::path lock_path() const { return user_data_dir_ / "SingletonLock"; }

 private:
  bool TryLock();
  bool StartListening();
  // true when the owner acknowledged the message.
  bool Notify(const std::vector<std::string>& argv, const std::string& current_directory);
  void ListenLoop();
  void ServeConnection(int fd);

  std::filesystem::path user_data_dir_;
  std::filesystem::path socket_path_;
  RelaunchHandler on_relaunch_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_fds_[2] = {-1, -1};
  std::thread listener_;
};

// The folder's instance lock held without listening, for as long as the
// object lives: for work that must never run beside a process that uses the
// folder (moving it). held() is false when another process holds the lock or
// the lock file cannot be opened. Release it before the folder's
// ProcessSingleton acquires: the two are separate lock holders even within
// one process.
class ScopedFolderLock {
 public:
  explicit ScopedFolderLock(const std::filesystem::path& folder);
  ~ScopedFolderLock();
  ScopedFolderLock(const ScopedFolderLock&) = delete;
  ScopedFolderLock& operator=(const ScopedFolderLock&) = delete;

  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The singleton as an engine lifecycle hook (see cef_app.h).
LifecycleHook ProcessSingletonHook();

}  // namespace cef_engine
