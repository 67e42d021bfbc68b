// The desktop's light or dark preference reaching the controller. Asking the
// desktop portal can block for a second and a half, so Start begins with the
// cached answer and a worker asks (DetectSystemDarkThemeAsync); its answer
// arrives here. UI thread.
#include "browser/browser_controller.h"

namespace quorl {

void BrowserController::OnSystemThemeDetected(bool dark) {
  CEF_REQUIRE_UI_THREAD();
  if (dark == systemDark) return;
  systemDark = dark;
  ApplyAppearance();
  PushState();
}

}  // namespace quorl
