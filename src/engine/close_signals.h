// SIGTERM, SIGINT and SIGHUP while the engine runs: with no window manager
// they are how a person (or a service manager) closes the browser. The first
// one becomes the close request of every open top-level window (CefWindow::
// Close on the UI thread), so the program's own close path runs: its window
// delegate is asked, the session is written, tabs close, the loop quits.
// With no window open yet it ends the message loop instead. A second signal,
// or a close that has not reached engine shutdown within the deadline, ends
// the process at once with the first signal's default action.
//
// The handler only writes the signal number into a pipe; a small watcher
// thread turns it into the task and keeps the deadline. Started and stopped
// with the engine as a lifecycle hook; the previous handlers are restored at
// shutdown.
#pragma once

#include "engine/cef_app.h"

namespace cef_engine {

inline constexpr int kCloseDeadlineMs = 10000;

LifecycleHook CloseSignalsHook(int close_deadline_ms = kCloseDeadlineMs);
// Called as CefShutdown begins: the close has reached engine shutdown, so the
// deadline no longer applies (the engine's own stops are bounded); a second
// signal still ends the process at once.
void NoteEngineShutdownStarted();

}  // namespace cef_engine
