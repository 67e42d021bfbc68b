// CefV8Context: one script context of a page (a frame's page world). Here it
// names a DevTools execution context; the message router's page side uses it
// to install its functions. UI thread.
#pragma once

#include "engine/cef_base.h"
#include "engine/cef_browser.h"

class CefV8Context : public virtual CefBaseRefCounted {
 public:
  virtual bool IsValid() = 0;
  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  virtual CefRefPtr<CefFrame> GetFrame() = 0;
  virtual bool IsSame(CefRefPtr<CefV8Context> that) = 0;
};
