// The engine's application objects.
//
// BrowserApp (browser process): before the engine processes its command line
// it adds the enabled extension folders as "load-extension" (unless the
// user gave that switch), registers the "ombrix" scheme, creates and starts
// the one BrowserController when the engine's context is ready, answers a
// second launch (window to the front, its URLs opened), and after the loop
// hands the controller's restart request to the entry and deletes it.
//
// SubprocessApp (Chromium sub-processes other than renderers): registers the
// scheme, nothing else. RendererApp (renderer_app.h) does the same for
// renderers. Every process registers the scheme the same way.
//
// Main thread only (the engine's UI thread once the loop runs); made by the
// process entry and released when it returns.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "engine/cef_app.h"

namespace quorl {

class BrowserController;

// Registers "ombrix" as a standard, secure scheme.
void RegisterCustomSchemes(CefSchemeRegistrar* registrar);

// A RendererApp for exactly "renderer", a SubprocessApp for any other type.
CefRefPtr<CefApp> CreateSubprocessApp(const std::string& process_type);

class BrowserApp : public CefApp, public CefBrowserProcessHandler {
 public:
  BrowserApp();
  ~BrowserApp() override;

  // CefApp methods:
  void OnBeforeCommandLineProcessing(const CefString& process_type,
                                     CefRefPtr<CefCommandLine> command_line) override;
  void OnRegisterCustomSchemes(CefSchemeRegistrar* registrar) override;
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }

  // CefBrowserProcessHandler methods:
  void OnContextInitialized() override;
  // Always true: the engine never opens a window of its own for a relaunch.
  bool OnAlreadyRunningAppRelaunch(CefRefPtr<CefCommandLine> command_line,
                                   const CefString& current_directory) override;
  // Browsers the engine opens by itself get the adopting client.
  CefRefPtr<CefClient> GetDefaultClient() override;

  // After the loop: takes the controller's restart flag and installer path,
  // deletes the controller and returns the flag (false without a controller).
  bool TakeRestartRequest();
  // The installer path taken by TakeRestartRequest; empty for none.
  const std::filesystem::path& PendingInstallerPath() const { return installerPath; }

 private:
  std::unique_ptr<BrowserController> controller;
  std::filesystem::path installerPath;

  IMPLEMENT_REFCOUNTING(BrowserApp);
};

class SubprocessApp : public CefApp {
 public:
  // CefApp methods:
  void OnRegisterCustomSchemes(CefSchemeRegistrar* registrar) override;

 private:
  IMPLEMENT_REFCOUNTING(SubprocessApp);
};

}  // namespace quorl
