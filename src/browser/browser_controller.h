// BrowserController: the hub of the browser process. Exactly one exists: the
// browser application object creates it when the engine's context is ready,
// calls Start at once, and deletes it after the message loop has returned,
// reading the restart request and the pending installer first.
//
// This is the controller as far as start-up needs it: the instance pointer,
// Start, Quit and Restart, the restart request and installer path, and the
// URLs that arrive on the command line or from a second launch (kept in the
// pending list until the session is restored). The workspace model, tabs,
// profiles, managers and the window join it as they are built.
//
// UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "browser/controller_delegates.h"
#include "browser/devtools_client.h"
#include "browser/history_store.h"
#include "browser/json_util.h"
#include "browser/ui_surface.h"
#include "browser/mcp_server.h"
#include "browser/proxy_manager.h"
#include "browser/space_profiles.h"
#include "browser/update_manager.h"
#include "browser/workspace_model.h"
#include "engine/cef_command_line.h"
#include "engine/cef_message_router.h"

namespace quorl {

// Bases, in this order, once their implementations land: ContentDelegate,
// UiViewsDelegate, MainWindowDelegate, PopupHostDelegate.
class BrowserController {
 public:
  BrowserController();
  ~BrowserController();
  BrowserController(const BrowserController&) = delete;
  BrowserController& operator=(const BrowserController&) = delete;

  // The one controller, or null when there is none. Posted tasks re-read it.
  static BrowserController* Instance();

  // ---- Lifecycle (browser_controller.cc) ----
  // Called once, right after construction.
  void Start();
  // Ends the browser: closes the main window, or quits the loop at once when
  // there is no window.
  void Quit();
  // Quit, with a restart (or the pending installer) after the loop.
  void Restart();

  // ---- Window events and session restore (controller_window.cc) ----
  // Shows and activates the main window; nothing without one.
  void BringWindowToFront();

  // ---- Proxy route application (controller_proxy_routes.cc) ----
  // Resolves the proxy route of a workspace or folder id (against the proxy
  // store's default rule) and hands it to the profile of that id. Nothing
  // without profiles or proxy manager, or for an id that names neither.
  void ApplyProxyRoute(const std::string& id);
  // ApplyProxyRoute for every network-context id of the model, in order.
  void ApplyProxyRoutesToAll();
  // Looks up the exit IP of a place through its own profile, once that
  // profile's current route is in force. An unknown workspace id checks the
  // active workspace. `reply` runs exactly once, never inside this call:
  // {"ok": false} without profiles or proxy manager or when the profile
  // cannot become ready, else the proxy manager's answer.
  void CheckExitIp(const std::string& spaceId, const std::string& folderId, std::function<void(const json&)> reply);

  // ---- DevTools protocol client (controller_devtools.cc) ----
  // Sends a protocol method to `browser` (params may be null). A null browser
  // drops the call. A UI page is refused unless `caller` is the program
  // itself. The callback contract is in devtools_client.h.
  void SendDevToolsMethod(CefRefPtr<CefBrowser> browser, const std::string& method,
                          CefRefPtr<CefDictionaryValue> params, DevToolsResultCallback callback,
                          DevToolsCaller caller);
  // One result from the observer; ignored for an id that is not pending.
  void OnDevToolsResult(int messageId, bool ok, const std::string& result);
  // A "Runtime.executionContext*" event, for the extension support.
  void OnExecutionContextEvent(int browserId, const std::string& method, const json& params);
  // The browser closed (the tab close path, or the engine detaching): drops
  // its registration and fails its unanswered calls.
  void OnDevToolsBrowserGone(int browserId);
  // A browser of the UI pages (one of the five, or any in the UI context).
  bool IsUiPageBrowser(CefRefPtr<CefBrowser> browser) const;
  DevToolsClientState devTools;

  // ---- State ----
  Workspace model;
  std::vector<HistoryEntry> history;
  // The user-data folder, set first in Start.
  std::filesystem::path dataDir;
  std::unique_ptr<SpaceProfiles> profiles;
  // extensions (ExtensionsManager)
  std::unique_ptr<UpdateManager> updates;
  // The staged installer to run after the loop; empty for none.
  std::filesystem::path pendingInstallerPath;
  std::unique_ptr<ProxyManager> proxies;
  std::unique_ptr<McpServer> mcp;
  // uiBridge (UiBridge)
  CefRefPtr<CefMessageRouterBrowserSide> router;
  // contentClient (ContentClient), uiClients (UiClient x5)
  std::array<CefRefPtr<CefBrowserView>, kUiSurfaceCount> uiViews;
  std::array<CefRefPtr<CefBrowser>, kUiSurfaceCount> uiBrowsers;
  std::array<bool, kUiSurfaceCount> uiReady{};
  // mainWindow (MainWindow)

  bool closing = false;
  // Set by Restart; read after the loop.
  bool restartRequested = false;
};

// Hands the command line's URL arguments (http, https, file, and absolute
// paths as file URLs) to OpenUrlFromCommandLine, in order. Null: nothing.
void OpenUrlArgs(CefRefPtr<CefCommandLine> command_line);
// Opens a URL from outside once the session is restored; until then it
// waits in the process-wide pending list.
void OpenUrlFromCommandLine(const std::string& url);
// Takes the pending list whole, in arrival order, leaving it empty.
std::vector<std::string> TakePendingUrls();

}  // namespace quorl
