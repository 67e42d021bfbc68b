/*
 * Keeps one process-wide record of the engine's settings, application, hooks, schemes and exit
 * code, and drives start and stop from it. CefInitialize fills the record, lets the application
 * adjust the command line and register schemes, starts the threads and then runs the hooks in
 * order; CefShutdown runs them backwards and stops the threads after them. Other engine code
 * reaches the same record through the functions in cef_engine. The record's mutex is not
 * recursive, so hooks and application callbacks are called with it released, from copies taken
 * under it.
 */
#include "engine/cef_app.h"

#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "engine/cef_client.h"
#include "engine/chromium_launcher.h"
#include "engine/chromium_user_agent.h"
#include "engine/close_signals.h"
#include "engine/cef_log.h"
#include "engine/cef_render_process_handler.h"
#include "engine/cef_task.h"
#include "engine/process_singleton.h"
#include "engine/x11_desktop.h"

namespace {

struct AppState {
  std::mutex mutex;
  CefSettings settings;
  CefRefPtr<CefApp> app;
  // Preferred over app when a render process handler is looked up; while it is null, app is used.
  CefRefPtr<CefApp> renderer_app;
  std::vector<cef_engine::LifecycleHook> hooks;
  std::set<std::string> schemes;
  int exit_code = 0;
  // From CefInitialize to CefShutdown.
  std::shared_ptr<cef_engine::ChromiumUserAgent> user_agent;
};

AppState& State() {
  // The engine's own hooks come first: close signals are caught from here on,
  // and a second launch is told apart before anything else starts.
  static AppState* state = [] {
    // Never deleted, so the record can still be used while static objects are destroyed at exit.
    auto* created = new AppState();
    created->hooks = {cef_engine::CloseSignalsHook(), cef_engine::ProcessSingletonHook(),
                      cef_engine::DesktopWindowHook()};
    return created;
  }();
  return *state;
}

}  // namespace

bool CefSchemeRegistrar::AddCustomScheme(const CefString& scheme_name, int options) {
  if (scheme_name.empty()) return false;
  std::lock_guard<std::mutex> lock(State().mutex);
  // The set refuses a name it already holds: registering "app" twice gives true, then false.
  return State().schemes.insert(scheme_name.ToString()).second;
}

// Defined here because the header only forward-declares CefClient and CefRenderProcessHandler, and
// a CefRefPtr needs the full type to release its object.
CefRefPtr<CefClient> CefBrowserProcessHandler::GetDefaultClient() { return nullptr; }
CefRefPtr<CefRenderProcessHandler> CefApp::GetRenderProcessHandler() { return nullptr; }

int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void* windows_sandbox_info) {
  CefCommandLine::SetGlobalCommandLine(args.argc, args.argv);
  const std::string type = CefCommandLine::GetGlobalCommandLine()->GetSwitchValue("type");
  if (type.empty()) return -1;
  LOG(ERROR) << "this executable cannot run as a Chromium \"" << type
             << "\" sub-process: Chromium starts its own sub-processes";
  return 1;
}

bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application,
                   void* windows_sandbox_info) {
  AppState& state = State();
  // Without an argv, the global command line stays as it was.
  if (args.argv) CefCommandLine::SetGlobalCommandLine(args.argc, args.argv);
  std::vector<cef_engine::LifecycleHook> hooks;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.settings = settings;
    state.app = application;
    state.exit_code = 0;
    // Hooks run from this copy, so one may call SetExitCode without a deadlock. A hook added after
    // this point is not started in this run.
    hooks = state.hooks;
  }
  if (application) {
    CefRefPtr<CefCommandLine> line = CefCommandLine::GetGlobalCommandLine();
    application->OnBeforeCommandLineProcessing(CefString(), line);
    CefSchemeRegistrar registrar;
    // AddCustomScheme locks the mutex itself, so this call must stay outside the locked block
    // above.
    application->OnRegisterCustomSchemes(&registrar);
  }
  if (!cef_engine::StartThreads()) {
    cef_engine::SetExitCode(1);
    return false;
  }
  for (size_t i = 0; i < hooks.size(); ++i) {
    if (hooks[i].on_initialize && !hooks[i].on_initialize()) {
      // The hooks that did start are stopped again, newest first.
      for (size_t j = i; j-- > 0;) {
        // If hooks[2] refuses, i is 2 and this runs for hooks 1 and 0. The hook that refused gets
        // no on_shutdown.
        if (hooks[j].on_shutdown) hooks[j].on_shutdown();
      }
      cef_engine::StopThreads();
      std::lock_guard<std::mutex> lock(state.mutex);
      state.app = nullptr;
      return false;
    }
  }
  {
    // Asked now, once the engine runs, so the first Chromium that starts
    // finds the answer there.
    auto user_agent = std::make_shared<cef_engine::ChromiumUserAgent>(cef_engine::FindChromiumExecutable());
    std::lock_guard<std::mutex> lock(state.mutex);
    state.user_agent = std::move(user_agent);
  }
  if (application) {
    CefRefPtr<CefBrowserProcessHandler> handler = application->GetBrowserProcessHandler();
    if (handler) {
      // The task holds its own reference, which keeps the handler alive until the UI thread has
      // run it.
      struct ContextInitialized : public CefTask {
        explicit ContextInitialized(CefRefPtr<CefBrowserProcessHandler> h) : handler(h) {}
        void Execute() override { handler->OnContextInitialized(); }
        CefRefPtr<CefBrowserProcessHandler> handler;
        IMPLEMENT_REFCOUNTING(ContextInitialized);
      };
      CefPostTask(TID_UI, new ContextInitialized(handler));
    }
  }
  return true;
}

void CefShutdown() {
  cef_engine::NoteEngineShutdownStarted();
  AppState& state = State();
  std::vector<cef_engine::LifecycleHook> hooks;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    // Copied afresh, so hooks added since the start are shut down too.
    hooks = state.hooks;
  }
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) {
    if (it->on_shutdown) it->on_shutdown();
  }
  cef_engine::StopThreads();
  // Declared before the lock: locals go in reverse order, so the mutex is already free when this
  // reference is dropped.
  std::shared_ptr<cef_engine::ChromiumUserAgent> user_agent;
  std::lock_guard<std::mutex> lock(state.mutex);
  state.app = nullptr;
  user_agent = std::move(state.user_agent);
}

int CefGetExitCode() {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().exit_code;
}

namespace cef_engine {

// Refers to the record itself, not a copy: the next CefInitialize changes what a kept reference
// shows.
const CefSettings& CurrentSettings() { return State().settings; }

std::string EngineUserAgent(const std::string& executable) {
  std::shared_ptr<ChromiumUserAgent> user_agent;
  {
    std::lock_guard<std::mutex> lock(State().mutex);
    // The shared copy keeps the object alive through the call below, even if CefShutdown takes it
    // out of the record meanwhile.
    user_agent = State().user_agent;
  }
  return user_agent ? user_agent->For(executable) : AskUserAgent(executable);
}

CefRefPtr<CefApp> CurrentApp() {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().app;
}

void AddLifecycleHook(LifecycleHook hook) {
  std::lock_guard<std::mutex> lock(State().mutex);
  // Lands behind the engine's own three hooks, so it starts after them and stops before them.
  State().hooks.push_back(std::move(hook));
}

void SetExitCode(int code) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().exit_code = code;
}

bool IsRegisteredCustomScheme(const std::string& scheme) {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().schemes.count(scheme) > 0;
}

void SetRendererApp(CefRefPtr<CefApp> app) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().renderer_app = app;
}

CefRefPtr<CefRenderProcessHandler> CurrentRenderProcessHandler() {
  CefRefPtr<CefApp> app;
  {
    std::lock_guard<std::mutex> lock(State().mutex);
    app = State().renderer_app ? State().renderer_app : State().app;
  }
  return app ? app->GetRenderProcessHandler() : nullptr;
}

}  // namespace cef_engine
