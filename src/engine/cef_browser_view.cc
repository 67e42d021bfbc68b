/*
 * Creates browsers, with or without a view, and carries events between a view and its browser. The
 * usual path is to make the browser, wrap it in a view, give the browser a plain pointer back to
 * that view, and then open the URL. Size, detachment and destruction flow from view to browser,
 * while the notify functions bring creation and destruction back to the view's delegate. Popups
 * and DevTools are first offered to the delegate and otherwise get a top-level window. A map
 * shared by these functions ties such windows to their views, so that a window closes once its
 * browser is destroyed.
 */
#include "engine/cef_browser_view.h"

#include <map>

#include "engine/browser_impl.h"
#include "engine/browser_view_bridge.h"
#include "engine/cef_window.h"
#include "engine/context_host.h"

namespace {

// The client of browsers made without one: every handler default.
class EmptyClient : public CefClient {
  IMPLEMENT_REFCOUNTING(EmptyClient);
};

// Windows the engine made for popups nobody hosts, by popup view.
std::map<CefBrowserView*, CefRefPtr<CefWindow>>& PopupWindows() {
  // Allocated once and never deleted, so no window reference is released by static destruction at
  // exit. The keys are plain pointers that do not keep a view alive; the view's destructor removes
  // its own entry.
  static auto* windows = new std::map<CefBrowserView*, CefRefPtr<CefWindow>>();
  return *windows;
}

CefRefPtr<cef_engine::BrowserImpl> MakeBrowser(CefRefPtr<CefClient> client, CefRefPtr<CefRequestContext> context,
                                               const CefBrowserSettings& settings,
                                               CefRefPtr<CefDictionaryValue> extra_info) {
  // A null context means the global one. The result is null when the context yields no host, so
  // callers check it before use.
  if (!context) context = CefRequestContext::GetGlobalContext();
  std::shared_ptr<cef_engine::ContextHost> host = context->EnsureHost();
  if (!host) return nullptr;
  return new cef_engine::BrowserImpl(host, context, client ? client : CefRefPtr<CefClient>(new EmptyClient()),
                                     settings, extra_info, false);
}

}  // namespace

bool CefBrowserHost::CreateBrowser(const CefWindowInfo& window_info, CefRefPtr<CefClient> client,
                                   const CefString& url, const CefBrowserSettings& settings,
                                   CefRefPtr<CefDictionaryValue> extra_info,
                                   CefRefPtr<CefRequestContext> request_context) {
  CefRefPtr<cef_engine::BrowserImpl> browser = MakeBrowser(client, request_context, settings, extra_info);
  if (!browser) return false;
  // No view exists here to report a size, so the window bounds supply it before the page opens.
  // Empty bounds skip the call.
  if (!window_info.bounds.IsEmpty()) {
    browser->OnViewResized(CefSize(window_info.bounds.width, window_info.bounds.height));
  }
  browser->Open(url);
  return true;
}

CefRefPtr<CefBrowserView> CefBrowserView::CreateBrowserView(CefRefPtr<CefClient> client, const CefString& url,
                                                            const CefBrowserSettings& settings,
                                                            CefRefPtr<CefDictionaryValue> extra_info,
                                                            CefRefPtr<CefRequestContext> request_context,
                                                            CefRefPtr<CefBrowserViewDelegate> delegate) {
  CEF_REQUIRE_UI_THREAD();
  CefRefPtr<cef_engine::BrowserImpl> browser = MakeBrowser(client, request_context, settings, extra_info);
  if (!browser) return nullptr;
  CefRefPtr<CefBrowserView> view = new CefBrowserView(browser, delegate);
  // The browser is linked to its view before the load starts, so that whatever the load triggers
  // can already find the view.
  browser->SetView(view.get());
  browser->Open(url);
  return view;
}

CefRefPtr<CefBrowserView> CefBrowserView::GetForBrowser(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  if (!browser) return nullptr;
  // Looks the browser up by its id rather than casting the interface pointer; an id that is not
  // found gives null.
  CefRefPtr<cef_engine::BrowserImpl> impl = cef_engine::FindBrowserById(browser->GetIdentifier());
  return impl ? impl->view() : nullptr;
}

CefBrowserView::CefBrowserView(CefRefPtr<cef_engine::BrowserImpl> browser, CefRefPtr<CefBrowserViewDelegate> delegate)
    : CefView(delegate.get()), browser_(browser), view_delegate_(delegate) {}

CefRefPtr<cef_engine::BrowserImpl> CefBrowserView::browser_impl() const { return browser_; }

// The browser's pointer to this view is cleared before it is told of the destruction, so its
// reaction cannot reach a half-destroyed view. Erasing the map entry first keeps a dangling key
// from remaining.
CefBrowserView::~CefBrowserView() {
  PopupWindows().erase(this);
  if (browser_) {
    browser_->SetView(nullptr);
    browser_->OnViewDestroyed();
  }
}

CefRefPtr<CefBrowser> CefBrowserView::GetBrowser() {
  CEF_REQUIRE_UI_THREAD();
  // The browser is held from construction on, but stays hidden from callers until the creation
  // notice sets the flag.
  return browser_created_ ? CefRefPtr<CefBrowser>(browser_.get()) : nullptr;
}

