// The four interfaces through which the engine's clients and the main window
// call back into the browser controller. The forwarding objects (the tab
// browsers' ContentClient, the five UiClient objects, MainWindow and the
// extension popup host) hold a plain pointer to their delegate; the controller
// sets those pointers to null in its destructor, after which they forward
// nothing. The slot order below is the order the controller implements them.
//
// Threads: every operation is called on the UI thread, except where a slot
// says otherwise (ContentClient posts what the engine reports elsewhere).
#pragma once

#include <string>
#include <vector>

#include "engine/cef_browser.h"
#include "engine/cef_browser_view.h"
#include "engine/cef_context_menu_handler.h"
#include "engine/cef_download_handler.h"
#include "engine/cef_drag_handler.h"
#include "engine/cef_focus_handler.h"
#include "engine/cef_geometry.h"
#include "engine/cef_jsdialog_handler.h"
#include "engine/cef_keyboard_handler.h"
#include "engine/cef_life_span_handler.h"
#include "engine/cef_menu_model.h"
#include "engine/cef_window.h"

class CefAuthCallback;

namespace quorl {

// What a page's dialog asks: its kind ("alert", "confirm", "prompt" or
// "beforeunload"), its text, the prompt's default text and the URL of the
// page that asks.
struct PageDialogRequest {
  std::string type;
  std::string message;
  std::string defaultText;
  std::string url;
};

// Called by ContentClient for tab browsers.
class ContentDelegate {
 public:
  virtual ~ContentDelegate() = default;
  // A tab browser exists in its view; bind it to the tab runtime.
  virtual void OnContentBrowserCreated(CefRefPtr<CefBrowserView> view, CefRefPtr<CefBrowser> browser) = 0;
  // Whether the close of a tab browser may proceed.
  virtual bool OnContentDoClose(CefRefPtr<CefBrowser> browser) = 0;
  virtual void OnContentBeforeClose(CefRefPtr<CefBrowser> browser) = 0;
  // The page answered its unload prompt with "stay": the close it was asked
  // for is over and the browser lives on.
  virtual void OnContentCloseCancelled(CefRefPtr<CefBrowser> browser) {}
  // The page asks an alert, confirm, prompt or beforeunload question. true:
  // the person at the window will answer through `callback` (a "stay" of an
  // unload question also ends the close it was part of); false: the engine
  // gives its own answer and logs it.
  virtual bool OnContentPageDialog(CefRefPtr<CefBrowser> browser, const PageDialogRequest& request,
                                   CefRefPtr<CefJSDialogCallback> callback) {
    return false;
  }
  // A question the delegate took is over without its answer through the
  // callback: a navigation dismissed it, or its page went.
  virtual void OnContentPageDialogClosed(CefRefPtr<CefBrowser> browser) {}
  virtual void OnContentAddressChange(CefRefPtr<CefBrowser> browser, const std::string& url) = 0;
  virtual void OnContentTitleChange(CefRefPtr<CefBrowser> browser, const std::string& title) = 0;
  virtual void OnContentFaviconURLChange(CefRefPtr<CefBrowser> browser, const std::string& favicon_url) = 0;
  // Hovered-link status text.
  virtual void OnContentStatusMessage(CefRefPtr<CefBrowser> browser, const std::string& text) = 0;
  virtual void OnContentLoadingStateChange(CefRefPtr<CefBrowser> browser, bool is_loading, bool can_go_back,
                                           bool can_go_forward) = 0;
  virtual void OnContentFullscreenModeChange(CefRefPtr<CefBrowser> browser, bool fullscreen) = 0;
  // A page asks for a popup that the browser opens itself; popup_id names
  // the request until its view arrives or it is aborted.
  virtual void OnContentPopupRequested(CefRefPtr<CefBrowser> browser, int popup_id, const std::string& target_url,
                                       cef_window_open_disposition_t disposition) = 0;
  // The popup of that request will not be created.
  virtual void OnContentPopupAborted(CefRefPtr<CefBrowser> browser, int popup_id) = 0;
  // The popup's view exists (not DevTools); true when the popup became a tab,
  // so that no window is made for it.
  virtual bool OnContentPopupViewCreated(CefRefPtr<CefBrowserView> opener_view,
                                         CefRefPtr<CefBrowserView> popup_view) = 0;
  // A link asks for a new tab.
  virtual void OnContentOpenUrlFromTab(CefRefPtr<CefBrowser> browser, const std::string& url, bool foreground) = 0;
  // A key before the page (also UI pages and the window); true consumes it.
  virtual bool OnPreKeyEvent(const CefKeyEvent& event) = 0;
  // A user action in one frame of a tab's page (frame_id: that frame's
  // identifier) that may let this frame open an external application.
  virtual void OnContentExternalGesture(CefRefPtr<CefBrowser> browser, const std::string& frame_id) = 0;
  virtual void OnFindResult(CefRefPtr<CefBrowser> browser, int count, int active_match, bool final_update) = 0;
  virtual void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefContextMenuParams> params,
                                   CefRefPtr<CefMenuModel> model) = 0;
  // Runs one of the program's own menu commands; true when handled.
  virtual bool OnContextMenuCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefContextMenuParams> params,
                                    int command_id) = 0;
  virtual void OnBeforeDownload(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                                const std::string& suggested_name, CefRefPtr<CefBeforeDownloadCallback> callback) = 0;
  virtual void OnDownloadUpdated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                                 CefRefPtr<CefDownloadItemCallback> callback) = 0;
  virtual void OnContentGotFocus(CefRefPtr<CefBrowser> browser) = 0;
  // The engine re-applied its theme to a tab's view; restore our colour.
  virtual void ApplyTabThemeColors(CefRefPtr<CefView> view) = 0;
  // A navigation wants to focus the page; true refuses.
  virtual bool OnContentSetFocus(CefRefPtr<CefBrowser> browser, cef_focus_source_t source) = 0;
  virtual void OnContentLoadingProgressChange(CefRefPtr<CefBrowser> browser, double progress) = 0;
  // The main frame's load failed with a net error (ErrorCode).
  virtual void OnContentMainFrameLoadError(CefRefPtr<CefBrowser> browser, int error_code,
                                           const std::string& error_text) {}
  // The page's renderer process ended (crashed or killed): the page is gone
  // until the tab loads again.
  virtual void OnContentRendererGone(CefRefPtr<CefBrowser> browser) {}
  // A popup or new-window request for an external scheme; frame_id and
  // frame_url name the frame that asked and its page.
  virtual void OnOpenExternalLink(CefRefPtr<CefBrowser> browser, const std::string& frame_id,
                                  const std::string& url, const std::string& frame_url) = 0;
  // A navigation to an external scheme; frame_id and frame_url name the
  // frame that asked and its page.
  virtual void OnProtocolExecution(CefRefPtr<CefBrowser> browser, const std::string& frame_id,
                                   const std::string& url, const std::string& frame_url) = 0;
  // A store page asked to install an extension (extension id or store URL).
  virtual void OnWebStoreInstallRequest(CefRefPtr<CefBrowser> browser, const std::string& id_or_url) = 0;
  // Proxy authentication; true when credentials were supplied.
  virtual bool OnContentAuthCredentials(const std::string& proxy_host, int port,
                                        CefRefPtr<CefAuthCallback> callback) = 0;
};

