// Tab operations: activate, open, close, sleep, discard, duplicate,
// navigate, move, pin and open in another workspace or account. Each keeps
// the model, the tab runtimes, the window's content panel and the
// extensions in step, then schedules the save and the state push.
#include <memory>

#include "browser/browser_controller.h"
#include "browser/extension_tab_events.h"
#include "browser/main_window.h"
#include "browser/mcp_tab_readiness.h"
#include "browser/space_profiles.h"
#include "browser/tab_fullscreen.h"
#include "browser/task_util.h"
#include "browser/text_util.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"

namespace quorl {
namespace {

// Wait before NewTab asks a second time for keyboard focus in the omnibox.
constexpr int64_t kOmniboxRefocusDelayMs = 60;

// With force false the page's beforeunload handler may still ask and stop the close; with true it
// is not consulted. Callers set closeApproved first, since the close may call back into the
// controller.
void CloseHost(const CefRefPtr<CefBrowser>& browser, bool force) {
  if (CefRefPtr<CefBrowserHost> host = browser->GetHost()) host->CloseBrowser(force);
}

}  // namespace

// Also the way a sleeping tab wakes: CreateTabView makes its missing view, even when the tab is
// already the active one. Does nothing unless the tab has a model record, a runtime and a window
// to show it in.
void BrowserController::ActivateTab(const std::string& tabId, bool focus) {
  CEF_REQUIRE_UI_THREAD();
  TabRuntime* runtime = FindTabRuntime(tabId);
  const Tab* tab = model.FindTab(tabId);
  if (!runtime || !tab || !mainWindow) return;
  // Read before SetActiveTab changes the model; asked afterwards, wasActive would hold for the tab
  // just activated and extensions would miss the switch.
  const bool inActiveSpace = tab->space_id == model.active_space_id;
  const bool wasActive = model.ActiveTabId() == tabId;
  const std::string folderId = tab->folder_id;

  // A page's fullscreen ends as soon as another tab is shown.
  LeavePageFullscreenUnlessOf(*this, tabId);
  // While the peek is visible, this opens a 1.2 second window in which OnContentGotFocus ignores
  // focus reaching a page. Otherwise the newly shown page would dismiss the peek the user is
  // picking tabs from.
  StartPeekFocusGrace();
  model.SetActiveTab(tabId);
  selectedFolderId = folderId;
  if (!wasActive) {
    EmitTabEvent(tabId, "tabs.onActivated", [](const std::string&, int64_t extensionTabId) {
      return json::array({json{{"tabId", extensionTabId}, {"windowId", 1}}});
    });
  }
  // May leave the view null: the old browser is still closing to sleep, or the cookies or the
  // request context are not ready. The panel then shows no tab, and ShowLateTabView puts the view
  // in once it exists.
  CreateTabView(*runtime);
  mainWindow->ShowOnlyContentView(runtime->view);
  if (focus && runtime->view && !mainWindow->IsPeekVisible()) runtime->view->RequestFocus();
  if (!findText.empty()) StopFinding();
  if (!inActiveSpace) CloseExtensionPopup();
  runtime->statusUrl.clear();
  RefreshStatusBubble("", true);
  UpdateWindowForActiveTab();
  // Also when the tab was its workspace's active one already: after a
  // workspace switch the question shown belongs to the other workspace.
  ShowActiveTabPageDialog();
  ScheduleSave();
  PushState();
}

// Shows the active workspace's remembered tab, or the first in its order when none is remembered.
void BrowserController::ActivateSpaceTab(bool focus) {
  CEF_REQUIRE_UI_THREAD();
  const Space* space = model.ActiveSpace();
  std::string target = space->active_tab_id;
  if (target.empty()) {
    const std::vector<const Tab*> ordered = model.TabsInSpaceOrder(space->id);
    if (!ordered.empty()) target = ordered.front()->id;
  }
  if (!target.empty()) {
    ActivateTab(target, focus);
    return;
  }
  // An empty workspace has nothing to pass to ActivateTab, so the steps that clear the previous
  // tab from the window are done here.
  if (!mainWindow) return;
  LeavePageFullscreen(*this);
  mainWindow->ShowOnlyContentView(nullptr);
  UpdateWindowForActiveTab();
  ShowActiveTabPageDialog();
  PushState();
}

// Returns the new tab's id, or an empty string when the model adds none. An unknown workspace
// falls back to the active one. An empty url means the new-tab page, with the keyboard in the
// omnibox if opened in the foreground.
std::string BrowserController::NewTab(const std::string& spaceId, const std::string& url, bool foreground,
                                      const std::string& afterTabId, const std::string& folderId) {
  CEF_REQUIRE_UI_THREAD();
  const std::string space = model.FindSpace(spaceId) ? spaceId : model.active_space_id;
  const std::string id = model.AddTab(space, url.empty() ? kNewTabUrl : url, afterTabId, folderId);
  if (id.empty()) return id;
  // A tab opened into a folder is shown: expand the folder and its parents.
  for (std::string folder = folderId; !folder.empty();) {
    // For folder C inside B inside A the walk expands C, B, then A, and stops at A's empty parent.
    // The parent id is copied before the model is changed.
    const Folder* record = model.FindFolder(folder);
    if (!record) break;
    const std::string parent = record->parent_id;
    model.SetFolderCollapsed(folder, false);
    folder = parent;
  }
  // The runtime has to exist with its tabId set before the calls below: ActivateTab gives up
  // without a runtime, and CreateTabView finds the model's tab through tabId.
  TabRuntime& runtime = tabs[id];
  runtime.tabId = id;
  // Announced before activation, so extensions hear of the tab before its tabs.onActivated.
  AnnounceNewTabToExtensions(*this, id);
  // A background tab gets its view at once and can load, but is not brought to the front.
  if (!foreground) {
    CreateTabView(runtime);
  } else {
    selectedFolderId = folderId;
    ActivateTab(id, !url.empty());
    if (url.empty()) {
      FocusOmnibox();
      // The repeated request returns the keyboard to the omnibox if the new view took it
      // meanwhile. The controller is looked up again because it may be gone when the task runs.
      PostUiTask(
          [] {
            if (BrowserController* controller = Instance()) controller->FocusOmnibox();
          },
          kOmniboxRefocusDelayMs);
    }
  }
  ScheduleSave();
  PushState();
  return id;
}

// With a live browser this only requests the close, and the tab stays in the model when it
// returns, unless running downloads detach it. A sleeping tab, or one falling asleep, is removed
// immediately.
void BrowserController::CloseTab(const std::string& tabId, bool activateFirst) {
  CEF_REQUIRE_UI_THREAD();
  TabRuntime* runtime = FindTabRuntime(tabId);
  if (!runtime) return;
  // A question the page waits on would hold the close up; an unload
  // question already asks about this close.
  if (auto dialog = pageDialogs.find(tabId); dialog != pageDialogs.end()) {
    if (dialog->second.request.type == "beforeunload") return;
    DropPageDialog(tabId);
  }
  // A browser closing to sleep is on its way out already: the tab goes as
  // a sleeping one does.
  if (runtime->browser && !runtime->FallingAsleep()) {
    if (DetachTabKeepingDownloads(*runtime)) return;
    // Brings the tab to the front so that a question its page asks about leaving is seen over that
    // page. Activation runs much other code, hence the second look-up of the runtime.
    if (activateFirst && model.ActiveTabId() != tabId) {
      ActivateTab(tabId, false);
      runtime = FindTabRuntime(tabId);
      if (!runtime || !runtime->browser) return;
    }
    // keepModelOnClose stays false here, which is what tells this close apart from one that puts
    // the tab to sleep.
    runtime->closeApproved = true;
    CloseHost(runtime->browser, false);
    return;
  }
  if (runtime->view && mainWindow) mainWindow->RemoveContentView(runtime->view);
  RemoveTabFromModel(tabId);
}

// Takes the tab out of the model but leaves its browser and runtime alive, so running downloads go
// on. False means nothing was changed and CloseTab proceeds with an ordinary close.
bool BrowserController::DetachTabKeepingDownloads(TabRuntime& runtime) {
  CEF_REQUIRE_UI_THREAD();
  if (!runtime.browser) return false;
  const std::vector<uint32_t> running = RunningDownloadsOfBrowser(runtime.browser->GetIdentifier());
  if (running.empty()) return false;
  const Tab* tab = model.FindTab(runtime.tabId);
  if (!tab) return false;
  const std::string tabId = runtime.tabId;
  const std::string spaceId = tab->space_id;
  for (uint32_t downloadId : running) downloadTabs[downloadId] = tabId;
  // The closed-list entry is made now, while the tab's record can still be read; skipClosedList
  // keeps it from being entered again later.
  model.RememberClosedTab({tab->space_id, tab->url, tab->folder_id});
  runtime.skipClosedList = true;
  if (model.ActiveTabId() == tabId) {
    const std::string next = model.NextTabAfterClose(tabId);
    if (!next.empty()) ActivateTab(next, true);
  }
  model.RemoveTab(tabId);
  // Removing the last tab would leave the workspace empty, so a new-tab page takes its place.
  if (model.TabsInSpaceOrder(spaceId).empty()) NewTab(spaceId, "", true);
  UpdateWindowForActiveTab();
  ScheduleSave();
  PushState();
  return true;
}

// Final removal of a tab and its runtime. When the tab has already left the model, as after
// DetachTabKeepingDownloads, only the runtime is left to erase.
void BrowserController::RemoveTabFromModel(const std::string& tabId) {
  CEF_REQUIRE_UI_THREAD();
  const Tab* tab = model.FindTab(tabId);
  if (!tab) {
    tabs.erase(tabId);
    return;
  }
  // The tab shown full-screen goes: the next one shows with the chrome.
  if (model.ActiveTabId() == tabId) LeavePageFullscreen(*this);
  // Sent before ForgetExtTab, while the tab still has the extension id the event carries.
  EmitTabEvent(tabId, "tabs.onRemoved", [](const std::string&, int64_t extensionTabId) {
    return json::array({extensionTabId, json{{"windowId", 1}, {"isWindowClosing", false}}});
  });
  ForgetExtTab(tabId);
  const TabRuntime* runtime = FindTabRuntime(tabId);
  if (!runtime || !runtime->skipClosedList) model.RememberClosedTab({tab->space_id, tab->url, tab->folder_id});
  const bool wasActive = model.ActiveTabId() == tabId && tab->space_id == model.active_space_id;
  // The successor is worked out while the tab still has its place in the order; after RemoveTab
  // there is no position to start from.
  const std::string successor = wasActive ? model.NextTabAfterClose(tabId) : std::string();
  model.RemoveTab(tabId);
  tabs.erase(tabId);
  NotifyMcpTabWaiters(tabId);
  if (wasActive) {
    if (!successor.empty()) {
      ActivateTab(successor, true);
    } else if (mainWindow) {
      NewTab(model.active_space_id, "", true);
    }
  }
  // Runs after the successor is activated, so that a profile its view uses or waits for counts as
  // in use and is kept.
  ForgetUnusedProfiles();
  UpdateWindowForActiveTab();
  ScheduleSave();
  PushState();
}

// Closes the browser but keeps the tab in the model. The active tab is refused, as is a tab
// without a browser.
void BrowserController::SleepTab(const std::string& tabId) {
  CEF_REQUIRE_UI_THREAD();
  TabRuntime* runtime = FindTabRuntime(tabId);
  if (!runtime || !runtime->browser || model.ActiveTabId() == tabId) return;
  // Slept again before its old browser had closed: it stays asleep.
  runtime->wakeWhenAsleep = false;
  // Together these two flags make FallingAsleep() true while the browser lives. They are set
  // before the close so that a wake-up in between is deferred by CreateTabView instead of making a
  // second browser.
  runtime->closeApproved = true;
  runtime->keepModelOnClose = true;
  CloseHost(runtime->browser, true);
}

// Removes a tab without asking its page, checking downloads or entering the closed list.
// MoveTabAcrossProfiles uses it for the old tab, whose address lives on under a new id.
void BrowserController::DiscardTab(const std::string& tabId) {
  CEF_REQUIRE_UI_THREAD();
  TabRuntime* runtime = FindTabRuntime(tabId);
  if (runtime) runtime->skipClosedList = true;
  if (runtime && runtime->browser && !runtime->FallingAsleep()) {
    runtime->closeApproved = true;
    CloseHost(runtime->browser, true);
    return;
  }
  if (runtime && runtime->view && mainWindow) mainWindow->RemoveContentView(runtime->view);
  RemoveTabFromModel(tabId);
}

void BrowserController::DuplicateTab(const std::string& tabId) {
  CEF_REQUIRE_UI_THREAD();
  const Tab* tab = model.FindTab(tabId);
  if (!tab) return;
  // A copy, because NewTab adds to the model while still using these strings.
  const Tab source = *tab;
  NewTab(source.space_id, source.url, true, source.id, source.folder_id);
}

// An empty tabId means the active tab. Input that normalizes to nothing is ignored, and a target
// without a runtime opens a new tab instead.
void BrowserController::NavigateTab(const std::string& input, const std::string& tabId) {
  CEF_REQUIRE_UI_THREAD();
  const std::string url = NormalizeUrlInput(input, CurrentSearchUrl());
  if (url.empty()) return;
  const std::string target = tabId.empty() ? model.ActiveTabId() : tabId;
  TabRuntime* runtime = FindTabRuntime(target);
  if (!runtime) {
    NewTab(model.active_space_id, url, true);
    return;
  }
  if (runtime->browser && !runtime->FallingAsleep()) {
    if (CefRefPtr<CefFrame> frame = runtime->browser->GetMainFrame()) frame->LoadURL(url);
    ActivateTab(target, true);
    return;
  }
  // A sleeping tab (or one whose browser is still closing to sleep) wakes
  // on the new address.
  model.UpdateTab(target, &url, nullptr, nullptr);
  // CreateTabView returns early when a view exists, so the old one is dropped to have a new one
  // made on the address just stored.
  if (runtime->view && mainWindow) {
    mainWindow->RemoveContentView(runtime->view);
    runtime->view = nullptr;
  }
  ActivateTab(target, true);
}

// Within one network context a move only changes the model's order. Otherwise the tab is rebuilt,
// since a browser keeps the request context it was created with.
void BrowserController::MoveTab(const std::string& tabId, const std::string& spaceId, const std::string& folderId,
                                const std::string& beforeId) {
  CEF_REQUIRE_UI_THREAD();
  const Tab* tab = model.FindTab(tabId);
  if (!tab) return;
  const std::string targetSpace = spaceId.empty() ? tab->space_id : spaceId;
  if (!model.FindSpace(targetSpace)) return;
  if (const Folder* folder = model.FindFolder(folderId); folder && folder->space_id != targetSpace) return;

  const std::string newNetwork = model.NetworkContextIdFor(targetSpace, folderId);
  const std::string oldNetwork = model.NetworkContextIdForTab(*tab);
  const bool sameSpace = targetSpace == tab->space_id;
  // A pinned tab whose session is not its workspace's own, dropped outside folders in the same
  // workspace, counts as reordered. By network ids alone it would be rebuilt in the workspace's
  // context and lose its session.
  const bool pinnedReorder =
      sameSpace && tab->pinned && folderId.empty() && model.SessionIdForTab(*tab) != tab->space_id;
  if (sameSpace && (newNetwork == oldNetwork || pinnedReorder)) {
    if (model.MoveTab(tabId, folderId, beforeId)) {
      ScheduleSave();
      PushState();
    }
    return;
  }
  // Same cookie jar, another network context: the jar's changes made in the
  // old context are copied over first, and the moved tab loads only after
  // that, so its first request carries them.
  // (The copy starts while the old context still has its page; its answer
  // always comes later, by when the new tab's id is known.)
  const bool copyCookies = profiles && model.SessionIdForTab(*tab) == model.SessionIdFor(targetSpace, folderId);
  // Shared with the callback, which runs after this method has returned; the id is filled in by
  // the last line.
  auto movedId = std::make_shared<std::string>();
  if (copyCookies) {
    profiles->SyncCookies(oldNetwork, [movedId](bool) {
      BrowserController* controller = Instance();
      TabRuntime* runtime = controller ? controller->FindTabRuntime(*movedId) : nullptr;
      if (!runtime || !runtime->waitingForCookies) return;
      runtime->waitingForCookies = false;
      // Set only if a view was wanted during the copy. A tab nobody showed stays asleep and gets
      // its view when next activated.
      if (!runtime->waitingForContext) return;
      if (const Tab* moved = controller->model.FindTab(*movedId)) {
        controller->RecreateTabsOfProfile(controller->model.NetworkContextIdForTab(*moved));
      }
    });
  }
  *movedId = MoveTabAcrossProfiles(tabId, targetSpace, folderId, beforeId, copyCookies);
}

// Adds a new tab with the same address and discards the old one, so the tab id changes. Returns
// the new id, or an empty string if nothing was moved.
std::string BrowserController::MoveTabAcrossProfiles(const std::string& tabId, const std::string& spaceId,
                                                     const std::string& folderId, const std::string& beforeId,
                                                     bool holdForCookies) {
  CEF_REQUIRE_UI_THREAD();
  const Tab* tab = model.FindTab(tabId);
  if (!tab) return {};
  const std::string url = tab->url;
  // The pin survives a move within the workspace but not one to another.
  const bool keepPinned = tab->pinned && spaceId == tab->space_id;
  const bool wasActive = model.ActiveTabId() == tabId;
  const std::string newId = model.AddTab(spaceId, url, "", folderId);
  if (newId.empty()) return {};
  if (!beforeId.empty()) model.MoveTab(newId, folderId, beforeId);
  if (keepPinned) model.SetTabPinned(newId, true);
  tabs[newId].tabId = newId;
  // Set before ActivateTab, because CreateTabView checks it to hold the first load back.
  tabs[newId].waitingForCookies = holdForCookies;
  AnnounceNewTabToExtensions(*this, newId);
  // Activated before the old tab is discarded, so that RemoveTabFromModel finds the old one
  // inactive and picks no successor.
  if (wasActive) ActivateTab(newId, true);
  DiscardTab(tabId);
  ScheduleSave();
  PushState();
  return newId;
}

// Opens the tab's address in a workspace or an isolated folder and leaves the original in place. A
// folder that is not isolated is ignored.
void BrowserController::OpenTabIn(const std::string& tabId, const std::string& targetId) {
  CEF_REQUIRE_UI_THREAD();
  const Tab* tab = model.FindTab(tabId);
  if (!tab) return;
  // Passed as empty, a new-tab address makes NewTab put the keyboard in the omnibox.
  const std::string url = IsNewTabUrl(tab->url) ? std::string() : tab->url;
  if (const Folder* folder = model.FindFolder(targetId)) {
    if (folder->isolated) NewTab(folder->space_id, url, true, "", folder->id);
    return;
  }
  if (model.FindSpace(targetId)) NewTab(targetId, url, true);
}

void BrowserController::SetTabPinned(const std::string& tabId, bool pinned) {
  CEF_REQUIRE_UI_THREAD();
  // False from the model means there is no change to save or push.
  if (!model.SetTabPinned(tabId, pinned)) return;
  ScheduleSave();
  PushState();
}

}  // namespace quorl
