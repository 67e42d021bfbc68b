// The native menus the UI pages ask for on one of their items (a tab, a
// tab's login, a workspace, a folder, an extension), the proxy route submenu
// of the workspace and folder menus, and the labels their move-to and
// open-with lists use.
//
// Each Add*MenuEntries function adds the entries of one menu to a NativeMenu
// under construction. What is shown, enabled and marked is decided here,
// once; every entry holds copies of the ids and flags it acts on and, when
// chosen, runs in a later UI-thread task against BrowserController::
// Instance() (nothing once the controller is gone), whose operations look the
// ids up again. UI thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "browser/json_util.h"
#include "browser/native_menu.h"

namespace quorl {

class BrowserController;
class Workspace;
struct ExtensionRecord;
struct Folder;
struct Space;
struct Tab;

// One target of an open-with-account list: a workspace (its default
// session) or one of its accounts, with the label already translated.
struct AccountChoice {
  std::string id;
  std::string label;
  bool operator==(const AccountChoice&) const = default;
};

// A folder in a move-to list: an account reads as its translated
// "login.accountSuffix", a group as its name; a folder with a parent is
// prefixed by the parent's name and " › ".
std::string FolderMenuLabel(const Workspace& model, const Folder& folder);
// A workspace in a move-to list: its icon, a space and its name; the name
// alone without an icon.
std::string SpaceMenuLabel(const Space& space);

// A menu entry's function: runs `work` on the controller when the entry is
// chosen, or nothing when there is no controller any more.
std::function<void()> OnController(std::function<void(BrowserController&)> work);
// A menu entry's function that opens the sheet in `mode` with `payload`.
std::function<void()> OpenSheetAction(const std::string& mode, json payload);

void AddTabMenuEntries(BrowserController& controller, NativeMenu& menu, const Tab& tab);
void AddLoginMenuEntries(BrowserController& controller, NativeMenu& menu, const Tab& tab);
void AddSpaceMenuEntries(BrowserController& controller, NativeMenu& menu, const Space& space);
void AddFolderMenuEntries(BrowserController& controller, NativeMenu& menu, const Folder& folder);
void AddExtensionMenuEntries(NativeMenu& menu, const ExtensionRecord& record);

// Whose proxy rule the route submenu sets.
enum class ProxyRouteOwner { kSpace, kFolder };
// Adds the "proxy.menu" submenu to the top level of `menu` from the proxy
// store, with the check mark on `rule`. Nothing without a proxy manager.
void AddProxyRouteSubMenu(const BrowserController& controller, NativeMenu& menu, ProxyRouteOwner owner,
                          const std::string& ownerId, const std::string& rule);

}  // namespace quorl