// Called by each UiClient with the client's UI page index.
class UiViewsDelegate {
 public:
  virtual ~UiViewsDelegate() = default;
  virtual void OnUiBrowserCreated(int index, CefRefPtr<CefBrowser> browser) = 0;
  virtual bool OnUiDoClose(CefRefPtr<CefBrowser> browser) = 0;
  virtual void OnUiBeforeClose(CefRefPtr<CefBrowser> browser) = 0;
  // The page's main frame finished loading.
  virtual void OnUiPageLoaded(int index, CefRefPtr<CefBrowser> browser) = 0;
  virtual bool OnPreKeyEvent(const CefKeyEvent& event) = 0;
  virtual void OnUiDraggableRegions(int index, const std::vector<CefDraggableRegion>& regions) = 0;
  // The page tried to open or navigate to a URL that is not a UI page.
  virtual void OpenUrlFromUi(const std::string& url) = 0;
  virtual CefSize UiPreferredSize(int index) = 0;
  virtual void OnUiGotFocus(int index) = 0;
};

// Called by MainWindow.
class MainWindowDelegate {
 public:
  virtual ~MainWindowDelegate() = default;
  virtual void OnWindowReady(CefRefPtr<CefWindow> window) = 0;
  // True lets the window close now.
  virtual bool OnWindowCloseRequested() = 0;
  virtual void OnWindowDestroyed() = 0;
  virtual void OnWindowBoundsChanged() = 0;
  // Only on activation, not on deactivation.
  virtual void OnWindowActivated() = 0;
  virtual bool OnPreKeyEvent(const CefKeyEvent& event) = 0;
};

// Called by the extension popup host.
class PopupHostDelegate {
 public:
  virtual ~PopupHostDelegate() = default;
  virtual void OnPopupSizeChanged(int width, int height) = 0;
  virtual void OnPopupClosed() = 0;
  virtual void OnPopupOpenUrl(const std::string& url) = 0;
};

}  // namespace quorl
