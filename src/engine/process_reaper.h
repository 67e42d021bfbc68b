// Ending engine processes without blocking the UI thread: each stop runs on a
// thread of its own (wait for the process to close itself, then end it, then
// remove its temporary folder). JoinAll waits for every stop begun so far;
// CefShutdown calls it, so no process outlives the engine. Any thread.
#pragma once

#include <memory>
#include <string>

#include "engine/chromium_launcher.h"

namespace cef_engine {

// `remove_dir` (may be empty) is deleted once the process has ended.
void ReapProcess(std::unique_ptr<EngineProcess> process, int grace_ms, std::string remove_dir);
void JoinAllReapers();

}  // namespace cef_engine
