// State members whose source belongs to another area of the browser. Each
// is one small function the state builder calls; until its area publishes
// the data, it gives the member's empty value (no invented entries), so the
// owners fill the body in without touching the builder.
//
// UI thread only.
#pragma once

#include <string>

#include "browser/json_util.h"

namespace quorl {

class BrowserController;

// "shortcuts": every shortcut action with its chords in force.
json ShortcutsStateJson(const BrowserController& controller);
// "extensionsRestart": an extension change waits for a restart.
bool ExtensionsRestartStateJson(const BrowserController& controller);
// The active tab's "installableExtension": the id of the store extension
// its page offers when not installed, "" for any other page.
std::string InstallableExtensionFor(const BrowserController& controller, const std::string& url);

}  // namespace quorl
