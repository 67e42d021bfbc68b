/*
 * Turns termination signals into an orderly window close, with a time limit. OnSignal passes the
 * signal number through a pipe to the Watcher's thread, whose poll loop posts CloseWindowsTask to
 * the UI thread and then counts down to EndBySignal. The handler and the thread share two
 * process-wide atomics: the pipe's write end and the flag that lifts the time limit.
 * CloseSignalsHook ties one Watcher to each engine run, and Stop must join the thread before the
 * pipes are closed.
 */
#include "engine/close_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "engine/cef_log.h"
#include "engine/cef_task.h"
#include "engine/cef_window.h"

namespace cef_engine {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

// -1 while no watcher listens; OnSignal then drops the signal.
std::atomic<int> g_signal_write_fd{-1};
// Set once the engine shuts down: from then on the close has reached its end
// and only a second signal cuts it short.
std::atomic<bool> g_shutdown_started{false};

void OnSignal(int signal_number) {
  // The handler can interrupt code that is about to read errno, and write may change it.
  const int saved_errno = errno;
  const int fd = g_signal_write_fd.load();
  const unsigned char byte = static_cast<unsigned char>(signal_number);
  if (fd >= 0) (void)!::write(fd, &byte, 1);
  errno = saved_errno;
}

// Asks every open window to close, as its close button would; the window's
// delegate decides. Without a window there is nothing to ask: the loop ends.
class CloseWindowsTask : public CefTask {
 public:
  void Execute() override {
    const std::vector<CefRefPtr<CefWindow>> windows = OpenWindows();
    if (windows.empty()) {
      CefQuitMessageLoop();
      return;
    }
    for (const CefRefPtr<CefWindow>& window : windows) window->Close();
  }
  IMPLEMENT_REFCOUNTING(CloseWindowsTask);
};

// Ends the process the way the signal would have without our handler.
[[noreturn]] void EndBySignal(int signal_number) {
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
  ::_exit(128 + signal_number);
}

struct Watcher {
  explicit Watcher(int deadline_ms) : close_deadline_ms(deadline_ms) {}

  const int close_deadline_ms;
  int signal_fds[2] = {-1, -1};
  int stop_fds[2] = {-1, -1};
  // Filled only once Start gets as far as sigaction, so Stop reads it only when `installed` is
  // set.
  struct sigaction previous[kSignalCount];
  bool installed = false;
  std::thread thread;

  bool Start() {
    g_shutdown_started.store(false);
    // Non-blocking at both ends: the handler can't hang on a full pipe, and Run's read loop ends
    // when the pipe is empty.
    if (::pipe2(signal_fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    if (::pipe2(stop_fds, O_CLOEXEC) != 0) return false;
    // Published before the handlers go in, so the first signal already finds the pipe.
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
    using Clock = std::chrono::steady_clock;
    int first_signal = 0;
    Clock::time_point deadline;
    while (true) {
      int timeout_ms = -1;
      // The flag doesn't wake poll. With a 10000 ms deadline and shutdown starting at 3000 ms,
      // poll still times out at 10000, then sees the flag here and waits without limit.
      if (first_signal && !g_shutdown_started.load()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
          LOG(ERROR) << "the browser did not close within " << close_deadline_ms << " ms of signal " << first_signal
                     << "; ending the process";
          EndBySignal(first_signal);
        }
        timeout_ms = static_cast<int>(left);
      }
      pollfd fds[2] = {{signal_fds[0], POLLIN, 0}, {stop_fds[0], POLLIN, 0}};
      if (::poll(fds, 2, timeout_ms) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      unsigned char byte = 0;
      // Drains all queued bytes: SIGTERM and SIGINT read in one pass count as first and second
      // signal.
      while (::read(signal_fds[0], &byte, 1) == 1) {
        // Asked twice: the person wants out now.
        if (first_signal) EndBySignal(byte);
        first_signal = byte;
        deadline = Clock::now() + std::chrono::milliseconds(close_deadline_ms);
        LOG(INFO) << "signal " << static_cast<int>(byte) << " received; closing the windows";
        CefPostTask(TID_UI, new CloseWindowsTask());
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
    // Closed after the join, since the thread polls these; -1 marks ends a failed Start never
    // opened.
    for (int fd : {signal_fds[0], signal_fds[1], stop_fds[0], stop_fds[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
};

}  // namespace

void NoteEngineShutdownStarted() { g_shutdown_started.store(true); }

LifecycleHook CloseSignalsHook(int close_deadline_ms) {
  // Both callbacks share this slot, which stays empty when Start fails.
  auto watcher = std::make_shared<std::unique_ptr<Watcher>>();
  LifecycleHook hook;
  hook.on_initialize = [watcher, close_deadline_ms] {
    auto started = std::make_unique<Watcher>(close_deadline_ms);
    if (started->Start()) {
      *watcher = std::move(started);
    } else {
      started->Stop();
      LOG(WARNING) << "termination signals will end the process without closing the browser";
    }
    // Initialization goes on even without the watcher.
    return true;
  };
  hook.on_shutdown = [watcher] {
    if (*watcher) (*watcher)->Stop();
    watcher->reset();
  };
  return hook;
}

}  // namespace cef_engine
