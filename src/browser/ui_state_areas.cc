/*
 * Thin read-only queries that hand the state builder single values from the controller; without an
 * extensions manager, the two extension queries answer false and "".
 */
#include "browser/ui_state_areas.h"

#include "browser/browser_controller.h"
#include "browser/extensions_manager.h"

namespace quorl {

json ShortcutsStateJson(const BrowserController& controller) { return controller.ShortcutsJson(); }

bool ExtensionsRestartStateJson(const BrowserController& controller) {
  return controller.extensions && controller.extensions->RestartNeeded();
}

std::string InstallableExtensionFor(const BrowserController& controller, const std::string& url) {
  return controller.extensions ? controller.extensions->InstallableStoreId(url) : "";
}

}  // namespace quorl
