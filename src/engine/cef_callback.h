// CefCallback and CefCompletionCallback: generic continuation objects handed
// to application code that answers later. Callable from any thread; only the
// first Continue or Cancel counts.
#pragma once

#include "engine/cef_base.h"

class CefCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Continue() = 0;
  virtual void Cancel() = 0;
};

class CefCompletionCallback : public virtual CefBaseRefCounted {
 public:
  virtual void OnComplete() = 0;
};
