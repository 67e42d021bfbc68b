// Which tabs may come to the front by themselves. A tab a page opened (a
// popup, a link to a new tab, its opener recorded) comes to the front only
// inside the workspace the person has in front: a page, even one an agent
// drives in a workspace behind, never changes which workspace is active.
// Any other tab (the person's, an agent's own) always may. UI thread.
#pragma once

#include "browser/controller_tabs.h"
#include "browser/workspace_model.h"

namespace quorl {

// True when `runtime`'s tab may be activated now.
bool MayActivateOpenedTab(const Workspace& model, const TabRuntime& runtime);

}  // namespace quorl
