// CefJSDialogHandler and CefJSDialogCallback: the page's alert, confirm,
// prompt and beforeunload dialogs. UI thread. When the client has no handler,
// or the handler declines, the engine answers at once so the page never
// waits: alert is acknowledged, confirm and prompt are cancelled, and
// beforeunload lets the page go.
#pragma once

#include "engine/cef_base.h"
#include "engine/cef_browser.h"
#include "engine/cef_string.h"

typedef enum {
  JSDIALOGTYPE_ALERT = 0,
  JSDIALOGTYPE_CONFIRM,
  JSDIALOGTYPE_PROMPT,
} cef_jsdialog_type_t;

class CefJSDialogCallback : public virtual CefBaseRefCounted {
 public:
  // Any thread; only the first call counts.
  virtual void Continue(bool success, const CefString& user_input) = 0;
};

class CefJSDialogHandler : public virtual CefBaseRefCounted {
 public:
  using JSDialogType = cef_jsdialog_type_t;
  // true: the callback will be answered. false with suppress_message set:
  // the dialog is dismissed. false otherwise: the engine's answer above.
  virtual bool OnJSDialog(CefRefPtr<CefBrowser> browser, const CefString& origin_url, JSDialogType dialog_type,
                          const CefString& message_text, const CefString& default_prompt_text,
                          CefRefPtr<CefJSDialogCallback> callback, bool& suppress_message) {
    return false;
  }
  virtual bool OnBeforeUnloadDialog(CefRefPtr<CefBrowser> browser, const CefString& message_text, bool is_reload,
                                    CefRefPtr<CefJSDialogCallback> callback) {
    return false;
  }
  virtual void OnResetDialogState(CefRefPtr<CefBrowser> browser) {}
  virtual void OnDialogClosed(CefRefPtr<CefBrowser> browser) {}
};
