// The engine's one connection to the X server while the program runs on a
// desktop. Xlib is used on the UI thread only: a small watcher thread polls
// the connection's socket and, when the server has sent something, posts one
// task that reads every queued event on the UI thread and hands each to the
// native window it names. The watcher waits for that task before it polls
// again, so an unread socket never spins it; UI-thread calls that may have
// read events into Xlib's queue end with Flush, which posts the same task
// when events are waiting. Every event passes the input method first, which
// may take it (a key of a compose sequence, say).
//
// Made by the desktop-window lifecycle hook (x11_desktop.cc) and destroyed at
// engine shutdown after every window closed.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace cef_engine {

class X11EventSink {
 public:
  virtual ~X11EventSink() = default;
  virtual void OnXEvent(const XEvent& event) = 0;
};

class X11Connection {
 public:
  // Opens `display_name` (empty: $DISPLAY); null when no server answers.
  static std::unique_ptr<X11Connection> Open(const std::string& display_name);
  // The open connection, or null when the program runs without a desktop.
  static X11Connection* Current();
  static void SetCurrent(X11Connection* connection);
  ~X11Connection();

  Display* display() const { return display_; }
  int screen() const { return screen_; }
  Window root() const { return RootWindow(display_, screen_); }
  Atom atom(const char* name);
  // The input method for composed and foreign-script text (the user's, or
  // Xlib's own compose tables); null when the locale has none.
  XIM input_method() const { return input_method_; }

  // Events for `window` go to `sink` until it is removed. UI thread.
  void AddSink(Window window, X11EventSink* sink);
  void RemoveSink(Window window);
  // Sends what Xlib buffered and reads what is already queued. UI thread.
  void Flush();

 private:
  explicit X11Connection(Display* display);
  void WatchLoop();
  void DrainOnUi();

  Display* display_;
  int screen_;
  XIM input_method_ = nullptr;
  std::map<std::string, Atom> atoms_;
  std::map<Window, X11EventSink*> sinks_;
  int wake_fds_[2] = {-1, -1};
  std::thread watcher_;
  std::mutex mutex_;
  std::condition_variable drained_;
  bool drain_posted_ = false;  // guarded by mutex_
};

}  // namespace cef_engine
