/*
 * Turns the engine's browser callbacks into calls on one ContentDelegate, with strings converted
 * and some requests decided on the way. Popups, external-scheme links and new-tab box input are
 * stopped or redirected here before the engine acts on them, while display, load, find and
 * download events are mostly passed straight through. Store pages take a longer path: a script
 * injected on page events requests a marker path, the resource callback recognises it on the IO
 * thread, and a UI task checks the asking page before the delegate hears of it. The delegate may
 * be null, in which case events are dropped and an engine question gets a default answer.
 */
#include "browser/content_client.h"

#include <atomic>
#include <functional>

#include "browser/controller_tabs.h"
#include "browser/devtools_window.h"
#include "browser/external_protocols.h"
#include "browser/i18n.h"
#include "browser/newtab_box.h"
#include "browser/task_util.h"
#include "engine/cef_parser.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"
#include "engine/request_interceptor.h"

namespace quorl {
namespace {

// An unload prompt's answer on its way to the engine; a "stay" also tells
// the delegate that the close the prompt was part of is over.
class UnloadAnswer : public CefJSDialogCallback {
 public:
  // The second argument may be an empty function; Continue tests it before use. Both arguments are
  // moved in, so this object holds its own reference to the engine's callback until it is
  // released.
  UnloadAnswer(CefRefPtr<CefJSDialogCallback> engine, std::function<void()> stayed)
      : engine_(std::move(engine)), stayed_(std::move(stayed)) {}
  void Continue(bool leave, const CefString& user_input) override {
    // The exchange returns the previous value, so the first answer passes and later ones return
    // here, even from another thread. Without it the engine could be answered twice and stayed_
    // could be used after it was moved from.
    if (answered_.exchange(true)) return;
    engine_->Continue(leave, user_input);
    // The engine gets its answer first, and the notice follows as a separate UI task instead of
    // running inside the caller's stack. Leaving posts nothing, because the close then simply goes
    // on.
    if (!leave && stayed_) PostUiTask(std::move(stayed_));
  }

 private:
  CefRefPtr<CefJSDialogCallback> engine_;
  std::function<void()> stayed_;
  std::atomic<bool> answered_{false};
  IMPLEMENT_REFCOUNTING(UnloadAnswer);
};

// Compared as plain text from the start of an address. Each entry includes the slash after the
// host, so a longer host name that merely begins the same way does not match. The constructor also
// derives the watched origins from this list, so a new store needs only an entry here to be both
// hooked and watched.
constexpr const char* kWebStorePrefixes[] = {
    "https://chromewebstore.google.com/",
    "https://chrome.google.com/webstore",
    "https://microsoftedge.microsoft.com/addons",
};

// Runs in store pages: turns the install buttons and the store's private
// install object into requests to the marker path, which the client
// cancels and hands to the browser. Guards itself, so it may run several
// times per page.
constexpr char kWebStoreHookScript[] = R"JS((function () {
  if (window.__ombrixWebstoreHooked) return;
  window.__ombrixWebstoreHooked = true;
  var last = 0;
  function trigger(idOrUrl, cb) {
    var now = Date.now();
    if (now - last < 600) return;
    last = now;
    var target = (typeof idOrUrl === 'string' && idOrUrl) ? idOrUrl : location.href;
    fetch(location.origin + '/__ombrix_webstore_install__/' + encodeURIComponent(target)).catch(function () {});
    if (typeof cb === 'function') {
      setTimeout(function () { try { cb('user_cancelled'); } catch (e) {} }, 250);
    }
  }
  window.addEventListener('click', function (ev) {
    if (!/\/detail\//i.test(location.pathname)) return;
    var el = ev.target && ev.target.closest ? ev.target.closest("button, [role='button']") : null;
    if (!el || el.disabled || el.getAttribute('aria-disabled') === 'true') return;
    var text = ((el.innerText || el.textContent || '') + ' ' + (el.getAttribute('aria-label') || '')).trim();
    if (!text) return;
    if (/remove|uninstall|移除|删除|卸载|已添加|added|rate|review|评价|举报|report|share|分享/i.test(text)) return;
    if (!/add to chrome|添加至\s*chrome|添加到\s*chrome|加到\s*chrome|获取|get\b|install|安装/i.test(text)) return;
    ev.preventDefault();
    ev.stopPropagation();
    ev.stopImmediatePropagation();
    trigger(location.href);
  }, true);
  function begin(details, cb) {
    trigger(details && typeof details === 'object' && details.id ? details.id : location.href, cb);
  }
  function complete(id, cb) {
    if (typeof cb === 'function') { try { cb(); } catch (e) {} }
  }
  function patch(wp) {
    if (!wp || wp.__ombrixPatched) return wp;
    try {
      Object.defineProperty(wp, 'beginInstallWithManifest3', {value: begin, configurable: true, writable: true});
      Object.defineProperty(wp, 'completeInstall', {value: complete, configurable: true, writable: true});
      wp.__ombrixPatched = true;
      return wp;
    } catch (e) {
      return new Proxy(wp, {
        get: function (target, name) {
          if (name === 'beginInstallWithManifest3') return begin;
          if (name === 'completeInstall') return complete;
          var value = target[name];
          return typeof value === 'function' ? value.bind(target) : value;
        }
      });
    }
  }
  try {
    if (window.chrome) {
      var current = patch(chrome.webstorePrivate);
      Object.defineProperty(chrome, 'webstorePrivate', {
        configurable: true,
        enumerable: true,
        get: function () { return current; },
        set: function (value) { current = patch(value); }
      });
    }
  } catch (e) {}
})();)JS";

