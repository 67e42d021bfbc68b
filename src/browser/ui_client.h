// UiClient: the engine client of one UI page (sidebar, toolbar, sheet, peek
// or suggestion popup) and the delegate of its browser view. It keeps the UI
// pages in their own world: only "ombrix://ui/" pages load in these
// browsers; links and popups that lead elsewhere go to the controller, which
// opens http(s) ones as tabs; the native context menu shows only on selected
// or editable text. It wires the message router to the browser's events and
// forwards the rest, tagged with its page index, to the UiViewsDelegate.
//
// A page whose render process dies is reloaded after a back-off (1 s,
// doubling to 60 s, back to 1 s once the page has run for a minute), so a
// page that crashes at once does not spin; its crash listener hears of the
// loss at once, before the reload.
//
// Made by the controller, one per page; the controller, the engine's browser
// and its view hold references. The controller calls DetachDelegate before
// it goes away; afterwards every forward is skipped and the engine's
// defaults apply. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "browser/controller_delegates.h"
#include "engine/cef_browser_view.h"
#include "engine/cef_client.h"
#include "engine/cef_message_router.h"

namespace quorl {

// The reload delay after a render-process crash. Pure: times are steady-clock
// milliseconds handed in by the caller.
class UiReloadBackoff {
 public:
  static constexpr int64_t kFirstDelayMs = 1000;
  static constexpr int64_t kMaxDelayMs = 60000;
  // A page that ran this long after its last reload counts as stable.
  static constexpr int64_t kStableMs = 60000;

  // The delay before the reload that follows a crash at `now_ms`.
  int64_t NextDelay(int64_t now_ms);
  // The reload ran at `now_ms`; stability is measured from here.
  void Reloaded(int64_t now_ms) { last_reload_ms_ = now_ms; }

 private:
  int64_t delay_ms_ = 0;
  int64_t last_reload_ms_ = -1;
};

class UiClient : public CefClient,
                 public CefBrowserViewDelegate,
                 public CefLifeSpanHandler,
                 public CefLoadHandler,
                 public CefKeyboardHandler,
                 public CefRequestHandler,
                 public CefDragHandler,
                 public CefFocusHandler,
                 public CefContextMenuHandler {
 public:
  UiClient(int index, UiViewsDelegate* delegate, CefRefPtr<CefMessageRouterBrowserSide> router);

  // Forwards nothing more to the delegate (the controller is going away).
  void DetachDelegate() { delegate = nullptr; }
  // Told when the page's render process died (not after DetachDelegate).
  void SetCrashListener(std::function<void()> listener) { crashListener = std::move(listener); }
  int page_index() const { return page; }

  // CefClient methods:
  CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override { return this; }
  CefRefPtr<CefDragHandler> GetDragHandler() override { return this; }
  CefRefPtr<CefFocusHandler> GetFocusHandler() override { return this; }
  CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() override { return this; }
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                CefProcessId source_process, CefRefPtr<CefProcessMessage> message) override;

  // CefViewDelegate methods:
  CefSize GetPreferredSize(CefRefPtr<CefView> view) override;

  // CefBrowserViewDelegate methods:
  void OnBrowserCreated(CefRefPtr<CefBrowserView> browser_view, CefRefPtr<CefBrowser> browser) override;
  cef_runtime_style_t GetBrowserRuntimeStyle() override { return CEF_RUNTIME_STYLE_ALLOY; }

  // CefLifeSpanHandler methods:
  // Every popup is cancelled; its URL goes to the controller.
  bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int popup_id,
                     const CefString& target_url, const CefString& target_frame_name,
                     WindowOpenDisposition target_disposition, bool user_gesture,
                     const CefPopupFeatures& popupFeatures, CefWindowInfo& windowInfo, CefRefPtr<CefClient>& client,
                     CefBrowserSettings& settings, CefRefPtr<CefDictionaryValue>& extra_info,
                     bool* no_javascript_access) override;
  bool DoClose(CefRefPtr<CefBrowser> browser) override;
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;

  // CefLoadHandler methods:
  void OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, TransitionType transition_type) override;
  void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int httpStatusCode) override;

  // CefKeyboardHandler methods:
  bool OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, CefEventHandle os_event,
                     bool* is_keyboard_shortcut) override;

  // CefRequestHandler methods:
  // Cancels (true) every navigation outside "ombrix://ui/"; one with a user
  // gesture goes to the controller first.
  bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                      bool user_gesture, bool is_redirect) override;
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, TerminationStatus status, int error_code,
                                 const CefString& error_string) override;

  // CefDragHandler methods:
  void OnDraggableRegionsChanged(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                 const std::vector<CefDraggableRegion>& regions) override;

  // CefFocusHandler methods:
  void OnGotFocus(CefRefPtr<CefBrowser> browser) override;

  // CefContextMenuHandler methods:
  void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefMenuModel> model) override;

 private:
  const int page;
  UiViewsDelegate* delegate;
  CefRefPtr<CefMessageRouterBrowserSide> router;
  UiReloadBackoff reloadBackoff;
  bool reloadPending = false;
  // Whether a load of the page began since it last lost its renderer: the
  // engine may have made the page again and be loading it by itself, and a
  // reload then would only wipe what a person began typing in it.
  bool loadSinceCrash = true;
  std::function<void()> crashListener;
  IMPLEMENT_REFCOUNTING(UiClient);
};

}  // namespace quorl
