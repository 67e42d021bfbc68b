// The live workspace model: the persisted document (spaces, folders, tabs,
// bookmarks, active space, settings, purge list) plus the in-memory list of
// recently closed tabs, with every query and edit the browser makes on it.
//
// Owner: the browser controller holds the one instance; UI thread only, no
// locks. Other threads get copies.
//
// Invariants, established by the constructors (which repair any document)
// and kept by every edit:
//  1. At least one space exists and active_space_id names one.
//  2. Every id is valid (IsValidId). Space ids are unique; folder ids are
//     unique and differ from every space id; tab and bookmark ids are unique.
//  3. Every space has a valid colour, a non-blank name, a normalised icon and
//     a normalised proxy rule.
//  4. Every folder belongs to a space; its parent is empty or a folder of the
//     same space; parents never loop; depth is at most 2; no account lies at
//     or below another account. Folder colours are empty or valid; accounts
//     always have one.
//  5. Every tab belongs to a space; its folder is empty or a folder of the
//     same space; a pinned tab's folder is empty or an account.
//  6. Every space's active_tab_id is empty or a tab of that space.
//  7. Every bookmark has a non-empty url.
//  8. The settings hold normalised values.
//  9. No id waits in pending_purge while it names a live browser profile
//     (a space, an account, or a group with its own proxy rule), so a profile
//     that came back to use is never wiped at the next start.
//
// Edits never throw and never log: a refused edit returns false, an empty id
// or no value and changes nothing. The model neither saves itself nor tells
// the UI; the caller does both after a successful edit. Pointers and lists of
// pointers stay valid until the next edit of the list they point into.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "browser/workspace_records.h"

namespace quorl {

// One space "Personal" (new id, first palette colour, icon "i:house"), which
// is also the active space; nothing else.
WorkspaceDocument DefaultWorkspace();

class Workspace : public WorkspaceDocument {
 public:
  static constexpr size_t kMaxClosedTabs = 25;
  static constexpr int kMaxFolderDepth = 2;

  // The default model.
  Workspace();
  // Takes over a parsed document and repairs it until every invariant holds.
  explicit Workspace(WorkspaceDocument&& document);

  // Resets external_open to "ask" unless it is "current", "ask" or a space or
  // account id, and drops site_sessions entries that no longer name one.
  void NormalizeExternalOpen();

  // --- Look-ups (null when absent) ---
  Space* FindSpace(const std::string& id);
  const Space* FindSpace(const std::string& id) const;
  Folder* FindFolder(const std::string& id);
  const Folder* FindFolder(const std::string& id) const;
  Tab* FindTab(const std::string& id);
  const Tab* FindTab(const std::string& id) const;
  Bookmark* FindBookmark(const std::string& id);
  const Bookmark* FindBookmark(const std::string& id) const;
  // The first bookmark whose url equals `url` exactly.
  const Bookmark* FindBookmarkByUrl(const std::string& url) const;
  // The space named by active_space_id; never null in a model.
  Space* ActiveSpace();
  const Space* ActiveSpace() const;
  // Palette entry (number of spaces mod 8).
  std::string NextSpaceColor() const;
  std::vector<std::string> PendingPurge() const { return pending_purge; }
  const std::deque<ClosedTab>& ClosedTabs() const { return closed_tabs_; }

  // --- Folder tree (workspace_folders.cc) ---
  // Folders on the chain up to the top: 0 for an unknown id, 1 top level.
  int FolderDepth(const std::string& folder_id) const;
  // The first account on the chain starting at the folder itself, or "".
  std::string EnclosingAccountId(const std::string& folder_id) const;
  // Folders of the space with this parent ("" gives the top level).
  std::vector<const Folder*> ChildFolders(const std::string& space_id,
                                          const std::string& parent_id) const;
  // The folder, then its descendants breadth-first; empty for an unknown id.
  std::vector<std::string> FolderSubtreeIds(const std::string& folder_id) const;
  // Display order: each top-level folder followed by the rest of its subtree.
  std::vector<const Folder*> FoldersInOrder(const std::string& space_id) const;
  // Levels of the subtree, 1 for a folder without children.
  int FolderSubtreeHeight(const std::string& folder_id) const;
  std::vector<const Folder*> AccountsInSpace(const std::string& space_id) const;
  // Whether a new folder (an account when `isolated`) may hang under the
  // parent; the parent's space is not checked here.
  bool CanNestFolderUnder(const std::string& parent_id, bool isolated) const;
  // Whether an existing folder with its subtree may hang under the parent.
  bool CanMoveFolderUnder(const std::string& folder_id, const std::string& new_parent_id) const;

  // --- Space edits (workspace_model.cc) ---
  // Never refused: a blank name becomes "New workspace", an invalid colour the
  // next palette colour. The active space does not change.
  std::string AddSpace(const std::string& name, const std::string& color, const std::string& icon,
                       const std::string& proxy);
  // Unusable names and colours are ignored; false only for an unknown space.
  bool UpdateSpace(const std::string& space_id, const SpaceUpdate& update);
  // The ids of the tabs removed with the space; no value for an unknown or
  // the only space. Queues the space's profiles for purging.
  std::optional<std::vector<std::string>> RemoveSpace(const std::string& space_id);
  // Moves before `before_id`, or to the end when that names no space.
  bool MoveSpace(const std::string& space_id, const std::string& before_id);
  bool SetActiveSpace(const std::string& space_id);

