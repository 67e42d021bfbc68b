#include "browser/tab_fullscreen.h"

#include "browser/browser_controller.h"
#include "browser/main_window.h"
#include "engine/cef_task.h"
#include "engine/page_fullscreen.h"

namespace quorl {

void LeavePageFullscreen(BrowserController& controller) {
  CEF_REQUIRE_UI_THREAD();
  if (!controller.fullscreen) return;
  controller.fullscreen = false;
  if (controller.mainWindow) {
    controller.mainWindow->SetChromeVisible(true);
    controller.mainWindow->SetFullscreen(false);
  }
  // Every page that still counts as full-screen is told, so none can take
  // the window back with a stale state; their reports of the end find the
  // window out of fullscreen already.
  for (auto& [tabId, runtime] : controller.tabs) {
    if (runtime.browser && cef_engine::IsPageFullscreen(runtime.browser)) {
      cef_engine::ExitPageFullscreen(runtime.browser);
    }
  }
}

void LeavePageFullscreenUnlessOf(BrowserController& controller, const std::string& tabId) {
  CEF_REQUIRE_UI_THREAD();
  if (!controller.fullscreen) return;
  const TabRuntime* runtime = controller.FindTabRuntime(tabId);
  if (runtime && runtime->browser && cef_engine::IsPageFullscreen(runtime->browser)) return;
  LeavePageFullscreen(controller);
}

}  // namespace quorl
