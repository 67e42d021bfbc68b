#include "browser/renderer_app.h"

#include "browser/browser_app.h"

namespace quorl {

void RendererApp::OnRegisterCustomSchemes(CefSchemeRegistrar* registrar) { RegisterCustomSchemes(registrar); }

}  // namespace quorl
