/*
 * Turns the command line into a process role and runs that role to its exit code. The bridge and
 * sub-process roles return straight from AppMain, while the browser role passes through
 * CefExecuteProcess and then enters BrowserMain. There the order matters: the data folder is
 * settled first, the settings read from it build the localisation state, and that state feeds the
 * engine settings used to start the engine. Once the message loop ends, the engine is shut down
 * before any restart or installer launch.
 */
#include "browser/app_main.h"

#include <iostream>

#include "browser/app_paths.h"
#include "browser/file_util.h"
#include "browser/i18n.h"
#include "browser/mcp_stdio_bridge.h"
#include "browser/shell_util.h"
#include "browser/update_installer.h"
#include "browser/workspace_store.h"
#include "engine/cef_log.h"
#include "engine/cef_render_process_handler.h"
#include "engine/cef_task.h"

namespace quorl {

ProcessRole ProcessRoleFor(CefRefPtr<CefCommandLine> command_line) {
  if (command_line->HasSwitch("mcp")) return ProcessRole::kMcpBridge;
  if (!command_line->GetSwitchValue("type").empty()) return ProcessRole::kSubprocess;
  return ProcessRole::kBrowser;
}

// Only the names of the two switches are passed on, in this fixed order and without a value:
// "--window --headless=x" gives "--headless", "--window". A null command line gives an empty list.
std::vector<std::string> RestartArguments(CefRefPtr<CefCommandLine> command_line) {
  std::vector<std::string> arguments;
  for (const char* mode : {"headless", "window"}) {
    if (command_line && command_line->HasSwitch(mode)) arguments.push_back(std::string("--") + mode);
  }
  return arguments;
}

int AppMain(int argc, char** argv) {
  CefMainArgs main_args(argc, argv);
  CefRefPtr<CefCommandLine> command_line = CefCommandLine::CreateCommandLine();
  command_line->InitFromArgv(argc, argv);
  switch (ProcessRoleFor(command_line)) {
    case ProcessRole::kMcpBridge:
      return RunMcpStdioBridge();
    case ProcessRole::kSubprocess: {
      CefRefPtr<CefApp> app = CreateSubprocessApp(command_line->GetSwitchValue("type"));
      return CefExecuteProcess(main_args, app, nullptr);
    }
    case ProcessRole::kBrowser:
      break;
  }
  CefRefPtr<BrowserApp> app = new BrowserApp();
  const int exit_code = CefExecuteProcess(main_args, app, nullptr);
  // A sub-process has finished its work here and reports 0 or more; a negative result means this
  // is the browser process, which carries on.
  if (exit_code >= 0) return exit_code;
  return BrowserMain(main_args, app);
}

Settings ReadEarlySettings(const std::filesystem::path& data_dir) {
  Settings settings;
  // A file that cannot be read and text that is no document both leave the defaults in place. Only
  // the settings are kept from a document.
  if (const std::optional<std::string> text = ReadFile(data_dir / "workspace.json")) {
    if (std::optional<WorkspaceDocument> document = WorkspaceFromJson(*text)) settings = document->settings;
  }
  return settings;
}

std::string EngineLocaleFor(const json& i18n_state) {
  // The localisation state names Chinese by script, while the engine names it by region.
  const std::string language = JsonGetString(i18n_state, "language", "en");
  if (language == "zh-Hans") return "zh-CN";
  if (language == "zh-Hant") return "zh-TW";
  return language;
}

CefSettings BuildCefSettings() {
  CefSettings settings;
  const std::string locale = EngineLocaleFor(I18n::StateWithoutMessages());
  // An empty value is not assigned, so the engine's own default stands.
  if (!locale.empty()) settings.locale = locale;
  const std::string web_languages = I18n::WebLanguages();
  if (!web_languages.empty()) settings.accept_language_list = web_languages;
  // Chromium keeps its sandbox: web content never runs unconfined.
  settings.no_sandbox = 0;
  const std::filesystem::path data_dir = GetUserDataDir();
  if (!data_dir.empty()) settings.root_cache_path = data_dir.string();
  settings.persist_session_cookies = 1;
  settings.log_severity = LOGSEVERITY_WARNING;
  return settings;
}

std::string HeadlessStartLine(const std::filesystem::path& data_dir, const json& mcp_status,
                              const std::string& data_problem) {
  const std::string config = (data_dir / "mcp.json").string();
  std::string mcp;
  // The order of the tests decides the message. Enabled but not running is reported as a port that
  // could not be opened. After that, "configKeptAs" separates three cases: absent means simply
  // off, a name means the unreadable file was kept under it, and an empty value means the file was
  // left in place.
  if (JsonGetBool(mcp_status, "running", false)) {
    mcp = "MCP at " + JsonGetString(mcp_status, "httpUrl", "") + " (token in " + config + ", or run `ombrix --mcp`)";
  } else if (JsonGetBool(mcp_status, "enabled", false)) {
    mcp = "MCP could not listen on port " + std::to_string(JsonGetInt(mcp_status, "configuredPort", 0));
  } else if (!mcp_status.contains("configKeptAs")) {
    mcp = "MCP is off (set \"enabled\": true in " + config + " and start again)";
  } else if (const std::string kept = JsonGetString(mcp_status, "configKeptAs", ""); !kept.empty()) {
    mcp = "MCP is off: mcp.json could not be read and is kept as " + kept + " (set \"enabled\": true in " + config +
          " and start again)";
  } else {
    mcp = "MCP is off: " + config + " could not be read and is left as it is (fix or move it and start again)";
  }
  const std::string data =
      data_problem.empty() ? "data in " + data_dir.string()
                           : "data in " + data_dir.string() + ", where no file can be made (" + data_problem +
                                 "): no page can load and nothing is saved";
  return "Ombrix is running headless (no display); " + data + "; " + mcp + "; stop it with Ctrl+C.";
}

int BrowserMain(const CefMainArgs& args, CefRefPtr<BrowserApp> app) {
  // Only the browser moves a legacy data folder, and only when no other
  // process is using it; the stdio bridge leaves it where it is.
  InitAppPaths(LegacyData::kMigrate);
  // Without a folder to keep it in, no tab could start and nothing would
  // ever be saved: better said at once than found out later.
  if (const std::string why = UnusableDataFolder(GetUserDataDir()); !why.empty()) {
    std::cerr << "Ombrix cannot use " << GetUserDataDir().string() << " as its data folder: " << why
              << "; set QUORL_USER_DATA_DIR to a folder of yours." << std::endl;
    return 1;
  }
  // Comes after the data folder is settled, because it reads workspace.json there, and before
  // BuildCefSettings, which takes the locale and web languages from this state.
  I18n::Rebuild(ReadEarlySettings(GetUserDataDir()));
  const CefSettings settings = BuildCefSettings();
  LOG(INFO) << "starting the engine: locale " << settings.locale.ToString() << ", languages "
            << settings.accept_language_list.ToString();
  // Chromium runs its own renderers; the engine plays their page side here,
  // so the renderer application is what binds the UI pages' query functions.
  cef_engine::SetRendererApp(CreateSubprocessApp("renderer"));
  if (!CefInitialize(args, settings, app, nullptr)) return CefGetExitCode();
  CefRunMessageLoop();
  const bool restart = app->TakeRestartRequest();
  CefShutdown();
  // The next process is started only after CefShutdown, so that it does not meet this engine still
  // using the same data folder.
  if (restart) {
    CefRefPtr<CefCommandLine> command_line = CefCommandLine::CreateCommandLine();
    command_line->InitFromArgv(args.argc, args.argv);
    const std::vector<std::string> arguments = RestartArguments(command_line);
    const std::filesystem::path installer = app->PendingInstallerPath();
    // An installer that launches takes the place of the relaunch. With no installer, or one that
    // fails to launch, the program starts itself again with the same mode switches.
    if (installer.empty() || !LaunchUpdateInstaller(installer, arguments)) RelaunchSelf(arguments);
  }
  return 0;
}

}  // namespace quorl
