// Choosing from a shown menu without a window system: a test, an automation
// path or the code that draws a menu reports the person's choice here, and
// the menu's delegate hears it the way it would from a drawn menu. UI thread.
#pragma once

#include "engine/cef_menu_model.h"
#include "engine/cef_window.h"

namespace cef_engine {

// The model (the menu itself or one of its submenus, at any depth) that holds
// an entry with this command id, or null.
CefRefPtr<CefMenuModel> FindMenuHolding(CefRefPtr<CefMenuModel> menu, int command_id);

// The model holding an entry a person could choose: an item, check or radio
// item (not a separator or submenu), visible and enabled, reached through
// visible, enabled submenus. Null otherwise.
CefRefPtr<CefMenuModel> FindChoosableEntry(CefRefPtr<CefMenuModel> menu, int command_id);

// Chooses an entry of the menu shown in `window` (see FindChoosableEntry).
// The delegate hears ExecuteCommand, then the menu closes (MenuClosed).
// false, and the menu stays open, when no menu is shown or the id names
// nothing that can be chosen.
bool ChooseMenuItem(CefRefPtr<CefWindow> window, int command_id);

}  // namespace cef_engine
