// Controller operations the UI commands call for updates and the desktop
// appearance. (Proxy rules of workspaces and folders are workspace commands.)
//
// UI thread only.
#include "browser/browser_controller.h"
#include "browser/system_info.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"

namespace quorl {

void BrowserController::CheckForUpdates() {
  CEF_REQUIRE_UI_THREAD();
  if (updates) updates->Check();
}

void BrowserController::InstallUpdate() {
  CEF_REQUIRE_UI_THREAD();
  if (!updates || updates->state() != UpdateManager::State::kReady || updates->installerPath().empty()) return;
  pendingInstallerPath = updates->installerPath();
  Restart();
}

void BrowserController::OpenUpdatePage() {
  CEF_REQUIRE_UI_THREAD();
  if (!updates) return;
  NewTab(model.active_space_id, updates->DownloadPageUrl(), true);
}

}  // namespace quorl
