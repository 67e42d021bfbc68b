// CefDragHandler: drag regions a page declares (app-region: drag). UI thread.
#pragma once

#include <vector>

#include "engine/cef_base.h"
#include "engine/cef_browser.h"
#include "engine/cef_geometry.h"

class CefDragData;

class CefDragHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnDraggableRegionsChanged(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                         const std::vector<CefDraggableRegion>& regions) {}
};
