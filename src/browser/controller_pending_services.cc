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

void BrowserController::OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefContextMenuParams> params,
                                            CefRefPtr<CefMenuModel> model) {
  CEF_REQUIRE_UI_THREAD();  // the engine's own entries stay
}

bool BrowserController::OnContextMenuCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefContextMenuParams> params,
                                             int command_id) {
  CEF_REQUIRE_UI_THREAD();
  return false;  // the engine runs its own commands
}

}  // namespace quorl