// Popups and new windows count as tabs too, so OnOpenURLFromTab sends all four dispositions to the
// delegate. Any other value, such as the current tab, stays with the engine.
bool IsTabDisposition(WindowOpenDisposition disposition) {
  return disposition == CEF_WOD_NEW_FOREGROUND_TAB || disposition == CEF_WOD_NEW_BACKGROUND_TAB ||
         disposition == CEF_WOD_NEW_POPUP || disposition == CEF_WOD_NEW_WINDOW;
}

}  // namespace

// Searching backwards from position 0 can match only at the start, which makes this a starts-with
// test. It is case-sensitive and expects a full address including the scheme.
bool IsWebStorePageUrl(const std::string& url) {
  for (const char* prefix : kWebStorePrefixes) {
    if (url.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// No value means the address is not an install request; an empty string means it is one with
// nothing after the marker, and callers still cancel it. The hook script's request path must keep
// containing kWebStoreInstallMarker, or its requests are not recognised here.
std::optional<std::string> WebStoreInstallText(const std::string& url) {
  const std::string marker = kWebStoreInstallMarker;
  const size_t at = url.find(marker);
  if (at == std::string::npos) return std::nullopt;
  const std::string raw = url.substr(at + marker.size());
  // Undoes the script's encodeURIComponent for spaces and URL special characters, but leaves path
  // separators encoded: "a%20b%3Fc" becomes "a b?c", while "%2F" stays as it is.
  const std::string decoded =
      CefURIDecode(raw, true, UU_SPACES | UU_URL_SPECIAL_CHARS_EXCEPT_PATH_SEPARATORS).ToString();
  // Falls back to the undecoded text if decoding yields nothing, so a non-empty request does not
  // turn into an empty one.
  return decoded.empty() ? raw : decoded;
}

// A null frame gives an empty id, so callers can pass whatever frame the engine handed them.
std::string FrameIdOf(CefRefPtr<CefFrame> frame) { return frame ? frame->GetIdentifier().ToString() : std::string(); }

std::string RequestingPageUrl(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) {
  std::string url = frame ? frame->GetURL().ToString() : std::string();
  for (CefRefPtr<CefFrame> current = frame; current && (url.empty() || url.rfind("about:", 0) == 0);) {
    current = current->GetParent();
    if (!current) break;
    url = current->GetURL().ToString();
  }
  // Reached with an empty address when there was no frame or no ancestor had an address. An
  // "about:" result is not empty and does not get this fallback.
  if (url.empty() && browser) {
    if (CefRefPtr<CefFrame> main = browser->GetMainFrame()) url = main->GetURL().ToString();
  }
  return url;
}

ContentClient::ContentClient(ContentDelegate* delegate) : delegate_(delegate) {
  // The engine pauses only documents and its own hosts for the request
  // handlers; the store page's install requests are subresources. Only a
  // store page's own requests to its origin are acted on, so only store
  // pages pay for the watch.
  for (const char* prefix : kWebStorePrefixes) {
    // The script builds its request from location.origin, so the watch needs the bare origin
    // without the prefix's own path, such as "/webstore". That covers more than store pages;
    // HandleInstallRequest narrows it again.
    const std::string origin = SplitUrlOrigin(prefix);
    if (!origin.empty()) cef_engine::WatchResourceRequests(origin + kWebStoreInstallMarker + "*");
  }
}

bool ContentClient::WatchesWebNavigations() {
  // OnBeforeBrowse decides only other applications' schemes, which reach it
  // without a watch.
  return false;
}

// ---- Views ----

void ContentClient::OnThemeChanged(CefRefPtr<CefView> view) {
  if (delegate_) delegate_->ApplyTabThemeColors(view);
}

void ContentClient::OnBrowserCreated(CefRefPtr<CefBrowserView> browser_view, CefRefPtr<CefBrowser> browser) {
  if (delegate_) delegate_->OnContentBrowserCreated(browser_view, browser);
}

// Ordinary popups reuse this object as their view delegate, so their theme and creation events
// arrive here like those of any other tab. DevTools views get a delegate of their own and stay out
// of the tab handling.
CefRefPtr<CefBrowserViewDelegate> ContentClient::GetDelegateForPopupBrowserView(
    CefRefPtr<CefBrowserView> browser_view, const CefBrowserSettings& settings, CefRefPtr<CefClient> client,
    bool is_devtools) {
  if (is_devtools) return new DevToolsBrowserViewDelegate();
  return this;
}

bool ContentClient::OnPopupBrowserViewCreated(CefRefPtr<CefBrowserView> browser_view,
                                              CefRefPtr<CefBrowserView> popup_view, bool is_devtools) {
  // DevTools opens in a window of its own beside the browser window; every
  // other popup is offered to the controller as a tab.
  if (is_devtools) {
    // False tells the engine that the view was not taken over; true means it now has a window or a
    // tab.
    if (!popup_view) return false;
    CefRefPtr<CefWindow> window = browser_view ? browser_view->GetWindow() : nullptr;
    // Without an opener window the rectangle is empty, so OpenDevToolsWindow must cope with having
    // no source bounds.
    const CefRect source = window ? window->GetBounds() : CefRect();
    CefRefPtr<CefBrowser> inspected = browser_view ? browser_view->GetBrowser() : nullptr;
    // The inspected page's address goes into the window title after a dash. If there is no
    // browser, main frame or address, the title is just the translated text with no dangling dash.
    const std::string url = inspected && inspected->GetMainFrame() ? inspected->GetMainFrame()->GetURL().ToString() : "";
    const std::string title = I18n::Translate("devtools.title") + (url.empty() ? "" : " \u2014 " + url);
    OpenDevToolsWindow(popup_view, source, title);
    return true;
  }
  if (!delegate_) return false;
  return delegate_->OnContentPopupViewCreated(browser_view, popup_view);
}

// ---- Life span ----

bool ContentClient::OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int popup_id,
                                  const CefString& target_url, const CefString& target_frame_name,
                                  WindowOpenDisposition target_disposition, bool user_gesture,
                                  const CefPopupFeatures& popup_features, CefWindowInfo& window_info,
                                  CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                                  CefRefPtr<CefDictionaryValue>& extra_info, bool* no_javascript_access) {
  const std::string url = target_url.ToString();
  // An external scheme has no page to show, so the popup is cancelled by returning true, even
  // without a delegate. The gesture is reported before the link so that the delegate already knows
  // of it when it decides about the link.
  if (IsExternalProtocolUrl(url)) {
    if (delegate_) {
      if (user_gesture) delegate_->OnContentExternalGesture(browser, FrameIdOf(frame));
      delegate_->OnOpenExternalLink(browser, FrameIdOf(frame), url, RequestingPageUrl(browser, frame));
    }
    return true;
  }
  // Reported before the popup exists. The popup_id is what links this request to a later
  // OnBeforePopupAborted; returning false lets the engine go on and create the view.
  if (delegate_) delegate_->OnContentPopupRequested(browser, popup_id, url, target_disposition);
  return false;
}

void ContentClient::OnBeforePopupAborted(CefRefPtr<CefBrowser> browser, int popup_id) {
  if (delegate_) delegate_->OnContentPopupAborted(browser, popup_id);
}

// Without a delegate the answer is false, which lets the engine carry on with the close.
bool ContentClient::DoClose(CefRefPtr<CefBrowser> browser) {
  return delegate_ ? delegate_->OnContentDoClose(browser) : false;
}

// The engine's last call for this browser. References to it must be dropped by the time this
// returns, so the delegate has to do its cleanup inside the call.
void ContentClient::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  if (delegate_) delegate_->OnContentBeforeClose(browser);
}

bool ContentClient::OnJSDialog(CefRefPtr<CefBrowser> browser, const CefString& origin_url, JSDialogType dialog_type,
                               const CefString& message_text, const CefString& default_prompt_text,
                               CefRefPtr<CefJSDialogCallback> callback, bool&) {
  if (!callback || !delegate_) return false;
  // Anything that is neither an alert nor a confirm is treated as a prompt. Returning false above
  // leaves the dialog to the engine, as there is nobody to show it or no way to answer it.
  const char* type = dialog_type == JSDIALOGTYPE_ALERT     ? "alert"
                     : dialog_type == JSDIALOGTYPE_CONFIRM ? "confirm"
                                                           : "prompt";
  return delegate_->OnContentPageDialog(
      browser, PageDialogRequest{type, message_text.ToString(), default_prompt_text.ToString(), origin_url.ToString()},
      callback);
}

bool ContentClient::OnBeforeUnloadDialog(CefRefPtr<CefBrowser> browser, const CefString& message_text, bool,
                                         CefRefPtr<CefJSDialogCallback> callback) {
  if (!callback || !delegate_) return false;
  // The prompt may stay open for a long time, so the lambda holds a reference that keeps this
  // client alive until the answer. It reads delegate_ again when it runs instead of keeping the
  // pointer seen now.
  CefRefPtr<ContentClient> self = this;
  CefRefPtr<UnloadAnswer> answer = new UnloadAnswer(callback, [self, browser] {
    if (self->delegate_) self->delegate_->OnContentCloseCancelled(browser);
  });
  // The engine passes no origin with this dialog, unlike OnJSDialog, so the main frame's address
  // fills that place in the request. It is empty if there is no main frame.
  CefRefPtr<CefFrame> main = browser ? browser->GetMainFrame() : nullptr;
  const std::string url = main ? main->GetURL().ToString() : std::string();
  // The delegate receives the wrapper, not the engine's callback. Answering through the wrapper is
  // what makes a "stay" reach OnContentCloseCancelled.
  return delegate_->OnContentPageDialog(browser, PageDialogRequest{"beforeunload", message_text.ToString(), "", url},
                                        answer);
}

void ContentClient::OnDialogClosed(CefRefPtr<CefBrowser> browser) {
  if (delegate_) delegate_->OnContentPageDialogClosed(browser);
}

// ---- Display ----

void ContentClient::OnAddressChange(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& url) {
  // Subframes change address too, but a tab's address is that of its main frame.
  if (!frame || !frame->IsMain()) return;
  // An address can change without a new document, as when a store page moves between items by
  // script. Hooking here as well as on load events covers that, and the script's own guard makes
  // repeats harmless.
  MaybeHookWebStore(browser, frame, url.ToString());
  if (delegate_) delegate_->OnContentAddressChange(browser, url.ToString());
}

void ContentClient::OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) {
  if (delegate_) delegate_->OnContentTitleChange(browser, title.ToString());
}

