// The tab menu and the login menu of the item menus, and the pieces they
// share with the other item menus: the entry-function helpers and the
// move-to labels. UI thread only.
#include "browser/browser_controller.h"
#include "browser/controller_tabs.h"
#include "browser/i18n.h"
#include "browser/item_menus.h"
#include "browser/shell_util.h"

namespace quorl {
namespace {

std::string Label(const char* key) { return I18n::Translate(key, {}); }

// The unpinned tabs of the workspace other than `tabId` (others), and those
// of them after it in sidebar order (below).
void CloseLists(const Workspace& model, const Tab& tab, std::vector<std::string>& others,
                std::vector<std::string>& below) {
  // Becomes true once the loop has passed the tab itself. In the order A, tab, P (pinned), D,
  // `others` gets A and D, and `below` gets D.
  bool after = false;
  for (const Tab* other : model.TabsInSpaceOrder(tab.space_id)) {
    if (other->id == tab.id) {
      after = true;
      continue;
    }
    // Tested after the tab's own id, so that a pinned tab still turns `after` on when the menu is
    // its own.
    if (other->pinned) continue;
    others.push_back(other->id);
    if (after) below.push_back(other->id);
  }
}

// Closes just the ids gathered when the menu was built; a tab opened after that stays. CloseTab
// gets false here, where the single close entry passes true.
std::function<void()> CloseTabsAction(std::vector<std::string> ids) {
  return OnController([ids](BrowserController& c) {
    for (const std::string& id : ids) c.CloseTab(id, false);
  });
}

// Lists the identities the tab's page can be opened with. The one the tab already uses stays
// visible but greyed out, and a new account can be made from the same submenu, with the tab's id
// handed to the sheet.
void AddOpenWithAccount(BrowserController& controller, NativeMenu& menu, const Tab& tab) {
  CefRefPtr<CefMenuModel> sub = menu.AddSubMenu(Label("account.openWith"));
  const std::string current = controller.model.SessionIdForTab(tab);
  const std::string tabId = tab.id;
  for (const AccountChoice& choice : controller.AccountChoices(tab.space_id)) {
    menu.AddItem(sub, choice.label,
                 OnController([tabId, target = choice.id](BrowserController& c) { c.OpenTabIn(tabId, target); }),
                 choice.id != current);
  }
  if (sub) sub->AddSeparator();
  menu.AddItem(sub, Label("account.newMenu"), OpenSheetAction("folder", {{"kind", "account"}, {"openTabId", tabId}}),
               true);
}

// Unlike the folder menu, which drops the current parent, this one keeps the tab's own folder in
// the list and greys it out.
void AddMoveTabToFolder(BrowserController& controller, NativeMenu& menu, const Tab& tab) {
  const Workspace& model = controller.model;
  CefRefPtr<CefMenuModel> sub = menu.AddSubMenu(Label("group.moveTo"));
  const std::string tabId = tab.id;
  for (const Folder* folder : model.FoldersInOrder(tab.space_id)) {
    menu.AddItem(sub, FolderMenuLabel(model, *folder),
                 OnController([tabId, folderId = folder->id](BrowserController& c) { c.MoveTab(tabId, "", folderId, ""); }),
                 folder->id != tab.folder_id);
  }
  // The way out leads one level up. A tab in B, with B inside A, moves to A; a tab in a top-level
  // folder gets an empty folder id and so ends up in no folder.
  if (const Folder* own = model.FindFolder(tab.folder_id)) {
    menu.AddItem(sub, Label("group.moveOut"),
                 OnController([tabId, up = own->parent_id](BrowserController& c) { c.MoveTab(tabId, "", up, ""); }),
                 true);
  }
  if (sub) sub->AddSeparator();
  // Always added, so the submenu has an entry that can be chosen even in a workspace without
  // folders.
  menu.AddItem(sub, Label("group.newMenu"), OpenSheetAction("folder", {{"tabId", tabId}}), true);
}

void AddMoveTabToSpace(BrowserController& controller, NativeMenu& menu, const Tab& tab) {
  if (controller.model.spaces.size() < 2) return;
  CefRefPtr<CefMenuModel> sub = menu.AddSubMenu(Label("space.moveTo"));
  const std::string tabId = tab.id;
  for (const Space& space : controller.model.spaces) {
    if (space.id == tab.space_id) continue;
    // The empty folder id goes with the new workspace: the tab's present folder belongs to the one
    // it leaves.
    menu.AddItem(sub, SpaceMenuLabel(space),
                 OnController([tabId, spaceId = space.id](BrowserController& c) { c.MoveTab(tabId, spaceId, "", ""); }),
                 true);
  }
}

}  // namespace

// Wraps work for a menu entry so that the controller is looked up when the entry runs, not when
// the menu is built. If the controller is gone by then, the work is dropped. Callers should
// capture ids and values, not pointers into the model.
std::function<void()> OnController(std::function<void(BrowserController&)> work) {
  return [work = std::move(work)] {
    if (BrowserController* controller = BrowserController::Instance()) work(*controller);
  };
}

// The payload is kept inside the returned function and passed on without being moved out, so the
// function can run more than once with the same content.
std::function<void()> OpenSheetAction(const std::string& mode, json payload) {
  return OnController([mode, payload = std::move(payload)](BrowserController& c) { c.ShowSheet(mode, payload); });
}

// Shows one level of nesting at most: for C in B in A the label names B and C, not A. A parent id
// that finds no folder gives the plain label. The account suffix applies to the folder itself,
// never to the parent's name.
std::string FolderMenuLabel(const Workspace& model, const Folder& folder) {
  const std::string base =
      folder.isolated ? I18n::Translate("login.accountSuffix", {{"name", folder.name}}) : folder.name;
  const Folder* parent = folder.parent_id.empty() ? nullptr : model.FindFolder(folder.parent_id);
  return parent ? parent->name + " \xE2\x80\xBA " + base : base;
}

std::string SpaceMenuLabel(const Space& space) { return space.icon.empty() ? space.name : space.icon + " " + space.name; }

void AddTabMenuEntries(BrowserController& controller, NativeMenu& menu, const Tab& tab) {
  const std::string tabId = tab.id;
  const std::string spaceId = tab.space_id;
  // Used only to decide which entries are enabled; the pointer is not captured, because the tab
  // may lose its runtime before an entry is chosen.
  const TabRuntime* runtime = controller.FindTabRuntime(tabId);
  const bool hasBrowser = runtime && runtime->browser;
  // A new-tab page counts as having no address, which greys out the copy entry below.
  const std::string pageUrl = IsNewTabUrl(tab.url) ? std::string() : tab.url;
  std::vector<std::string> others;
  std::vector<std::string> below;
  CloseLists(controller.model, tab, others, below);

  menu.AddItem(Label("native.newTabBelow"),
               OnController([spaceId, tabId](BrowserController& c) { c.NewTab(spaceId, "", true, tabId, ""); }), true);
  menu.AddSeparator();
  menu.AddItem(Label("nav.reload"), OnController([tabId](BrowserController& c) {
                 // Looked up afresh, since the tab may have been closed or put to sleep while the
                 // menu was open; then nothing is reloaded.
                 TabRuntime* live = c.FindTabRuntime(tabId);
                 if (live && live->browser) live->browser->Reload();
               }),
               hasBrowser);
  menu.AddItem(Label("tab.duplicate"), OnController([tabId](BrowserController& c) { c.DuplicateTab(tabId); }), true);
  // Needs no controller, so it skips OnController. It copies the address the tab had when the menu
  // was built.
  menu.AddItem(Label("link.copy"), [pageUrl] { SetClipboardText(pageUrl); }, !pageUrl.empty());
  const bool pinned = tab.pinned;
  menu.AddItem(Label(pinned ? "tab.unpin" : "tab.pin"),
               OnController([tabId, pinned](BrowserController& c) { c.SetTabPinned(tabId, !pinned); }), true);
  menu.AddSeparator();
  AddOpenWithAccount(controller, menu, tab);
  AddMoveTabToFolder(controller, menu, tab);
  AddMoveTabToSpace(controller, menu, tab);
  // Needs a live browser to put to sleep, and the active tab is never offered.
  menu.AddItem(Label("tab.sleep"), OnController([tabId](BrowserController& c) { c.SleepTab(tabId); }),
               hasBrowser && tabId != controller.model.ActiveTabId());
  menu.AddSeparator();
  menu.AddItem(Label("tab.close"), OnController([tabId](BrowserController& c) { c.CloseTab(tabId, true); }), true);
  menu.AddItem(Label("tab.closeOthers"), CloseTabsAction(others), !others.empty());
  menu.AddItem(Label("tab.closeBelow"), CloseTabsAction(below), !below.empty());
}

// Puts the account choices straight into the top-level menu, under a disabled heading, instead of
// in a submenu.
void AddLoginMenuEntries(BrowserController& controller, NativeMenu& menu, const Tab& tab) {
  const std::string tabId = tab.id;
  const std::string current = controller.model.SessionIdForTab(tab);
  menu.AddItem(Label("account.openPageWith"), nullptr, false);
  for (const AccountChoice& choice : controller.AccountChoices(tab.space_id)) {
    if (choice.id == current) {
      // A check item is always enabled, so the current account is given an empty function instead:
      // choosing it does nothing.
      menu.AddCheckItem(choice.label, true, nullptr);
    } else {
      menu.AddItem(choice.label,
                   OnController([tabId, target = choice.id](BrowserController& c) { c.OpenTabIn(tabId, target); }),
                   true);
    }
  }
  menu.AddSeparator();
  menu.AddItem(Label("account.newMenu"), OpenSheetAction("folder", {{"kind", "account"}, {"openTabId", tabId}}), true);
  menu.AddItem(Label("account.manageMenu"), OpenSheetAction("settings", {{"section", "spaces"}}), true);
}

}  // namespace quorl
