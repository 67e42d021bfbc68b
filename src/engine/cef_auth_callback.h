// CefAuthCallback: the answer to a demand for credentials. Exactly one of
// Continue or Cancel counts; later calls are ignored. Any thread.
#pragma once

#include "engine/cef_base.h"
#include "engine/cef_string.h"

class CefAuthCallback : public virtual CefBaseRefCounted {
 public:
  // Retries with these credentials.
  virtual void Continue(const CefString& username, const CefString& password) = 0;
  // Gives up: the demand's own response (or failure) stands.
  virtual void Cancel() = 0;
};
