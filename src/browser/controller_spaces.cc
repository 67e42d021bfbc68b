// Switching workspaces: the one workspace command the running browser needs
// before the workspace and folder commands arrive whole.
#include "browser/browser_controller.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"

namespace quorl {

void BrowserController::ActivateSpace(const std::string& spaceId) {
  CEF_REQUIRE_UI_THREAD();
  if (!model.FindSpace(spaceId)) return;
  if (model.active_space_id == spaceId) {
    if (selectedFolderId.empty()) return;
    selectedFolderId.clear();
    PushState();
    return;
  }
  selectedFolderId.clear();
  model.SetActiveSpace(spaceId);
  CloseExtensionPopup();
  if (model.TabsInSpaceOrder(spaceId).empty()) {
    NewTab(spaceId, "", true);
  } else {
    ActivateSpaceTab(true);
  }
  UpdateWindowForActiveTab();
  ScheduleSave();
  PushState();
}

}  // namespace quorl
