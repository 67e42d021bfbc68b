// RendererApp: the application object of renderer processes. It registers
// the "ombrix" scheme exactly as the browser process does and answers as its
// own render-process handler. The renderer side of the UI pages' query
// bridge ("quorlQuery" / "quorlQueryCancel") joins it with the UI bridge.
//
// Chromium runs its own renderers here, so this object is made only when the
// executable is started as a "renderer" sub-process.
#pragma once

#include "engine/cef_app.h"
#include "engine/cef_render_process_handler.h"

namespace quorl {

class RendererApp : public CefApp, public CefRenderProcessHandler {
 public:
  RendererApp() = default;

  // CefApp methods:
  void OnRegisterCustomSchemes(CefSchemeRegistrar* registrar) override;
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }

 private:
  IMPLEMENT_REFCOUNTING(RendererApp);
};

}  // namespace quorl
