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
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "browser/backdrop_capture.h"
#include "browser/controller_delegates.h"
#include "browser/controller_tabs.h"
#include "browser/default_browser_check.h"
#include "browser/desktop_services.h"
#include "browser/devtools_client.h"
#include "browser/download_record.h"
#include "browser/extension_action_state.h"
#include "browser/extension_popup.h"
#include "browser/extension_seen_versions.h"
#include "browser/extension_tabs.h"
#include "browser/external_protocols.h"
#include "browser/history_store.h"
#include "browser/item_menus.h"
#include "browser/json_util.h"
#include "browser/ui_surface.h"
#include "browser/mcp_server.h"
#include "browser/newtab_data.h"
#include "browser/page_worlds.h"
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
  // Something needs the UI pages (a sheet asked for, a test that reads
  // them): a start without a desktop holds their profile's Chromium back
  // until then, and this lets it start; later calls do nothing.
  void StartUiPages();
  // MainWindowDelegate: true lets the window close now. The first call saves
  // both files; each call asks the tab browsers (then the UI browsers) to
  // close and answers true once none is left.
  bool OnWindowCloseRequested() override;
  // Asks a tab's page to close for the quit (its unload handlers run); the
  // tab stays in the saved session.
  void CloseTabForQuit(TabRuntime& runtime, CefBrowserHost& host);
  void OnWindowDestroyed() override;
  // UiViewsDelegate: a UI browser is gone; the close continues once all are.
  void OnUiBeforeClose(CefRefPtr<CefBrowser> browser) override;

  // ---- Session saving, state push and UI events (controller_session.cc) ----
  // Arms the session save (800 ms) unless one is armed or the window closes.
  void ScheduleSave();
  // Writes workspace.json now (sync) or on the file thread.
  void SaveNow(bool sync);
  // Writes workspace.json and history.json now, as a quit does; a
  // controller never started (no data folder) writes neither.
  void SaveSessionNow();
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
  // What waits for the sidebar's first picture starts: the overlay pages and
  // the tabs' Chromium. At a desktop once the window has a frame of the
  // sidebar after its "sidebar.drawn" (OnSidebarDrawn), without one when its
  // page has loaded, and at the latest 10 s after start. Later calls do
  // nothing.
  void StartAfterSidebar();
  // "sidebar.drawn": the sidebar page has painted its first rows. The next
  // frame of the sidebar the window gets carries them; what waits starts
  // then, or 300 ms later at the latest (that frame may have come first).
  void OnSidebarDrawn();
  // A frame of a view below the overlays reached the window.
  void OnFrameOfView(CefRefPtr<CefView> view);
  void OnUiDraggableRegions(int index, const std::vector<CefDraggableRegion>& regions) override;
  void OpenUrlFromUi(const std::string& url) override;
  CefSize UiPreferredSize(int index) override;
  void OnUiGotFocus(int index) override;
  void OnContentGotFocus(CefRefPtr<CefBrowser> browser) override;
  void ApplyTabThemeColors(CefRefPtr<CefView> view) override;
  bool OnContentSetFocus(CefRefPtr<CefBrowser> browser, cef_focus_source_t source) override;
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

  // ---- Sidebar and left-edge peek (controller_sidebar.cc) ----
  // The sidebar width setting while the sidebar is shown, else 1.
  int SidebarTargetWidth() const;
  // Width clamped to 200..420 and stored; an open sidebar takes it at once.
  // commit also schedules the save and pushes the state (even unchanged).
  void SetSidebarWidth(int width, bool commit);
  // Opens or collapses the sidebar with its 240 ms animation; the peek hides
  // at once and, collapsed, the left-edge watcher starts. Nothing when
  // unchanged.
  void SetSidebarOpen(bool open);
  // One step of the sidebar animation; the next follows after 8 ms.
  void StepSidebarAnimation();
  // Arms the next left-edge poll in 20 ms unless one is armed.
  void WatchLeftEdge();
  // One poll: opens the peek after the pointer rests at the left edge, closes
  // a hover-opened peek after the pointer left it; stops by itself when the
  // sidebar opens, the window goes or the controller closes.
  void PollLeftEdge();
  // Shows (the page is told "peek" and the slide follows on "peek.ready" or
  // after 30 ms) or hides the peek, sliding out when `animate`.
  void SetPeekVisible(bool show, bool animate);
  // Hides a shown or opening peek; else shows it unless it closed less than
  // 180 ms ago.
  void TogglePeek();
  // Starts the slide-in of generation `gen`; the later of "peek.ready" and
  // the fallback finds nothing to do.
  void BeginPeekSlide(int gen);
  void StepPeekSlide(int gen);
  void StepPeekClose(int gen);

  // ---- Sheet overlay (controller_sheet.cc) ----
  // Opens the sheet in `mode`, re-targets an open one, or keeps the request
  // (the last one only) until the sheet page is ready.
  void ShowSheet(const std::string& mode, const json& payload);
  // Hides the sheet and tells the page; refocus gives the keyboard back to
  // the tab. Always moves the generation on, so a pending open dies too.
  void CloseSheet(bool refocus);
  // Sends "open" for generation `gen`; a backdrop of nullopt keeps the one
  // the page shows.
  void OpenSheetStep(const std::string& mode, const CefRect& area, int gen, std::optional<json> backdrop);
  // Shows the waiting overlay when `gen` is current ("sheet.ready", or the
  // 140 ms fallback).
  void OnSheetReady(int gen);
  // Counts one paint of the visible sheet of generation `gen`.
  void OnSheetPainted(int gen);
  // Starts the backdrop capture of a sheet before the page asks for it.
  void PrepareSheet();
  // After a window move or resize: re-bounds the visible sheet and, 160 ms
  // after the last change, sends it a fresh backdrop.
  void RelayoutSheet();
  // The window part a sheet of the current mode covers: the find strip over
  // the content, else everything below the toolbar. Empty without a window.
  CefRect SheetArea();
  // The window's parts relative to `origin` ("content", "omnibox" when
  // known, "sidebar", "toolbar").
  json LayoutJson(const CefPoint& origin);

  // ---- Omnibox suggestion popup (controller_suggest.cc) ----
  // The omnibox rectangle in toolbar coordinates; dlX/dlY replace the
  // downloads-button position only when positive.
  void SetOmniboxRect(const CefRect& rect, int dlX, int dlY);
  // Opens the popup for `text`, or passes the text to the open one; before
  // the omnibox's place is known and the suggestion page has loaded, the
  // text waits for them (OpenEarlySuggestion).
  void OmniboxSuggest(const std::string& text);
  // Opens the popup for a text that waited, once it can open.
  void OpenEarlySuggestion();
  void OnSuggestReady(int gen);
  // Keys go to the suggestion page while the popup is open or pending;
  // otherwise Enter with a text opens it.
  void OmniboxKey(const std::string& key, const std::string& text, bool alt);
  void CloseOmniboxSuggest();
  void FocusOmnibox();

  // ---- Backdrop capture (backdrop_capture.cc) ----
  using BackdropJob = ::quorl::BackdropJob;
  // Cuts the views that overlap `area` from the window's own picture; the
  // run is complete when this returns (empty without a desktop).
  std::shared_ptr<BackdropJob> StartBackdrop(const CefRect& area);
  // Hands the pieces to `ready`, once per run, always later on the UI
  // thread; `ready` looks the controller up again (Instance).
  void DeliverBackdrop(const std::shared_ptr<BackdropJob>& job, std::function<void(json)> ready);
  // StartBackdrop, then DeliverBackdrop.
  void RequestBackdrop(const CefRect& area, std::function<void(json)> ready);
  // The run "sheet.prepare" started, when it still fits `area`, the active
  // tab and the peek; both slots are emptied either way.
  std::shared_ptr<BackdropJob> TakePreparedBackdrop(const CefRect& area);
  // A page beneath the overlays got a new frame: while the sheet or the
  // suggestion popup covers it, a fresh backdrop follows shortly.
  void OnFrameBelowOverlays(CefRefPtr<CefView> view);
  // Sends the open sheet and suggestion popup a backdrop cut now.
  void RefreshBackdrops();
  // The sheet, or the suggestion popup, is open with a backdrop ("open"
  // sent, shown or about to be).
  bool SheetShowsBackdrop();
  bool SuggestShowsBackdrop();

  // ---- Status text and content focus (controller_chrome.cc) ----
  // A non-empty text (or immediate) replaces the status text at once and,
  // when it changed, sends it to the sidebar (and a shown peek) as the
  // "statusUrl" event; an empty one clears after 75 ms unless a newer
  // status came.
  void RefreshStatusBubble(const std::string& text, bool immediate);
  void FocusContent();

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
  // The proxy manager changed: the routes are applied again, and when the
  // proxy core has just become ready, the tabs whose page failed to reach it
  // while it was starting load again.
  void OnProxiesChanged();
  // Reloads the tabs whose last page failed on its proxy or tunnel
  // connection (the core's ports did not answer yet).
  void ReloadTabsFailedOnProxy();
  // The proxy core had answered at the latest change.
  bool proxyCoreWasReady = false;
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
  // exit; the tab waits when its context is still being made, or when its
  // browser is still closing to sleep (WakeAfterSleep makes it then).
  void CreateTabView(TabRuntime& runtime);
  // The profiles' ready callback: makes the views of the tabs that waited.
  void RecreateTabsOfProfile(const std::string& profileId);
  // A tab woken while its browser was closing to sleep gets its new view
  // once that browser has closed.
  void WakeAfterSleep(TabRuntime& runtime);
  // Shows a view made after its tab was activated, when the tab is still
  // the active one.
  void ShowLateTabView(TabRuntime& runtime);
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
  // The tab re-made under a new id in the target's profile; with
  // `holdForCookies` its view waits until the cookie copy ends. Returns the
  // new tab's id ("" when nothing moved).
  std::string MoveTabAcrossProfiles(const std::string& tabId, const std::string& spaceId,
                                    const std::string& folderId, const std::string& beforeId,
                                    bool holdForCookies = false);
  void OpenTabIn(const std::string& tabId, const std::string& targetId);
  void SetTabPinned(const std::string& tabId, bool pinned);

  // ---- Tab content events (controller_tab_events.cc) ----
  void OnContentBrowserCreated(CefRefPtr<CefBrowserView> view, CefRefPtr<CefBrowser> browser) override;
  bool OnContentDoClose(CefRefPtr<CefBrowser> browser) override;
  void OnContentBeforeClose(CefRefPtr<CefBrowser> browser) override;
  void OnContentCloseCancelled(CefRefPtr<CefBrowser> browser) override;
  void OnContentAddressChange(CefRefPtr<CefBrowser> browser, const std::string& url) override;
  void OnContentTitleChange(CefRefPtr<CefBrowser> browser, const std::string& title) override;
  void OnContentFaviconURLChange(CefRefPtr<CefBrowser> browser, const std::string& favicon_url) override;
  void OnContentStatusMessage(CefRefPtr<CefBrowser> browser, const std::string& text) override;
  void OnContentLoadingStateChange(CefRefPtr<CefBrowser> browser, bool is_loading, bool can_go_back,
                                   bool can_go_forward) override;
  void OnContentLoadingProgressChange(CefRefPtr<CefBrowser> browser, double progress) override;
  void OnContentMainFrameLoadError(CefRefPtr<CefBrowser> browser, int error_code,
                                   const std::string& error_text) override;
  void OnContentRendererGone(CefRefPtr<CefBrowser> browser) override;
  void OnContentFullscreenModeChange(CefRefPtr<CefBrowser> browser, bool fullscreen) override;
  void OnContentOpenUrlFromTab(CefRefPtr<CefBrowser> browser, const std::string& url, bool foreground) override;
  bool OnContentAuthCredentials(const std::string& proxy_host, int port,
                                CefRefPtr<CefAuthCallback> callback) override;

  // ---- Workspace and folder commands (controller_workspace_commands.cc) ----
  // Each validates through the model and stops at a refusal: nothing is
  // saved or pushed and the result is "" (or nothing). On success the
  // changed routes are re-applied, the session saved and the state pushed.
  // The new workspace's id; a blank name takes the localised default. The
  // active workspace does not change.
  std::string CreateSpace(const std::string& name, const std::string& color, const std::string& icon,
                          const std::string& proxy);
  void UpdateSpace(const std::string& spaceId, const SpaceUpdate& update);
  void SetSpaceProxy(const std::string& spaceId, const std::string& rule);
  // Closes the workspace's tabs and removes it; never the last one.
  void DeleteSpace(const std::string& spaceId);
  void MoveSpace(const std::string& spaceId, const std::string& beforeId);
  // Activates the workspace `delta` places away, wrapping around.
  void ActivateSpaceByOffset(int delta);
  // The new folder's id, "" when refused. An unusable parent puts the folder
  // at the top level; an account opens `openUrl` (or the new-tab page when
  // no tab moves in).
  std::string CreateFolder(const std::string& spaceId, const std::string& name, const std::vector<std::string>& tabIds,
                           bool isolated, const std::string& color, const std::string& openUrl,
                           const std::string& parentId, const std::string& proxy);
  // "" clears the selection; a folder outside the active workspace is ignored.
  void SelectFolder(const std::string& folderId);
  void UpdateFolder(const std::string& folderId, const std::string& color);
  // Re-creates the tabs whose profile the new rule changes.
  void SetFolderProxy(const std::string& folderId, const std::string& rule);
  void MoveFolder(const std::string& folderId, const std::string& spaceId, const std::string& beforeId,
                  const std::optional<std::string>& parentId);
  void RenameFolder(const std::string& folderId, const std::string& name);
  void SetFolderCollapsed(const std::string& folderId, bool collapsed);
  // closeTabs: the tree's tabs close (an account's are discarded); else the
  // contents move up one level.
  void DeleteFolder(const std::string& folderId, bool closeTabs);
  // Tab id -> network-context id, taken before a change of a folder tree.
  using ContextSnapshot = std::map<std::string, std::string>;
  ContextSnapshot SnapshotContexts(const std::string& folderId) const;
  // Moves every tab of the snapshot whose profile changed into its new one.
  void RehomeTabs(const ContextSnapshot& before);

  // ---- Bookmarks, history and browsing data (controller_library.cc) ----
  // Bookmarks or un-bookmarks the active tab (http and https pages only).
  void ToggleBookmark();
  // The bookmark's id (the existing one for a bookmarked URL, "" for an
  // empty URL); always saves and pushes.
  std::string AddBookmark(const std::string& url, const std::string& title, const std::string& faviconUrl);
  void RemoveBookmark(const std::string& bookmarkId);
  void RenameBookmark(const std::string& bookmarkId, const std::string& title);
  // Removes the entries of exactly (url, scopeId).
  void RemoveHistory(const std::string& url, const std::string& scopeId);
  // History entries whose url or title holds `query`, newest first. A
  // workspace scope covers its accounts' visits too; "" covers everything.
  std::vector<HistoryEntry> SearchHistory(const std::string& query, size_t limit, const std::string& scopeId) const;
  // The scopes a place's history covers: a workspace and its accounts, an
  // account alone, anything else itself; "" for everything (empty list).
  std::vector<std::string> HistoryScopesOf(const std::string& id) const;
  // Clears history (within `range`: "hour", "day", "week", else all time),
  // cookies and the HTTP cache of a workspace with its accounts, one
  // account, or everything (""). Every profile of the scope is reached,
  // sleeping ones included, and the session cookie sharing forgets the
  // cleared cookies. `done` (may be empty) runs once everything finished,
  // never inside this call: false when a profile could not be cleared.
  void ClearBrowsingData(const std::string& spaceId, const std::string& range, bool history, bool cookies,
                         bool cache, std::function<void(bool ok)> done = {});

  // ---- Settings and onboarding (controller_settings.cc) ----
  // Stores one setting named by its UI key after checking its value
  // (settings_keys.h) and applies its effect; false when refused.
  bool SetSetting(const std::string& key, const json& value);
  // Applies the welcome sheet's choices and marks onboarding done.
  void FinishOnboarding(const json& choices);
  // Drops the workspace remembered for a site key (host).
  void ForgetSiteSession(const std::string& host);

  // ---- New-tab page data (controller_newtab.cc) ----
  // Rebuilds the data document of every workspace and account.
  void PushNewTabState();
  // Rebuilds the localisation state; when it changed, refreshes the
  // extensions, the new-tab data and the open new-tab pages.
  void PushNewTabLocale();

  // ---- Numbered commands and typed input (controller_commands.cc) ----
  // Runs one of the browser's numbered commands (Command ids, command_set.h)
  // at once; an id outside 1..50, or a command whose precondition is
  // missing (no live tab browser, no closed tab...), does nothing.
  void ExecuteCommand(int commandId);
  // Activates tab `index` of the active workspace in sidebar order; an index
  // below 0 or past the end takes the last tab.
  void SelectTabAt(int index);
  // Steps the active tab's zoom level by `delta` within -5..8 and pushes the
  // state; nothing without a live tab browser.
  void ZoomBy(double delta);
  // Opens what was typed in the omnibox: in `login` (a workspace or an
  // account) as a new tab, in place, or as a new tab beside the active one.
  void OpenOmniboxInput(const std::string& input, bool inPlace, const std::string& login);
  // A new foreground tab in the active workspace and its selected folder,
  // right after the active tab when that tab lies in the selected folder.
  std::string NewTabInSelectedFolder(const std::string& url);

  // ---- Updates and appearance for the UI (controller_ui_operations.cc) ----
  void CheckForUpdates();
  // Only with a staged installer: remembers it and restarts.
  void InstallUpdate();
  void OpenUpdatePage();

  // ---- Popups and browsers the engine opens itself (controller_popups.cc) ----
  // A page asked for popup `popup_id`; remembered until its view arrives.
  void OnContentPopupRequested(CefRefPtr<CefBrowser> browser, int popup_id, const std::string& target_url,
                               cef_window_open_disposition_t disposition) override;
  // The popup was not created after all.
  void OnContentPopupAborted(CefRefPtr<CefBrowser> browser, int popup_id) override;
  // The popup's view exists: it becomes a tab beside its opener, matched to
  // the opener's oldest outstanding request. false when there is none.
  bool OnContentPopupViewCreated(CefRefPtr<CefBrowserView> opener_view, CefRefPtr<CefBrowserView> popup_view) override;
  // A URL from a browser the engine opened without a client of ours opens as
  // a foreground tab in the workspace or account of `cachePath` (its profile
  // folder "Account-<id>"), else in the active workspace.
  void AdoptPopup(const std::string& url, const std::string& cachePath);

  // ---- URLs from outside (controller_outside_urls.cc) ----
  // The command line's URLs once the session is restored, then those that
  // waited, in arrival order.
  void OpenPendingUrls();
  // A URL from outside (http, https, file): its remembered site, else the
  // "external_open" setting, else the active workspace. With "ask" and more
  // than one session each URL gets its own "openwith" question, one after
  // the other.
  void OpenExternalUrl(const std::string& url);
  // A foreground tab inside account `target`, else at the top of workspace
  // `target`, else of the active workspace.
  void OpenUrlInSpace(const std::string& target, const std::string& url);
  // The "openwith" answer; remember keeps the choice for the URL's site.
  void OpenExternalInTarget(const std::string& url, const std::string& target, bool remember);
  // The sheet closed in `mode`: the next waiting "openwith" question is
  // asked (an "openwith" sheet that closed was answered or dismissed).
  void OnSheetClosedForOutsideUrls(const std::string& mode);
  // "openwith" questions not answered yet; the first is the one shown.
  std::deque<json> outsideUrlQuestions;

  // ---- Page dialogs (controller_page_dialogs.cc) ----
  // One question a tab's page waits on, shown in the sheet "pagedialog".
  struct PageDialog {
    int id = 0;
    PageDialogRequest request;
    CefRefPtr<CefJSDialogCallback> callback;
    // The page may be told not to ask any more (its second dialog on).
    bool offerMute = false;
  };
  // How often pages of one origin have asked in a tab, and whether the
  // person said not to let them ask any more. Kept for the tab's life: a
  // page that moves its own address, reloads itself or asks from frames of
  // other origins in turn cannot reset it.
  struct PageDialogCount {
    int asked = 0;
    bool muted = false;
  };
  bool OnContentPageDialog(CefRefPtr<CefBrowser> browser, const PageDialogRequest& request,
                           CefRefPtr<CefJSDialogCallback> callback) override;
  // A question the person was to answer is over without that answer: a
  // navigation dismissed it, or its page went.
  void OnContentPageDialogClosed(CefRefPtr<CefBrowser> browser) override;
  // The person's answer to dialog `id`; `mute` keeps pages of its origin
  // from asking in this tab again.
  void AnswerPageDialog(int id, bool accept, const std::string& text, bool mute);
  // Shows the active tab's dialog, or takes a dialog of another tab off the
  // screen; waits while another sheet is open.
  void ShowActiveTabPageDialog();
  // The tab closes or leaves its page: its dialog is cancelled and dropped.
  void DropPageDialog(const std::string& tabId);
  void OnSheetClosedForPageDialogs(const std::string& mode);
  std::map<std::string, PageDialog> pageDialogs;  // by tab id
  // By tab id, then by the origin that asked.
  std::map<std::string, std::map<std::string, PageDialogCount>> pageDialogCounts;
  int nextPageDialogId = 0;

  // ---- External applications (controller_external_apps.cc) ----
  // A user gesture in one frame of a tab's page: for a few seconds, one
  // request of that frame may reach an outside application.
  void OnContentExternalGesture(CefRefPtr<CefBrowser> browser, const std::string& frame_id) override;
  // An external-scheme link or popup of a page (frame_url: the requesting
  // frame's page).
  void OnOpenExternalLink(CefRefPtr<CefBrowser> browser, const std::string& frame_id, const std::string& url,
                          const std::string& frame_url) override;
  void OnProtocolExecution(CefRefPtr<CefBrowser> browser, const std::string& frame_id, const std::string& url,
                           const std::string& frame_url) override;
  // The decision: drop, launch through the desktop, or ask ("openapp").
  // frameId names the requesting frame of the browser, whose gesture counts.
  void OnExternalProtocol(int browserId, const std::string& frameId, const std::string& url,
                          const std::string& frameUrl);
  // The "openapp" answer to launch; remember keeps it for scheme + origin.
  void SaveAppLink(const std::string& url, const std::string& origin, bool remember);
  // Starts the URL's application off the UI thread.
  void LaunchExternalUrl(const std::string& url);
  // Consumes the frame's gesture; false when it has none or it expired.
  bool TakeExternalGesture(int browserId, const std::string& frameId);
  AppLinks appLinks;
  bool appLinksLoaded = false;
  // The last request for an outside application answered "no" because no
  // one could be asked (headless): {"app", "origin", "scheme", "url"}, or
  // null. The UI state carries it as "appLinkDeclined".
  json appLinkDeclined = nullptr;
  // (browser id, frame id) -> steady-clock deadline of that frame's latest
  // user gesture.
  std::map<std::pair<int, std::string>, int64_t> externalGestures;

  // ---- Web dark mode (controller_web_dark.cc) ----
  // "on", "site-off" or "na" for a page URL.
  std::string WebDarkSiteMode(const std::string& url) const;
  // The state's "webDark" of a tab: the site mode, or "native" when it is
  // "on" and the page is dark by itself.
  std::string TabWebDarkState(const Tab& tab) const;
  void ApplyWebDark(TabRuntime& runtime);
  void ApplyWebDarkToAll();
  // After a load: an isolated-world script decides whether the page is dark
  // by itself; then it is not darkened again.
  void ProbeNativeDark(TabRuntime& runtime);
  void ToggleWebDarkForSite();
  void RemoveWebDarkException(const std::string& host);

  // ---- Downloads (controller_downloads.cc) ----
  void OnBeforeDownload(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                        const std::string& suggested_name, CefRefPtr<CefBeforeDownloadCallback> callback) override;
  void OnDownloadUpdated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                         CefRefPtr<CefDownloadItemCallback> callback) override;
  // The starting browser closed: its running downloads are watched on disk.
  void OnDownloadBrowserClosed(int browserId);
  void PollOrphanedDownloads();
  // Ids of the running downloads of a browser.
  std::vector<uint32_t> RunningDownloadsOfBrowser(int browserId) const;
  // A download the user asked for (page menu): always offered for saving.
  void StartDownload(CefRefPtr<CefBrowser> browser, const std::string& url);
  // Opens (or reveals) a download's file. A file the desktop would run (an
  // executable, script or desktop entry) opens only with `confirmed`;
  // without it the sheet "openfile" asks first.
  void OpenDownload(uint32_t id, bool reveal, bool confirmed = false);
  void CancelDownload(uint32_t id);
  // Drops every record that is not running.
  void ClearDownloads();
  void CloseBlankDownloadTab(uint32_t recordId);
  DownloadRecord* FindDownload(uint32_t id);
  // The site a download started in `browser` from `url` comes from (see
  // DownloadRecord::site).
  std::string DownloadSite(CefRefPtr<CefBrowser> browser, const std::string& url);
  // The list as the UI state shows it, in list order.
  json DownloadsJson() const;
  std::deque<DownloadRecord> downloads;
  uint32_t nextDownloadId = 1;
  std::set<std::string> requestedDownloadUrls;
  int64_t lastDownloadPush = 0;
  bool downloadPushScheduled = false;
  bool orphanPollScheduled = false;
  // The desktop programs downloads and external links are handed to.
  DesktopServices desktop = DefaultDesktopServices();
  // What the settings sheet shows as the default-browser status.
  DefaultBrowserCheck defaultBrowser;

 private:
  std::set<std::string> DownloadTargetsInFlight() const;
  void AdoptBlankDownloadTab(CefRefPtr<CefBrowser> browser, uint32_t recordId);
  void ScheduleOrphanPoll();
  void FinishDownload(DownloadRecord& record, const std::string& state);
  void ShowNextOutsideUrlQuestion();
  // Continues OnExternalProtocol once the handler's name is known.
  void DecideExternalLaunch(const std::string& url, const std::string& frameUrl, const std::string& app);

 public:

  // ---- System theme (controller_system_theme.cc) ----
  // The desktop's dark preference as a worker found it: kept in systemDark,
  // and the appearance re-applied and pushed when it changed.
  void OnSystemThemeDetected(bool dark);
  // A UI page saw the desktop's scheme change: asks the desktop again.
  void OnSystemAppearanceChanged();

  // ---- Keyboard shortcuts (controller_shortcuts.cc) ----
  // The key events of the tabs, the UI pages and the window: true when the
  // chord ran its command (the event then goes no further).
  bool OnPreKeyEvent(const CefKeyEvent& event) override;
  // Refills the key table from the settings; `notify` also pushes the state.
  void ApplyShortcuts(bool notify);
  // The UI's shortcut list: every action in table order with its group, its
  // chords in force and whether the user changed them.
  json ShortcutsJson() const;
  // Gives action `id` exactly `keys`, taking them from every other action:
  // {"ok": true, "taken": [actions that lost a chord]}, or {"ok": false,
  // "problem": "unknown" | "key" | "modifier" | "reserved"} with nothing
  // changed.
  json SetShortcut(const std::string& id, const std::vector<std::string>& keys);
  // Gives `id` its default chords back ("" : every action).
  void ResetShortcut(const std::string& id);
  // Pauses the key lookup while the UI records a chord.
  void SetShortcutRecording(bool on);

  // ---- Find in page (controller_find.cc) ----
  // Searches the active tab (case-insensitive); an empty text ends the
  // search. Nothing without a live tab browser.
  void Find(const std::string& text, bool forward, bool findNext);
  // Ends the search in the active tab and forgets its text.
  void StopFinding();
  // A tab's find result, sent on to the find sheet as "findResult".
  void OnFindResult(CefRefPtr<CefBrowser> browser, int count, int active_match, bool final_update) override;

  // ---- Extension install flows (controller_extension_install.cc) ----
  // Each install answers `reply` once, always later (a task of its own),
  // with the install reply (extension_install_reply.h).
  // A store install of an id or a store page, through the active tab's
  // profile (the UI pages' context when there is no tab).
  void InstallExtension(const std::string& input, std::function<void(json)> reply);
  // A ".crx" (any case) or ".zip" package named by path; anything else gets
  // {"code": "extensions.invalidPackage", "ok": false}. `ask`: the page can
  // ask its person before an unsigned package replaces an installed
  // extension (honoured only while a person sees the window, PersonPresent);
  // otherwise such an install is refused.
  void InstallExtensionFile(const std::string& path, std::function<void(json)> reply, bool ask = false);
  // The native open dialog (a package, or an unpacked folder), then the
  // install of the choice; {"message": "", "ok": false} when cancelled or
  // without a sheet page, {"code": "extensions.noFileDialog", ...} when this
  // desktop has no dialog to show.
  void PickExtensionFile(bool folder, std::function<void(json)> reply, bool ask = false);
  // The person's answer to an install reply "extensions.replaceAsk".
  void AnswerExtensionReplace(const std::string& token, bool replace, std::function<void(json)> reply);
  // Points a folder registration whose folder moved at `path`, or at the
  // folder picked in the native dialog when `path` is empty.
  void RelocateExtension(const std::string& id, const std::string& path, std::function<void(json)> reply);
  // Whether a person sees the window and can answer a question: a desktop
  // window is shown. Tests replace it.
  std::function<bool()> personPresent;
  // ContentDelegate: a store page asked to install; opens the sheet
  // "extension" {"action": "store", "url"}.
  void OnWebStoreInstallRequest(CefRefPtr<CefBrowser> browser, const std::string& id_or_url) override;
  // A finished download: a ".crx" opens the "file" install sheet, naming the
  // site that offered it, once per site while the program runs (a page that
  // downloads package after package would otherwise put the question back
  // over the window after every dismissal); later ones wait in Downloads.
  void OnCrxDownloaded(const DownloadRecord& download);
  // The "file" install sheet for the package at `path`; `site` names who
  // offered it ("" when nobody did, as for a file the person picked).
  void PromptInstallFile(const std::string& path, const std::string& site = "");
  // The sites whose package was offered by itself this run.
  std::set<std::string> crxOfferedSites;
  // Arms the 1500 ms check for an extension the engine installed itself
  // while the active tab shows its store page; called by every state push.
  void WatchStoreInstall();
  void CheckStoreInstall();
  void RemoveExtension(const std::string& id);
  void SetExtensionEnabled(const std::string& id, bool enabled);
  void SetExtensionPinned(const std::string& id, bool pinned);
  // "Allow access to file URLs" for the extension; off until the person allows it.
  void SetExtensionFileAccess(const std::string& id, bool allowed);

 private:
  // The store id the active tab's page offers, unless adopted already; the
  // tab through `tab` when asked.
  std::string ActiveStoreExtensionId(const Tab** tab) const;

 public:
  // ---- Extension calls over the bridge (extension_api.cc, extension_api_page.cc) ----
  // One call of an installed extension, from the bridge (or re-dispatched
  // once its tab id is tied). `reply` runs exactly once, with {"ok": value}
  // or {"error": text}. A disabled or unknown extension gets "Unknown
  // extension"; calls that reach into a page need the permissions Chrome
  // asks for (see extension_api_page.cc).
  void OnExtensionCall(const std::string& profileId, const std::string& extensionId, const std::string& method,
                       const json& args, std::function<void(json)> reply);
  // A click on the extension's toolbar button: "action.onClicked" with the
  // active tab, and the activeTab grant for that tab. `callback` learns
  // (later, never inside the call) whether the extension took the event.
  void DispatchActionClicked(const std::string& id, std::function<void(bool delivered)> callback);
  // Installs (or with `install` false removes) the bridge's dispatcher.
  static void InstallExtensionDispatcher(bool install);
  // Drops the seen versions of extensions no longer installed, so one
  // installed again hears "install"; writes the file when that changed.
  void ForgetRemovedExtensionVersions();

  // ---- Extension tab and window objects (extension_tabs.cc) ----
  // The tabs of one extension context (a session id), in workspace order.
  std::vector<const Tab*> TabsOfContext(const std::string& profileId) const;
  // The tab's extension tab id, handing out a new one on first use.
  int64_t ExtTabId(const std::string& tabId);
  // Binds a Chromium tab id to the tab (a number outside Chromium's range is
  // ignored); a tab that reported it until now gets a new one.
  void AdoptExtTabId(const std::string& tabId, int64_t chromiumTabId);
  // Drops every id, grant and load serial of a tab that left the model.
  void ForgetExtTab(const std::string& tabId);
  // The tab an extension names by args["tabId"] (a number; anything else
  // means the context's active tab), or null with `error` set.
  const Tab* ResolveExtTab(const std::string& profileId, const json& args, std::string* error);
  json ExtTabObject(const std::string& extensionId, const Tab& tab, int index);
  json ExtTabList(const std::string& profileId, const std::string& extensionId);
  json ExtWindowObject(const std::string& profileId, const std::string& extensionId, bool populate);
  // The new tab's id in the context, "" when none was made.
  std::string ExtCreateTab(const std::string& profileId, const std::string& url, bool foreground,
                           const std::string& afterTabId);
  // The extension's manifest permissions, read once per controller.
  const ExtPermissions& ExtPermissionsOf(const std::string& extensionId);
  // The extension may read and script the tab's page: a host permission
  // covers its URL, or activeTab was granted for it by a click.
  bool ExtHasPageAccess(const std::string& extensionId, const Tab& tab);

  // ---- Page worlds, evaluation and extension events (page_worlds.cc) ----
  // The frames and execution contexts of a page; `callback` runs once,
  // later (with no worlds when the scan could not finish in time).
  void ScanPageWorlds(CefRefPtr<CefBrowser> browser, std::function<void(const PageWorlds&)> callback);
  // Evaluates in the tab's page world ("MAIN") or the extension's isolated
  // world, in the main frame or all frames. `callback` gets one entry per
  // frame and an error text ("" when one frame succeeded), once, later.
  // With `frameAllowed`, only frames whose URL it allows are evaluated in.
  void EvalInPage(const std::string& tabId, const std::string& extensionId, const std::string& world,
                  bool allFrames, const std::string& expression, bool userGesture,
                  std::function<void(json results, std::string error)> callback,
                  std::function<bool(const std::string& url)> frameAllowed = {});
  // Whether the extension may script a frame at `url` of the tab: a host
  // permission covers the URL, or activeTab was granted for the tab and the
  // frame has the tab's origin. Judged now, for the call's whole scan.
  std::function<bool(const std::string& url)> ExtFrameAccess(const std::string& extensionId, const Tab& tab);
  // Delivers one event to an extension through its content script in a web
  // tab of its context: the active tab first, then the next live tab while
  // one refuses. `done` (may be empty) learns whether it was taken.
  void EmitExtEvent(const std::string& profileId, const std::string& extensionId, const std::string& eventName,
                    json args, std::function<void(bool)> done);
  // A tab event to every extension of the tab's context that listens for it.
  void EmitTabEvent(const std::string& tabId, const std::string& eventName,
                    const std::function<json(const std::string& extensionId, int64_t extensionTabId)>& buildArgs);
  // "tabs.onUpdated" for a tab whose url, title or status changed.
  void OnTabChangedForExtensions(const TabRuntime& runtime, const json& change);
  // The Runtime domain on the program's DevTools session of a browser, held
  // by counting: the first holder turns it on (Chromium then reports every
  // context, kept in pageContexts), the last release turns it off, so no
  // user switches it off under another. `ready` runs once it is on (false
  // when that failed), later, never inside the call.
  void AcquireRuntimeDomain(CefRefPtr<CefBrowser> browser, std::function<void(bool ready)> ready);
  void ReleaseRuntimeDomain(int browserId);
  // Asks the content scripts of the context's web tabs which one has
  // Chromium tab id `chromiumTabId` and adopts it; done(true) when bound.
  void MatchChromiumTabId(const std::string& profileId, const std::string& extensionId, int64_t chromiumTabId,
                          const std::string& hintUrl, std::function<void(bool)> done);

  // ---- Extension popups and options pages (extension_popup.cc) ----
  void OpenExtensionPopup(const std::string& id, const CefRect& anchor);
  void CloseExtensionPopup();
  void OpenExtensionOptions(const std::string& id);
  // PopupHostDelegate methods:
  void OnPopupSizeChanged(int width, int height) override;
  void OnPopupClosed() override;
  void OnPopupOpenUrl(const std::string& url) override;
  // ---- Native menus (controller_menus.cc, controller_context_menu.cc) ----
  // Shows a finished menu at a screen point of the main window. With the
  // switch "quorl-test-autoclose-menus" the menu is cancelled 300 ms later
  // without running any entry. Nothing without a main window.
  void RunNativeMenu(CefRefPtr<CefMenuModel> model, CefPoint screenPoint, cef_menu_anchor_position_t anchor);
  // The menu of one item of a UI page ("tab", "login", "space", "folder",
  // "extension"), at (x, y) of that page. An unknown kind, an id that names
  // nothing, or a missing window or page view shows nothing.
  void ShowItemMenu(UiSurface surface, const std::string& kind, const std::string& id, int x, int y);
  // The workspace's own session first, then its accounts in model order;
  // empty for an unknown workspace.
  std::vector<AccountChoice> AccountChoices(const std::string& spaceId) const;
  // The application menu, its top-right corner at (x, y) of the toolbar page.
  void ShowMainMenu(int x, int y);
  // Opens "view-source:" of the active tab's http(s) page in a new tab right
  // after it; nothing for other pages or without an active tab.
  void ViewPageSource();
  // ContentDelegate: replaces the engine's entries with the page menu.
  void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefContextMenuParams> params,
                           CefRefPtr<CefMenuModel> model) override;
  // true when the controller carried the id out; false leaves it to the
  // engine (its standard ids) or drops it (an unknown id or target).
  bool OnContextMenuCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefContextMenuParams> params,
                            int command_id) override;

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
  // Popups requested and not yet given their view, by popup id.
  std::map<int, PendingPopup> pendingPopups;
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
  // Overlay states read by the state push and the focus rules: a sheet is
  // opening (its backdrop on the way), its page was sent "open" and the
  // overlay waits for "sheet.ready", a peek show was sent and its slide has
  // not started.
  bool sheetRequested = false;
  bool sheetWaitingForReady = false;
  bool peekOpening = false;
  bool suggestPending = false;
  std::string statusBubbleText;
  // The desktop's dark theme as read at start (the portal query blocks, so
  // it is not repeated for every tab view).
  bool systemDark = false;
  // The session is restored; URLs from outside open at once.
  bool readyForUrls = false;
  // The UI pages' profile has not been let start its Chromium yet.
  bool uiPagesHeld = false;
  // The sidebar page has painted its first rows (OnSidebarDrawn).
  bool sidebarDrawn = false;
  // What waits for the sidebar has been started (StartAfterSidebar).
  bool startedAfterSidebar = false;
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
  // The proxy node list the settings sheet was last pushed; a push leaves
  // the list out while it is still the current one. Reset when the sheet
  // page (re)loads.
  std::shared_ptr<const std::string> sheetProxyNodes;
  // The stored find-in-page text, non-empty while a find session is open.
  std::string findText;
  // The folder selected in the sidebar.
  std::string selectedFolderId;
  // false while workspace.json (history.json) on disk must not be
  // overwritten: it exists but could not be read or taken, and could not be
  // kept aside either. Every save tries to keep it again (a full disk may
  // have room now) and writes once it is kept.
  bool workspaceWritable = true;
  bool historyWritable = true;
  // The last background write of the file failed: it is tried again at
  // every save tick until one lands (OnSessionFileWritten).
  bool workspaceSaveFailing = false;
  bool historySaveFailing = false;
  // Text of workspace.json as read at start when this start rewrites it
  // (an older or repaired document); copied aside before the first save.
  std::optional<std::string> workspaceBackupText;
  // Browsing data: profiles kept awake by a running clear (id -> number of
  // clears), so releasing unused profiles does not drop them half-way.
  std::map<std::string, int> profileHolds;

  // ---- Window chrome: sidebar, peek, sheet, suggestions, backdrops ----
  // The omnibox rectangle the toolbar page reported (toolbar coordinates).
  CefRect omniboxRect;
  // The toolbar's downloads button, where a new download's feedback starts.
  int downloadButtonX = 0;
  int downloadButtonY = 0;
  // Advanced by every suggestion open and close.
  int suggestGeneration = 0;
  // The popup's rectangle (window coordinates) and the newest typed text.
  CefRect suggestRect;
  std::string suggestText;
  // Typed before the popup could open (see OmniboxSuggest).
  std::optional<std::string> suggestEarlyText;
  // Paints reported by the visible sheet of the current generation.
  int sheetPaints = 0;
  // The payload of the last opened sheet (an object, its anchor converted).
  json sheetPayload = json::object();
  // Advanced by every window relayout of a visible sheet.
  int sheetRelayoutGeneration = 0;
  // Where the sheet shows once its page is ready.
  CefRect sheetWaitRect;
  // The active tab and the time of the last backdrop started for a sheet.
  std::string lastBackdropTab;
  int64_t lastBackdropNs = 0;
  // Captures "sheet.prepare" started, and the one of them that completed.
  std::shared_ptr<BackdropJob> preparingBackdrop;
  std::shared_ptr<BackdropJob> preparedBackdrop;
  // A backdrop refresh is posted and not run yet.
  bool backdropRefreshPosted = false;
  // Sidebar animation: from, to, since (task clock ns), running.
  int sidebarAnimStartWidth = 0;
  int sidebarAnimTargetWidth = 0;
  int64_t sidebarAnimStartNs = 0;
  bool sidebarAnimating = false;
  // Advanced by every peek show and hide; steps of older ones do nothing.
  int peekGeneration = 0;
  // The peek overlay's full rectangle, fixed when a show starts.
  CefRect peekRect;
  // Task clock ns of the last peek close, of the slide's start.
  int64_t peekLastCloseNs = 0;
  int64_t peekSlideStartNs = 0;
  bool peekClosing = false;
  bool peekOpenedByHover = false;
  int peekCurrentWidth = 0;
  int peekCloseGeneration = 0;
  int peekCloseStartWidth = 0;
  int64_t peekCloseStartNs = 0;
  // Left-edge watcher: a poll is armed; the pointer rests in the edge zone;
  // the pointer is away from a hover-opened peek.
  bool edgeWatcherRunning = false;
  bool edgeHovering = false;
  int64_t edgeHoverStartNs = 0;
  bool edgeLeaving = false;
  int64_t edgeLeaveStartNs = 0;

  // ---- Extension install flows (controller_extension_install.cc) ----
  // A delayed store-install check is armed.
  bool storeWatchPending = false;
  // Store ids whose engine-made install was adopted this run: never again.
  std::set<std::string> adoptedStoreIds;
  // ---- Extension runtime (extension_tabs.cc, page_worlds.cc, extension_popup.cc) ----
  // Model tab id -> the extension tab id it reports.
  std::map<std::string, int64_t> extTabIds;
  // Every extension tab id in use -> its model tab (several may lead to one).
  std::map<int64_t, std::string> extTabKeys;
  // Our next id: above every number Chromium gives its tabs, which
  // extensions also use (message senders, navigation events), so one number
  // never names two tabs.
  int64_t nextExtTabId = kFirstOwnExtTabId;
  // Tabs whose id was adopted from a Chromium tab id.
  std::set<std::string> adoptedExtTabs;
  std::map<std::string, ExtPermissions> extPermissionCache;
  // (profile id, extension id) -> the tab events it listens for.
  std::map<std::pair<std::string, std::string>, std::set<std::string>> extEventListeners;
  // Extension id -> tabs it may script after a click on its button; a
  // grant ends when the tab navigates or closes.
  std::map<std::string, std::set<std::string>> activeTabGrants;
  // Extension id -> steady-clock ms until which its calls count as coming
  // from the user's click.
  std::map<std::string, int64_t> extGestureDeadlines;
  // Badge and title the extensions set on their toolbar buttons.
  ExtensionActionState extActionState;
  // The version of each extension every context has seen start
  // ("extension-versions.json"); made at Start.
  std::unique_ptr<ExtensionSeenVersions> extSeenVersions;
  // Browser id -> the callers waiting for the running scan of that browser.
  std::map<int, std::vector<std::function<void(const PageWorlds&)>>> worldScanWaiters;
  // Browser id -> serial of its running scan (a late step of an older scan,
  // or its time-out after it ended, does nothing).
  std::map<int, int> worldScanSerials;
  int nextWorldScanSerial = 1;
  // Browser id -> the execution contexts live in its page while the Runtime
  // domain is on, in report order.
  std::map<int, std::vector<PageWorld>> pageContexts;
  // Browser id -> holders of the Runtime domain on the program's session.
  std::map<int, int> runtimeDomainUsers;
  CefRefPtr<ExtensionPopupClient> extensionPopup;
  // The button's rectangle in toolbar coordinates while the popup is open.
  CefRect popupAnchor;
  // ---- Native menus (controller_menus.cc, controller_context_menu.cc) ----
  // The open-with-account targets of the latest page context menu, in any
  // tab: entry n is command id 26600 + n.
  std::vector<std::string> contextMenuTargets;
  // The automatic menu close switch, read at the first menu shown.
  std::optional<bool> autoCloseMenus;

 private:
  // Reads workspace.json into the model; true when a document was parsed.
  bool LoadWorkspaceAtStart();
  // A background write of workspace.json (or history.json) ended.
  void OnSessionFileWritten(bool isHistory, bool saved);
  // Writes history.json on the file thread.
  void SaveHistoryInBackground();
};

// {"h", "w", "x", "y"} of a rectangle.
json RectToJson(const CefRect& rect);
// The suggestion popup's rectangle: from the toolbar's bottom edge down, 24
// DIP wider than the omnibox (toolbar coordinates) on each side, inside the
// window.
CefRect SuggestionRect(const CefRect& window, const CefRect& toolbar, const CefRect& omnibox);

// Hands the command line's URL arguments (http, https, file, and absolute
// paths as file URLs) to OpenUrlFromCommandLine, in order. Null: nothing.
void OpenUrlArgs(CefRefPtr<CefCommandLine> command_line);
// Opens a URL from outside at once when the session is restored; until then
// it waits in the process-wide pending list.
void OpenUrlFromCommandLine(const std::string& url);
// Takes the pending list whole, in arrival order, leaving it empty.
std::vector<std::string> TakePendingUrls();

}  // namespace quorl
