// CefRenderProcessHandler: the renderer side of an application. Chromium runs
// its own renderers, so the engine calls it only for the page-side bindings it
// installs itself.
#pragma once

#include "engine/cef_base.h"

class CefRenderProcessHandler : public virtual CefBaseRefCounted {
 public:
};
