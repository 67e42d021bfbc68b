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

void BrowserController::OnPopupSizeChanged(int width, int height) { CEF_REQUIRE_UI_THREAD(); }

void BrowserController::OnPopupClosed() { CEF_REQUIRE_UI_THREAD(); }

void BrowserController::OnPopupOpenUrl(const std::string& url) { CEF_REQUIRE_UI_THREAD(); }

void BrowserController::CloseExtensionPopup() { CEF_REQUIRE_UI_THREAD(); }

void BrowserController::WatchStoreInstall() { CEF_REQUIRE_UI_THREAD(); }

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
