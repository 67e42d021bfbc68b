// The extension's action popup and options page. At most one popup is open:
// opening one (or an options page) closes the one before, and so do a sheet,
// the omnibox suggestions, a tab or workspace switch and focus moving
// elsewhere (CloseExtensionPopup from those places). The popup is the
// extension's own page in a browser view of the active tab's profile; the
// main window shows it under the toolbar and it follows the page's size.
//
// UI thread only.
#include "browser/extension_popup.h"

#include <algorithm>

#include "browser/browser_controller.h"
#include "browser/extensions_manager.h"
#include "browser/main_window.h"
#include "browser/task_util.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"
#include "platform/steady_clock.h"

namespace quorl {
namespace {

constexpr int kEscapeKeyCode = 27;
constexpr int kPopupMinLeft = 8;
constexpr int kPopupGapBelowToolbar = 4;
// Calls from the popup follow the click that opened it.
constexpr int64_t kPopupGestureMs = 5000;

}  // namespace

CefRect PopupOverlayRect(const CefRect& toolbar, const CefRect& anchor, int width, int height) {
  width = std::clamp(width, kPopupMinWidth, kPopupMaxWidth);
  height = std::clamp(height, kPopupMinHeight, kPopupMaxHeight);
  const int right = toolbar.x + anchor.x + anchor.width;
  int x = right - width;
  if (x <= kPopupMinLeft) x = kPopupMinLeft;
  return CefRect(x, toolbar.y + toolbar.height + kPopupGapBelowToolbar, width, height);
}

// ---- ExtensionPopupClient ----

void ExtensionPopupClient::OnBrowserCreated(CefRefPtr<CefBrowserView> browser_view, CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  this->browser = browser;
  if (CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr) {
    host->SetAutoResizeEnabled(true, CefSize(kPopupMinWidth, kPopupMinHeight), CefSize(kPopupMaxWidth, kPopupMaxHeight));
  }
}

bool ExtensionPopupClient::OnAutoResize(CefRefPtr<CefBrowser> browser, const CefSize& new_size) {
  CEF_REQUIRE_UI_THREAD();
  if (host) host->OnPopupSizeChanged(new_size.width, new_size.height);
  return true;
}

bool ExtensionPopupClient::OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int popup_id,
                                         const CefString& target_url, const CefString& target_frame_name,
                                         WindowOpenDisposition target_disposition, bool user_gesture,
                                         const CefPopupFeatures& popupFeatures, CefWindowInfo& windowInfo,
                                         CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                                         CefRefPtr<CefDictionaryValue>& extra_info, bool* no_javascript_access) {
  CEF_REQUIRE_UI_THREAD();
  if (host) host->OnPopupOpenUrl(target_url.ToString());
  return true;
}

bool ExtensionPopupClient::DoClose(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  if (host) host->OnPopupClosed();
  return true;
}

void ExtensionPopupClient::OnBeforeClose(CefRefPtr<CefBrowser> closed) {
  CEF_REQUIRE_UI_THREAD();
  if (browser && browser->IsSame(closed)) browser = nullptr;
}

bool ExtensionPopupClient::OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event,
                                         CefEventHandle os_event, bool* is_keyboard_shortcut) {
  CEF_REQUIRE_UI_THREAD();
  if (!host || event.type != KEYEVENT_RAWKEYDOWN || event.windows_key_code != kEscapeKeyCode) return false;
  host->OnPopupClosed();
  return true;
}

void ExtensionPopupClient::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, TerminationStatus status,
                                                     int error_code, const CefString& error_string) {
  CEF_REQUIRE_UI_THREAD();
  if (host) host->OnPopupClosed();
}

// ---- BrowserController ----

void BrowserController::CloseExtensionPopup() {
  CEF_REQUIRE_UI_THREAD();
  if (!extensionPopup) return;
  extensionPopup->host = nullptr;
  extensionPopup = nullptr;
  if (mainWindow) mainWindow->ClosePopupOverlay();
}

void BrowserController::OpenExtensionPopup(const std::string& id, const CefRect& anchor) {
  CEF_REQUIRE_UI_THREAD();
  CloseExtensionPopup();  // no toggling: a click on the open popup's button opens it anew
  const ExtensionRecord* record = extensions ? extensions->registry().Find(id) : nullptr;
  if (!record || record->popup.empty() || !mainWindow || !profiles) return;
  const Tab* active = model.FindTab(model.ActiveTabId());
  const std::string session = active ? model.SessionIdForTab(*active) : model.active_space_id;
  CefRefPtr<CefRequestContext> context = profiles->ReadyContextFor(session, "");
  if (!context) return;  // the profile is not ready yet
  CloseSheet(false);

  extensionPopup = new ExtensionPopupClient(this);
  const std::string url = "chrome-extension://" + id + "/" + record->popup;
  CefRefPtr<CefBrowserView> view =
      CefBrowserView::CreateBrowserView(extensionPopup, url, CefBrowserSettings(), nullptr, context, extensionPopup);
  if (!view) {
    extensionPopup = nullptr;
    return;
  }
  // Opening the popup is the user's click: its calls carry the gesture, and
  // with activeTab it may script the tab it was opened over.
  extGestureDeadlines[id] = platform::SteadyNowMs() + kPopupGestureMs;
  if (active && ExtPermissionsOf(id).activeTab) activeTabGrants[id].insert(active->id);
  popupAnchor = anchor;
  mainWindow->ShowPopupOverlay(
      view, PopupOverlayRect(mainWindow->ToolbarBounds(), anchor, kPopupFirstWidth, kPopupFirstHeight));
}

void BrowserController::OnPopupSizeChanged(int width, int height) {
  CEF_REQUIRE_UI_THREAD();
  if (!mainWindow || !extensionPopup) return;
  mainWindow->SetPopupOverlayBounds(PopupOverlayRect(mainWindow->ToolbarBounds(), popupAnchor, width, height));
}

void BrowserController::OnPopupClosed() {
  CEF_REQUIRE_UI_THREAD();
  // After the engine's handler that reported it has returned.
  PostUiTask([] {
    if (BrowserController* controller = Instance()) controller->CloseExtensionPopup();
  });
}

void BrowserController::OnPopupOpenUrl(const std::string& url) {
  CEF_REQUIRE_UI_THREAD();
  NewTab(model.active_space_id, url, true);
}

void BrowserController::OpenExtensionOptions(const std::string& id) {
  CEF_REQUIRE_UI_THREAD();
  const ExtensionRecord* record = extensions ? extensions->registry().Find(id) : nullptr;
  if (!record || record->options.empty()) return;
  const std::string url = "chrome-extension://" + id + "/" + record->options;
  CloseSheet(false);
  CloseExtensionPopup();
  // The account in effect: the one around the folder selected in the
  // sidebar, when that folder is in the active workspace.
  const Folder* selected = model.FindFolder(selectedFolderId);
  const std::string account =
      selected && selected->space_id == model.active_space_id ? model.EnclosingAccountId(selected->id) : "";
  NewTab(model.active_space_id, url, true, "", account);
}

}  // namespace quorl
