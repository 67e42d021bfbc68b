// The workspace menu, the account and group menus, and the extension menu of
// the item menus. UI thread only.
#include "browser/browser_controller.h"
#include "browser/command_set.h"
#include "browser/extension_registry.h"
#include "browser/i18n.h"
#include "browser/item_menus.h"

namespace quorl {
namespace {

std::string Label(const char* key) { return I18n::Translate(key, {}); }

// The folders the folder may move under: every folder of its workspace, in
// display order, other than its current parent, that may take it.
std::vector<const Folder*> MoveFolderTargets(const Workspace& model, const Folder& folder) {
  // The pointers lead into the model and serve only while the menu is being built; whoever stores
  // an action from them has to copy the id.
  std::vector<const Folder*> targets;
  for (const Folder* candidate : model.FoldersInOrder(folder.space_id)) {
    if (candidate->id == folder.parent_id) continue;
    // The loop does not itself leave out the folder or the folders inside it, so keeping a folder
    // from landing in its own subtree rests on CanMoveFolderUnder.
    if (model.CanMoveFolderUnder(folder.id, candidate->id)) targets.push_back(candidate);
  }
  return targets;
}

// Lists the targets first, then the way out of the current parent. A nested folder with no target
// still gets the submenu, holding just the way out.
void AddMoveFolder(BrowserController& controller, NativeMenu& menu, const Folder& folder) {
  const Workspace& model = controller.model;
  const std::vector<const Folder*> targets = MoveFolderTargets(model, folder);
  const Folder* parent = folder.parent_id.empty() ? nullptr : model.FindFolder(folder.parent_id);
  // This has to come before AddSubMenu, which adds its entry at once: a top-level folder with no
  // target would otherwise show an empty submenu.
  if (targets.empty() && !parent) return;
  CefRefPtr<CefMenuModel> sub = menu.AddSubMenu(Label("group.moveTo"));
  // The actions run in a later task, when `folder` and the target pointers may no longer be valid,
  // so they capture copies of the ids.
  const std::string folderId = folder.id;
  for (const Folder* target : targets) {
    menu.AddItem(sub, FolderMenuLabel(model, *target), OnController([folderId, parentId = target->id](BrowserController& c) {
                   // The workspace argument stays empty because the targets all come from the
                   // folder's own workspace; the last argument names the new parent.
                   c.MoveFolder(folderId, "", "", parentId);
                 }),
                 true);
  }
  if (!parent) return;
  if (!targets.empty() && sub) sub->AddSeparator();
  // Out means one level up, not straight to the top. With C in B and B in A, the entry for C
  // passes A's id; for B, whose parent A is at the top level, it passes an empty id.
  menu.AddItem(sub, Label("group.moveOut"), OnController([folderId, up = parent->parent_id](BrowserController& c) {
                 c.MoveFolder(folderId, "", "", up);
               }),
               true);
}

void AddMoveFolderToSpace(BrowserController& controller, NativeMenu& menu, const Folder& folder) {
  if (controller.model.spaces.size() < 2) return;
  CefRefPtr<CefMenuModel> sub = menu.AddSubMenu(Label("space.moveTo"));
  const std::string folderId = folder.id;
  for (const Space& space : controller.model.spaces) {
    if (space.id == folder.space_id) continue;
    menu.AddItem(sub, SpaceMenuLabel(space), OnController([folderId, spaceId = space.id](BrowserController& c) {
                   // The workspace is named but the parent is std::nullopt, unlike in
                   // AddMoveFolder, which passes a string even when that string is empty.
                   c.MoveFolder(folderId, spaceId, "", std::nullopt);
                 }),
                 true);
  }
}

}  // namespace

// Opening a tab acts at once, while clearing and deleting go through a sheet that gets the
// workspace id in its payload. The id is copied because the actions outlive this call.
void AddSpaceMenuEntries(BrowserController& controller, NativeMenu& menu, const Space& space) {
  const std::string spaceId = space.id;
  menu.AddItem(Label("space.editMenu"), OpenSheetAction("space", {{"spaceId", spaceId}}), true);
  menu.AddItem(Label("tab.new"), OnController([spaceId](BrowserController& c) { c.NewTab(spaceId, "", true, "", ""); }),
               true);
  menu.AddItem(Label("account.addMenu"), OpenSheetAction("folder", {{"kind", "account"}, {"spaceId", spaceId}}), true);
  AddProxyRouteSubMenu(controller, menu, ProxyRouteOwner::kSpace, spaceId, space.proxy);
  menu.AddItem(Label("space.clearMenu"), OpenSheetAction("settings", {{"section", "privacy"}, {"spaceId", spaceId}}),
               true);
  menu.AddSeparator();
  // The last workspace cannot be deleted from here: with one workspace the entry is greyed out,
  // with two it can be chosen. The count is the one at the time the menu is built.
  menu.AddItem(Label("space.deleteMenu"), OpenSheetAction("confirm", {{"action", "deleteSpace"}, {"spaceId", spaceId}}),
               controller.model.spaces.size() >= 2);
}

void AddFolderMenuEntries(BrowserController& controller, NativeMenu& menu, const Folder& folder) {
  const Workspace& model = controller.model;
  const std::string folderId = folder.id;
  const std::string spaceId = folder.space_id;
  // An isolated folder is presented as an account and can open a tab in itself; any other folder
  // gets the rename entry instead.
  if (folder.isolated) {
    menu.AddItem(Label("account.newTab"), OnController([spaceId, folderId](BrowserController& c) {
                   c.NewTab(spaceId, "", true, "", folderId);
                 }),
                 true);
    menu.AddItem(Label("account.editMenu"), OpenSheetAction("folder", {{"folderId", folderId}}), true);
  } else {
    menu.AddItem(Label("group.renameMenu"), OpenSheetAction("folder", {{"folderId", folderId}}), true);
  }
  AddProxyRouteSubMenu(controller, menu, ProxyRouteOwner::kFolder, folderId, folder.proxy);
  if (model.CanNestFolderUnder(folderId, false)) {
    menu.AddItem(Label("group.newInside"), OpenSheetAction("folder", {{"parentId", folderId}}), true);
  }
  AddMoveFolder(controller, menu, folder);
  AddMoveFolderToSpace(controller, menu, folder);
  menu.AddSeparator();
  if (folder.isolated) {
    menu.AddItem(Label("account.clearMenu"),
                 OpenSheetAction("confirm", {{"action", "clearAccount"}, {"folderId", folderId}}), true);
    menu.AddItem(Label("account.deleteMenu"),
                 OpenSheetAction("confirm", {{"action", "deleteAccount"}, {"folderId", folderId}}), true);
    // Accounts stop here, so the two entries below, which can reach DeleteFolder without a
    // question, are offered for groups alone.
    return;
  }
  menu.AddItem(Label("group.ungroup"), OnController([folderId](BrowserController& c) { c.DeleteFolder(folderId, false); }),
               true);
  // Looks for an account at any depth, since closing the group takes its contents along. If group
  // G holds folder H and H holds account A, the subtree ids of G lead to A and the flag becomes
  // true. An id that finds no folder counts as no account.
  bool holdsAccount = false;
  for (const std::string& id : model.FolderSubtreeIds(folderId)) {
    const Folder* inner = model.FindFolder(id);
    holdsAccount = holdsAccount || (inner && inner->isolated);
  }
  // A group with an account inside asks through the confirm sheet, one without is deleted
  // directly. Which of the two applies is settled when the menu is built, not when the entry is
  // chosen.
  menu.AddItem(Label("group.closeTabs"),
               holdsAccount ? OpenSheetAction("confirm", {{"action", "deleteGroup"}, {"folderId", folderId}})
                            : OnController([folderId](BrowserController& c) { c.DeleteFolder(folderId, true); }),
               true);
}

void AddExtensionMenuEntries(NativeMenu& menu, const ExtensionRecord& record) {
  const std::string id = record.id;
  // The name serves as a heading: it has no function and is disabled.
  menu.AddItem(record.name, nullptr, false);
  menu.AddSeparator();
  if (!record.options.empty()) {
    menu.AddItem(Label("extensions.options"), OnController([id](BrowserController& c) { c.OpenExtensionOptions(id); }),
                 true);
  }
  // The action sets the opposite of the state the label was chosen from, rather than toggling
  // whatever holds later, so it does what the entry said even if the pin changed meanwhile.
  const bool pinned = record.pinned;
  menu.AddItem(Label(pinned ? "extensions.unpin" : "extensions.pin"), OnController([id, pinned](BrowserController& c) { c.SetExtensionPinned(id, !pinned); }),
               true);
  menu.AddItem(Label("extensions.manageMenu"),
               OnController([](BrowserController& c) { c.ExecuteCommand(kCommandExtensions); }), true);
  // A built-in extension gets no remove entry at all, not a greyed one.
  if (record.source != "builtin") {
    menu.AddItem(Label("extensions.remove"), OnController([id](BrowserController& c) { c.RemoveExtension(id); }),
                 true);
  }
}

}  // namespace quorl
