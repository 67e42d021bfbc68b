// ContentClient: the one engine client of every tab browser. The controller
// makes a single instance in Start and passes it as both the client and the
// browser-view delegate of every tab view; popups inherit it. It turns the
// engine's callbacks into ContentDelegate calls and settles a few policies
// before the controller sees anything:
//  - links, popups and navigations to schemes the browser does not load go
//    to the external-protocol decision, never to the engine;
//  - requests carrying the store-install marker are cancelled; those made
//    by a store page become install requests;
//  - only proxy servers get credentials;
//  - store pages get a hook script so their install buttons reach the
//    browser;
//  - DevTools popups keep a window of their own; every other popup view is
//    handed to the controller, which makes it a tab.
//
// Threads: every entry runs on the UI thread except GetResourceRequestHandler
// (IO thread), which only reads its arguments and posts. The delegate is
// read on the UI thread only; DetachDelegate (controller destructor) makes
// every later callback a neutral answer.
#pragma once

#include <optional>
#include <string>

#include "browser/controller_delegates.h"
#include "engine/cef_browser_view.h"
#include "engine/cef_client.h"
#include "engine/request_interceptor.h"

namespace quorl {

// The store-install marker the hook script's requests carry.
inline constexpr char kWebStoreInstallMarker[] = "/__ombrix_webstore_install__/";

// True for pages of the two Chrome Web Store sites and the Edge add-ons
// site (byte-wise, case-sensitive prefixes).
bool IsWebStorePageUrl(const std::string& url);
// The text after the first install marker in `url`, decoded; no value when
// the URL carries no marker. A text that decodes to nothing stays as it was.
std::optional<std::string> WebStoreInstallText(const std::string& url);
// The frame's identifier, "" without a frame.
std::string FrameIdOf(CefRefPtr<CefFrame> frame);
// The page URL an external-scheme navigation of `frame` is charged to: the
// nearest frame up the chain whose URL is neither empty nor "about:...",
// else the main frame's URL ("about:blank" for a lone blank page).
std::string RequestingPageUrl(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame);

class ContentClient : public CefClient,
                      public CefBrowserViewDelegate,
                      public CefLifeSpanHandler,
                      public CefDisplayHandler,
                      public CefLoadHandler,
                      public CefKeyboardHandler,
                      public CefRequestHandler,
                      public CefContextMenuHandler,
                      public CefFindHandler,
                      public CefDownloadHandler,
                      public CefFocusHandler,
                      public CefJSDialogHandler,
                      public cef_engine::NavigationWatch {
 public:
  explicit ContentClient(ContentDelegate* delegate);
  ContentClient(const ContentClient&) = delete;
  ContentClient& operator=(const ContentClient&) = delete;

  // From now on nothing is forwarded. UI thread.
  void DetachDelegate() { delegate_ = nullptr; }

  // cef_engine::NavigationWatch: false, so plain pages load unwatched.
  bool WatchesWebNavigations() override;

  // CefClient methods:
  CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override { return this; }
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefDownloadHandler> GetDownloadHandler() override { return this; }
  CefRefPtr<CefFindHandler> GetFindHandler() override { return this; }
  CefRefPtr<CefFocusHandler> GetFocusHandler() override { return this; }
  CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() override { return this; }
  CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() override { return this; }
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }

  // CefViewDelegate / CefBrowserViewDelegate methods:
  void OnThemeChanged(CefRefPtr<CefView> view) override;
  void OnBrowserCreated(CefRefPtr<CefBrowserView> browser_view, CefRefPtr<CefBrowser> browser) override;
  CefRefPtr<CefBrowserViewDelegate> GetDelegateForPopupBrowserView(CefRefPtr<CefBrowserView> browser_view,
                                                                  const CefBrowserSettings& settings,
                                                                  CefRefPtr<CefClient> client,
                                                                  bool is_devtools) override;
  bool OnPopupBrowserViewCreated(CefRefPtr<CefBrowserView> browser_view, CefRefPtr<CefBrowserView> popup_view,
                                 bool is_devtools) override;
  cef_runtime_style_t GetBrowserRuntimeStyle() override { return CEF_RUNTIME_STYLE_ALLOY; }

