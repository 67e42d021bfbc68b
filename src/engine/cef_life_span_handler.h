// CefLifeSpanHandler: popups, creation and closing of browsers. UI thread.
//
// Closing: CloseBrowser(false) runs the page's unload handlers, then asks
// DoClose. DoClose false closes the browser at once. DoClose true leaves the
// closing to the application: a browser shown in a CefBrowserView closes when
// that view leaves its parent view (or is released); a browser without a
// view closes at once. OnBeforeClose is the last event of a browser.
#pragma once

#include "engine/cef_base.h"
#include "engine/cef_browser.h"
#include "engine/cef_string.h"
#include "engine/cef_values.h"

class CefClient;

typedef enum {
  CEF_WOD_UNKNOWN = 0,
  CEF_WOD_CURRENT_TAB,
  CEF_WOD_SINGLETON_TAB,
  CEF_WOD_NEW_FOREGROUND_TAB,
  CEF_WOD_NEW_BACKGROUND_TAB,
  CEF_WOD_NEW_POPUP,
  CEF_WOD_NEW_WINDOW,
  CEF_WOD_SAVE_TO_DISK,
  CEF_WOD_OFF_THE_RECORD,
  CEF_WOD_IGNORE_ACTION,
  CEF_WOD_SWITCH_TO_TAB,
  CEF_WOD_NEW_PICTURE_IN_PICTURE,
} cef_window_open_disposition_t;
using WindowOpenDisposition = cef_window_open_disposition_t;

class CefLifeSpanHandler : public virtual CefBaseRefCounted {
 public:
  // A page asked for a new browser. true cancels it (the page's window object
  // is closed). false lets it open; `client`, `settings` and `extra_info` may
  // be replaced for the popup.
  virtual bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int popup_id,
                             const CefString& target_url, const CefString& target_frame_name,
                             WindowOpenDisposition target_disposition, bool user_gesture,
                             const CefPopupFeatures& popupFeatures, CefWindowInfo& windowInfo,
                             CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                             CefRefPtr<CefDictionaryValue>& extra_info, bool* no_javascript_access) {
    return false;
  }
  virtual void OnBeforePopupAborted(CefRefPtr<CefBrowser> browser, int popup_id) {}
  virtual void OnAfterCreated(CefRefPtr<CefBrowser> browser) {}
  virtual bool DoClose(CefRefPtr<CefBrowser> browser) { return false; }
  virtual void OnBeforeClose(CefRefPtr<CefBrowser> browser) {}
};
