// Page context menus without a native menu: whoever learns of a right-click
// (an injected listener, a test, an automation switch) asks for the menu of
// that spot, shows it its own way and reports the choice. UI thread.
#pragma once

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
void DismissContextMenu(CefRefPtr<CefBrowser> browser);

}  // namespace cef_engine
