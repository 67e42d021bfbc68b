// Changes of the workspace and folder structure asked for by the UI pages,
// the MCP tools and the menus: workspaces are created, edited, ordered,
// deleted; folders (tab groups and accounts) are created, selected, edited,
// moved and deleted, and their proxy rules set. The model decides what is
// valid (a refusal changes nothing here either); this file does what the
// model cannot: closes or re-creates tab browsers, re-applies proxy routes,
// moves tabs whose profile changed, releases unused profiles, keeps the
// selected folder and the active tab consistent, then saves and pushes.
// UI thread only.
#include <algorithm>

#include "browser/browser_controller.h"
#include "browser/i18n.h"
#include "browser/main_window.h"
#include "browser/text_util.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"

namespace quorl {
namespace {

// find_first_not_of returns npos for an empty string as well, so empty and whitespace-only names
// both count as blank.
bool IsBlankName(const std::string& name) { return name.find_first_not_of(" \t\r\n") == std::string::npos; }

}  // namespace

// Returns the new workspace's id, or an empty string when the model refuses, in which case nothing
// is saved or pushed. A blank name is replaced by the translated default.
std::string BrowserController::CreateSpace(const std::string& name, const std::string& color, const std::string& icon,
                                           const std::string& proxy) {
  CEF_REQUIRE_UI_THREAD();
  const std::string id = model.AddSpace(IsBlankName(name) ? I18n::Translate("space.new") : name, color, icon, proxy);
  if (id.empty()) return id;
  ApplyProxyRoutesToAll();
  ScheduleSave();
  PushState();
  return id;
}

void BrowserController::UpdateSpace(const std::string& spaceId, const SpaceUpdate& update) {
  CEF_REQUIRE_UI_THREAD();
  if (!model.UpdateSpace(spaceId, update)) return;
  ApplyProxyRoutesToAll();
  // The window title ends with the active workspace's name, so a rename has to reach it.
  UpdateWindowForActiveTab();
  ScheduleSave();
  PushState();
}

// Goes through UpdateSpace so that a refusal, the route update and saving are handled in one
// place.
void BrowserController::SetSpaceProxy(const std::string& spaceId, const std::string& rule) {
  CEF_REQUIRE_UI_THREAD();
  SpaceUpdate update;
  update.proxy = rule;
  UpdateSpace(spaceId, update);
}

// Closes the workspace's browsers first, then removes it from the model, then drops the runtimes
// left over. The last remaining workspace cannot be deleted.
void BrowserController::DeleteSpace(const std::string& spaceId) {
  CEF_REQUIRE_UI_THREAD();
  if (!model.FindSpace(spaceId) || model.spaces.size() < 2) return;
  // Ids are kept instead of Tab pointers, because the pointers refer to model entries that
  // RemoveSpace takes away while the list is still needed afterwards.
  std::vector<std::string> tabIds;
  for (const Tab* tab : model.TabsInSpaceOrder(spaceId)) tabIds.push_back(tab->id);
  for (const std::string& tabId : tabIds) {
    TabRuntime* runtime = FindTabRuntime(tabId);
    if (!runtime) continue;
    if (runtime->browser) {
      // Both flags are set before CloseBrowser, so they are in place however early the close
      // proceeds. The forced close does not let a page's beforeunload prompt hold it up.
      runtime->closeApproved = true;
      runtime->keepModelOnClose = true;
      if (CefRefPtr<CefBrowserHost> host = runtime->browser->GetHost()) host->CloseBrowser(true);
    } else if (runtime->view && mainWindow) {
      // A view without a browser has no browser close to wait for, so it is taken out of the
      // window directly.
      mainWindow->RemoveContentView(runtime->view);
    }
  }
  // Read before RemoveSpace, after which active_space_id may no longer name the deleted workspace.
  const bool wasActive = model.active_space_id == spaceId;
  if (!model.RemoveSpace(spaceId)) return;
  // Runtimes whose browser is still closing go when it has closed.
  for (const std::string& tabId : tabIds) {
    const auto found = tabs.find(tabId);
    if (found != tabs.end() && !found->second.browser) tabs.erase(found);
  }
  // The selected folder may have gone with its workspace; a selection that still exists is kept.
  if (selectedFolderId.size() && !model.FindFolder(selectedFolderId)) selectedFolderId.clear();
  ForgetUnusedProfiles();
  if (wasActive) ActivateSpaceTab(true);
  UpdateWindowForActiveTab();
  ScheduleSave();
  PushState();
}

void BrowserController::MoveSpace(const std::string& spaceId, const std::string& beforeId) {
  CEF_REQUIRE_UI_THREAD();
  if (!model.MoveSpace(spaceId, beforeId)) return;
  ScheduleSave();
  PushState();
}

// Steps through the workspaces in model order and wraps at both ends. The double modulo is needed
// because C++ keeps the sign of a negative remainder: with 3 workspaces, index 0 and delta -1, -1
// % 3 is -1, plus 3 is 2, so the last one is activated.
void BrowserController::ActivateSpaceByOffset(int delta) {
  CEF_REQUIRE_UI_THREAD();
  const int count = static_cast<int>(model.spaces.size());
  if (count < 2) return;
  int index = 0;
  for (int i = 0; i < count; ++i) {
    if (model.spaces[i].id == model.active_space_id) index = i;
  }
  ActivateSpace(model.spaces[((index + delta) % count + count) % count].id);
}

// An unknown workspace falls back to the active one. A parent that does not exist or may not hold
// this kind of folder is ignored, and the folder is created without one. Returns the new id, or an
// empty string when the model refuses.
std::string BrowserController::CreateFolder(const std::string& spaceId, const std::string& name,
                                            const std::vector<std::string>& tabIds, bool isolated,
                                            const std::string& color, const std::string& openUrl,
                                            const std::string& parentId, const std::string& proxy) {
  CEF_REQUIRE_UI_THREAD();
  std::string space = model.FindSpace(spaceId) ? spaceId : model.active_space_id;
  std::string parent;
  if (const Folder* folder = model.FindFolder(parentId); folder && model.CanNestFolderUnder(parentId, isolated)) {
    parent = parentId;
    // A valid parent decides the workspace, overriding spaceId, so that a folder and its parent
    // stay together.
    space = folder->space_id;
  }
  std::string folderName = name;
  if (IsBlankName(name)) {
    // Numbered from the accounts already in the workspace: with two present, the new one gets
    // count 3.
    folderName = isolated ? I18n::Translate("account.numbered",
                                            {{"count", std::to_string(model.AccountsInSpace(space).size() + 1)}})
                          : I18n::Translate("group.new");
  }
  const std::string id = model.AddFolder(space, folderName, isolated, color, parent, proxy);
  if (id.empty()) return id;
  selectedFolderId = id;
  ApplyProxyRoutesToAll();
  // The folder must exist in the model before tabs can be moved into it, hence after AddFolder.
  for (const std::string& tabId : tabIds) MoveTab(tabId, space, id, "");
  // An isolated folder opens a tab when a URL was given or when no tabs were passed in. An
  // ordinary group never opens one here.
  if (isolated && (!openUrl.empty() || tabIds.empty())) NewTab(space, openUrl, true, "", id);
  ScheduleSave();
  PushState();
  return id;
}

// An empty id clears the selection. Only a folder of the active workspace can be selected, and a
// call that changes nothing pushes nothing.
void BrowserController::SelectFolder(const std::string& folderId) {
  CEF_REQUIRE_UI_THREAD();
  if (folderId.empty()) {
    if (selectedFolderId.empty()) return;
    selectedFolderId.clear();
    PushState();
    return;
  }
  const Folder* folder = model.FindFolder(folderId);
  if (!folder || folder->space_id != model.active_space_id || selectedFolderId == folderId) return;
  selectedFolderId = folderId;
  PushState();
}

void BrowserController::UpdateFolder(const std::string& folderId, const std::string& color) {
  CEF_REQUIRE_UI_THREAD();
  if (!model.SetFolderColor(folderId, color)) return;
  ScheduleSave();
  PushState();
}

// Records the network context id of each tab in the folder and its subfolders. The ids follow from
// the model's current state, so callers take the snapshot before changing the model and hand it to
// RehomeTabs, which compares it with the state afterwards.
BrowserController::ContextSnapshot BrowserController::SnapshotContexts(const std::string& folderId) const {
  CEF_REQUIRE_UI_THREAD();
  ContextSnapshot snapshot;
  for (const Tab* tab : model.TabsInFolderTree(folderId)) snapshot[tab->id] = model.NetworkContextIdForTab(*tab);
  return snapshot;
}

void BrowserController::SetFolderProxy(const std::string& folderId, const std::string& rule) {
  CEF_REQUIRE_UI_THREAD();
  if (!model.FindFolder(folderId)) return;
  const ContextSnapshot before = SnapshotContexts(folderId);
  if (!model.SetFolderProxy(folderId, rule)) return;
  ApplyProxyRoutesToAll();
  // Runs after the model change and the new routes, because it finds the tabs to move by comparing
  // their present context ids with the snapshot.
  RehomeTabs(before);
  ScheduleSave();
  PushState();
}

void BrowserController::MoveFolder(const std::string& folderId, const std::string& spaceId,
                                   const std::string& beforeId, const std::optional<std::string>& parentId) {
  CEF_REQUIRE_UI_THREAD();
  if (!model.FindFolder(folderId)) return;
  const ContextSnapshot before = SnapshotContexts(folderId);
  if (!model.MoveFolder(folderId, spaceId, beforeId, parentId)) return;
  ApplyProxyRoutesToAll();
  RehomeTabs(before);
  // Moving the folder can leave the active workspace without an active tab, for instance when that
  // tab went along to another workspace.
  if (model.ActiveTabId().empty()) ActivateSpaceTab(true);
  ScheduleSave();
  PushState();
}

void BrowserController::RenameFolder(const std::string& folderId, const std::string& name) {
  CEF_REQUIRE_UI_THREAD();
  if (!model.RenameFolder(folderId, name)) return;
  ScheduleSave();
  PushState();
}

void BrowserController::SetFolderCollapsed(const std::string& folderId, bool collapsed) {
  CEF_REQUIRE_UI_THREAD();
  if (!model.SetFolderCollapsed(folderId, collapsed)) return;
  ScheduleSave();
  PushState();
}

// With closeTabs the whole subtree goes together with its tabs; without it only the folder is
// removed, and tabs whose network context changes as a result are moved to their new profile.
void BrowserController::DeleteFolder(const std::string& folderId, bool closeTabs) {
  CEF_REQUIRE_UI_THREAD();
  if (!model.FindFolder(folderId)) return;
  if (selectedFolderId == folderId) selectedFolderId.clear();
  const ContextSnapshot contexts = SnapshotContexts(folderId);
  // Collected up front, since closing tabs changes the model's tab list and the session ids depend
  // on folders about to be removed.
  std::map<std::string, std::string> sessions;
  for (const Tab* tab : model.TabsInFolderTree(folderId)) sessions[tab->id] = model.SessionIdForTab(*tab);
  if (closeTabs) {
    // A session id found among these folder ids belongs to an account being deleted. If group G
    // holds account A, the ids are G and A: a tab with session A is discarded, while one whose
    // session is neither goes through CloseTab.
    const std::vector<std::string> subtree = model.FolderSubtreeIds(folderId);
    for (const auto& [tabId, session] : sessions) {
      // An account's tabs go for good: its profile is about to be dropped.
      if (std::find(subtree.begin(), subtree.end(), session) != subtree.end()) {
        DiscardTab(tabId);
      } else {
        CloseTab(tabId, true);
      }
    }
    if (!model.RemoveFolderTree(folderId)) return;
  } else {
    if (!model.RemoveFolder(folderId)) return;
    ApplyProxyRoutesToAll();
    RehomeTabs(contexts);
  }
  // The check above covers only the deleted folder itself; a selected subfolder may have vanished
  // with it.
  if (!selectedFolderId.empty() && !model.FindFolder(selectedFolderId)) selectedFolderId.clear();
  ForgetUnusedProfiles();
  if (model.ActiveTabId().empty()) ActivateSpaceTab(true);
  ScheduleSave();
  PushState();
}

// Moves the tabs whose network context differs from the snapshot. Tabs closed in the meantime or
// still on the same context are skipped.
void BrowserController::RehomeTabs(const ContextSnapshot& before) {
  CEF_REQUIRE_UI_THREAD();
  for (const auto& [tabId, oldContext] : before) {
    const Tab* tab = model.FindTab(tabId);
    if (!tab || model.NetworkContextIdForTab(*tab) == oldContext) continue;
    // The old profile's latest cookies reach the session's other profiles
    // before the tab leaves it.
    if (profiles) profiles->SyncCookies(oldContext);
    const TabRuntime* runtime = FindTabRuntime(tabId);
    // A tab with no view, no browser and no pending context has nothing tied to the old profile,
    // so the model change alone is enough for it.
    if (runtime && (runtime->view || runtime->browser || runtime->waitingForContext)) {
      // Copied because tab points into the model, whose entry may change during the move.
      const Tab current = *tab;
      MoveTabAcrossProfiles(tabId, current.space_id, current.folder_id, tabId);
    }
  }
  // Comes after the loop, when the old profiles may have lost their last tab.
  ForgetUnusedProfiles();
}

}  // namespace quorl