void ContentClient::OnFaviconURLChange(CefRefPtr<CefBrowser> browser, const std::vector<CefString>& icon_urls) {
  // Only the first icon is used. An empty list is still reported, as an empty string, so the
  // delegate learns that the page offers none.
  if (delegate_) delegate_->OnContentFaviconURLChange(browser, icon_urls.empty() ? "" : icon_urls.front().ToString());
}

void ContentClient::OnFullscreenModeChange(CefRefPtr<CefBrowser> browser, bool fullscreen) {
  if (delegate_) delegate_->OnContentFullscreenModeChange(browser, fullscreen);
}

void ContentClient::OnStatusMessage(CefRefPtr<CefBrowser> browser, const CefString& value) {
  if (delegate_) delegate_->OnContentStatusMessage(browser, value.ToString());
}

void ContentClient::OnLoadingProgressChange(CefRefPtr<CefBrowser> browser, double progress) {
  if (delegate_) delegate_->OnContentLoadingProgressChange(browser, progress);
}

// ---- Load ----

void ContentClient::OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool is_loading, bool can_go_back,
                                         bool can_go_forward) {
  // This callback brings no frame, so the main frame is looked up. It fires at both the start and
  // the end of loading, giving the hook another chance if an earlier injection landed in a
  // document that was then replaced.
  if (CefRefPtr<CefFrame> main = browser ? browser->GetMainFrame() : nullptr) {
    MaybeHookWebStore(browser, main, main->GetURL().ToString());
  }
  if (delegate_) delegate_->OnContentLoadingStateChange(browser, is_loading, can_go_back, can_go_forward);
}

