// Starting the browser engine behind a request context: one Chromium process
// per context, headless unless OMBRIX_HEADFUL is set, its DevTools endpoint on
// a pipe, its profile in the context's folder, its crash reports inside the
// profile, a temporary folder its instance socket fits under, and no way to
// start another application by itself (external_launch_guard.h). The process
// belongs to its own process group and gets SIGKILL when we die; a stop
// returns once every process of the group is gone. The executable is
// $QUORL_CHROMIUM, else Debian's /usr/lib/chromium/chromium, else "chromium"
// on PATH.
//
// EngineProcess is the seam tests use: SetEngineProcessFactory swaps the real
// launcher for an in-process fake speaking the same protocol. Any thread.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/devtools_transport.h"

namespace cef_engine {

struct EngineLaunchOptions {
  std::string user_data_dir;
  std::vector<std::string> extension_dirs;  // unpacked extensions to load
  std::string accept_language;              // "en-US,en"; empty keeps Chromium's
  std::string locale;                       // "de"; the interface language, empty keeps Chromium's
  // Further "--name[=value]" switches (from the application's command line).
  std::vector<std::string> extra_switches;
};

class EngineProcess {
 public:
  virtual ~EngineProcess() = default;
  virtual DevToolsTransport* transport() = 0;
  // Waits up to grace_ms for the process to end by itself (after a
  // Browser.close), then ends it; with no grace, ends it at once.
  // Synchronous; idempotent.
  virtual void Stop(int grace_ms) = 0;
  virtual pid_t pid() const = 0;
};

using EngineProcessFactory =
    std::function<std::unique_ptr<EngineProcess>(const EngineLaunchOptions& options, std::string* error)>;

// Starts a process through the installed factory (the real launcher when none
// is set). An empty locale or language list is filled from the application's
// CefSettings (locale, accept_language_list; the list falls back to the
// locale). Null with `error` set when it cannot start.
std::unique_ptr<EngineProcess> LaunchEngineProcess(const EngineLaunchOptions& options, std::string* error);
// Null restores the real launcher.
void SetEngineProcessFactory(EngineProcessFactory factory);

// The user agent of a desktop Chrome of the version `version_output` names
// (what "chromium --version" prints); "" when it names none.
std::string BrowserUserAgent(const std::string& version_output);
// The argument vector of a real launch (program first). Exposed for tests.
std::vector<std::string> ChromiumArguments(const EngineLaunchOptions& options);
// The "NAME=value" entries a real launch adds to our environment.
std::vector<std::string> ChromiumEnvironment(const EngineLaunchOptions& options);
// The temporary folder Chromium is given: `temp_dir`, or "/tmp" when
// Chromium's instance socket would not fit under `temp_dir`.
std::string TempDirForChromium(const std::string& temp_dir);
// The profile's subfolder Chromium takes as its configuration folder (its
// crash reports among it).
inline constexpr char kEngineConfigFolder[] = "EngineConfig";
std::string FindChromiumExecutable();

}  // namespace cef_engine
