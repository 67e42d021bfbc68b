#include "browser/browser_app.h"

#include <iostream>

#include "browser/app_main.h"
#include "browser/app_paths.h"
#include "browser/browser_controller.h"
#include "browser/default_client.h"
#include "browser/extension_startup.h"
#include "browser/i18n.h"
#include "browser/mcp_server.h"
#include "browser/renderer_app.h"
#include "engine/cef_log.h"
#include "engine/x11_desktop.h"

namespace quorl {
namespace {

constexpr char kScheme[] = "ombrix";

}  // namespace

void RegisterCustomSchemes(CefSchemeRegistrar* registrar) {
  registrar->AddCustomScheme(kScheme, CEF_SCHEME_OPTION_STANDARD | CEF_SCHEME_OPTION_SECURE);
}

CefRefPtr<CefApp> CreateSubprocessApp(const std::string& process_type) {
  if (process_type == "renderer") return new RendererApp();
  return new SubprocessApp();
}

BrowserApp::BrowserApp() = default;

BrowserApp::~BrowserApp() = default;

void BrowserApp::OnBeforeCommandLineProcessing(const CefString& process_type,
                                               CefRefPtr<CefCommandLine> command_line) {
  if (!process_type.empty()) return;
  // The engine calls this from inside CefInitialize: the folders and the
  // localisation state are fixed by then.
  const std::vector<std::string> locales = I18n::ExtensionLocaleCandidates();
  PrepareExtensionsAtStart(GetUserDataDir(), GetUiDir(), locales, command_line);
}

void BrowserApp::OnRegisterCustomSchemes(CefSchemeRegistrar* registrar) { RegisterCustomSchemes(registrar); }

void BrowserApp::OnContextInitialized() {
  controller.reset();
  controller = std::make_unique<BrowserController>();
  controller->Start();
  // Without a display nothing else shows that the browser is up.
  if (!cef_engine::DesktopWindowsActive() && controller->mcp) {
    std::cout << HeadlessStartLine(GetUserDataDir(), controller->mcp->StatusJson(),
                                   UnwritableDataFolder(GetUserDataDir()))
              << std::endl;
  }
}

CefRefPtr<CefClient> BrowserApp::GetDefaultClient() { return DefaultClientInstance(); }

bool BrowserApp::OnAlreadyRunningAppRelaunch(CefRefPtr<CefCommandLine> command_line,
                                             const CefString& current_directory) {
  LOG(INFO) << "second launch: " << command_line->GetCommandLineString().ToString();
  if (controller) controller->BringWindowToFront();
  // A launch that comes while this process is still starting (before the
  // controller exists) hands its URLs over all the same: they wait in the
  // pending list until the session is restored, as the first start's own do.
  OpenUrlArgs(command_line);
  return true;
}

bool BrowserApp::TakeRestartRequest() {
  if (!controller) return false;
  const bool restart = controller->restartRequested;
  installerPath = controller->pendingInstallerPath;
  controller.reset();
  return restart;
}

void SubprocessApp::OnRegisterCustomSchemes(CefSchemeRegistrar* registrar) { RegisterCustomSchemes(registrar); }

}  // namespace quorl
