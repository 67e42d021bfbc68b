/*
 * Sends a new tab's event through the controller's EmitTabEvent, building the tab object per
 * extension because permissions decide which fields it carries.
 */
#include "browser/extension_tab_events.h"

#include <algorithm>
#include <vector>

#include "browser/browser_controller.h"
#include "engine/cef_task.h"

namespace quorl {

void AnnounceNewTabToExtensions(BrowserController& controller, const std::string& tabId) {
  CEF_REQUIRE_UI_THREAD();
  if (controller.extEventListeners.empty()) return;
  const Tab* tab = controller.model.FindTab(tabId);
  if (!tab) return;
  const std::vector<const Tab*> context = controller.TabsOfContext(controller.model.SessionIdForTab(*tab));
  // Zero-based place among the same session's tabs across all spaces: the third gets 2.
  const int index = static_cast<int>(std::find(context.begin(), context.end(), tab) - context.begin());
  controller.EmitTabEvent(tabId, "tabs.onCreated", [&controller, tabId, index](const std::string& extensionId, int64_t) {
    // Found again by id, as a captured pointer could dangle once the model changes; a vanished tab
    // yields [null].
    const Tab* created = controller.model.FindTab(tabId);
    return json::array({created ? controller.ExtTabObject(extensionId, *created, index) : json()});
  });
}

}  // namespace quorl
