// Construction and repair of the model, look-ups and the edits of spaces.
#include "browser/workspace_model.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "browser/locale_tags.h"
#include "browser/text_util.h"

namespace quorl {
namespace {

constexpr int kMinSidebarWidth = 180;
constexpr int kMaxSidebarWidth = 480;
constexpr int kDefaultSidebarWidth = 240;
constexpr size_t kMaxWebLanguages = 10;
constexpr size_t kMaxTranslateToBytes = 12;
// Counted from zero, so an account without a colour gets the fourth palette entry.
constexpr size_t kAccountColorIndex = 3;

// Keeps the items for which `keep` is true, in order; `keep` sees every item
// once, front to back, so it may carry state (a set of seen ids).
template <class T, class Keep>
void KeepIf(std::vector<T>& items, Keep keep) {
  // The next slot to fill. Dropping B from A, B, C moves C from position 2 to 1 and leaves this at
  // 2, where the tail is cut off. While nothing has been dropped both positions agree, and the
  // check below avoids moving an item onto itself.
  size_t out = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (!keep(items[i])) continue;
    if (out != i) items[out] = std::move(items[i]);
    ++out;
  }
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(out), items.end());
}

// A linear search that returns the first match. The pointer leads into the vector, so growing or
// erasing the vector can invalidate it.
template <class T>
T* FindById(std::vector<T>& items, const std::string& id) {
  for (T& item : items) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

template <class T>
const T* FindById(const std::vector<T>& items, const std::string& id) {
  for (const T& item : items) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

}  // namespace

WorkspaceDocument DefaultWorkspace() {
  WorkspaceDocument document;
  Space space;
  space.id = NewId();
  space.name = "Personal";
  space.color = SpacePalette()[0];
  space.icon = "i:house";
  // Copied before the space is moved into the list, which may leave its id empty.
  document.active_space_id = space.id;
  document.spaces.push_back(std::move(space));
  return document;
}

Workspace::Workspace() : Workspace(DefaultWorkspace()) {}

Workspace::Workspace(WorkspaceDocument&& document) : WorkspaceDocument(std::move(document)) {
  Normalize();
}

// The order of the steps matters: spaces are settled first, then folders, which depend on them,
// then tabs, which depend on both. Settings and the purge list are checked last, against the
// spaces and folders that remain.
void Workspace::Normalize() {
  std::unordered_set<std::string> seen;

  // Spaces: valid, unique ids (the first one wins); never none.
  KeepIf(spaces, [&](const Space& space) {
    // The validity test comes first, so an invalid id is never recorded as seen.
    return IsValidId(space.id) && seen.insert(space.id).second;
  });
  // Only the space list is taken from the default; active_space_id still holds the document's
  // value and is put right further down.
  if (spaces.empty()) spaces = DefaultWorkspace().spaces;
  for (Space& space : spaces) {
    if (!IsHexColor(space.color)) space.color = SpacePalette()[0];
    if (TrimWhitespace(space.name).empty()) space.name = "Untitled workspace";
    space.icon = NormalizeIcon(space.icon);
    space.proxy = NormalizeProxyRule(space.proxy);
  }

  // Folders: ids unique among folders and spaces (an id counts as taken from
  // its first valid occurrence), owned by a space.
  seen.clear();
  // These views point into the ids held by the spaces, so from here on the space list must not
  // change size and no space id may be altered.
  std::unordered_set<std::string_view> space_ids;
  for (const Space& space : spaces) {
    seen.insert(space.id);
    space_ids.insert(space.id);
  }
  KeepIf(folders, [&](const Folder& folder) {
    // The id is recorded before the owner is checked. If two folders share an id and the first
    // names a missing space, both are dropped.
    return IsValidId(folder.id) && seen.insert(folder.id).second &&
           space_ids.count(folder.space_id) > 0;
  });
  for (Folder& folder : folders) {
    // Clearing a bad colour first lets the next line give an account a fresh one, while a group
    // simply stays without.
    if (!folder.color.empty() && !IsHexColor(folder.color)) folder.color.clear();
    if (folder.isolated && folder.color.empty()) folder.color = SpacePalette()[kAccountColorIndex];
    folder.proxy = NormalizeProxyRule(folder.proxy);
  }

  // The folder list does not change size from here on, so the index stays good.
  std::unordered_map<std::string_view, Folder*> index;
  for (Folder& folder : folders) index.emplace(folder.id, &folder);
  auto find = [&](const std::string& id) -> Folder* {
    auto it = index.find(id);
    return it == index.end() ? nullptr : it->second;
  };

  // Parents: an existing folder of the same space other than itself.
  for (Folder& folder : folders) {
    if (folder.parent_id.empty()) continue;
    const Folder* parent = find(folder.parent_id);
    // Once this has run, a chain of parents stays within one space, so the walks below need not
    // compare spaces.
    if (!parent || parent == &folder || parent->space_id != folder.space_id) folder.parent_id.clear();
  }

  // Loops: the first folder of a loop met in list order becomes top-level.
  std::unordered_set<std::string_view> visited;
  for (Folder& folder : folders) {
    visited.clear();
    visited.insert(folder.id);
    const Folder* at = &folder;
    while (at && !at->parent_id.empty()) {
      // If A and B are each other's parent and A comes first, the walk goes from A to B and meets
      // A again, so A loses its parent. B then keeps A as its parent, because A's chain now ends.
      if (!visited.insert(at->parent_id).second) {
        folder.parent_id.clear();
        break;
      }
      at = find(at->parent_id);
    }
  }

  // Depth and accounts, on the tree as repaired so far; no loop is left, but
  // the walks stay bounded anyway.
  const size_t walk_bound = folders.size() + 1;
  // Counts the folder itself, so a top-level folder has depth 1.
  auto depth_of = [&](const Folder& folder) {
    int depth = 0;
    for (const Folder* at = &folder; at && static_cast<size_t>(depth) < walk_bound;
         at = at->parent_id.empty() ? nullptr : find(at->parent_id)) {
      ++depth;
    }
    return depth;
  };
  // The search starts at the given folder, so a caller asking what lies above a folder must pass
  // its parent's id. The result is empty when no account is found.
  auto enclosing_account = [&](const std::string& folder_id) -> std::string {
    size_t steps = 0;
    for (const Folder* at = find(folder_id); at && steps < walk_bound; ++steps) {
      if (at->isolated) return at->id;
      if (at->parent_id.empty()) break;
      at = find(at->parent_id);
    }
    return std::string();
  };
  for (Folder& folder : folders) {
    if (folder.parent_id.empty()) continue;
    // Each repair is seen by the folders after it. In a chain A, B, C, D listed from the top down,
    // C has depth 3 and becomes top-level, after which D has depth 2 and stays under C. Cutting a
    // parent only shortens chains, so folders already passed remain within the rules.
    if (depth_of(folder) > kMaxFolderDepth) {
      folder.parent_id.clear();
    } else if (folder.isolated && !enclosing_account(folder.parent_id).empty()) {
      folder.parent_id.clear();
    }
  }

  // Tabs: valid, unique ids, owned by a space; folder in the same space; a
  // pinned tab never inside a group.
  seen.clear();
  KeepIf(tabs, [&](const Tab& tab) {
    return IsValidId(tab.id) && seen.insert(tab.id).second && space_ids.count(tab.space_id) > 0;
  });
  for (Tab& tab : tabs) {
    if (tab.folder_id.empty()) continue;
    const Folder* folder = find(tab.folder_id);
    if (!folder || folder->space_id != tab.space_id) {
      // Only the folder is given up; the tab stays in its space, at the root.
      tab.folder_id.clear();
    } else if (tab.pinned && !folder->isolated) {
      // A pinned tab in a group under account A moves to A; with no account above, the result is
      // empty and the tab goes to the space root. This relies on the folder tree being repaired
      // already.
      tab.folder_id = enclosing_account(tab.folder_id);
    }
  }

  // Built after the tab list has been filtered, so an active tab that was dropped counts as
  // missing.
  std::unordered_map<std::string_view, std::string_view> tab_space;
  for (const Tab& tab : tabs) tab_space.emplace(tab.id, tab.space_id);
  for (Space& space : spaces) {
    if (space.active_tab_id.empty()) continue;
    auto it = tab_space.find(space.active_tab_id);
    if (it == tab_space.end() || it->second != space.id) space.active_tab_id.clear();
  }

  // Bookmarks: valid id and url; the first of an id wins.
  seen.clear();
  KeepIf(bookmarks, [&](const Bookmark& bookmark) {
    // Here the url is tested before the id is recorded, so an entry without a url does not claim
    // its id and a later usable one with the same id is kept.
    return IsValidId(bookmark.id) && !bookmark.url.empty() && seen.insert(bookmark.id).second;
  });

  // The front element exists because an empty space list was replaced above.
  if (space_ids.count(active_space_id) == 0) active_space_id = spaces.front().id;

  // Must follow the repair of spaces and folders, since some settings name one of them by id.
  NormalizeSettings();

  // A purge entry naming a live profile would wipe that profile at the next
  // start; such entries come from files written before purge entries were
  // taken back when a folder got its own rule again.
  std::unordered_set<std::string> live;
  // Whether a folder has a profile of its own depends on its proxy rule, so this must come after
  // the rules were normalised.
  for (std::string& id : NetworkContextIds()) live.insert(std::move(id));
  KeepIf(pending_purge, [&](const std::string& id) { return live.count(id) == 0; });
}

void Workspace::NormalizeSettings() {
  Settings& s = settings;
  if (s.ui_language != "system") {
    // A tag that cannot be normalised comes back empty and falls back to the system language.
    const std::string tag = NormalizeLocaleTag(s.ui_language);
    s.ui_language = tag.empty() ? "system" : tag;
  }
  if (s.region != "system" && !IsRegionCode(s.region)) s.region = "system";
  // Tags are only tested here and stay as written. Filtering before the cut keeps unusable entries
  // from taking up places: of 12 entries with 3 unusable, all 9 others survive.
  KeepIf(s.web_languages, [](const std::string& tag) { return !NormalizeLocaleTag(tag).empty(); });
  if (s.web_languages.size() > kMaxWebLanguages) s.web_languages.resize(kMaxWebLanguages);
  // A width out of range is replaced by the default, not moved to the nearest limit: 500 becomes
  // 240, not 480.
  if (s.sidebar_width < kMinSidebarWidth || s.sidebar_width > kMaxSidebarWidth) {
    s.sidebar_width = kDefaultSidebarWidth;
  }
  if (s.appearance != "light" && s.appearance != "dark") s.appearance = "system";
  if (s.startup != "newtab") s.startup = "restore";
  NormalizeExternalOpen();
  if (s.translate_to.empty() || s.translate_to.size() > kMaxTranslateToBytes) {
    s.translate_to = "zh-Hans";
  }
}

// The targets are gathered afresh from the current lists, so a caller that removes spaces or
// folders must do so before calling this.
void Workspace::NormalizeExternalOpen() {
  std::unordered_set<std::string_view> targets;
  for (const Space& space : spaces) targets.insert(space.id);
  for (const Folder& folder : folders) {
    // A group does not qualify, even one with its own proxy rule.
    if (folder.isolated) targets.insert(folder.id);
  }
  std::string& external_open = settings.external_open;
  if (external_open != "current" && external_open != "ask" && targets.count(external_open) == 0) {
    external_open = "ask";
  }
  std::erase_if(settings.site_sessions, [&](const auto& entry) {
    return entry.first.empty() || targets.count(entry.second) == 0;
  });
}

void Workspace::UnqueuePurge(const std::string& id) {
  // Removes every match, because queuing appends without looking for an entry that is already
  // there.
  std::erase(pending_purge, id);
}

Workspace::FolderIndex Workspace::IndexFolders() const {
  // The keys are copies but the values point into the folder list, so the index is good only until
  // that list is next edited.
  FolderIndex index;
  index.reserve(folders.size());
  for (const Folder& folder : folders) index.emplace(folder.id, &folder);
  return index;
}

// --- Look-ups ---

Space* Workspace::FindSpace(const std::string& id) { return FindById(spaces, id); }
const Space* Workspace::FindSpace(const std::string& id) const { return FindById(spaces, id); }
Folder* Workspace::FindFolder(const std::string& id) { return FindById(folders, id); }
const Folder* Workspace::FindFolder(const std::string& id) const { return FindById(folders, id); }
Tab* Workspace::FindTab(const std::string& id) { return FindById(tabs, id); }
const Tab* Workspace::FindTab(const std::string& id) const { return FindById(tabs, id); }
Bookmark* Workspace::FindBookmark(const std::string& id) { return FindById(bookmarks, id); }
const Bookmark* Workspace::FindBookmark(const std::string& id) const {
  return FindById(bookmarks, id);
}

const Bookmark* Workspace::FindBookmarkByUrl(const std::string& url) const {
  for (const Bookmark& bookmark : bookmarks) {
    if (bookmark.url == url) return &bookmark;
  }
  return nullptr;
}

Space* Workspace::ActiveSpace() { return FindSpace(active_space_id); }
const Space* Workspace::ActiveSpace() const { return FindSpace(active_space_id); }

std::string Workspace::NextSpaceColor() const {
  const std::vector<std::string>& palette = SpacePalette();
  // With one space this gives entry 1, the second colour, and it wraps to entry 0 when the count
  // reaches the palette size. A space being added must not be in the list yet, or a colour would
  // be skipped.
  return palette[spaces.size() % palette.size()];
}

// --- Space edits ---

std::string Workspace::AddSpace(const std::string& name, const std::string& color,
                                const std::string& icon, const std::string& proxy) {
  Space space;
  space.id = NewId();
  space.name = TrimWhitespace(name);
  if (space.name.empty()) space.name = "New workspace";
  space.color = IsHexColor(color) ? color : NextSpaceColor();
  space.icon = NormalizeIcon(icon);
  space.proxy = NormalizeProxyRule(proxy);
  // Added as a copy, so the local id is still intact for the return.
  spaces.push_back(space);
  return space.id;
}

bool Workspace::UpdateSpace(const std::string& space_id, const SpaceUpdate& update) {
  Space* space = FindSpace(space_id);
  if (!space) return false;
  if (update.name) {
    std::string name = TrimWhitespace(*update.name);
    // A blank name keeps the old one, whereas a given icon or proxy rule always replaces the old
    // value with its normalised form.
    if (!name.empty()) space->name = std::move(name);
  }
  if (update.color && IsHexColor(*update.color)) space->color = *update.color;
  if (update.icon) space->icon = NormalizeIcon(*update.icon);
  if (update.proxy) space->proxy = NormalizeProxyRule(*update.proxy);
  return true;
}

std::optional<std::vector<std::string>> Workspace::RemoveSpace(const std::string& space_id) {
  auto it = std::find_if(spaces.begin(), spaces.end(),
                         [&](const Space& space) { return space.id == space_id; });
  // The last space cannot go, since the model must always have one to make active.
  if (it == spaces.end() || spaces.size() == 1) return std::nullopt;

  std::vector<std::string> removed_tabs;
  // The ids are collected before the tabs are erased, as the caller gets them back.
  for (const Tab& tab : tabs) {
    if (tab.space_id == space_id) removed_tabs.push_back(tab.id);
  }
  std::erase_if(tabs, [&](const Tab& tab) { return tab.space_id == space_id; });

  for (const Folder& folder : folders) {
    // Only accounts and folders with a proxy rule have a profile of their own. This must run
    // before the folders are erased, while their ids can still be read.
    if (folder.space_id == space_id && (folder.isolated || !folder.proxy.empty())) {
      QueuePurge(folder.id);
    }
  }
  std::erase_if(folders, [&](const Folder& folder) { return folder.space_id == space_id; });
  std::erase_if(closed_tabs_, [&](const ClosedTab& entry) { return entry.space_id == space_id; });

  const size_t index = static_cast<size_t>(it - spaces.begin());
  const bool was_active = active_space_id == space_id;
  spaces.erase(it);
  // After the erase, the same index names the space that followed. If the last of three was
  // removed, index 2 is capped to 1 and the space before it becomes active.
  if (was_active) active_space_id = spaces[std::min(index, spaces.size() - 1)].id;

  QueuePurge(space_id);
  // Runs once the space and its folders are gone, so settings that named them are reset or
  // dropped.
  NormalizeExternalOpen();
  return removed_tabs;
}

bool Workspace::MoveSpace(const std::string& space_id, const std::string& before_id) {
  // Without this check the space would be erased, then not found as its own target, and so end up
  // last.
  if (space_id == before_id) return false;
  auto it = std::find_if(spaces.begin(), spaces.end(),
                         [&](const Space& space) { return space.id == space_id; });
  if (it == spaces.end()) return false;
  Space moving = std::move(*it);
  spaces.erase(it);
  // Searched only after the erase, which shifts positions. Moving A before C in A, B, C first
  // leaves B, C, then gives B, A, C. An unknown target yields the end position, so the space goes
  // last.
  auto before = std::find_if(spaces.begin(), spaces.end(),
                             [&](const Space& space) { return space.id == before_id; });
  spaces.insert(before, std::move(moving));
  return true;
}

bool Workspace::SetActiveSpace(const std::string& space_id) {
  // Refusing an unknown id keeps active_space_id naming an existing space.
  if (!FindSpace(space_id)) return false;
  active_space_id = space_id;
  return true;
}

}  // namespace quorl
