// Process entry: one executable, three roles, chosen on the command line.
//   --mcp          the stdio MCP bridge; the engine is never started
//   --type=<kind>  a Chromium sub-process of that kind ("mcp" is tested first)
//   otherwise      the browser process (an empty --type counts as none)
//
// BrowserMain runs the browser process from before the engine starts until
// after it shuts down: folders, the settings read early so the engine starts
// in the user's language, the engine, the message loop on the main thread,
// and after the loop a restart or the hand-over to the update installer.
// Main thread only.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "browser/browser_app.h"
#include "browser/json_util.h"
#include "browser/workspace_records.h"
#include "engine/cef_app.h"
#include "engine/cef_command_line.h"

namespace quorl {

// main(): returns the process exit code.
int AppMain(int argc, char** argv);
// The browser process: 0 after a normal run, the engine's exit code when it
// could not start (a second launch handed to the running browser included).
int BrowserMain(const CefMainArgs& args, CefRefPtr<BrowserApp> app);

enum class ProcessRole { kMcpBridge, kSubprocess, kBrowser };
ProcessRole ProcessRoleFor(CefRefPtr<CefCommandLine> command_line);

// The arguments every restart the program makes passes on, so that the
// browser comes back in the mode it was started in: "--headless" and
// "--window" when they were given.
std::vector<std::string> RestartArguments(CefRefPtr<CefCommandLine> command_line);

// The settings of <data_dir>/workspace.json, or the defaults when it is
// missing, unreadable or not a workspace document. Reads only.
Settings ReadEarlySettings(const std::filesystem::path& data_dir);
// The engine locale for the localisation state's "language" ("en" when
// absent): "zh-Hans" gives "zh-CN", "zh-Hant" "zh-TW", anything else itself.
std::string EngineLocaleFor(const json& i18n_state);
// The engine settings from the localisation state and the user-data folder.
CefSettings BuildCefSettings();
// The one line a start without a display prints, so whoever started it
// knows it runs, where its data is, how an agent reaches it and how to stop
// it: `mcp_status` is McpServer::StatusJson() (its token is never printed).
// `data_problem` is why no file can be made in the data folder
// (UnwritableDataFolder), which the line then says first.
std::string HeadlessStartLine(const std::filesystem::path& data_dir, const json& mcp_status,
                              const std::string& data_problem = "");

}  // namespace quorl
