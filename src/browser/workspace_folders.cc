// The folder tree of the model: depth, subtrees, display order, the nesting
// rules, and the edits of folders that keep those rules.
#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "browser/text_util.h"
#include "browser/workspace_model.h"

namespace quorl {
namespace {

using ChildMap = std::unordered_map<std::string_view, std::vector<const Folder*>>;

// Parent id -> the space's folders under it, in list order.
ChildMap ChildrenInSpace(const std::vector<Folder>& folders, const std::string& space_id) {
  // The keys are views of the folders' own parent_id strings and the values point at the folders,
  // so the map holds only while `folders` is unchanged. Top-level folders are under the empty key.
  ChildMap children;
  for (const Folder& folder : folders) {
    if (folder.space_id == space_id) children[folder.parent_id].push_back(&folder);
  }
  return children;
}

// The folder then its descendants, breadth-first, never more than `bound`
// entries (only a parent loop could otherwise go on for ever).
void AppendSubtree(const Folder& root, const ChildMap& children, size_t bound,
                   std::vector<const Folder*>& out) {
  // `out` may already hold other subtrees, as in FoldersInOrder, so the bound counts from here.
  const size_t first = out.size();
  out.push_back(&root);
  // `out` is also the queue: `next` walks it while children are added behind. For A with children
  // B and C, and D under B, the order is A, B, C, D. An index is used because push_back may move
  // the storage.
  for (size_t next = first; next < out.size() && out.size() - first < bound; ++next) {
    auto it = children.find(out[next]->id);
    if (it == children.end()) continue;
    for (const Folder* child : it->second) {
      if (out.size() - first >= bound) break;
      out.push_back(child);
    }
  }
}

}  // namespace

// --- Queries ---

int Workspace::FolderDepth(const std::string& folder_id) const {
  // Counts the folder itself: an unknown id gives 0, a top-level folder 1, its child 2. A real
  // chain has at most folders.size() steps, so the bound only cuts off a parent loop.
  const size_t bound = folders.size() + 1;
  int depth = 0;
  for (const Folder* at = FindFolder(folder_id); at && static_cast<size_t>(depth) < bound;
       at = at->parent_id.empty() ? nullptr : FindFolder(at->parent_id)) {
    ++depth;
  }
  return depth;
}

std::string Workspace::EnclosingAccountId(const std::string& folder_id) const {
  const size_t bound = folders.size() + 1;
  size_t visited = 0;
  for (const Folder* at = FindFolder(folder_id); at && visited < bound; ++visited) {
    // The walk starts at the folder itself, so an isolated folder is its own account; otherwise
    // the nearest isolated one above it is taken.
    if (at->isolated) return at->id;
    if (at->parent_id.empty()) break;
    at = FindFolder(at->parent_id);
  }
  return std::string();
}

// Direct children only, in list order; an empty parent_id gives the top level. The pointers go
// stale when `folders` is edited.
std::vector<const Folder*> Workspace::ChildFolders(const std::string& space_id,
                                                   const std::string& parent_id) const {
  std::vector<const Folder*> children;
  for (const Folder& folder : folders) {
    if (folder.space_id == space_id && folder.parent_id == parent_id) children.push_back(&folder);
  }
  return children;
}

std::vector<std::string> Workspace::FolderSubtreeIds(const std::string& folder_id) const {
  const Folder* root = FindFolder(folder_id);
  if (!root) return {};
  std::vector<const Folder*> subtree;
  // The temporary map may go after this call, because `subtree` points at the folders and not into
  // the map.
  AppendSubtree(*root, ChildrenInSpace(folders, root->space_id), folders.size() + 1, subtree);
  std::vector<std::string> ids;
  ids.reserve(subtree.size());
  for (const Folder* folder : subtree) ids.push_back(folder->id);
  return ids;
}

std::vector<const Folder*> Workspace::FoldersInOrder(const std::string& space_id) const {
  const ChildMap children = ChildrenInSpace(folders, space_id);
  std::vector<const Folder*> ordered;
  // The walk starts from folders with an empty parent id, so one whose parent is missing or in
  // another space is not reached and not listed.
  auto top = children.find(std::string_view());
  if (top == children.end()) return ordered;
  for (const Folder* folder : top->second) {
    AppendSubtree(*folder, children, folders.size() + 1, ordered);
  }
  return ordered;
}

int Workspace::FolderSubtreeHeight(const std::string& folder_id) const {
  const std::vector<std::string> subtree = FolderSubtreeIds(folder_id);
  if (subtree.empty()) return 0;
  int deepest = 0;
  for (const std::string& id : subtree) deepest = std::max(deepest, FolderDepth(id));
  // Counts levels, including the folder's own. At depth 2 with its deepest descendant at depth 4,
  // the height is 4 - 2 + 1 = 3; a folder without children has 1.
  return deepest - FolderDepth(folder_id) + 1;
}

std::vector<const Folder*> Workspace::AccountsInSpace(const std::string& space_id) const {
  std::vector<const Folder*> accounts;
  for (const Folder& folder : folders) {
    if (folder.space_id == space_id && folder.isolated) accounts.push_back(&folder);
  }
  return accounts;
}

bool Workspace::CanNestFolderUnder(const std::string& parent_id, bool isolated) const {
  if (parent_id.empty()) return true;
  if (!FindFolder(parent_id)) return false;
  if (FolderDepth(parent_id) + 1 > kMaxFolderDepth) return false;
  // Accounts do not nest at any distance: an account anywhere above the parent, or the parent
  // itself, refuses an isolated folder.
  return !(isolated && !EnclosingAccountId(parent_id).empty());
}

bool Workspace::CanMoveFolderUnder(const std::string& folder_id,
                                   const std::string& new_parent_id) const {
  if (!FindFolder(folder_id)) return false;
  if (new_parent_id.empty()) return true;
  if (!FindFolder(new_parent_id)) return false;
  const std::vector<std::string> subtree = FolderSubtreeIds(folder_id);
  // The subtree includes the folder itself, so this refuses a move under itself or under a
  // descendant; either would close a parent loop.
  if (std::find(subtree.begin(), subtree.end(), new_parent_id) != subtree.end()) return false;
  // The sum is the depth of the deepest folder after the move: a parent at depth 1 and a subtree
  // two levels high reach depth 3.
  if (FolderDepth(new_parent_id) + FolderSubtreeHeight(folder_id) > kMaxFolderDepth) return false;
  // An account anywhere in the moved subtree counts, not only the moved folder.
  const bool holds_account = std::any_of(subtree.begin(), subtree.end(), [&](const std::string& id) {
    const Folder* folder = FindFolder(id);
    return folder && folder->isolated;
  });
  return !(holds_account && !EnclosingAccountId(new_parent_id).empty());
}

// --- Edits ---

std::string Workspace::AddFolder(const std::string& space_id, const std::string& name,
                                 bool isolated, const std::string& color,
                                 const std::string& parent_id, const std::string& proxy) {
  if (!FindSpace(space_id)) return std::string();
  if (!parent_id.empty()) {
    const Folder* parent = FindFolder(parent_id);
    // Parent and child must share a space, because the subtree walk looks for children in one
    // space only.
    if (!parent || parent->space_id != space_id || !CanNestFolderUnder(parent_id, isolated)) {
      return std::string();
    }
  }
  Folder folder;
  folder.id = NewId();
  folder.space_id = space_id;
  folder.parent_id = parent_id;
  folder.isolated = isolated;
  folder.name = TrimWhitespace(name);
  if (folder.name.empty()) folder.name = isolated ? "New account" : "New group";
  if (IsHexColor(color)) {
    folder.color = color;
  } else if (isolated) {
    const std::vector<std::string>& palette = SpacePalette();
    // The new account is not in the list yet, so the first one in a space takes index 3 and each
    // further one the next, wrapping at the end. The palette must not be empty.
    folder.color = palette[(AccountsInSpace(space_id).size() + 3) % palette.size()];
  }
  folder.proxy = NormalizeProxyRule(proxy);
  folders.push_back(folder);
  return folder.id;
}

bool Workspace::SetFolderColor(const std::string& folder_id, const std::string& color) {
  Folder* folder = FindFolder(folder_id);
  if (!folder || !IsHexColor(color)) return false;
  folder->color = color;
  return true;
}

bool Workspace::SetFolderProxy(const std::string& folder_id, const std::string& rule) {
  Folder* folder = FindFolder(folder_id);
  if (!folder) return false;
  // Kept apart from folder->proxy until the purge test has compared the old rule with the new one.
  std::string normalized = NormalizeProxyRule(rule);
  // A group without its own rule no longer has a profile of its own.
  if (!folder->isolated && !folder->proxy.empty() && normalized.empty()) QueuePurge(folder->id);
  folder->proxy = std::move(normalized);
  // A group that gets a rule again uses its old profile folder again, which
  // must not be deleted at the next start.
  if (folder->isolated || !folder->proxy.empty()) UnqueuePurge(folder->id);
  return true;
}

bool Workspace::RenameFolder(const std::string& folder_id, const std::string& name) {
  Folder* folder = FindFolder(folder_id);
  std::string trimmed = TrimWhitespace(name);
  // A name of only whitespace is refused and the old name stays.
  if (!folder || trimmed.empty()) return false;
  folder->name = std::move(trimmed);
  return true;
}

bool Workspace::SetFolderCollapsed(const std::string& folder_id, bool collapsed) {
  Folder* folder = FindFolder(folder_id);
  if (!folder) return false;
  folder->collapsed = collapsed;
  return true;
}

bool Workspace::RemoveFolder(const std::string& folder_id) {
  const Folder* found = FindFolder(folder_id);
  if (!found) return false;
  // A copy, because `folders` is replaced below while `parent` and the purge test still need these
  // values.
  const Folder removed = *found;
  const std::string& parent = removed.parent_id;
  const std::string account = EnclosingAccountId(parent);

  for (Tab& tab : tabs) {
    // A pinned tab goes to the nearest account above the removed folder, or to no folder when
    // there is none; other tabs go to the parent, which may be the top level.
    if (tab.folder_id == folder_id) tab.folder_id = tab.pinned ? account : parent;
  }

  // The children take the removed folder's place, in their list order.
  std::vector<Folder> rebuilt;
  rebuilt.reserve(folders.size());
  // Children are written at the removed folder's position and skipped at their own. With A1 under
  // A, removing A from [A, X, B, A1] gives [A1, X, B].
  for (const Folder& folder : folders) {
    if (folder.id == folder_id) {
      for (const Folder& child : folders) {
        // The second test keeps a folder that is its own parent from being copied back.
        if (child.parent_id != folder_id || child.id == folder_id) continue;
        rebuilt.push_back(child);
        rebuilt.back().parent_id = parent;
      }
    } else if (folder.parent_id != folder_id) {
      rebuilt.push_back(folder);
    }
  }
  folders = std::move(rebuilt);

  std::erase_if(closed_tabs_, [&](const ClosedTab& entry) { return entry.folder_id == folder_id; });
  if (removed.isolated || !removed.proxy.empty()) QueuePurge(folder_id);
  NormalizeExternalOpen();
  return true;
}

bool Workspace::RemoveFolderTree(const std::string& folder_id) {
  const Folder* found = FindFolder(folder_id);
  if (!found) return false;
  // Copied, since `found` points into the list that is erased from below.
  const std::string parent = found->parent_id;
  const std::string account = EnclosingAccountId(parent);
  const std::vector<std::string> subtree_ids = FolderSubtreeIds(folder_id);
  const std::unordered_set<std::string> subtree(subtree_ids.begin(), subtree_ids.end());

  for (Tab& tab : tabs) {
    if (subtree.count(tab.folder_id)) tab.folder_id = tab.pinned ? account : parent;
  }
  // Must run before the erase, because `isolated` and `proxy` are read from the folders
  // themselves.
  for (const std::string& id : subtree_ids) {
    const Folder* folder = FindFolder(id);
    if (folder && (folder->isolated || !folder->proxy.empty())) QueuePurge(id);
  }
  std::erase_if(folders, [&](const Folder& folder) { return subtree.count(folder.id) > 0; });
  std::erase_if(closed_tabs_,
                [&](const ClosedTab& entry) { return subtree.count(entry.folder_id) > 0; });
  NormalizeExternalOpen();
  return true;
}

// Every check comes before the first change, so a false result leaves the model as it was.
bool Workspace::MoveFolder(const std::string& folder_id, const std::string& space_id,
                           const std::string& before_id,
                           const std::optional<std::string>& parent_id) {
  const Folder* folder = FindFolder(folder_id);
  if (!folder || folder_id == before_id) return false;
  const std::string old_space = folder->space_id;
  const std::string target = space_id.empty() ? old_space : space_id;
  if (!FindSpace(target)) return false;

  const Folder* before = nullptr;
  if (!before_id.empty()) {
    before = FindFolder(before_id);
    if (!before || before->space_id != target) return false;
  }
  std::string new_parent;
  // A given parent wins, and an empty one means the top level. Next comes the parent of `before`,
  // then the old parent if the space stays the same. A move to another space with neither ends at
  // the top level.
  if (parent_id) {
    new_parent = *parent_id;
  } else if (before) {
    new_parent = before->parent_id;
  } else if (target == old_space) {
    new_parent = folder->parent_id;
  }
  if (!new_parent.empty()) {
    const Folder* parent = FindFolder(new_parent);
    if (!parent || parent->space_id != target) return false;
  }
  // The target position must be among the new siblings, so `before` has to share the new parent.
  if (before && before->parent_id != new_parent) return false;
  if (!CanMoveFolderUnder(folder_id, new_parent)) return false;

  if (target != old_space) {
    // Collected before any space_id changes: FolderSubtreeIds follows children within the root's
    // space, so a half-moved subtree would lose its descendants.
    const std::vector<std::string> subtree_ids = FolderSubtreeIds(folder_id);
    const std::unordered_set<std::string> subtree(subtree_ids.begin(), subtree_ids.end());
    Space* old = FindSpace(old_space);
    for (Tab& tab : tabs) {
      if (!subtree.count(tab.folder_id)) continue;
      // The old space must not keep a tab that has left it as its active one.
      if (old && old->active_tab_id == tab.id) old->active_tab_id.clear();
      tab.space_id = target;
    }
    for (Folder& moved : folders) {
      if (subtree.count(moved.id)) moved.space_id = target;
    }
  }

  // The result needs no end() test, as the folder was found above and none has been removed since.
  // Only this folder changes its place in the list; its descendants follow by parent id.
  auto it = std::find_if(folders.begin(), folders.end(),
                         [&](const Folder& f) { return f.id == folder_id; });
  Folder moving = std::move(*it);
  moving.parent_id = new_parent;
  folders.erase(it);
  // Searched by id after the erase, which shifts the later folders, so the `before` pointer may no
  // longer fit. Moving A before C in [A, B, C] leaves [B, C] and then gives [B, A, C]. Without a
  // `before_id` the folder goes last.
  auto insert_at = before_id.empty()
                       ? folders.end()
                       : std::find_if(folders.begin(), folders.end(),
                                      [&](const Folder& f) { return f.id == before_id; });
  folders.insert(insert_at, std::move(moving));
  return true;
}

}  // namespace quorl
