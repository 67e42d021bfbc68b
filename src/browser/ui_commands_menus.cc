// The UI commands that open native menus: "ui.menu" (the menu of one item of
// a UI page, at a point of that page) and "ui.mainMenu" (the application
// menu, at a point of the toolbar page). Both reply null; a kind or id that
// names nothing simply shows no menu.
#include "browser/browser_controller.h"
#include "browser/ui_bridge.h"
#include "browser/ui_commands.h"

namespace quorl {
namespace {

// The page a "surface" text names: exact matches only, anything else is the
// sidebar.
UiSurface MenuSurfaceOf(const std::string& surface) {
  if (surface == "toolbar") return kUiToolbar;
  if (surface == "sheet") return kUiSheet;
  if (surface == "peek") return kUiPeek;
  return kUiSidebar;
}

}  // namespace

void RegisterMenuCommands(UiBridge& bridge, BrowserController* controller) {
  bridge.Add("ui.menu", UiBridge::WrapActionHandler([controller](const json& request) {
               controller->ShowItemMenu(MenuSurfaceOf(JsonGetString(request, "surface", "")),
                                        JsonGetString(request, "kind", ""), JsonGetString(request, "id", ""),
                                        UiInt(request, "x", 0), UiInt(request, "y", 0));
             }));
  bridge.Add("ui.mainMenu", UiBridge::WrapActionHandler([controller](const json& request) {
               controller->ShowMainMenu(UiInt(request, "x", 0), UiInt(request, "y", 0));
             }));
}

}  // namespace quorl
