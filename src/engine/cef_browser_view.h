// CefBrowserView: a view that shows one browser, and its delegate. The
// browser is created at once (asynchronously); the delegate hears
// OnBrowserCreated when it exists. The page is sized to the view's bounds.
// Releasing the view (or removing it after the client's DoClose kept the
// browser) closes the browser. UI thread only: every public entry checks it.
#pragma once

#include "engine/cef_browser.h"
#include "engine/cef_client.h"
#include "engine/cef_request_context.h"
#include "engine/cef_view.h"

class CefBrowserView;

typedef enum {
  CEF_CTT_NONE = 1,
  CEF_CTT_NORMAL,
  CEF_CTT_LOCATION,
} cef_chrome_toolbar_type_t;

class CefBrowserViewDelegate : public CefViewDelegate {
 public:
  using ChromeToolbarType = cef_chrome_toolbar_type_t;
  virtual void OnBrowserCreated(CefRefPtr<CefBrowserView> browser_view, CefRefPtr<CefBrowser> browser) {}
  virtual void OnBrowserDestroyed(CefRefPtr<CefBrowserView> browser_view, CefRefPtr<CefBrowser> browser) {}
  // The delegate of a popup's view; null uses the opener's.
  virtual CefRefPtr<CefBrowserViewDelegate> GetDelegateForPopupBrowserView(CefRefPtr<CefBrowserView> browser_view,
                                                                          const CefBrowserSettings& settings,
                                                                          CefRefPtr<CefClient> client,
                                                                          bool is_devtools) {
    return this;
  }
  // true: the application shows the popup's view. false: the engine gives it
  // a window of its own (closed with the popup's browser).
  virtual bool OnPopupBrowserViewCreated(CefRefPtr<CefBrowserView> browser_view,
                                         CefRefPtr<CefBrowserView> popup_browser_view, bool is_devtools) {
    return false;
  }
  virtual ChromeToolbarType GetChromeToolbarType(CefRefPtr<CefBrowserView> browser_view) { return CEF_CTT_NONE; }
  virtual bool UseFramelessWindowForPictureInPicture(CefRefPtr<CefBrowserView> browser_view) { return false; }
  virtual bool OnGestureCommand(CefRefPtr<CefBrowserView> browser_view, int gesture_command) { return false; }
  virtual cef_runtime_style_t GetBrowserRuntimeStyle() { return CEF_RUNTIME_STYLE_DEFAULT; }
};

namespace cef_engine {
class BrowserImpl;
}

class CefBrowserView : public CefView {
 public:
  // Null request context: the global one. Null when the browser cannot be
  // made (no client).
  static CefRefPtr<CefBrowserView> CreateBrowserView(CefRefPtr<CefClient> client, const CefString& url,
                                                     const CefBrowserSettings& settings,
                                                     CefRefPtr<CefDictionaryValue> extra_info,
                                                     CefRefPtr<CefRequestContext> request_context,
                                                     CefRefPtr<CefBrowserViewDelegate> delegate);
  static CefRefPtr<CefBrowserView> GetForBrowser(CefRefPtr<CefBrowser> browser);

  CefRefPtr<CefBrowserView> AsBrowserView() override { CEF_REQUIRE_UI_THREAD(); return this; }
  CefString GetTypeString() override { CEF_REQUIRE_UI_THREAD(); return "BrowserView"; }
  // Null until the browser exists.
  CefRefPtr<CefBrowser> GetBrowser();
  CefRefPtr<CefView> GetChromeToolbar() { CEF_REQUIRE_UI_THREAD(); return nullptr; }
  void SetPreferAccelerators(bool prefer_accelerators) {}
  cef_runtime_style_t GetRuntimeStyle() { CEF_REQUIRE_UI_THREAD(); return CEF_RUNTIME_STYLE_ALLOY; }

  // Engine side.
  CefBrowserView(CefRefPtr<cef_engine::BrowserImpl> browser, CefRefPtr<CefBrowserViewDelegate> delegate);
  CefRefPtr<cef_engine::BrowserImpl> browser_impl() const;
  CefRefPtr<CefBrowserViewDelegate> view_delegate() const { return view_delegate_; }
  void OnBoundsChanged() override;
  void OnAttachedChanged() override;
  void set_browser_created(bool created) { browser_created_ = created; }
  ~CefBrowserView() override;

 private:
  CefRefPtr<cef_engine::BrowserImpl> browser_;
  CefRefPtr<CefBrowserViewDelegate> view_delegate_;
  bool browser_created_ = false;
};