void ContentClient::OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                TransitionType transition_type) {
  if (frame && frame->IsMain()) MaybeHookWebStore(browser, frame, frame->GetURL().ToString());
}

void ContentClient::OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, ErrorCode errorCode,
                                const CefString& errorText, const CefString& failedUrl) {
  // A failed subframe leaves the page itself standing, so it is not reported. The code is passed
  // on unfiltered, which includes aborted loads; telling them from real failures is up to the
  // delegate.
  if (delegate_ && frame && frame->IsMain()) delegate_->OnContentMainFrameLoadError(browser, errorCode, errorText.ToString());
}

void ContentClient::MaybeHookWebStore(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                      const std::string& url) {
  if (frame && IsWebStorePageUrl(url)) frame->ExecuteJavaScript(kWebStoreHookScript, "", 0);
}

// ---- Keyboard ----

bool ContentClient::OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, CefEventHandle os_event,
                                  bool* is_keyboard_shortcut) {
  if (!delegate_) return false;
  // Keys reach the focused frame; the engine reports the main frame as
  // focused, so a key press arms only the top page.
  if (event.type == KEYEVENT_RAWKEYDOWN || event.type == KEYEVENT_KEYDOWN) {
    // Runs before the key is offered as a shortcut, so a command started by this key finds the
    // gesture already recorded. Key-up and character events do not count, so one press is not
    // reported again by its follow-up events.
    delegate_->OnContentExternalGesture(browser, FrameIdOf(browser ? browser->GetFocusedFrame() : nullptr));
  }
  return delegate_->OnPreKeyEvent(event);
}

