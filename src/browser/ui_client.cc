/*
 * Sorts the engine's events for one UI page between the message router, which holds the page's
 * queries, and the delegate, which acts for the window. Navigations and popups are decided here,
 * so that a page cannot leave its own URL prefix. After a renderer crash,
 * OnRenderProcessTerminated takes a delay from UiReloadBackoff and posts a reload, and OnLoadStart
 * can make that reload needless by noting a load that began meanwhile. The delegate can become
 * null at any time between events, so it is tested before use.
 */
#include "browser/ui_client.h"

#include <algorithm>

#include "browser/task_util.h"
#include "browser/ui_bridge.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"
#include "platform/steady_clock.h"

namespace quorl {
// Stability is measured from the last reload, not from the last crash, so the caller must report
// each reload through Reloaded for the delay to grow.
int64_t UiReloadBackoff::NextDelay(int64_t now_ms) {
  const bool stable = last_reload_ms_ < 0 || now_ms - last_reload_ms_ >= kStableMs;
  // Crashes that each follow soon after a reload wait 1000, 2000, 4000, 8000, 16000, 32000 and
  // then 60000 ms, since 64000 is capped. A crash 60000 ms or more after the last reload starts
  // again at 1000.
  delay_ms_ = (stable || delay_ms_ == 0) ? kFirstDelayMs : std::min(delay_ms_ * 2, kMaxDelayMs);
  return delay_ms_;
}

UiClient::UiClient(int index, UiViewsDelegate* delegate, CefRefPtr<CefMessageRouterBrowserSide> router)
    : page(index), delegate(delegate), router(router) {}

bool UiClient::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                        CefProcessId source_process, CefRefPtr<CefProcessMessage> message) {
  CEF_REQUIRE_UI_THREAD();
  return router && router->OnProcessMessageReceived(browser, frame, source_process, message);
}

CefSize UiClient::GetPreferredSize(CefRefPtr<CefView> view) {
  CEF_REQUIRE_UI_THREAD();
  return delegate ? delegate->UiPreferredSize(page) : CefSize();
}

void UiClient::OnBrowserCreated(CefRefPtr<CefBrowserView> browser_view, CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  if (delegate) delegate->OnUiBrowserCreated(page, browser);
}

bool UiClient::OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int popup_id,
                             const CefString& target_url, const CefString& target_frame_name,
                             WindowOpenDisposition target_disposition, bool user_gesture,
                             const CefPopupFeatures& popupFeatures, CefWindowInfo& windowInfo,
                             CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                             CefRefPtr<CefDictionaryValue>& extra_info, bool* no_javascript_access) {
  CEF_REQUIRE_UI_THREAD();
  if (delegate) delegate->OpenUrlFromUi(target_url.ToString());
  // True cancels the popup whether or not there was a user gesture, unlike OnBeforeBrowse, which
  // hands on only navigations with one.
  return true;
}

bool UiClient::DoClose(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  // False lets the engine go on with its normal close.
  return delegate ? delegate->OnUiDoClose(browser) : false;
}

void UiClient::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  // The router forgets the browser's queries before the controller forgets
  // the browser.
  if (router) router->OnBeforeClose(browser);
  if (delegate) delegate->OnUiBeforeClose(browser);
}

void UiClient::OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, TransitionType) {
  CEF_REQUIRE_UI_THREAD();
  // A subframe's load does not show that the page itself is coming back, so only the main frame
  // counts.
  if (frame && frame->IsMain()) loadSinceCrash = true;
}

void UiClient::OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int httpStatusCode) {
  CEF_REQUIRE_UI_THREAD();
  if (frame && frame->IsMain() && delegate) delegate->OnUiPageLoaded(page, browser);
}

bool UiClient::OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, CefEventHandle os_event,
                             bool* is_keyboard_shortcut) {
  CEF_REQUIRE_UI_THREAD();
  return delegate ? delegate->OnPreKeyEvent(event) : false;
}

bool UiClient::OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                              bool user_gesture, bool is_redirect) {
  CEF_REQUIRE_UI_THREAD();
  const std::string url = request ? request->GetURL().ToString() : "";
  if (IsUiUrl(url)) {
    // The document goes away: its pending queries end with it. A cancelled
    // navigation leaves the page, and its queries, where they were.
    if (router) router->OnBeforeBrowse(browser, frame);
    return false;
  }
  // A navigation started by script alone is dropped without a word to the controller.
  if (user_gesture && delegate) delegate->OpenUrlFromUi(url);
  return true;
}

void UiClient::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, TerminationStatus status, int error_code,
                                         const CefString& error_string) {
  CEF_REQUIRE_UI_THREAD();
  if (router) router->OnRenderProcessTerminated(browser);
  if (delegate && crashListener) crashListener();
  // Cleared even when a reload is already pending: a load that began before this crash must not
  // make that reload look needless.
  loadSinceCrash = false;
  // One pending reload serves further crashes during the wait, and they do not lengthen the
  // back-off.
  if (!browser || reloadPending) return;
  // A page that dies again right after its reload would otherwise reload in
  // a tight loop; the wait grows until the page has run for a minute.
  const int64_t delay = reloadBackoff.NextDelay(platform::SteadyNowMs());
  LOG(WARNING) << "UI page " << page << " lost its render process; reloading in " << delay << " ms";
  reloadPending = true;
  // The reference keeps this client alive until the delayed task has run.
  CefRefPtr<UiClient> self = this;
  PostUiTask(
      [self, browser] {
        self->reloadPending = false;
        // The controller may have detached or the browser closed during the wait.
        if (!self->delegate || !browser->IsValid()) return;
        // Noted even if the reload below is skipped, so the page's minute of stability starts here
        // in both cases.
        self->reloadBackoff.Reloaded(platform::SteadyNowMs());
        if (!self->loadSinceCrash) browser->Reload();
      },
      delay);
}

void UiClient::OnDraggableRegionsChanged(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                         const std::vector<CefDraggableRegion>& regions) {
  CEF_REQUIRE_UI_THREAD();
  if (delegate) delegate->OnUiDraggableRegions(page, regions);
}

void UiClient::OnGotFocus(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  if (delegate) delegate->OnUiGotFocus(page);
}

void UiClient::OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                   CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefMenuModel> model) {
  CEF_REQUIRE_UI_THREAD();
  // Only selected or editable text gets the engine's own menu (copy, paste).
  const int flags = params ? params->GetTypeFlags() : 0;
  // The flags are bits: a selected link keeps its menu, while a plain link or missing params
  // leaves the model empty.
  if ((flags & (CM_TYPEFLAG_SELECTION | CM_TYPEFLAG_EDITABLE)) == 0 && model) model->Clear();
}

}  // namespace quorl
