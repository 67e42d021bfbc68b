// The few calls between browsers and the views layout model that neither
// public header should carry: a browser view is told about its browser's
// life, and popups get their views. UI thread.
#pragma once

#include <string>

#include "engine/cef_base.h"
#include "engine/cef_browser.h"

class CefBrowserView;

namespace cef_engine {

class BrowserImpl;

// The browser of `view` exists: the view's delegate hears OnBrowserCreated.
void NotifyViewBrowserCreated(CefBrowserView* view, CefRefPtr<BrowserImpl> browser);
// The browser of `view` closed: OnBrowserDestroyed.
void NotifyViewBrowserDestroyed(CefBrowserView* view, CefRefPtr<BrowserImpl> browser);
// A page of `opener` opened `popup`. When the opener has a view, its delegate
// chooses the popup view's delegate and hears OnPopupBrowserViewCreated.
void MakePopupView(CefRefPtr<BrowserImpl> opener, CefRefPtr<BrowserImpl> popup);
// The DevTools page of `inspected`, loading `url` in the same context.
// Its view is offered to the inspected view's delegate as a DevTools popup;
// unhosted, it gets a window of its own. Either window closes with the
// DevTools browser. Null when no browser can be made.
CefRefPtr<BrowserImpl> OpenDevToolsView(CefRefPtr<BrowserImpl> inspected, const std::string& url,
                                        CefRefPtr<CefClient> client, const CefBrowserSettings& settings);
// true when `view` is in a parent view (or is a window's content).
bool ViewIsAttached(CefBrowserView* view);

}  // namespace cef_engine
