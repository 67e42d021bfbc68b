// Page context menus without a native menu. A trusted right-click in a page
// (the engine's page hook hears the page's own "contextmenu" event, and only
// when the page did not cancel it) becomes a CefContextMenuParams record, the
// menu is built (standard entries, then the client's OnBeforeContextMenu) and
// kept as the browser's shown context menu. On a desktop the window that
// shows the page draws it as its own popup at the clicked point (x11_menu.h),
// and a person's choice or dismissal there comes back here; headless, the
// caller (a test, automation) reads it and reports a choice or a dismissal.
// Either way the client hears OnContextMenuCommand / OnContextMenuDismissed
// as it would from a native menu. Cut, copy and paste use the desktop's
// clipboard (CefFrame's, browser_frame.h). UI thread.
#pragma once

#include <functional>

#include <nlohmann/json.hpp>

#include "engine/cef_browser.h"
#include "engine/cef_context_menu_handler.h"

namespace cef_engine {

// The standard items for the spot (editing items in editable fields, copy for
// a selection, navigation items otherwise), edited by the client's
// OnBeforeContextMenu. Null for a closed browser.
CefRefPtr<CefMenuModel> BuildContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefContextMenuParams> params);
// The client's OnContextMenuCommand decides first; when it declines, a
// standard command runs here. Then OnContextMenuDismissed.
void RunContextMenuCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefContextMenuParams> params, int command_id);
// Forgets the browser's shown menu and tells the client it closed.
void DismissContextMenu(CefRefPtr<CefBrowser> browser);

// The menu a browser shows, with the facts it was built from.
struct ShownContextMenu {
  CefRefPtr<CefMenuModel> model;
  CefRefPtr<CefContextMenuParams> params;
};

// The page hook's report of a right-click (the facts the page could see; any
// member of the wrong type counts as absent): builds the menu and makes it
// the browser's shown menu, replacing an older one. A menu the client left
// empty is not shown.
void OnPageContextMenu(CefRefPtr<CefBrowser> browser, const nlohmann::json& facts);
// The browser's shown menu; an empty record when none is shown.
ShownContextMenu GetShownContextMenu(CefRefPtr<CefBrowser> browser);
// Chooses an entry (visible, enabled, not a submenu, at any depth) of the
// browser's shown menu: the menu closes and the command runs. false, and the
// menu stays, when none is shown or the id names nothing that can be chosen.
bool ChooseContextMenuItem(CefRefPtr<CefBrowser> browser, int command_id);
// Called after a menu became a browser's shown menu (the desktop window
// draws it); one observer, empty to stop.
void SetContextMenuShownObserver(std::function<void(CefRefPtr<CefBrowser>)> observer);

}  // namespace cef_engine
