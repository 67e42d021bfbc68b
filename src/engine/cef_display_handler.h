// CefDisplayHandler: what a page shows about itself. UI thread.
// OnAddressChange is reported for the main frame. Progress is an estimate
// made from the page's load milestones (start, commit, DOM ready, load).
// Favicon URLs are the page's declared icons, else the origin's
// "/favicon.ico" for http and https pages.
#pragma once

#include <vector>

#include "engine/cef_base.h"
#include "engine/cef_browser.h"
#include "engine/cef_string.h"

typedef enum {
  LOGSEVERITY_CONSOLE_DEFAULT = 0,
  LOGSEVERITY_CONSOLE_VERBOSE = 1,
  LOGSEVERITY_CONSOLE_INFO = 2,
  LOGSEVERITY_CONSOLE_WARNING = 3,
  LOGSEVERITY_CONSOLE_ERROR = 4,
} cef_console_log_severity_t;

class CefDisplayHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnAddressChange(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& url) {}
  virtual void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) {}
  virtual void OnFaviconURLChange(CefRefPtr<CefBrowser> browser, const std::vector<CefString>& icon_urls) {}
  virtual void OnFullscreenModeChange(CefRefPtr<CefBrowser> browser, bool fullscreen) {}
  virtual bool OnTooltip(CefRefPtr<CefBrowser> browser, CefString& text) { return false; }
  virtual void OnStatusMessage(CefRefPtr<CefBrowser> browser, const CefString& value) {}
  // true stops the message from being logged.
  virtual bool OnConsoleMessage(CefRefPtr<CefBrowser> browser, cef_console_log_severity_t level,
                                const CefString& message, const CefString& source, int line) {
    return false;
  }
  virtual bool OnAutoResize(CefRefPtr<CefBrowser> browser, const CefSize& new_size) { return false; }
  virtual void OnLoadingProgressChange(CefRefPtr<CefBrowser> browser, double progress) {}
};
