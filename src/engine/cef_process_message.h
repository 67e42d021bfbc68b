// CefProcessMessage: a named message with an argument list, as exchanged
// between the browser side and the page side (CefFrame::SendProcessMessage,
// OnProcessMessageReceived). The engine delivers page-side messages in this
// process, on the UI thread.
#pragma once

#include "engine/cef_base.h"
#include "engine/cef_string.h"
#include "engine/cef_values.h"

typedef enum {
  PID_BROWSER = 0,
  PID_RENDERER,
} cef_process_id_t;
using CefProcessId = cef_process_id_t;

class CefProcessMessage : public CefBaseRefCounted {
 public:
  static CefRefPtr<CefProcessMessage> Create(const CefString& name);

  bool IsValid() const { return true; }
  bool IsReadOnly() const { return false; }
  CefRefPtr<CefProcessMessage> Copy() const;
  CefString GetName() const { return name_; }
  CefRefPtr<CefListValue> GetArgumentList() const { return args_; }

 private:
  CefString name_;
  CefRefPtr<CefListValue> args_ = CefListValue::Create();
  IMPLEMENT_REFCOUNTING(CefProcessMessage);
};
