// Popups that pages open become tabs beside their opener, in the opener's
// workspace and folder; URLs from browsers the engine opened by itself
// become tabs in the workspace or account of their profile.
//
// Several popups can be on their way at once: each request is kept under its
// popup id, and a popup view is matched to the oldest outstanding request of
// its own opener, so a second request never takes over the first one's
// record. UI thread only.
#include "browser/browser_controller.h"
#include "browser/extension_tab_events.h"
#include "browser/main_window.h"
#include "browser/opened_tab_activation.h"
#include "engine/cef_browser_view.h"

namespace quorl {
namespace {

// Requests whose view never came (an engine that neither made nor aborted
// the popup) are forgotten beyond this many.
constexpr size_t kMaxPendingPopups = 32;


}  // namespace

void BrowserController::OnContentPopupRequested(CefRefPtr<CefBrowser> browser, int popup_id,
                                                const std::string& target_url,
                                                cef_window_open_disposition_t disposition) {
  CEF_REQUIRE_UI_THREAD();
  const TabRuntime* opener = FindTabByBrowser(browser);
  PendingPopup popup;
  popup.openerBrowserId = browser ? browser->GetIdentifier() : 0;
  popup.openerTabId = opener ? opener->tabId : std::string();
  popup.url = target_url;
  popup.disposition = static_cast<int>(disposition);
  pendingPopups[popup_id] = popup;
  while (pendingPopups.size() > kMaxPendingPopups) pendingPopups.erase(pendingPopups.begin());
}

void BrowserController::OnContentPopupAborted(CefRefPtr<CefBrowser> browser, int popup_id) {
  CEF_REQUIRE_UI_THREAD();
  pendingPopups.erase(popup_id);
}

bool BrowserController::OnContentPopupViewCreated(CefRefPtr<CefBrowserView> opener_view,
                                                  CefRefPtr<CefBrowserView> popup_view) {
  CEF_REQUIRE_UI_THREAD();
  CefRefPtr<CefBrowser> openerBrowser = opener_view ? opener_view->GetBrowser() : nullptr;
  const int openerBrowserId = openerBrowser ? openerBrowser->GetIdentifier() : 0;
  std::optional<PendingPopup> request;
  for (auto it = pendingPopups.begin(); it != pendingPopups.end(); ++it) {
    if (it->second.openerBrowserId == openerBrowserId) {
      request = it->second;
      pendingPopups.erase(it);
      break;
    }
  }
  if (!mainWindow || closing || !request || !popup_view) return false;
  const Tab* opener = model.FindTab(request->openerTabId);
  if (!opener) return false;
  const Tab openerTab = *opener;
  const std::string id = model.AddTab(openerTab.space_id, "", openerTab.id, openerTab.folder_id);
  if (id.empty()) return false;
  TabRuntime& runtime = tabs[id];
  runtime.tabId = id;
  runtime.openerTabId = openerTab.id;
  runtime.view = popup_view;
  AnnounceNewTabToExtensions(*this, id);
  popup_view->SetBackgroundColor(TabBackgroundColor("https:"));
  mainWindow->AddContentView(popup_view);
  if (request->disposition != CEF_WOD_NEW_BACKGROUND_TAB && MayActivateOpenedTab(model, runtime)) {
    if (request->url.empty() || request->url == "about:blank") {
      ActivateTab(id, true);
    } else {
      runtime.activateWhenLoaded = true;
    }
  }
  ScheduleSave();
  PushState();
  return true;
}

void BrowserController::AdoptPopup(const std::string& url, const std::string& cachePath) {
  CEF_REQUIRE_UI_THREAD();
  if (closing || url.empty()) return;
  const size_t slash = cachePath.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? cachePath : cachePath.substr(slash + 1);
  const std::string prefix = kProfileFolderPrefix;
  std::string target = model.active_space_id;
  if (name.size() > prefix.size() && name.rfind(prefix, 0) == 0) {
    const std::string id = name.substr(prefix.size());
    if (model.IsSpaceOrAccountId(id)) target = id;
  }
  BringWindowToFront();
  OpenUrlInSpace(target, url);
}

}  // namespace quorl
