// The controller's entries that belong to subsystems not built yet
// (shortcuts and menus, find in page, downloads, external protocols,
// extensions, web dark mode, URLs from outside). Each is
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

// ---- Downloads ----

void BrowserController::OnBeforeDownload(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                                         const std::string& suggested_name,
                                         CefRefPtr<CefBeforeDownloadCallback> callback) {
  CEF_REQUIRE_UI_THREAD();
  // No download list yet: the engine saves under its own default folder and
  // a unique name made from the suggested one.
  if (callback) callback->Continue("", false);
}

void BrowserController::OnDownloadUpdated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                                          CefRefPtr<CefDownloadItemCallback> callback) {
  CEF_REQUIRE_UI_THREAD();
}

void BrowserController::OnDownloadBrowserClosed(int browserId) { CEF_REQUIRE_UI_THREAD(); }

std::vector<uint32_t> BrowserController::RunningDownloadsOfBrowser(int browserId) const {
  CEF_REQUIRE_UI_THREAD();
  return {};  // no download list yet, so no tab is kept for one
}

// ---- External protocols ----

void BrowserController::OnOpenExternalLink(CefRefPtr<CefBrowser> browser, const std::string& url) {
  CEF_REQUIRE_UI_THREAD();
  OnExternalProtocol(0, url, std::string());
}

void BrowserController::OnExternalProtocol(int browserId, const std::string& url, const std::string& frameUrl) {
  CEF_REQUIRE_UI_THREAD();
  // No decision (prompt, remembered app links) exists yet: the link is
  // dropped, never launched unasked.
  externalGesture = false;
  LOG(WARNING) << "external protocol link dropped: no handler decision yet";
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

// ---- Web dark mode ----

void BrowserController::ApplyWebDark(TabRuntime& runtime) { CEF_REQUIRE_UI_THREAD(); }

void BrowserController::ProbeNativeDark(TabRuntime& runtime) { CEF_REQUIRE_UI_THREAD(); }

// ---- URLs from outside ----

void BrowserController::OpenPendingUrls() {
  CEF_REQUIRE_UI_THREAD();
  readyForUrls = true;
  OpenUrlArgs(CefCommandLine::GetGlobalCommandLine());
  for (const std::string& url : TakePendingUrls()) OpenExternalUrl(url);
}

void BrowserController::OpenExternalUrl(const std::string& url) {
  CEF_REQUIRE_UI_THREAD();
  const bool accepted = url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0 || url.rfind("file://", 0) == 0;
  if (!accepted || closing) return;
  BringWindowToFront();
  // Remembered site choices and the "ask" sheet come with the full rules;
  // until then a URL opens in the workspace shown.
  NewTab(model.active_space_id, url, true);
}

}  // namespace quorl
