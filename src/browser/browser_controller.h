// BrowserController: the hub of the browser process. Exactly one exists: the
// browser application object creates it when the engine's context is ready,
// calls Start at once, and deletes it after the message loop has returned,
// reading the restart request and the pending installer first.
//
// It owns the workspace model, the history, the managers (profiles,
// extensions, updates, proxies, MCP), the UI bridge and message router, the
// client of the tab browsers and of the five UI pages, the UI views, the
// main window and the live record of every tab. The engine's clients and the
// main window call back through the four delegate interfaces it implements.
// Its work is spread over several sources, one per concern (see the section
// markers below).
//
// UI thread only: every public entry asserts it. Posted tasks and callbacks
// re-read Instance() when they run and do nothing once it is null; they
// never hold the controller pointer itself.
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
#include "browser/controller_tabs.h"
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

class ContentClient;
class ExtensionsManager;
class MainWindow;
class UiBridge;
class UiClient;

class BrowserController : public ContentDelegate,
                          public UiViewsDelegate,
                          public MainWindowDelegate,
                          public PopupHostDelegate {
 public:
  BrowserController();
  ~BrowserController() override;
  BrowserController(const BrowserController&) = delete;
  BrowserController& operator=(const BrowserController&) = delete;

  // The one controller, or null when there is none. Posted tasks re-read it.
  static BrowserController* Instance();

  // ---- Lifecycle (browser_controller.cc) ----
  // Called once, right after construction: loads the session and the
  // managers, makes the UI pages and asks for the main window.
  void Start();
  // Ends the browser: closes the main window, or quits the loop at once when
  // there is no window.
  void Quit();
  // Quit, with a restart (or the pending installer) after the loop.
  void Restart();
  // The search URL template of the current settings.
  std::string CurrentSearchUrl() const;
  // Hands the installed extensions' icons to the UI scheme.
  void RefreshExtensionDirs();
  // Arms the update check: 30 s after start, then hourly; a check runs only
  // when automatic checks are on and one is due.
  void ScheduleUpdateChecks();
  // MainWindowDelegate: true lets the window close now. The first call saves
  // both files; each call asks the tab browsers (then the UI browsers) to
  // close and answers true once none is left.
  bool OnWindowCloseRequested() override;
  void OnWindowDestroyed() override;
  // UiViewsDelegate: a UI browser is gone; the close continues once all are.
  void OnUiBeforeClose(CefRefPtr<CefBrowser> browser) override;

  // ---- Session saving, state push and UI events (controller_session.cc) ----
  // Arms the session save (800 ms) unless one is armed or the window closes.
  void ScheduleSave();
  // Writes workspace.json now (sync) or on the file thread.
  void SaveNow(bool sync);
  // Arms the history save (5000 ms) unless one is armed or the window closes.
  void ScheduleHistorySave();
  // Asks for a state push in 16 ms; bursts collapse into one.
  void PushState();
  // Runs the whole UI state in the ready UI pages; hidden overlay pages get
  // at most one push a second unless `force`.
  void FlushState(bool force);
  // Runs one named event with its payload in one UI page; dropped when the
  // page has no browser. The script is built from the payload's
  // serialisation, so no caller's text can reach it unquoted.
  void EmitUiEvent(int page, const std::string& name, const json& payload = json::object());

  // ---- Delegate interfaces and UI page events (controller_ui_events.cc) ----
  void OnUiBrowserCreated(int index, CefRefPtr<CefBrowser> browser) override;
  bool OnUiDoClose(CefRefPtr<CefBrowser> browser) override;
  void OnUiPageLoaded(int index, CefRefPtr<CefBrowser> browser) override;
  void OnUiDraggableRegions(int index, const std::vector<CefDraggableRegion>& regions) override;
  void OpenUrlFromUi(const std::string& url) override;
  CefSize UiPreferredSize(int index) override;
  void OnUiGotFocus(int index) override;
  void OnContentGotFocus(CefRefPtr<CefBrowser> browser) override;
  void ApplyTabThemeColors(CefRefPtr<CefView> view) override;
  bool OnContentSetFocus(CefRefPtr<CefBrowser> browser, cef_focus_source_t source) override;
  void OnContentExternalGesture(CefRefPtr<CefBrowser> browser) override;
  void OnProtocolExecution(CefRefPtr<CefBrowser> browser, const std::string& url,
                           const std::string& frame_url) override;
  // Closes what the focus moving to `surface` (a UI page, -1 for a tab)
  // should close: popup, sheet, peek, omnibox suggestions.
  void DismissOverlaysForFocus(int surface);
  // A tab chosen in the visible peek may take the focus for 1.2 s without
  // closing the peek.
  void StartPeekFocusGrace();
  // ARGB background of a tab view showing `url`.
  uint32_t TabBackgroundColor(const std::string& url) const;
  // Theme of the profiles, the content panel and every tab view.
  void ApplyAppearance();
  // The appearance setting is "dark", or "system" with a dark desktop.
  bool IsDarkAppearance() const;

  // ---- Overlay operations the controller owns (controller_chrome.cc) ----
  // Opens the sheet in `mode`, or keeps the request until the sheet page is
  // ready.
  void ShowSheet(const std::string& mode, const json& payload);
  void CloseSheet(bool refocus);
  void FocusOmnibox();
  void CloseOmniboxSuggest();
  void SetPeekVisible(bool show, bool animate);
  void RelayoutSheet();
  void RefreshStatusBubble(const std::string& text, bool immediate);
  // The sidebar width setting while the sidebar is shown, else 1.
  int SidebarTargetWidth() const;
  void WatchLeftEdge();

  // ---- Window events and session restore (controller_window.cc) ----
  void OnWindowReady(CefRefPtr<CefWindow> window) override;
  void OnWindowBoundsChanged() override;
  void OnWindowActivated() override;
  // Runs once, from the task OnWindowReady posts.
  void RestoreSession();
  // Title of the window from the active tab and workspace.
  void UpdateWindowForActiveTab();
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
  // Sends a protocol method to `browser` (params may be null). A UI page is
  // refused unless `caller` is the program itself; a null or closed browser
  // fails the call. The callback contract is in devtools_client.h.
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

  // ---- Tab runtime and tab views (controller_tabs.cc) ----
  // The first runtime (in tab id order) of that browser, or null.
  TabRuntime* FindTabByBrowser(CefRefPtr<CefBrowser> browser);
  TabRuntime* FindTabRuntime(const std::string& tabId);
  // The active tab's browser, or null.
  CefRefPtr<CefBrowser> ActiveTabBrowser();
  // Makes the tab's browser view in its own profile, behind its own proxy
  // exit; the tab waits when its context is still being made.
  void CreateTabView(TabRuntime& runtime);
  // The profiles' ready callback: makes the views of the tabs that waited.
  void RecreateTabsOfProfile(const std::string& profileId);
  // Releases the request contexts that no live tab uses.
  void ForgetUnusedProfiles();

  // ---- Workspaces (controller_spaces.cc) ----
  // Makes the workspace active and shows its active (or first, or a new) tab.
  void ActivateSpace(const std::string& spaceId);

  // ---- Tab operations (controller_tab_ops.cc) ----
  void ActivateTab(const std::string& tabId, bool focus);
  void ActivateSpaceTab(bool focus);
  // The new tab's id, "" when the model refuses it.
  std::string NewTab(const std::string& spaceId, const std::string& url, bool foreground,
                     const std::string& afterTabId = std::string(), const std::string& folderId = std::string());
  void CloseTab(const std::string& tabId, bool activateFirst);
  // true when the tab left the model and its browser stays for its running
  // downloads.
  bool DetachTabKeepingDownloads(TabRuntime& runtime);
  void RemoveTabFromModel(const std::string& tabId);
  void SleepTab(const std::string& tabId);
  void DiscardTab(const std::string& tabId);
  void DuplicateTab(const std::string& tabId);
  void NavigateTab(const std::string& input, const std::string& tabId);
  void MoveTab(const std::string& tabId, const std::string& spaceId, const std::string& folderId,
               const std::string& beforeId);
  void MoveTabAcrossProfiles(const std::string& tabId, const std::string& spaceId, const std::string& folderId,
                             const std::string& beforeId);
  void OpenTabIn(const std::string& tabId, const std::string& targetId);
  void SetTabPinned(const std::string& tabId, bool pinned);

  // ---- Tab content events (controller_tab_events.cc) ----
  void OnContentBrowserCreated(CefRefPtr<CefBrowserView> view, CefRefPtr<CefBrowser> browser) override;
  bool OnContentDoClose(CefRefPtr<CefBrowser> browser) override;
  void OnContentBeforeClose(CefRefPtr<CefBrowser> browser) override;
  void OnContentAddressChange(CefRefPtr<CefBrowser> browser, const std::string& url) override;
  void OnContentTitleChange(CefRefPtr<CefBrowser> browser, const std::string& title) override;
  void OnContentFaviconURLChange(CefRefPtr<CefBrowser> browser, const std::string& favicon_url) override;
  void OnContentStatusMessage(CefRefPtr<CefBrowser> browser, const std::string& text) override;
  void OnContentLoadingStateChange(CefRefPtr<CefBrowser> browser, bool is_loading, bool can_go_back,
                                   bool can_go_forward) override;
  void OnContentLoadingProgressChange(CefRefPtr<CefBrowser> browser, double progress) override;
  void OnContentFullscreenModeChange(CefRefPtr<CefBrowser> browser, bool fullscreen) override;
  void OnContentPopupRequested(CefRefPtr<CefBrowser> browser, const std::string& target_url,
                               cef_window_open_disposition_t disposition) override;
  bool OnContentPopupViewCreated(CefRefPtr<CefBrowserView> opener_view, CefRefPtr<CefBrowserView> popup_view) override;
  void OnContentOpenUrlFromTab(CefRefPtr<CefBrowser> browser, const std::string& url, bool foreground) override;
  bool OnContentAuthCredentials(const std::string& proxy_host, int port,
                                CefRefPtr<CefAuthCallback> callback) override;

  // ---- Services of later subsystems (controller_pending_services.cc) ----
  // Each is the least its callers need until its own subsystem lands.
  bool OnPreKeyEvent(const CefKeyEvent& event) override;
  void OnFindResult(CefRefPtr<CefBrowser> browser, int count, int active_match, bool final_update) override;
  void StopFinding();
  void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefContextMenuParams> params,
                           CefRefPtr<CefMenuModel> model) override;
  bool OnContextMenuCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefContextMenuParams> params,
                            int command_id) override;
  void ApplyShortcuts(bool notify);
  void OnBeforeDownload(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                        const std::string& suggested_name, CefRefPtr<CefBeforeDownloadCallback> callback) override;
  void OnDownloadUpdated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                         CefRefPtr<CefDownloadItemCallback> callback) override;
  void OnDownloadBrowserClosed(int browserId);
  // Ids of the running downloads of a browser.
  std::vector<uint32_t> RunningDownloadsOfBrowser(int browserId) const;
  void OnOpenExternalLink(CefRefPtr<CefBrowser> browser, const std::string& url) override;
  void OnExternalProtocol(int browserId, const std::string& url, const std::string& frameUrl);
  void OnWebStoreInstallRequest(CefRefPtr<CefBrowser> browser, const std::string& id_or_url) override;
  void OnPopupSizeChanged(int width, int height) override;
  void OnPopupClosed() override;
  void OnPopupOpenUrl(const std::string& url) override;
  void CloseExtensionPopup();
  void WatchStoreInstall();
  void EmitTabEvent(const std::string& tabId, const std::string& eventName,
                    const std::function<json(const std::string& extensionId, int extensionTabId)>& buildArgs);
  void OnTabChangedForExtensions(const TabRuntime& runtime, const json& change);
  void ForgetExtTab(const std::string& tabId);
  void ApplyWebDark(TabRuntime& runtime);
  void ProbeNativeDark(TabRuntime& runtime);
  void PushNewTabState();
  void PushNewTabLocale();
  // URLs from outside: the command line's once the session is restored,
  // then those that waited; each opens as a foreground tab.
  void OpenPendingUrls();
  void OpenExternalUrl(const std::string& url);

  // ---- System theme (controller_system_theme.cc) ----
  // The desktop's dark preference as a worker found it: kept in systemDark,
  // and the appearance re-applied and pushed when it changed.
  void OnSystemThemeDetected(bool dark);

  // ---- State ----
  Workspace model;
  std::vector<HistoryEntry> history;
  // The user-data folder, set first in Start.
  std::filesystem::path dataDir;
  std::unique_ptr<SpaceProfiles> profiles;
  std::unique_ptr<ExtensionsManager> extensions;
  std::unique_ptr<UpdateManager> updates;
  // The staged installer to run after the loop; empty for none.
  std::filesystem::path pendingInstallerPath;
  std::unique_ptr<ProxyManager> proxies;
  std::unique_ptr<McpServer> mcp;
  std::unique_ptr<UiBridge> uiBridge;
  CefRefPtr<CefMessageRouterBrowserSide> router;
  CefRefPtr<ContentClient> contentClient;
  std::array<CefRefPtr<UiClient>, kUiSurfaceCount> uiClients;
  std::array<CefRefPtr<CefBrowserView>, kUiSurfaceCount> uiViews;
  std::array<CefRefPtr<CefBrowser>, kUiSurfaceCount> uiBrowsers;
  std::array<bool, kUiSurfaceCount> uiReady{};
  CefRefPtr<MainWindow> mainWindow;
  // Live state of the tabs, by tab id.
  std::map<std::string, TabRuntime> tabs;
  std::optional<PendingPopup> pendingPopup;
  // Download id -> the tab kept alive only for that download (out of the
  // model).
  std::map<uint32_t, std::string> downloadTabs;
  // The number of the latest load start, per tab; only grows.
  std::map<std::string, int64_t> tabLoadSeq;
  int64_t loadCounter = 0;

  // Steady-clock nanoseconds before which a tab's focus leaves the peek.
  int64_t focusGraceDeadline = 0;
  // Current width of the sidebar view (DIP).
  int sidebarAnimatedWidth = 0;
  // A sheet asked for before the sheet page was ready.
  std::optional<std::pair<std::string, json>> pendingSheet;
  // The mode of the open sheet, "" when none.
  std::string sheetMode;
  // Advanced by every sheet open and close; replies of older ones are stale.
  int sheetGeneration = 0;
  // Advanced by every status bubble change; the delayed clear checks it.
  int statusBubbleGeneration = 0;
  // Overlay states read by the state push and the focus rules.
  bool sheetRequested = false;
  bool sheetWaitingForReady = false;
  bool peekOpening = false;
  bool suggestPending = false;
  std::string statusBubbleText;
  // The desktop's dark theme as read at start (the portal query blocks, so
  // it is not repeated for every tab view).
  bool systemDark = false;
  // A user action may open an external application; starts true.
  bool externalGesture = true;
  // The session is restored; URLs from outside open at once.
  bool readyForUrls = false;
  // Set by the first close request; never cleared.
  bool closing = false;
  // Set by Restart; read after the loop.
  bool restartRequested = false;
  bool savePending = false;
  bool historySavePending = false;
  bool pushPending = false;
  bool fullscreen = false;
  bool windowMaximized = false;
  std::array<int64_t, kUiSurfaceCount> lastPushNs{};
  bool reflushPending = false;
  // The stored find-in-page text, non-empty while a find session is open.
  std::string findText;
  // The folder selected in the sidebar.
  std::string selectedFolderId;
  // false while workspace.json on disk must not be overwritten: it exists
  // but could not be read, and could not be moved aside either.
  bool workspaceWritable = true;
  // Text of workspace.json as read at start when this start rewrites it
  // (an older or repaired document); copied aside before the first save.
  std::optional<std::string> workspaceBackupText;

 private:
  // Reads workspace.json into the model; true when a document was parsed.
  bool LoadWorkspaceAtStart();
};

// Hands the command line's URL arguments (http, https, file, and absolute
// paths as file URLs) to OpenUrlFromCommandLine, in order. Null: nothing.
void OpenUrlArgs(CefRefPtr<CefCommandLine> command_line);
// Opens a URL from outside at once when the session is restored; until then
// it waits in the process-wide pending list.
void OpenUrlFromCommandLine(const std::string& url);
// Takes the pending list whole, in arrival order, leaving it empty.
std::vector<std::string> TakePendingUrls();
// The new-tab page's data document for a data id (the new-tab store comes
// with the new-tab page; until then nothing is stored).
void SetNewTabData(const std::string& dataId, const std::string& text);

}  // namespace quorl
