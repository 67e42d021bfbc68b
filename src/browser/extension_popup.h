// ExtensionPopupClient: the client and view delegate of an extension's
// action popup, a browser view the main window shows in an overlay under
// the toolbar. It reports to its host (the controller) that the page asked
// for a size, wants to close (it closed itself, Escape, renderer gone) or
// tried to open a window. The host clears `host` when it lets go of the
// popup, so the engine's late calls on an old popup reach nobody.
//
// UI thread only.
#pragma once

#include <string>

#include "browser/controller_delegates.h"
#include "engine/cef_browser_view.h"
#include "engine/cef_client.h"
#include "engine/cef_display_handler.h"
#include "engine/cef_geometry.h"
#include "engine/cef_keyboard_handler.h"
#include "engine/cef_life_span_handler.h"
#include "engine/cef_request_handler.h"

namespace quorl {

// Bounds the page may size itself to, and the first size before it does.
inline constexpr int kPopupMinWidth = 120;
inline constexpr int kPopupMinHeight = 40;
inline constexpr int kPopupMaxWidth = 800;
inline constexpr int kPopupMaxHeight = 600;
inline constexpr int kPopupFirstWidth = 320;
inline constexpr int kPopupFirstHeight = 200;

// The popup's rectangle in window coordinates: its right edge at the
// button's right edge (anchor in toolbar coordinates), never left of x 8,
// 4 below the toolbar; the size clamped to the bounds above.
CefRect PopupOverlayRect(const CefRect& toolbar, const CefRect& anchor, int width, int height);

class ExtensionPopupClient : public CefClient,
                             public CefBrowserViewDelegate,
                             public CefDisplayHandler,
                             public CefLifeSpanHandler,
                             public CefKeyboardHandler,
                             public CefRequestHandler {
 public:
  explicit ExtensionPopupClient(PopupHostDelegate* host) : host(host) {}

  // CefClient methods:
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }

  // CefBrowserViewDelegate methods:
  void OnBrowserCreated(CefRefPtr<CefBrowserView> browser_view, CefRefPtr<CefBrowser> browser) override;
  cef_runtime_style_t GetBrowserRuntimeStyle() override { return CEF_RUNTIME_STYLE_ALLOY; }

  // CefDisplayHandler methods:
  bool OnAutoResize(CefRefPtr<CefBrowser> browser, const CefSize& new_size) override;

  // CefLifeSpanHandler methods:
  bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int popup_id,
                     const CefString& target_url, const CefString& target_frame_name,
                     WindowOpenDisposition target_disposition, bool user_gesture,
                     const CefPopupFeatures& popupFeatures, CefWindowInfo& windowInfo,
                     CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                     CefRefPtr<CefDictionaryValue>& extra_info, bool* no_javascript_access) override;
  bool DoClose(CefRefPtr<CefBrowser> browser) override;
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;

  // CefKeyboardHandler methods:
  bool OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, CefEventHandle os_event,
                     bool* is_keyboard_shortcut) override;

  // CefRequestHandler methods:
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, TerminationStatus status, int error_code,
                                 const CefString& error_string) override;

  // Not owning; null once the host let go of this popup.
  PopupHostDelegate* host;
  // The popup's page from its creation until it closes (the browser holds
  // this client, so the reference is dropped at the close).
  CefRefPtr<CefBrowser> browser;

 private:
  IMPLEMENT_REFCOUNTING(ExtensionPopupClient);
};

}  // namespace quorl
