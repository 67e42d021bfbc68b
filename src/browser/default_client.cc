/*
 * Takes the URL out of a browser the engine opened and passes it on through Adopt, which posts it
 * to the controller together with the browser's cache path. A popup and a main-frame navigation
 * both end there, and both are cancelled by returning true. A browser that does neither is caught
 * by a delayed check posted when it is created. One shared Client object serves every such browser
 * and has no fields of its own, so the callbacks depend on nothing but their arguments.
 */
#include "browser/default_client.h"

#include <cstdlib>

#include "browser/browser_controller.h"
#include "browser/task_util.h"
#include "engine/cef_browser_view.h"
#include "engine/cef_log.h"
#include "engine/cef_request_context.h"
#include "engine/cef_window.h"

namespace quorl {
namespace {

constexpr int64_t kBlankBrowserCloseDelayMs = 3000;

// Matches only at position 0, so a web address that merely contains "about:" in its query does not
// count.
bool IsEngineOwnPage(const std::string& url) {
  for (const char* prefix : {"about:", "chrome:", "chrome-search:", "chrome-untrusted:", "devtools:"}) {
    if (url.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

class Client : public CefClient, public CefLifeSpanHandler, public CefRequestHandler {
 public:
  static CefRefPtr<Client> Instance() {
    // The static is a raw pointer whose one reference comes from AddRef, so no static destructor
    // touches it. The exit handler gives that reference back, and the object outlives it while
    // others still hold one.
    static Client* const instance = [] {
      Client* client = new Client();
      client->AddRef();
      std::atexit([] { Client::Instance()->Release(); });
      return client;
    }();
    return instance;
  }

  // CefClient methods:
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }

  // CefLifeSpanHandler methods:
  bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int popup_id,
                     const CefString& target_url, const CefString& target_frame_name,
                     WindowOpenDisposition target_disposition, bool user_gesture,
                     const CefPopupFeatures& popup_features, CefWindowInfo& window_info, CefRefPtr<CefClient>& client,
                     CefBrowserSettings& settings, CefRefPtr<CefDictionaryValue>& extra_info,
                     bool* no_javascript_access) override {
    // The popup has no browser yet, so the opener's is passed and its profile decides where the
    // URL opens.
    Adopt(browser, target_url.ToString());
    return true;
  }

  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override {
    // A browser without a browser view, or whose view is in no window, has nothing to hide here
    // and still gets the delayed check.
    if (CefRefPtr<CefBrowserView> view = CefBrowserView::GetForBrowser(browser)) {
      if (CefRefPtr<CefWindow> window = view->GetWindow()) window->Hide();
    }
    PostUiTask(
        [browser] {
          // The task keeps a reference to the browser during the delay; a missing host ends the
          // check.
          CefRefPtr<CefBrowserHost> host = browser->GetHost();
          if (!host) return;
          CefRefPtr<CefFrame> main = browser->GetMainFrame();
          const std::string url = main ? main->GetURL().ToString() : std::string();
          // One that never navigated, or that shows one of the engine's own
          // pages (the new-tab page of a window its keys opened), holds
          // nothing anyone asked for: it goes.
          if (browser->HasDocument() && !url.empty() && !IsEngineOwnPage(url)) return;
          LOG(INFO) << "a page the engine opened by itself (" << (url.empty() ? "blank" : url) << ") is closed";
          // Forced, so the page's unload handlers cannot hold the close up with a prompt.
          host->CloseBrowser(true);
        },
        kBlankBrowserCloseDelayMs);
  }

  // CefRequestHandler methods:
  bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                      bool user_gesture, bool is_redirect) override {
    // Subframe loads go ahead; only the main frame's URL says what the browser was opened for.
    if (!frame || !frame->IsMain()) return false;
    // Adopt comes before the close because it reads the request context through the browser's
    // host.
    Adopt(browser, request ? request->GetURL().ToString() : std::string());
    if (CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr) host->CloseBrowser(true);
    return true;
  }

 private:
  Client() = default;

  static void Adopt(CefRefPtr<CefBrowser> browser, const std::string& url) {
    if (url.empty() || url == "about:blank") return;
    CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr;
    CefRefPtr<CefRequestContext> context = host ? host->GetRequestContext() : nullptr;
    // Read now and captured as a string, so the posted task does not need the browser, which may
    // be closed by then.
    const std::string cachePath = context ? context->GetCachePath().ToString() : std::string();
    PostUiTask([url, cachePath] {
      if (BrowserController* controller = BrowserController::Instance()) controller->AdoptPopup(url, cachePath);
    });
  }

  IMPLEMENT_REFCOUNTING(Client);
};

}  // namespace

CefRefPtr<CefClient> DefaultClientInstance() { return Client::Instance(); }

}  // namespace quorl
