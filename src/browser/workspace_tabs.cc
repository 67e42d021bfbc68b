// Saved tabs (sidebar order, placement, pinning, the tab after a close),
// bookmarks and the bounded list of recently closed tabs.
#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "browser/text_util.h"
#include "browser/workspace_model.h"

namespace quorl {
namespace {

template <class T>
typename std::vector<T>::iterator PositionOf(std::vector<T>& items, const std::string& id) {
  return std::find_if(items.begin(), items.end(), [&](const T& item) { return item.id == id; });
}

// Takes the item at `from` out and puts it before the item with `before_id`,
// or at the end when that id is empty or names no item.
template <class T>
void MoveBefore(std::vector<T>& items, typename std::vector<T>::iterator from,
                const std::string& before_id) {
  T moving = std::move(*from);
  items.erase(from);
  // Looked up after the erase, which invalidates iterators from that point on. Moving A before C
  // in [A, B, C]: the erase leaves [B, C], C is found at 1, and the result is [B, A, C]. The moved
  // item's own id would find nothing and send it to the end, so both callers refuse that case
  // first.
  auto to = before_id.empty() ? items.end() : PositionOf(items, before_id);
  items.insert(to, std::move(moving));
}

bool IsInternalPageUrl(const std::string& url) {
  return url.rfind("ombrix://", 0) == 0 || url.rfind("quorl://", 0) == 0;
}

}  // namespace

// --- Queries ---

std::string Workspace::ActiveTabId() const {
  const Space* space = ActiveSpace();
  return space ? space->active_tab_id : std::string();
}

// Pinned tabs come first whatever their folder, then the folder blocks, then the loose tabs at the
// root. A loose tab whose folder cannot be reached from a top folder of this space is left out,
// which is why callers check for end(). The pointers go stale once tabs changes.
std::vector<const Tab*> Workspace::TabsInSpaceOrder(const std::string& space_id) const {
  std::vector<const Tab*> order;
  std::vector<const Tab*> loose_at_root;
  std::unordered_map<std::string_view, std::vector<const Tab*>> loose_in_folder;
  for (const Tab& tab : tabs) {
    if (tab.space_id != space_id) continue;
    if (tab.pinned) {
      order.push_back(&tab);
    } else if (tab.folder_id.empty()) {
      loose_at_root.push_back(&tab);
    } else {
      loose_in_folder[tab.folder_id].push_back(&tab);
    }
  }

  // A folder's block: its sub-folders' blocks, then its own tabs. The depth
  // bound only matters for a tree that was never normalised.
  const size_t max_depth = folders.size() + 1;
  auto append_block = [&](auto& self, const Folder& folder, size_t depth) -> void {
    if (depth > max_depth) return;
    for (const Folder* child : ChildFolders(space_id, folder.id)) self(self, *child, depth + 1);
    auto it = loose_in_folder.find(folder.id);
    if (it != loose_in_folder.end()) order.insert(order.end(), it->second.begin(), it->second.end());
  };
  for (const Folder* top : ChildFolders(space_id, std::string())) append_block(append_block, *top, 1);

  order.insert(order.end(), loose_at_root.begin(), loose_at_root.end());
  return order;
}

std::vector<const Tab*> Workspace::LooseTabsInFolder(const std::string& folder_id) const {
  std::vector<const Tab*> loose;
  // Loose tabs at the root have an empty folder_id, so without this line an empty argument would
  // match them in all spaces at once.
  if (folder_id.empty()) return loose;
  for (const Tab& tab : tabs) {
    if (!tab.pinned && tab.folder_id == folder_id) loose.push_back(&tab);
  }
  return loose;
}

std::vector<const Tab*> Workspace::TabsInFolderTree(const std::string& folder_id) const {
  const std::vector<std::string> ids = FolderSubtreeIds(folder_id);
  const std::unordered_set<std::string> subtree(ids.begin(), ids.end());
  std::vector<const Tab*> inside;
  for (const Tab& tab : tabs) {
    if (subtree.count(tab.folder_id)) inside.push_back(&tab);
  }
  return inside;
}

std::string Workspace::CycleTabId(const std::string& tab_id, int delta) const {
  const Tab* tab = FindTab(tab_id);
  const std::vector<const Tab*> order =
      TabsInSpaceOrder(tab ? tab->space_id : active_space_id);
  if (order.empty()) return std::string();
  auto it = std::find(order.begin(), order.end(), tab);
  // An unknown id, or a tab the order leaves out, lands on the first tab of the list, whatever
  // delta says.
  if (!tab || it == order.end()) return order.front()->id;
  const long long n = static_cast<long long>(order.size());
  const long long i = it - order.begin();
  // % keeps the sign of its left side, so n is added and % taken again. With 4 tabs, i = 0 and
  // delta = -6: -6 % 4 is -2, plus 4 is 2, which is the third tab.
  return order[static_cast<size_t>(((i + delta) % n + n) % n)]->id;
}

// Climbs from the tab's folder through its parents; one collapsed ancestor is enough. A folder id
// missing from index ends the climb as visible, and bound stops it when parents form a loop.
bool Workspace::IsHiddenInCollapsedFolder(const Tab& tab, const FolderIndex& index) const {
  if (tab.pinned) return false;
  const size_t bound = folders.size() + 1;
  const std::string* id = &tab.folder_id;
  for (size_t visited = 0; !id->empty() && visited < bound; ++visited) {
    auto it = index.find(*id);
    if (it == index.end()) return false;
    if (it->second->collapsed) return true;
    id = &it->second->parent_id;
  }
  return false;
}

// Needs the tab still in place, so ask before RemoveTab: once the tab is gone its neighbours are
// unknown and the answer is empty.
std::string Workspace::NextTabAfterClose(const std::string& tab_id) const {
  const Tab* closing = FindTab(tab_id);
  if (!closing) return std::string();
  const std::vector<const Tab*> order = TabsInSpaceOrder(closing->space_id);
  auto it = std::find(order.begin(), order.end(), closing);
  if (it == order.end()) return std::string();
  const size_t index = static_cast<size_t>(it - order.begin());
  const FolderIndex folder_index = IndexFolders();

  // Nearest first: everything before the tab (closest first), then after it.
  auto scan = [&](auto accepts) -> const Tab* {
    for (size_t i = index; i-- > 0;) {
      if (accepts(*order[i])) return order[i];
    }
    for (size_t i = index + 1; i < order.size(); ++i) {
      if (accepts(*order[i])) return order[i];
    }
    return nullptr;
  };
  // The first pass wants a visible tab of the same pinned state; when there is none, the second
  // takes the nearest tab of any sort. In [P, A, B, C] with P pinned, closing B picks A, but if A
  // is hidden it picks C and passes over P.
  const Tab* next = scan([&](const Tab& tab) {
    return tab.pinned == closing->pinned && !IsHiddenInCollapsedFolder(tab, folder_index);
  });
  if (!next) next = scan([](const Tab&) { return true; });
  return next ? next->id : std::string();
}

// --- Tab edits ---

std::string Workspace::AddTab(const std::string& space_id, const std::string& url,
                              const std::string& anchor_tab_id, const std::string& folder_id) {
  if (!FindSpace(space_id)) return std::string();
  Tab tab;
  tab.id = NewId();
  tab.space_id = space_id;
  tab.url = url;

  const Tab* anchor = anchor_tab_id.empty() ? nullptr : FindTab(anchor_tab_id);
  if (anchor && anchor->space_id == space_id) {
    const Folder* anchor_folder = FindFolder(anchor->folder_id);
    // A loose anchor passes on its folder; a pinned one does so just when that folder is isolated.
    // With a usable anchor the folder_id argument is not consulted.
    if (!anchor->pinned || (anchor_folder && anchor_folder->isolated)) tab.folder_id = anchor->folder_id;
    if (!anchor->pinned) {
      auto after = PositionOf(tabs, anchor_tab_id) + 1;
      // Copied first because the move below may empty tab. The insert also invalidates anchor, so
      // nothing may read it afterwards.
      const std::string id = tab.id;
      tabs.insert(after, std::move(tab));
      return id;
    }
  } else {
    const Folder* folder = folder_id.empty() ? nullptr : FindFolder(folder_id);
    if (folder && folder->space_id == space_id) tab.folder_id = folder_id;
  }
  tabs.push_back(tab);
  return tab.id;
}

bool Workspace::RemoveTab(const std::string& tab_id) {
  auto it = PositionOf(tabs, tab_id);
  if (it == tabs.end()) return false;
  Space* space = FindSpace(it->space_id);
  // Leaves the space without an active tab rather than choosing one; a successor has to come from
  // NextTabAfterClose beforehand and be set with SetActiveTab.
  if (space && space->active_tab_id == tab_id) space->active_tab_id.clear();
  tabs.erase(it);
  return true;
}

// A null pointer leaves that field alone, while a pointer to an empty string clears it.
bool Workspace::UpdateTab(const std::string& tab_id, const std::string* url,
                          const std::string* title, const std::string* favicon_url) {
  Tab* tab = FindTab(tab_id);
  if (!tab) return false;
  if (url) tab->url = *url;
  if (title) tab->title = *title;
  if (favicon_url) tab->favicon_url = *favicon_url;
  return true;
}

bool Workspace::SetTabPinned(const std::string& tab_id, bool pinned) {
  Tab* tab = FindTab(tab_id);
  if (!tab) return false;
  tab->pinned = pinned;
  // A pinned tab leaves its group for the enclosing account or the root.
  if (pinned) tab->folder_id = EnclosingAccountId(tab->folder_id);
  return true;
}

bool Workspace::MoveTab(const std::string& tab_id, const std::string& folder_id,
                        const std::string& before_tab_id) {
  // The checks all come before the first change, so false means that nothing moved.
  auto it = PositionOf(tabs, tab_id);
  if (it == tabs.end() || tab_id == before_tab_id) return false;
  if (!folder_id.empty()) {
    const Folder* folder = FindFolder(folder_id);
    if (!folder || folder->space_id != it->space_id) return false;
  }
  if (!before_tab_id.empty()) {
    const Tab* before = FindTab(before_tab_id);
    if (!before || before->space_id != it->space_id) return false;
  }
  const Folder* current = FindFolder(it->folder_id);
  // A pinned tab in an isolated folder, moved with an empty folder_id, keeps that folder and its
  // pin; moving it into a named folder unpins it below.
  const bool stays_in_account = folder_id.empty() && it->pinned && current && current->isolated;
  if (!stays_in_account) it->folder_id = folder_id;
  if (!folder_id.empty()) it->pinned = false;
  MoveBefore(tabs, it, before_tab_id);
  return true;
}

bool Workspace::SetActiveTab(const std::string& tab_id) {
  const Tab* tab = FindTab(tab_id);
  if (!tab) return false;
  Space* space = FindSpace(tab->space_id);
  if (!space) return false;
  space->active_tab_id = tab_id;
  active_space_id = space->id;
  return true;
}

// --- Bookmarks ---

std::string Workspace::AddBookmark(const std::string& url, const std::string& title,
                                   const std::string& favicon_url, int64_t added_at) {
  if (url.empty()) return std::string();
  // A repeated url returns the existing id and leaves that bookmark's title, icon and time
  // unchanged.
  if (const Bookmark* existing = FindBookmarkByUrl(url)) return existing->id;
  Bookmark bookmark;
  bookmark.id = NewId();
  bookmark.url = url;
  bookmark.title = TrimWhitespace(title);
  if (bookmark.title.empty()) bookmark.title = url;
  bookmark.favicon_url = favicon_url;
  bookmark.added_at = added_at;
  bookmarks.push_back(bookmark);
  return bookmark.id;
}

bool Workspace::RemoveBookmark(const std::string& id) {
  auto it = PositionOf(bookmarks, id);
  if (it == bookmarks.end()) return false;
  bookmarks.erase(it);
  return true;
}

bool Workspace::RenameBookmark(const std::string& id, const std::string& title) {
  Bookmark* bookmark = FindBookmark(id);
  std::string trimmed = TrimWhitespace(title);
  if (!bookmark || trimmed.empty()) return false;
  bookmark->title = std::move(trimmed);
  return true;
}

bool Workspace::MoveBookmark(const std::string& id, const std::string& before_id) {
  auto it = PositionOf(bookmarks, id);
  // Unlike in MoveTab, an unknown before_id is not refused: MoveBefore puts the bookmark at the
  // end.
  if (it == bookmarks.end() || id == before_id) return false;
  MoveBefore(bookmarks, it, before_id);
  return true;
}

// --- Closed tabs ---

void Workspace::RememberClosedTab(const ClosedTab& entry) {
  if (entry.url.empty() || IsInternalPageUrl(entry.url)) return;
  // The newest entry sits at the back, where PopClosedTab takes it, and the limit drops the oldest
  // from the front.
  closed_tabs_.push_back(entry);
  while (closed_tabs_.size() > kMaxClosedTabs) closed_tabs_.pop_front();
}

std::optional<ClosedTab> Workspace::PopClosedTab() {
  while (!closed_tabs_.empty()) {
    ClosedTab entry = std::move(closed_tabs_.back());
    closed_tabs_.pop_back();
    // The entry is already off the list, so one whose space is gone is dropped for good and the
    // loop goes on to the next older one.
    if (!FindSpace(entry.space_id)) continue;
    const Folder* folder = entry.folder_id.empty() ? nullptr : FindFolder(entry.folder_id);
    // A folder that is gone or lies in another space costs just the placement: the entry is
    // returned with an empty folder_id, which means the root of its space.
    if (!folder || folder->space_id != entry.space_id) entry.folder_id.clear();
    return entry;
  }
  return std::nullopt;
}

}  // namespace quorl
