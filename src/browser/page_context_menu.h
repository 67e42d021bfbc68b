// The page context menu of the tab browsers: the browser's own command ids
// in that menu and the text that names the selection in its search entry.
// The controller fills the engine's menu model (controller_context_menu.cc);
// the engine's standard ids (navigation, editing, spelling, print) are left
// to the engine.
#pragma once

#include <string>

namespace quorl {

enum PageMenuId : int {
  kPageMenuOpenLinkNewTab = 26501,
  kPageMenuOpenLinkBackground = 26502,
  kPageMenuInspect = 26503,
  kPageMenuBookmarkLink = 26504,
  kPageMenuCopyLink = 26505,
  kPageMenuSaveLink = 26506,
  kPageMenuOpenMedia = 26507,
  kPageMenuSaveMedia = 26508,
  kPageMenuCopyMediaUrl = 26509,
  kPageMenuSearchSelection = 26510,
  kPageMenuSavePage = 26511,
  kPageMenuViewSource = 26512,
  kPageMenuCopyPageUrl = 26513,
  kPageMenuOpenWithAccount = 26550,  // the submenu itself, never run
  kPageMenuNewAccountForLink = 26551,
  kPageMenuOpenLinkInTarget = 26600,  // + n: target n of the latest menu
};

// The selection as the search entry shows it: at most 16 characters (a
// character is a UTF-8 lead byte with its continuation bytes, so none is
// ever split), then "…" when more followed; tab, line feed and carriage
// return read as spaces.
std::string SelectionSnippet(const std::string& selection);

}  // namespace quorl