void CefBrowserView::OnBoundsChanged() {
  if (browser_) browser_->OnViewResized(GetSize());
}

void CefBrowserView::OnAttachedChanged() {
  // Detachment alone is passed on; becoming attached needs no call to the browser.
  if (browser_ && !IsAttached()) browser_->OnViewDetached();
}

namespace cef_engine {

void NotifyViewBrowserCreated(CefBrowserView* view, CefRefPtr<BrowserImpl> browser) {
  // Holds the view through the callback, in case the delegate drops the last other reference. The
  // flag is set first so that GetBrowser already works inside OnBrowserCreated.
  CefRefPtr<CefBrowserView> keep = view;
  view->set_browser_created(true);
  if (CefRefPtr<CefBrowserViewDelegate> delegate = view->view_delegate()) {
    delegate->OnBrowserCreated(keep, browser.get());
  }
}

void NotifyViewBrowserDestroyed(CefBrowserView* view, CefRefPtr<BrowserImpl> browser) {
  CefRefPtr<CefBrowserView> keep = view;
  if (CefRefPtr<CefBrowserViewDelegate> delegate = view->view_delegate()) {
    delegate->OnBrowserDestroyed(keep, browser.get());
  }
  // The lookup comes after the delegate call, which may itself change the map. The entry is erased
  // before Close, with a local reference keeping the window alive, so that a view destroyed during
  // Close finds no entry left to remove.
  auto it = PopupWindows().find(view);
  if (it != PopupWindows().end()) {
    CefRefPtr<CefWindow> window = it->second;
    PopupWindows().erase(it);
    window->Close();
  }
}

// Gives an already made popup browser a view, without opening a URL itself. An opener without a
// view ends the call with nothing built. When the delegate takes the view, no window is recorded
// here, so closing the host window is left to the application.
void MakePopupView(CefRefPtr<BrowserImpl> opener, CefRefPtr<BrowserImpl> popup) {
  CefRefPtr<CefBrowserView> opener_view = opener->view();
  if (!opener_view) return;
  CefRefPtr<CefBrowserViewDelegate> delegate = opener_view->view_delegate();
  CefRefPtr<CefBrowserViewDelegate> popup_delegate =
      delegate ? delegate->GetDelegateForPopupBrowserView(opener_view, CefBrowserSettings(), popup->GetClient(), false)
               : nullptr;
  if (!popup_delegate) popup_delegate = delegate;
  CefRefPtr<CefBrowserView> popup_view = new CefBrowserView(popup, popup_delegate);
  popup->SetView(popup_view.get());
  if (delegate && delegate->OnPopupBrowserViewCreated(opener_view, popup_view, false)) return;
  // Nobody hosts it: a window of its own, as a browser would open.
  CefRefPtr<CefWindow> window = CefWindow::CreateTopLevelWindow(nullptr);
  window->SetToFillLayout();
  window->AddChildView(popup_view);
  window->Show();
  PopupWindows()[popup_view.get()] = window;
}

// Unlike a popup, the DevTools browser is made here and can do without an inspected view. With no
// view or no delegate, the delegate questions are skipped and the view goes straight into a window
// of its own.
CefRefPtr<BrowserImpl> OpenDevToolsView(CefRefPtr<BrowserImpl> inspected, const std::string& url,
                                        CefRefPtr<CefClient> client, const CefBrowserSettings& settings) {
  // The inspected page's own context: its Chromium process is already
  // running (no process starts just for DevTools), the frontend keeps its
  // settings in that profile as a browser keeps them per profile, and its
  // loopback connection to the relay bypasses any proxy of the profile.
  CefRefPtr<BrowserImpl> devtools = MakeBrowser(client, inspected->GetRequestContext(), settings, nullptr);
  if (!devtools) return nullptr;
  CefRefPtr<CefBrowserView> inspected_view = inspected->view();
  CefRefPtr<CefBrowserViewDelegate> delegate = inspected_view ? inspected_view->view_delegate() : nullptr;
  CefRefPtr<CefBrowserViewDelegate> devtools_delegate =
      delegate ? delegate->GetDelegateForPopupBrowserView(inspected_view, settings, devtools->GetClient(), true)
               : nullptr;
  if (!devtools_delegate) devtools_delegate = delegate;
  CefRefPtr<CefBrowserView> view = new CefBrowserView(devtools, devtools_delegate);
  devtools->SetView(view.get());
  CefRefPtr<CefWindow> window;
  if (delegate && delegate->OnPopupBrowserViewCreated(inspected_view, view, true)) {
    window = view->GetWindow();
  } else {
    window = CefWindow::CreateTopLevelWindow(nullptr);
    window->SetToFillLayout();
    window->AddChildView(view);
    window->Show();
  }
  // Records the application's window as well as one made here, so either is closed when the
  // DevTools browser is destroyed. A hosted view that is not in a window yet gives null and is not
  // recorded.
  if (window) PopupWindows()[view.get()] = window;
  // Opening comes last, once the view has been linked and placed.
  devtools->Open(url);
  return devtools;
}

bool ViewIsAttached(CefBrowserView* view) { return view && view->IsAttached(); }

}  // namespace cef_engine
