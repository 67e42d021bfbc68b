// CefRequestHandler, CefResourceRequestHandler and CefAuthCallback: the
// browser's say over navigations and requests. OnBeforeBrowse,
// OnOpenURLFromTab, GetAuthCredentials and the render-process events run on
// the UI thread; GetResourceRequestHandler and the resource request handler's
// methods run on the IO thread.
//
// Only requests that reach Chromium's network stack are seen: http(s), the
// application's custom schemes (served through an intercepted pseudo-origin)
// and the pseudo-hosts with a registered factory. A navigation a page asks
// for to a scheme Chromium does not load (mailto:, ...) is reported once
// Chromium has taken it (browser_external_protocol.cc): OnBeforeBrowse with
// the requesting frame's own user activation, then OnProtocolExecution; the
// engine cannot stop Chromium's own handling of it.
#pragma once

#include "engine/cef_auth_callback.h"
#include "engine/cef_base.h"
#include "engine/cef_browser.h"
#include "engine/cef_callback.h"
#include "engine/cef_life_span_handler.h"
#include "engine/cef_request.h"
#include "engine/cef_resource_handler.h"
#include "engine/cef_string.h"

typedef enum {
  TS_ABNORMAL_TERMINATION = 0,
  TS_PROCESS_WAS_KILLED,
  TS_PROCESS_CRASHED,
  TS_PROCESS_OOM,
} cef_termination_status_t;

class CefResourceRequestHandler : public virtual CefBaseRefCounted {
 public:
  // A handler that answers the request itself, or null to let it load.
  virtual CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                           CefRefPtr<CefRequest> request) {
    return nullptr;
  }
  // IO thread. Only for schemes Chromium hands to the system, with the
  // requesting frame; see the file comment.
  virtual void OnProtocolExecution(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                   CefRefPtr<CefRequest> request, bool& allow_os_execution) {}
};

class CefRequestHandler : public virtual CefBaseRefCounted {
 public:
  using TerminationStatus = cef_termination_status_t;

  // true cancels the navigation.
  virtual bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                              bool user_gesture, bool is_redirect) {
    return false;
  }
  // true: the application handled the new-tab request, nothing opens.
  virtual bool OnOpenURLFromTab(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& target_url,
                                WindowOpenDisposition target_disposition, bool user_gesture) {
    return false;
  }
  // IO thread. Setting disable_default_handling and returning null cancels
  // the request.
  virtual CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(
      CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request, bool is_navigation,
      bool is_download, const CefString& request_initiator, bool& disable_default_handling) {
    return nullptr;
  }
  // true: the callback will be (or was) answered; false cancels the request.
  virtual bool GetAuthCredentials(CefRefPtr<CefBrowser> browser, const CefString& origin_url, bool isProxy,
                                  const CefString& host, int port, const CefString& realm, const CefString& scheme,
                                  CefRefPtr<CefAuthCallback> callback) {
    return false;
  }
  virtual void OnRenderViewReady(CefRefPtr<CefBrowser> browser) {}
  virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, TerminationStatus status, int error_code,
                                         const CefString& error_string) {}
  virtual void OnDocumentAvailableInMainFrame(CefRefPtr<CefBrowser> browser) {}
};
