// The UI command groups. Each group lives in its own ui_commands_<group>.cc
// and registers its commands on the bridge while the bridge is constructed;
// the handlers capture the controller and reach everything through it.
// A command reads its arguments with the tolerant getters (a missing or
// mistyped member gives its default) and numbers through UiInt, so no page
// can make a conversion overflow.
//
// UI thread only.
#pragma once

#include <climits>

#include "browser/json_util.h"

namespace quorl {

class BrowserController;
class UiBridge;

// An integer argument: a missing or non-number member gives `fallback`, a
// float is truncated toward zero, and a value beyond the int range
// saturates at its nearest limit (4294967297 is INT_MAX, never 1).
int UiInt(const json& request, const char* key, int fallback);

// tab.*, omnibox.open, nav.*, page.zoom, command, space.activate.
void RegisterTabCommands(UiBridge& bridge, BrowserController* controller);
// update.*, proxy.*, mcp.*.
void RegisterProxyCommands(UiBridge& bridge, BrowserController* controller);
// ext.*, app.copyText, app.quit, app.restart, ui.systemAppearance.
void RegisterAppCommands(UiBridge& bridge, BrowserController* controller);
// sheet.*, suggest.*, peek.ready, omnibox.suggest/key, ui.peek,
// ui.sidebarWidth, ui.sidebarVisible, ui.omniboxRect, ui.focusContent,
// window.control.
void RegisterChromeCommands(UiBridge& bridge, BrowserController* controller);
// space.create/update/delete/move, folder.*.
void RegisterWorkspaceCommands(UiBridge& bridge, BrowserController* controller);
// bookmark.*, history.*, data.clear.
void RegisterLibraryCommands(UiBridge& bridge, BrowserController* controller);
// settings.set, onboarding.finish, site.forget.
void RegisterSettingsCommands(UiBridge& bridge, BrowserController* controller);
// download.*, webdark.*, external.open/launch, app.defaultBrowser/makeDefault.
void RegisterServiceCommands(UiBridge& bridge, BrowserController* controller);
// shortcuts.set/reset/record, find.query, find.stop.
void RegisterShortcutCommands(UiBridge& bridge, BrowserController* controller);
// ui.menu, ui.mainMenu.
void RegisterMenuCommands(UiBridge& bridge, BrowserController* controller);

}  // namespace quorl
