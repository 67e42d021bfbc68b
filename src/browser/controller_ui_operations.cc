// Controller operations the UI commands call for proxy rules, updates and the
// desktop appearance.
//
// A proxy rule of a workspace or folder decides the request context of the
// tabs below it (a folder with its own rule gets its own context), so a rule
// change re-applies the routes and then moves every live tab whose context
// changed into the new one: a tab left in its old context would keep leaving
// through the old exit.
//
// UI thread only.
#include <map>

#include "browser/browser_controller.h"
#include "browser/system_info.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"

namespace quorl {
namespace {

// The request context of every tab that has a live record.
std::map<std::string, std::string> LiveTabContexts(const BrowserController& controller) {
  std::map<std::string, std::string> contexts;
  for (const auto& [id, runtime] : controller.tabs) {
    if (runtime.view || runtime.browser) contexts[id] = controller.model.NetworkContextIdForTabId(id);
  }
  return contexts;
}

}  // namespace

void BrowserController::SetSpaceProxy(const std::string& spaceId, const std::string& rule) {
  CEF_REQUIRE_UI_THREAD();
  if (!model.FindSpace(spaceId)) return;
  SpaceUpdate update;
  update.proxy = rule;
  if (!model.UpdateSpace(spaceId, update)) return;
  // A workspace's rule never changes which context a tab uses; the routes do.
  ApplyProxyRoutesToAll();
  ScheduleSave();
  PushState();
}

void BrowserController::SetFolderProxy(const std::string& folderId, const std::string& rule) {
  CEF_REQUIRE_UI_THREAD();
  if (!model.FindFolder(folderId)) return;
  const std::map<std::string, std::string> before = LiveTabContexts(*this);
  if (!model.SetFolderProxy(folderId, rule)) return;
  ApplyProxyRoutesToAll();
  for (const auto& [tabId, context] : before) {
    const Tab* tab = model.FindTab(tabId);
    if (!tab || model.NetworkContextIdForTab(*tab) == context) continue;
    // Re-made in place (before the old one, which then goes), in the context
    // its position now has.
    const std::string spaceId = tab->space_id;
    const std::string tabFolder = tab->folder_id;
    MoveTabAcrossProfiles(tabId, spaceId, tabFolder, tabId);
  }
  ScheduleSave();
  PushState();
}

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

void BrowserController::OnSystemAppearanceChanged() {
  CEF_REQUIRE_UI_THREAD();
  systemDark = IsSystemDarkTheme();
  ApplyAppearance();
  for (auto& [id, runtime] : tabs) ApplyWebDark(runtime);
  PushState();
}

}  // namespace quorl