  // --- Folder edits (workspace_folders.cc) ---
  // The new folder's id; "" for an unknown space or an unusable parent.
  std::string AddFolder(const std::string& space_id, const std::string& name, bool isolated,
                        const std::string& color, const std::string& parent_id,
                        const std::string& proxy);
  // Refused for an invalid colour: a colour can be set but not cleared.
  bool SetFolderColor(const std::string& folder_id, const std::string& color);
  // Clearing a group's rule queues its profile for purging; giving a folder a
  // rule takes it off the purge list again.
  bool SetFolderProxy(const std::string& folder_id, const std::string& rule);
  bool RenameFolder(const std::string& folder_id, const std::string& name);
  bool SetFolderCollapsed(const std::string& folder_id, bool collapsed);
  // Removes one folder; its children and tabs move up to its parent (pinned
  // tabs to the enclosing account or the space root).
  bool RemoveFolder(const std::string& folder_id);
  // Removes the folder and its descendants; tabs left inside move up.
  bool RemoveFolderTree(const std::string& folder_id);
  // Re-parents and reorders a folder, possibly into another space (`space_id`
  // "" keeps its space). Without `parent_id` the parent follows `before_id`,
  // else stays (same space) or becomes the top level (other space).
  bool MoveFolder(const std::string& folder_id, const std::string& space_id,
                  const std::string& before_id, const std::optional<std::string>& parent_id);

  // --- Tabs (workspace_tabs.cc) ---
  std::string ActiveTabId() const;
  // Sidebar order: pinned tabs, then each top-level folder's block (its
  // sub-folders' blocks before its own tabs), then loose tabs.
  std::vector<const Tab*> TabsInSpaceOrder(const std::string& space_id) const;
  // Unpinned tabs directly in the folder; empty for "".
  std::vector<const Tab*> LooseTabsInFolder(const std::string& folder_id) const;
  // Every tab in the folder or below it.
  std::vector<const Tab*> TabsInFolderTree(const std::string& folder_id) const;
  // The tab `delta` places away in sidebar order, wrapping around.
  std::string CycleTabId(const std::string& tab_id, int delta) const;
  // The tab to show when `tab_id` closes; "" when none.
  std::string NextTabAfterClose(const std::string& tab_id) const;
  // The new tab's id; "" for an unknown space. An anchor tab of the same space
  // decides folder and position.
  std::string AddTab(const std::string& space_id, const std::string& url,
                     const std::string& anchor_tab_id, const std::string& folder_id);
  bool RemoveTab(const std::string& tab_id);
  // Null pointers leave their field unchanged.
  bool UpdateTab(const std::string& tab_id, const std::string* url, const std::string* title,
                 const std::string* favicon_url);
  bool SetTabPinned(const std::string& tab_id, bool pinned);
  // Reorders within the tab's own space; a non-empty folder unpins the tab.
  bool MoveTab(const std::string& tab_id, const std::string& folder_id,
               const std::string& before_tab_id);
  // Also makes the tab's space the active space.
  bool SetActiveTab(const std::string& tab_id);

  // --- Bookmarks (workspace_tabs.cc) ---
  // The new id, or the id of the bookmark that already has the url; "" for an
  // empty url.
  std::string AddBookmark(const std::string& url, const std::string& title,
                          const std::string& favicon_url, int64_t added_at);
  bool RemoveBookmark(const std::string& id);
  bool RenameBookmark(const std::string& id, const std::string& title);
  bool MoveBookmark(const std::string& id, const std::string& before_id);

  // --- Closed tabs (workspace_tabs.cc) ---
  // Keeps the newest 25; empty and internal-page urls are not recorded.
  void RememberClosedTab(const ClosedTab& entry);
  // The newest entry whose space still exists (its folder cleared when gone).
  std::optional<ClosedTab> PopClosedTab();

  // --- Proxy routes and profile ids (workspace_routes.cc) ---
  ProxyRoute ResolveProxyRoute(const std::string& space_id, const std::string& folder_id,
                               const std::string& global_rule) const;
  // Whose cookie jar a position uses: the nearest account, else the space.
  std::string SessionIdFor(const std::string& space_id, const std::string& folder_id) const;
  std::string SessionIdForTab(const Tab& tab) const;
  std::string SessionIdForTabId(const std::string& tab_id) const;
  // Which browser profile a position uses: the nearest account or proxied
  // folder, else the space.
  std::string NetworkContextIdFor(const std::string& space_id, const std::string& folder_id) const;
  std::string NetworkContextIdForTab(const Tab& tab) const;
  std::string NetworkContextIdForTabId(const std::string& tab_id) const;
  // Space ids, then account ids.
  std::vector<std::string> SessionIds() const;
  // Space ids, then the ids of accounts and proxied folders.
  std::vector<std::string> NetworkContextIds() const;
  bool IsSpaceOrAccountId(const std::string& id) const;

 private:
  using FolderIndex = std::unordered_map<std::string, const Folder*>;

  void Normalize();
  void NormalizeSettings();
  FolderIndex IndexFolders() const;
  // Queues a profile id for purging.
  void QueuePurge(const std::string& id) { pending_purge.push_back(id); }
  // Takes every queued entry of an id that names a live profile again.
  void UnqueuePurge(const std::string& id);
  // Whether the unpinned tab sits below a collapsed folder.
  bool IsHiddenInCollapsedFolder(const Tab& tab, const FolderIndex& folders) const;

  std::deque<ClosedTab> closed_tabs_;  // oldest first
};

}  // namespace quorl
