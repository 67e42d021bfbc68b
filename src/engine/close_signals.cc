#include "engine/close_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>

#include "engine/cef_log.h"
#include "engine/cef_task.h"

namespace cef_engine {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

std::atomic<int> g_signal_write_fd{-1};

void OnSignal(int signal_number) {
  const int saved_errno = errno;
  const int fd = g_signal_write_fd.load();
  const unsigned char byte = static_cast<unsigned char>(signal_number);
  if (fd >= 0) (void)!::write(fd, &byte, 1);
  errno = saved_errno;
}

class QuitLoopTask : public CefTask {
 public:
  void Execute() override { CefQuitMessageLoop(); }
  IMPLEMENT_REFCOUNTING(QuitLoopTask);
};

struct Watcher {
  int signal_fds[2] = {-1, -1};
  int stop_fds[2] = {-1, -1};
  struct sigaction previous[kSignalCount];
  bool installed = false;
  std::thread thread;

  bool Start() {
    if (::pipe2(signal_fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    if (::pipe2(stop_fds, O_CLOEXEC) != 0) return false;
    g_signal_write_fd.store(signal_fds[1]);
    for (int i = 0; i < kSignalCount; ++i) {
      struct sigaction action = {};
      action.sa_handler = OnSignal;
      sigemptyset(&action.sa_mask);
      action.sa_flags = SA_RESTART;
      ::sigaction(kSignals[i], &action, &previous[i]);
    }
    installed = true;
    thread = std::thread([this] { Run(); });
    return true;
  }

  void Run() {
    bool asked = false;
    while (true) {
      pollfd fds[2] = {{signal_fds[0], POLLIN, 0}, {stop_fds[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      unsigned char byte = 0;
      while (::read(signal_fds[0], &byte, 1) == 1) {
        if (asked) {
          // Asked twice: the person wants out now.
          ::signal(byte, SIG_DFL);
          ::raise(byte);
          continue;
        }
        asked = true;
        LOG(INFO) << "signal " << static_cast<int>(byte) << " received; closing";
        CefPostTask(TID_UI, new QuitLoopTask());
      }
    }
  }

  void Stop() {
    if (installed) {
      for (int i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &previous[i], nullptr);
    }
    g_signal_write_fd.store(-1);
    if (thread.joinable()) {
      const char wake = 1;
      (void)!::write(stop_fds[1], &wake, 1);
      thread.join();
    }
    for (int fd : {signal_fds[0], signal_fds[1], stop_fds[0], stop_fds[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
};

}  // namespace

LifecycleHook CloseSignalsHook() {
  auto watcher = std::make_shared<std::unique_ptr<Watcher>>();
  LifecycleHook hook;
  hook.on_initialize = [watcher] {
    auto started = std::make_unique<Watcher>();
    if (started->Start()) {
      *watcher = std::move(started);
    } else {
      started->Stop();
      LOG(WARNING) << "termination signals will end the process without closing the browser";
    }
    return true;
  };
  hook.on_shutdown = [watcher] {
    if (*watcher) (*watcher)->Stop();
    watcher->reset();
  };
  return hook;
}

}  // namespace cef_engine