// ---- Requests ----

bool ContentClient::OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                   CefRefPtr<CefRequest> request, bool user_gesture, bool is_redirect) {
  const std::string url = request ? request->GetURL().ToString() : std::string();
  // The new-tab page's box: only the page itself may ask, from its own main
  // frame. Text such as "file:///..." opens as typed, which a web page may
  // not load by itself: one that opened a new-tab page and sent it to such
  // an address is no new-tab page asking (its referrer tells).
  if (frame && frame->IsMain() && IsNewTabUrl(frame->GetURL().ToString()) &&
      IsNewTabUrl(request->GetReferrerURL().ToString())) {
    // No value means the address is not box input, and the navigation goes on to the
    // external-scheme check below. With a value the navigation is cancelled whether or not a
    // delegate is there to open the text.
    if (std::optional<std::string> input = NewTabBoxInput(url)) {
      // The controller opens it as the omnibox would (newtab_box.h).
      if (delegate_) OpenNewTabBoxInput(browser, *input);
      return true;
    }
  }
  if (!IsExternalProtocolUrl(url)) return false;
  // Only the external request's own gesture counts: a gesture that loaded
  // another page in this frame belongs to the document it replaced.
  if (delegate_) {
    // A click that loads a web page which then redirects to another application's scheme arrives
    // with user_gesture and is_redirect both true, so no gesture is reported for it. The request
    // still reaches the delegate below, just without that gesture.
    if (user_gesture && !is_redirect) delegate_->OnContentExternalGesture(browser, FrameIdOf(frame));
    delegate_->OnProtocolExecution(browser, FrameIdOf(frame), url, RequestingPageUrl(browser, frame));
  }
  // Cancelled in every case; if the delegate wants the other application started, it does so
  // itself, not by letting this navigation through.
  return true;
}

bool ContentClient::OnOpenURLFromTab(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                     const CefString& target_url, WindowOpenDisposition target_disposition,
                                     bool user_gesture) {
  const std::string url = target_url.ToString();
  if (IsExternalProtocolUrl(url)) {
    if (target_disposition == CEF_WOD_CURRENT_TAB) return false;  // OnBeforeBrowse cancels it
    if (delegate_) {
      if (user_gesture) delegate_->OnContentExternalGesture(browser, FrameIdOf(frame));
      delegate_->OnOpenExternalLink(browser, FrameIdOf(frame), url, RequestingPageUrl(browser, frame));
    }
    return true;
  }
  // False lets the engine navigate by itself, for example for a plain link in the current tab.
  if (!IsTabDisposition(target_disposition)) return false;
  // The last argument is false only for a background tab. Popups and new windows therefore pass
  // true, like a foreground tab.
  if (delegate_) delegate_->OnContentOpenUrlFromTab(browser, url, target_disposition != CEF_WOD_NEW_BACKGROUND_TAB);
  return true;
}

