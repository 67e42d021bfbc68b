/*
 * Checks a workspace model against its rules and gives back a short text for the first one broken,
 * or an empty string when none is. The checks build on each other: the space ids gathered first
 * are used to judge folders and tabs, the folder map then serves the tab checks, and the
 * tab-to-space map settles each space's active tab. Settings and the purge list come last, partly
 * through the model's own queries. The model is only read, so the pointers kept into its folder
 * list stay good throughout.
 */
#include "browser/workspace_invariants.h"

#include <map>
#include <set>

#include "browser/locale_tags.h"
#include "browser/shortcuts.h"
#include "browser/text_util.h"

namespace quorl {
namespace {

std::string Problem(const std::string& what, const std::string& id) { return what + ": " + id; }

}  // namespace

std::string FindWorkspaceInvariantViolation(const Workspace& w) {
  if (w.spaces.empty()) return "no space";

  std::set<std::string> space_ids;
  for (const Space& s : w.spaces) {
    if (!IsValidId(s.id)) return Problem("invalid space id", s.id);
    if (!space_ids.insert(s.id).second) return Problem("repeated space id", s.id);
    if (!IsHexColor(s.color)) return Problem("space colour", s.id);
    if (TrimWhitespace(s.name).empty()) return Problem("blank space name", s.id);
    // A value already in normal form must come back unchanged, so a difference means the stored
    // one was not normalised.
    if (s.icon != NormalizeIcon(s.icon)) return Problem("space icon", s.id);
    if (s.proxy != NormalizeProxyRule(s.proxy)) return Problem("space proxy", s.id);
  }
  if (!space_ids.count(w.active_space_id)) return "active space missing";

  std::map<std::string, const Folder*> folders;
  for (const Folder& f : w.folders) {
    if (!IsValidId(f.id)) return Problem("invalid folder id", f.id);
    // The space test runs first, so a folder sharing a space's id is reported without entering the
    // map.
    if (space_ids.count(f.id) || !folders.emplace(f.id, &f).second) {
      return Problem("repeated folder id", f.id);
    }
    if (!space_ids.count(f.space_id)) return Problem("folder without space", f.id);
    if (!f.color.empty() && !IsHexColor(f.color)) return Problem("folder colour", f.id);
    if (f.isolated && f.color.empty()) return Problem("account without colour", f.id);
    if (f.proxy != NormalizeProxyRule(f.proxy)) return Problem("folder proxy", f.id);
  }
  // This needs a second pass because a parent may stand later in the list than its child.
  for (const Folder& f : w.folders) {
    int depth = 0;
    bool account_above = false;
    // Depth counts the folders already left behind. With a limit of 2, a child steps to its
    // top-level parent at depth 1 and stops there, while a grandchild gets to depth 2 and is
    // reported. The limit also ends the walk on a parent loop, which is reported as too deep.
    for (const Folder* at = &f; at; ++depth) {
      if (depth >= Workspace::kMaxFolderDepth) return Problem("folder too deep", f.id);
      if (at->parent_id.empty()) break;
      auto parent = folders.find(at->parent_id);
      if (parent == folders.end()) return Problem("folder parent missing", f.id);
      if (parent->second->space_id != f.space_id) return Problem("parent in another space", f.id);
      at = parent->second;
      // Set only after stepping up, so the folder's own flag does not count as an account above
      // it.
      account_above = account_above || at->isolated;
    }
    if (f.isolated && account_above) return Problem("account inside account", f.id);
  }

  std::set<std::string> tab_ids;
  std::map<std::string, std::string> tab_space;
  for (const Tab& t : w.tabs) {
    if (!IsValidId(t.id)) return Problem("invalid tab id", t.id);
    if (!tab_ids.insert(t.id).second) return Problem("repeated tab id", t.id);
    if (!space_ids.count(t.space_id)) return Problem("tab without space", t.id);
    tab_space[t.id] = t.space_id;
    if (t.folder_id.empty()) continue;
    auto folder = folders.find(t.folder_id);
    if (folder == folders.end()) return Problem("tab folder missing", t.id);
    if (folder->second->space_id != t.space_id) return Problem("tab folder in another space", t.id);
    if (t.pinned && !folder->second->isolated) return Problem("pinned tab in a group", t.id);
  }
  for (const Space& s : w.spaces) {
    // An unknown tab id yields an empty string here, which differs from a non-empty space id, so a
    // missing tab is reported like a tab of another space.
    if (!s.active_tab_id.empty() && tab_space[s.active_tab_id] != s.id) {
      return Problem("active tab of another space", s.id);
    }
  }

  std::set<std::string> bookmark_ids;
  for (const Bookmark& b : w.bookmarks) {
    if (!IsValidId(b.id)) return Problem("invalid bookmark id", b.id);
    if (!bookmark_ids.insert(b.id).second) return Problem("repeated bookmark id", b.id);
    if (b.url.empty()) return Problem("bookmark without url", b.id);
  }

  const Settings& s = w.settings;
  // The interface language must be stored in normalised form, whereas a web language below need
  // only be one that normalises to something.
  if (s.ui_language != "system" && NormalizeLocaleTag(s.ui_language) != s.ui_language) {
    return "ui_language";
  }
  if (s.region != "system" && !IsRegionCode(s.region)) return "region";
  if (s.web_languages.size() > 10) return "web_languages count";
  for (const std::string& tag : s.web_languages) {
    if (NormalizeLocaleTag(tag).empty()) return "web_languages entry";
  }
  if (s.sidebar_width < 180 || s.sidebar_width > 480) return "sidebar_width";
  if (s.appearance != "system" && s.appearance != "light" && s.appearance != "dark") return "appearance";
  if (s.startup != "restore" && s.startup != "newtab") return "startup";
  if (s.web_dark != "auto" && s.web_dark != "off") return "web_dark";
  for (const std::string& site : s.web_dark_exceptions) {
    if (site.empty()) return "web_dark_exceptions entry";
  }
  for (const std::string& language : s.translate_always) {
    if (language.empty()) return "translate_always entry";
  }
  if (SanitizeShortcutOverrides(s.shortcuts) != s.shortcuts) return "shortcuts";
  // A custom URL without the placeholder fails; an empty one passes as long as the custom engine
  // is not selected.
  if (s.custom_search_url.find("%s") == std::string::npos &&
      (!s.custom_search_url.empty() || s.search_engine == "custom")) {
    return "custom search";
  }
  if (s.external_open != "current" && s.external_open != "ask" &&
      !w.IsSpaceOrAccountId(s.external_open)) {
    return "external_open";
  }
  for (const auto& [host, id] : s.site_sessions) {
    if (host.empty() || !w.IsSpaceOrAccountId(id)) return Problem("site_sessions", host);
  }
  if (s.translate_to.empty() || s.translate_to.size() > 12) return "translate_to";

  // The live ids come from the model itself, so this covers spaces as well as the folders that
  // have a profile of their own.
  for (const std::string& id : w.NetworkContextIds()) {
    for (const std::string& queued : w.pending_purge) {
      if (queued == id) return Problem("live profile queued for purge", id);
    }
  }
  if (w.ClosedTabs().size() > Workspace::kMaxClosedTabs) return "too many closed tabs";
  return "";
}

}  // namespace quorl
