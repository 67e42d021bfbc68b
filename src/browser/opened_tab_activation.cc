/*
 * Checks a page-opened tab's workspace against the active one; an unknown tab is refused.
 */
#include "browser/opened_tab_activation.h"

namespace quorl {

bool MayActivateOpenedTab(const Workspace& model, const TabRuntime& runtime) {
  if (runtime.openerTabId.empty()) return true;
  const Tab* tab = model.FindTab(runtime.tabId);
  return tab && tab->space_id == model.active_space_id;
}

}  // namespace quorl