CefRefPtr<CefResourceRequestHandler> ContentClient::GetResourceRequestHandler(
    CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request, bool is_navigation,
    bool is_download, const CefString& request_initiator, bool& disable_default_handling) {
  // IO thread: read the arguments, hand everything else to the UI thread.
  const std::string url = request ? request->GetURL().ToString() : std::string();
  if (std::optional<std::string> text = WebStoreInstallText(url)) {
    disable_default_handling = true;  // the engine cancels the request
    CefRefPtr<ContentClient> self(this);
    // The task holds references to this client, the browser and the frame, so they outlive the
    // request. The frame's address is not read here but on the UI thread, where the asking page is
    // checked.
    PostTask(TID_UI, [self, browser, frame, url, text = std::move(*text)] {
      self->HandleInstallRequest(browser, frame, url, text);
    });
    return nullptr;
  }
  // Navigations to other applications' schemes are decided in
  // OnBeforeBrowse, which cancels them before the engine could launch one.
  return nullptr;
}

void ContentClient::HandleInstallRequest(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                         const std::string& request_url, const std::string& text) {
  CEF_REQUIRE_UI_THREAD();
  if (!delegate_ || !browser || !frame) return;
  // Any page or frame can request the marker path; only the store page's
  // own main frame, asking its own origin, may open the install prompt.
  const std::string page = frame->GetURL().ToString();
  if (!frame->IsMain() || !IsWebStorePageUrl(page) || SplitUrlOrigin(request_url) != SplitUrlOrigin(page)) return;
  delegate_->OnWebStoreInstallRequest(browser, text);
}

bool ContentClient::GetAuthCredentials(CefRefPtr<CefBrowser> browser, const CefString& origin_url, bool is_proxy,
                                       const CefString& host, int port, const CefString& realm,
                                       const CefString& scheme, CefRefPtr<CefAuthCallback> callback) {
  // Only proxies get credentials; a server's challenge is cancelled.
  if (!is_proxy || !delegate_) return false;
  // The delegate's return value says whether it will answer through the callback; on false the
  // engine cancels the challenge. The origin, realm and scheme are not passed on, so it can choose
  // credentials by host and port alone.
  return delegate_->OnContentAuthCredentials(host.ToString(), port, callback);
}

// The reason, exit code and text are dropped, so a crash and a killed process look the same to the
// delegate.
void ContentClient::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, TerminationStatus, int,
                                              const CefString&) {
  if (delegate_) delegate_->OnContentRendererGone(browser);
}

// ---- Menus, find, downloads, focus ----

void ContentClient::OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                        CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefMenuModel> model) {
  if (delegate_) delegate_->OnBeforeContextMenu(browser, params, model);
}

bool ContentClient::OnContextMenuCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                         CefRefPtr<CefContextMenuParams> params, int command_id,
                                         uint32_t event_flags) {
  // False hands the command back to the engine, which then runs its own default for that id.
  return delegate_ ? delegate_->OnContextMenuCommand(browser, params, command_id) : false;
}

void ContentClient::OnFindResult(CefRefPtr<CefBrowser> browser, int identifier, int count,
                                 const CefRect& selection_rect, int active_match_ordinal, bool final_update) {
  // The search identifier is not forwarded, so the delegate cannot tell which search a result
  // belongs to. Counts may still change until final_update is true.
  if (delegate_) delegate_->OnFindResult(browser, count, active_match_ordinal, final_update);
}

bool ContentClient::OnBeforeDownload(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                                     const CefString& suggested_name, CefRefPtr<CefBeforeDownloadCallback> callback) {
  if (!delegate_) return false;
  // Returning true afterwards tells the engine that the download is handled, so the delegate must
  // use the callback to start it, now or later. Until then the download waits.
  delegate_->OnBeforeDownload(browser, item, suggested_name.ToString(), callback);
  return true;
}

void ContentClient::OnDownloadUpdated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                                      CefRefPtr<CefDownloadItemCallback> callback) {
  if (delegate_) delegate_->OnDownloadUpdated(browser, item, callback);
}

bool ContentClient::OnSetFocus(CefRefPtr<CefBrowser> browser, FocusSource source) {
  // Only focus that a navigation asks for can be refused, which would otherwise let a loading page
  // take the keyboard from other parts of the window. Other sources get false here, meaning focus
  // is allowed; true from the delegate blocks it.
  if (source != FOCUS_SOURCE_NAVIGATION || !delegate_) return false;
  return delegate_->OnContentSetFocus(browser, source);
}

void ContentClient::OnGotFocus(CefRefPtr<CefBrowser> browser) {
  if (delegate_) delegate_->OnContentGotFocus(browser);
}

}  // namespace quorl
