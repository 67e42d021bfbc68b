/*
 * Finds command ids in a tree of menu models and runs a chosen entry through the shown menu's
 * delegate. Both public lookups share one depth-first search; choosing also checks the entry
 * itself.
 */
#include "engine/menu_choice.h"

namespace cef_engine {
namespace {

// As FindMenuHolding, but only through submenus a person can open (visible
// and enabled).
CefRefPtr<CefMenuModel> FindReachable(CefRefPtr<CefMenuModel> menu, int command_id, bool reachable_only) {
  if (!menu) return nullptr;
  for (size_t i = 0; i < menu->GetCount(); ++i) {
    const cef_menu_item_type_t type = menu->GetTypeAt(i);
    if (type == MENUITEMTYPE_SEPARATOR) continue;
    const int id = menu->GetCommandIdAt(i);
    // Tested before the submenu check, so a submenu's own id matches too. The match is returned
    // without a look at whether it is visible or enabled; FindChoosableEntry tests that.
    if (id == command_id) return menu;
    if (type != MENUITEMTYPE_SUBMENU) continue;
    if (reachable_only && (!menu->IsVisible(id) || !menu->IsEnabledAt(i))) continue;
    if (CefRefPtr<CefMenuModel> inner = FindReachable(menu->GetSubMenuAt(i), command_id, reachable_only)) return inner;
  }
  return nullptr;
}

}  // namespace

CefRefPtr<CefMenuModel> FindMenuHolding(CefRefPtr<CefMenuModel> menu, int command_id) {
  return FindReachable(menu, command_id, false);
}

CefRefPtr<CefMenuModel> FindChoosableEntry(CefRefPtr<CefMenuModel> menu, int command_id) {
  CefRefPtr<CefMenuModel> holder = FindReachable(menu, command_id, true);
  if (!holder) return nullptr;
  const size_t index = static_cast<size_t>(holder->GetIndexOf(command_id));
  if (holder->GetTypeAt(index) == MENUITEMTYPE_SUBMENU || !holder->IsVisible(command_id) ||
      !holder->IsEnabledAt(index)) {
    return nullptr;
  }
  return holder;
}

bool ChooseMenuItem(CefRefPtr<CefWindow> window, int command_id) {
  CEF_REQUIRE_UI_THREAD();
  CefRefPtr<CefMenuModel> menu = window ? window->shown_menu() : nullptr;
  CefRefPtr<CefMenuModel> holder = FindChoosableEntry(menu, command_id);
  if (!holder) return false;
  // The delegate is the root menu's even when the entry sits in a submenu, and it is handed the
  // model that holds the entry. `menu` cannot be null here, as a null menu has no holder.
  if (CefRefPtr<CefMenuModelDelegate> delegate = menu->GetDelegate()) delegate->ExecuteCommand(holder, command_id, 0);
  window->CancelMenu();
  return true;
}

}  // namespace cef_engine
