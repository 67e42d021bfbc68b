// Process-level engine entry points: CefMainArgs, CefSettings, CefApp and its
// browser-process handler, CefInitialize / CefShutdown / CefExecuteProcess /
// CefGetExitCode. Main thread only.
//
// Our executable is never started by Chromium as one of its sub-processes:
// Chromium runs its own. CefExecuteProcess therefore returns -1 (browser
// process) without a "type" switch and refuses to impersonate a sub-process
// with one.
#pragma once

#include <functional>
#include <string>

#include "engine/cef_base.h"
#include "engine/cef_command_line.h"
#include "engine/cef_string.h"

class CefClient;
class CefRenderProcessHandler;

struct CefMainArgs {
  CefMainArgs() = default;
  CefMainArgs(int argc_in, char** argv_in) : argc(argc_in), argv(argv_in) {}
  int argc = 0;
  char** argv = nullptr;
};

typedef enum {
  LOGSEVERITY_DEFAULT = 0,
  LOGSEVERITY_VERBOSE = 1,
  LOGSEVERITY_INFO = 2,
  LOGSEVERITY_WARNING = 3,
  LOGSEVERITY_ERROR = 4,
  LOGSEVERITY_FATAL = 5,
  LOGSEVERITY_DISABLE = 99,
} cef_log_severity_t;

struct CefSettings {
  int no_sandbox = 0;
  int multi_threaded_message_loop = 0;
  int command_line_args_disabled = 0;
  int persist_session_cookies = 0;
  cef_log_severity_t log_severity = LOGSEVERITY_DEFAULT;
  CefString browser_subprocess_path;
  CefString root_cache_path;
  CefString cache_path;
  CefString locale;
  CefString accept_language_list;
};

// Scheme options for CefSchemeRegistrar::AddCustomScheme.
enum {
  CEF_SCHEME_OPTION_NONE = 0,
  CEF_SCHEME_OPTION_STANDARD = 1 << 0,
  CEF_SCHEME_OPTION_LOCAL = 1 << 1,
  CEF_SCHEME_OPTION_DISPLAY_ISOLATED = 1 << 2,
  CEF_SCHEME_OPTION_SECURE = 1 << 3,
  CEF_SCHEME_OPTION_CORS_ENABLED = 1 << 4,
  CEF_SCHEME_OPTION_CSP_BYPASSING = 1 << 5,
  CEF_SCHEME_OPTION_FETCH_ENABLED = 1 << 6,
};

// Collects the custom schemes an application registers. The engine maps each
// registered scheme to an intercepted pseudo-origin (see the browser backend).
class CefSchemeRegistrar {
 public:
  // false for an empty or already registered name.
  bool AddCustomScheme(const CefString& scheme_name, int options);
};

class CefBrowserProcessHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnContextInitialized() {}
  virtual void OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> command_line) {}
  // A second launch on the same user-data folder; true when handled.
  virtual bool OnAlreadyRunningAppRelaunch(CefRefPtr<CefCommandLine> command_line,
                                           const CefString& current_directory) {
    return false;
  }
  virtual void OnScheduleMessagePumpWork(int64_t delay_ms) {}
  virtual CefRefPtr<CefClient> GetDefaultClient();
};

class CefApp : public virtual CefBaseRefCounted {
 public:
  virtual void OnBeforeCommandLineProcessing(const CefString& process_type,
                                             CefRefPtr<CefCommandLine> command_line) {}
  virtual void OnRegisterCustomSchemes(CefSchemeRegistrar* registrar) {}
  virtual CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() { return nullptr; }
  virtual CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler();
};

// -1 in the browser process; otherwise the sub-process's exit code.
int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void* windows_sandbox_info);
// Starts the engine threads and calls OnContextInitialized on the UI thread
// once the loop runs. false when the engine is already running or a hook
// refused (the exit code then says why).
bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application,
                   void* windows_sandbox_info);
void CefShutdown();
// The exit code a failed CefInitialize leaves for the process.
int CefGetExitCode();

namespace cef_engine {

// The settings and application given to CefInitialize (empty before).
const CefSettings& CurrentSettings();
CefRefPtr<CefApp> CurrentApp();

// Parts of the engine that start and stop with it (the process singleton, the
// browser backend) register here. An init hook returns false to fail
// CefInitialize with the exit code it sets through SetExitCode.
struct LifecycleHook {
  std::function<bool()> on_initialize;
  std::function<void()> on_shutdown;
};
void AddLifecycleHook(LifecycleHook hook);
void SetExitCode(int code);

// true when an application registered `scheme` through CefSchemeRegistrar.
bool IsRegisteredCustomScheme(const std::string& scheme);

}  // namespace cef_engine
