// The desktop's light or dark preference reaching the controller. Asking the
// desktop portal can block for a second and a half, so Start begins with the
// cached answer and a worker asks (DetectSystemDarkThemeAsync); its answer
// arrives here, and again whenever a UI page reports that the desktop's
// scheme changed. UI thread.
#include "browser/browser_controller.h"
#include "browser/system_info.h"

namespace quorl {

void BrowserController::OnSystemThemeDetected(bool dark) {
  CEF_REQUIRE_UI_THREAD();
  if (dark == systemDark) return;
  systemDark = dark;
  ApplyAppearance();
  ApplyWebDarkToAll();
  PushState();
}

void BrowserController::OnSystemAppearanceChanged() {
  CEF_REQUIRE_UI_THREAD();
  DetectSystemDarkThemeAsync([](bool dark) {
    if (BrowserController* controller = BrowserController::Instance()) controller->OnSystemThemeDetected(dark);
  });
}

}  // namespace quorl
