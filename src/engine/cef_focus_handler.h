// CefFocusHandler: focus moving into and out of a browser. UI thread.
// OnSetFocus and OnGotFocus are reported for focus the application gives
// (CefView::RequestFocus, CefBrowserHost::SetFocus); a headless page has no
// system focus of its own.
#pragma once

#include "engine/cef_base.h"
#include "engine/cef_browser.h"

typedef enum {
  FOCUS_SOURCE_NAVIGATION = 0,
  FOCUS_SOURCE_SYSTEM,
} cef_focus_source_t;

class CefFocusHandler : public virtual CefBaseRefCounted {
 public:
  using FocusSource = cef_focus_source_t;
  virtual void OnTakeFocus(CefRefPtr<CefBrowser> browser, bool next) {}
  // true refuses the focus.
  virtual bool OnSetFocus(CefRefPtr<CefBrowser> browser, FocusSource source) { return false; }
  virtual void OnGotFocus(CefRefPtr<CefBrowser> browser) {}
};
