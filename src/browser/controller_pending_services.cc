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

// ---- Extensions ----

void BrowserController::OnPopupSizeChanged(int width, int height) { CEF_REQUIRE_UI_THREAD(); }

void BrowserController::OnPopupClosed() { CEF_REQUIRE_UI_THREAD(); }

void BrowserController::OnPopupOpenUrl(const std::string& url) { CEF_REQUIRE_UI_THREAD(); }

void BrowserController::CloseExtensionPopup() { CEF_REQUIRE_UI_THREAD(); }

void BrowserController::EmitTabEvent(
    const std::string& tabId, const std::string& eventName,
    const std::function<json(const std::string& extensionId, int extensionTabId)>& buildArgs) {
  CEF_REQUIRE_UI_THREAD();  // no extension listens yet
}

void BrowserController::OnTabChangedForExtensions(const TabRuntime& runtime, const json& change) {
  CEF_REQUIRE_UI_THREAD();
}

void BrowserController::ForgetExtTab(const std::string& tabId) {
  CEF_REQUIRE_UI_THREAD();
  tabLoadSeq.erase(tabId);
}


}  // namespace quorl
