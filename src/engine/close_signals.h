// SIGTERM, SIGINT and SIGHUP while the engine runs: with no window manager
// they are how a person (or a service manager) closes the browser. The first
// one ends the message loop through a task on the UI thread, so the normal
// path after the loop runs (controller deleted, engine shut down); a second
// one ends the process at once with the signal's default action.
//
// The handler only writes the signal number into a pipe; a small watcher
// thread turns it into the task. Started and stopped with the engine as a
// lifecycle hook; the previous handlers are restored at shutdown.
#pragma once

#include "engine/cef_app.h"

namespace cef_engine {

LifecycleHook CloseSignalsHook();

}  // namespace cef_engine