  // CefLifeSpanHandler methods:
  bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int popup_id,
                     const CefString& target_url, const CefString& target_frame_name,
                     WindowOpenDisposition target_disposition, bool user_gesture,
                     const CefPopupFeatures& popup_features, CefWindowInfo& window_info, CefRefPtr<CefClient>& client,
                     CefBrowserSettings& settings, CefRefPtr<CefDictionaryValue>& extra_info,
                     bool* no_javascript_access) override;
  void OnBeforePopupAborted(CefRefPtr<CefBrowser> browser, int popup_id) override;
  bool DoClose(CefRefPtr<CefBrowser> browser) override;
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;

  // CefJSDialogHandler methods: each dialog goes to the delegate, which
  // shows it when someone can answer; an unload prompt's answer passes
  // through here, so a "stay" ends the close it cancelled.
  bool OnJSDialog(CefRefPtr<CefBrowser> browser, const CefString& origin_url, JSDialogType dialog_type,
                  const CefString& message_text, const CefString& default_prompt_text,
                  CefRefPtr<CefJSDialogCallback> callback, bool& suppress_message) override;
  bool OnBeforeUnloadDialog(CefRefPtr<CefBrowser> browser, const CefString& message_text, bool is_reload,
                            CefRefPtr<CefJSDialogCallback> callback) override;
  void OnDialogClosed(CefRefPtr<CefBrowser> browser) override;

  // CefDisplayHandler methods:
  void OnAddressChange(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& url) override;
  void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) override;
  void OnFaviconURLChange(CefRefPtr<CefBrowser> browser, const std::vector<CefString>& icon_urls) override;
  void OnFullscreenModeChange(CefRefPtr<CefBrowser> browser, bool fullscreen) override;
  void OnStatusMessage(CefRefPtr<CefBrowser> browser, const CefString& value) override;
  void OnLoadingProgressChange(CefRefPtr<CefBrowser> browser, double progress) override;

  // CefLoadHandler methods:
  void OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool is_loading, bool can_go_back,
                            bool can_go_forward) override;
  void OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                   TransitionType transition_type) override;
  void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, ErrorCode errorCode,
                   const CefString& errorText, const CefString& failedUrl) override;

  // CefKeyboardHandler methods:
  bool OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, CefEventHandle os_event,
                     bool* is_keyboard_shortcut) override;

  // CefRequestHandler methods:
  bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                      bool user_gesture, bool is_redirect) override;
  bool OnOpenURLFromTab(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& target_url,
                        WindowOpenDisposition target_disposition, bool user_gesture) override;
  CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(CefRefPtr<CefBrowser> browser,
                                                                 CefRefPtr<CefFrame> frame,
                                                                 CefRefPtr<CefRequest> request, bool is_navigation,
                                                                 bool is_download,
                                                                 const CefString& request_initiator,
                                                                 bool& disable_default_handling) override;
  bool GetAuthCredentials(CefRefPtr<CefBrowser> browser, const CefString& origin_url, bool is_proxy,
                          const CefString& host, int port, const CefString& realm, const CefString& scheme,
                          CefRefPtr<CefAuthCallback> callback) override;
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, TerminationStatus status, int error_code,
                                 const CefString& error_string) override;

  // CefContextMenuHandler methods:
  void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefMenuModel> model) override;
  bool OnContextMenuCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                            CefRefPtr<CefContextMenuParams> params, int command_id, uint32_t event_flags) override;

  // CefFindHandler methods:
  void OnFindResult(CefRefPtr<CefBrowser> browser, int identifier, int count, const CefRect& selection_rect,
                    int active_match_ordinal, bool final_update) override;

  // CefDownloadHandler methods:
  bool OnBeforeDownload(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                        const CefString& suggested_name, CefRefPtr<CefBeforeDownloadCallback> callback) override;
  void OnDownloadUpdated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                         CefRefPtr<CefDownloadItemCallback> callback) override;

  // CefFocusHandler methods:
  bool OnSetFocus(CefRefPtr<CefBrowser> browser, FocusSource source) override;
  void OnGotFocus(CefRefPtr<CefBrowser> browser) override;

 private:
  // Posted from the IO thread: a store page asked to install.
  void HandleInstallRequest(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const std::string& request_url,
                            const std::string& text);
  // Runs the store hook in the main frame when `url` is a store page.
  void MaybeHookWebStore(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const std::string& url);

  ContentDelegate* delegate_;  // UI thread only; null once detached
  IMPLEMENT_REFCOUNTING(ContentClient);
};

}  // namespace quorl
