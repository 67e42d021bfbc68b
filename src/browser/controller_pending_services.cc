// The controller's entries that belong to subsystems not built yet
// (shortcuts and menus, find in page, extensions). Each is
// the least its callers need: a plain no-op, an answer that lets the engine
// keep its own default, or the simplest real form. They live together so
// that the subsystems replace them in one place.
#include "browser/browser_controller.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"

namespace quorl {

// ---- Menus, commands and shortcuts ----

bool BrowserController::OnPreKeyEvent(const CefKeyEvent& event) {
  CEF_REQUIRE_UI_THREAD();
  return false;  // no shortcut table yet: every key reaches the page
}

void BrowserController::ApplyShortcuts(bool notify) { CEF_REQUIRE_UI_THREAD(); }

void BrowserController::OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefContextMenuParams> params,
                                            CefRefPtr<CefMenuModel> model) {
  CEF_REQUIRE_UI_THREAD();  // the engine's own entries stay
}

bool BrowserController::OnContextMenuCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefContextMenuParams> params,
                                             int command_id) {
  CEF_REQUIRE_UI_THREAD();
  return false;  // the engine runs its own commands
}

// ---- Find in page ----

void BrowserController::OnFindResult(CefRefPtr<CefBrowser> browser, int count, int active_match, bool final_update) {
  CEF_REQUIRE_UI_THREAD();  // no find bar to show it yet
}

void BrowserController::StopFinding() {
  CEF_REQUIRE_UI_THREAD();
  findText.clear();
  CefRefPtr<CefBrowser> browser = ActiveTabBrowser();
  if (CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr) host->StopFinding(true);
}

// ---- Extensions ----

void BrowserController::OnWebStoreInstallRequest(CefRefPtr<CefBrowser> browser, const std::string& id_or_url) {
  CEF_REQUIRE_UI_THREAD();  // no installer yet: the request ends here
}

void BrowserController::WatchStoreInstall() { CEF_REQUIRE_UI_THREAD(); }


}  // namespace quorl
