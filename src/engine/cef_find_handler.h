// CefFindHandler: results of CefBrowserHost::Find. UI thread.
#pragma once

#include "engine/cef_base.h"
#include "engine/cef_browser.h"

class CefFindHandler : public virtual CefBaseRefCounted {
 public:
  // The empty body lets a client derive from this class without handling find results; override it
  // to receive them.
  virtual void OnFindResult(CefRefPtr<CefBrowser> browser, int identifier, int count, const CefRect& selectionRect,
                            int activeMatchOrdinal, bool finalUpdate) {}
};
